// Filter strings as a user types or pastes them into the HBase query page:
// normalising one never crashes or hangs, and changes nothing but what it
// promises.  Outside quoted values a line break (CR LF as one) becomes a
// blank and an operator word between blanks its upper case; inside quotes
// ('...', a quote written twice inside) every character stays as typed.
// Normalising twice gives the same text as once.
#include "common/hbase/hbase_names.h"

#include <cstdint>
#include <cstdlib>

using namespace kelvara::hbase;

namespace {

bool isLineBreak(QChar c)
{
    return c == u'\r' || c == u'\n' || c == QChar(0x2028) || c == QChar(0x2029);
}

// The text with only the line breaks outside quotes replaced.
QString lineBreaksAsBlanks(const QString &text)
{
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\'')
            quoted = !quoted;
        if (quoted || !isLineBreak(c)) {
            out += c;
            continue;
        }
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        out += u' ';
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString typed = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QString out = normalizeHBaseFilter(typed);
    if (typed.trimmed().isEmpty()) {
        if (!out.isEmpty())
            std::abort();
        return 0;
    }
    // Only ASCII letters may differ from the text with its line breaks replaced,
    // and only by being written in upper case.
    const QString expected = lineBreaksAsBlanks(typed);
    if (out.size() != expected.size())
        std::abort();
    for (qsizetype i = 0; i < out.size(); ++i) {
        const char16_t e = expected[i].unicode(), o = out[i].unicode();
        if (o != e && !(e >= u'a' && e <= u'z' && o == e - u'a' + u'A'))
            std::abort();
    }
    if (normalizeHBaseFilter(out) != out)
        std::abort();
    return 0;
}
