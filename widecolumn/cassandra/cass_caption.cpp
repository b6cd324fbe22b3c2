#include "widecolumn/cassandra/cass_caption.h"

namespace kelvara {

QString cassColumnCaption(const QString &name, const QString &type, bool key)
{
    return name + QStringLiteral(" (") + type + QLatin1Char(')') + (key ? QStringLiteral("(*)") : QString());
}

CassCaption parseCassCaption(const QString &caption)
{
    CassCaption out;
    QString c = caption.trimmed();
    if (c.endsWith(QLatin1String("(*)"))) {
        out.key = true;
        c.chop(3);
    }
    const int close = c.lastIndexOf(QLatin1Char(')'));
    const int open = close < 0 ? -1 : c.lastIndexOf(QLatin1Char('('), close);
    if (open < 0 || close != c.size() - 1) {
        out.name = c.trimmed();
        return out;
    }
    out.type = c.mid(open + 1, close - open - 1).trimmed();
    out.name = c.left(open).trimmed();
    return out;
}

} // namespace kelvara
