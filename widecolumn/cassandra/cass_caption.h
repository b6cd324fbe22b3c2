#pragma once
// Grid captions of Cassandra columns: "id (uuid)", "id (uuid)(*)" for a key
// column.  A caption is for display; the column's real name is kept beside it
// (GridColumn::name), so only the type and the key mark are read back.
#include <QString>

namespace kelvara {

QString cassColumnCaption(const QString &name, const QString &type, bool key);

// A caption read back: the type in the last parentheses, key when it ends in
// "(*)", the name before them (trimmed).  A caption without parentheses at its
// end is all name.
struct CassCaption {
    QString name, type;
    bool key = false;
};
CassCaption parseCassCaption(const QString &caption);

} // namespace kelvara
