#include "common/hbase/hbase_names.h"

#include <cstring>

namespace kelvara::hbase {

HBaseColumnName splitHBaseColumn(const QString &column)
{
    HBaseColumnName n;
    const qsizetype colon = column.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        n.family = column.trimmed();
    } else {
        n.family = column.left(colon).trimmed();
        n.qualifier = column.mid(colon + 1).trimmed();
    }
    if (n.qualifier.isEmpty())
        n.qualifier = n.family;
    return n;
}

QString familyFromDescriptorName(const std::string &name, const TextEncoding &encoding)
{
    return encoding.decode(name).remove(QLatin1Char(':'));
}

namespace {

// Every occurrence of word (lower-case ASCII) in any ASCII letter case, left
// to right, written in upper case.  Only ASCII letters match: a character
// that merely folds to one (the long s, the Kelvin sign) is another word.
void upperCaseWord(QString &s, const char *word)
{
    const qsizetype n = qsizetype(std::strlen(word));
    auto upper = [](char16_t c) -> char16_t { return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c; };
    for (qsizetype i = 0; i + n <= s.size();) {
        qsizetype k = 0;
        while (k < n && upper(s[i + k].unicode()) == upper(char16_t(word[k])))
            ++k;
        if (k < n) {
            ++i;
            continue;
        }
        for (k = 0; k < n; ++k)
            s[i + k] = QChar(upper(s[i + k].unicode()));
        i += n;
    }
}

// Line breaks become blanks and operator words between blanks upper case, in
// text that lies outside quotes.
QString normalizeOutsideQuotes(QString s)
{
    s.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    // A text editor's selection marks its line ends as paragraph separators.
    for (const QChar lineEnd : {QChar(u'\n'), QChar(u'\r'), QChar(0x2029), QChar(0x2028)})
        s.replace(lineEnd, QLatin1Char(' '));
    static const char *const words[] = {" or ",    " and ",   " skip ",      " while ",            " less ",    " less_or_equal ",
                                        " equal ", " not_equal ", " greater_or_equal ", " greater ", " no_op "};
    for (const char *w : words)
        upperCaseWord(s, w);
    return s;
}

} // namespace

QString normalizeHBaseFilter(const QString &filter)
{
    if (filter.trimmed().isEmpty())
        return {};
    // Quoted values ('…', a quote inside written twice) are what is searched
    // for: they are left exactly as typed.
    QString out;
    qsizetype from = 0;
    while (from < filter.size()) {
        const qsizetype open = filter.indexOf(QLatin1Char('\''), from);
        if (open < 0) {
            out += normalizeOutsideQuotes(filter.mid(from));
            break;
        }
        out += normalizeOutsideQuotes(filter.mid(from, open - from));
        const qsizetype close = filter.indexOf(QLatin1Char('\''), open + 1);
        const qsizetype end = close < 0 ? filter.size() : close + 1;
        out += filter.mid(open, end - open);
        from = end;
    }
    return out;
}

int getBandByCaption(const QStringList &bandCaptions, const QString &caption)
{
    for (qsizetype i = 0; i < bandCaptions.size(); ++i)
        if (bandCaptions[i].compare(caption, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return -1;
}

int getBandColIndex(const std::vector<GridBandColumn> &columns, const QString &bandCaption,
                    const QString &columnCaption)
{
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].caption.compare(columnCaption, Qt::CaseInsensitive) == 0
            && columns[i].band.compare(bandCaption, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return -1;
}

} // namespace kelvara::hbase
