// The REST path builder: whatever the names (slashes, dots, "%", "?", "#",
// blanks, control characters, any UTF-8 or none), each name is one segment of
// the path that decodes back to the name, no segment is "." or "..", nothing
// in the path or query can start another part of the URL, and the client's
// own URL encoding leaves it as it is.
#include "common/http/rest_paths.h"

#include <QByteArray>

#include <cctype>
#include <cstdint>
#include <cstdlib>

using namespace kelvara;

namespace {

bool plainSegment(const QString &segment)
{
    for (qsizetype i = 0; i < segment.size(); ++i) {
        const QChar c = segment.at(i);
        const bool unreserved = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                                (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                                (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') ||
                                c == QLatin1Char('_') || c == QLatin1Char('~');
        if (unreserved) continue;
        if (c != QLatin1Char('%') || i + 2 >= segment.size() || !isxdigit(segment.at(i + 1).toLatin1()) ||
            !isxdigit(segment.at(i + 2).toLatin1()))
            return false;
        i += 2;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Names separated by NUL bytes; the names themselves are any bytes.
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QStringList names;
    for (const QByteArray &part : bytes.split('\0')) names << QString::fromUtf8(part);

    const QString path = restPath(names);
    const QStringList segments = path.split(QLatin1Char('/'));
    if (segments.size() != names.size() + 1 || !segments.front().isEmpty()) std::abort();
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString &segment = segments.at(i + 1);
        if (!plainSegment(segment) || segment == QLatin1String(".") || segment == QLatin1String("..")) std::abort();
        // (Compared as bytes: QString::fromUtf8 drops a leading byte-order mark.)
        if (QByteArray::fromPercentEncoding(segment.toLatin1()) != names.at(i).toUtf8()) std::abort();
    }
    if (encodeUrlText(path) != path.toLatin1()) std::abort();

    // Names and values of a query alternate.
    QList<QPair<QString, QString>> items;
    for (qsizetype i = 0; i + 1 < names.size(); i += 2) items.append({names.at(i), names.at(i + 1)});
    const QString query = restQuery(items);
    if (items.isEmpty()) {
        if (!query.isEmpty()) std::abort();
        return 0;
    }
    if (!query.startsWith(QLatin1Char('?'))) std::abort();
    const QStringList pairs = query.mid(1).split(QLatin1Char('&'));
    if (pairs.size() != items.size()) std::abort();
    for (qsizetype i = 0; i < pairs.size(); ++i) {
        const QStringList nv = pairs.at(i).split(QLatin1Char('='));
        if (nv.size() != 2 || !plainSegment(nv.at(0)) || !plainSegment(nv.at(1))) std::abort();
        if (QByteArray::fromPercentEncoding(nv.at(0).toLatin1()) != items.at(i).first.toUtf8() ||
            QByteArray::fromPercentEncoding(nv.at(1).toLatin1()) != items.at(i).second.toUtf8())
            std::abort();
    }
    if (encodeUrlText(path + query) != (path + query).toLatin1()) std::abort();
    return 0;
}
