#pragma once
// The text a BSON value is written as where a column holds text: HBase cells
// and Cassandra text columns.  Nothing is lost that text can hold: numbers
// with every digit (a double in the shortest form that reads back the same
// value), dates as ISO 8601 UTC with milliseconds and "Z", regular
// expressions as /pattern/options, documents and arrays as their JSON text.
#include <QDateTime>
#include <QString>
#include <bson/bson.h>
#include <optional>

namespace kelvara {

// The value's text; nothing for null and undefined (a text column has no null text).
std::optional<QString> bsonValueText(const bson_iter_t &it);
// A date-time as ISO 8601 with milliseconds: "2020-01-02T03:04:05.006Z" for
// UTC, the zone's offset for another zone.
QString exactDateTimeText(const QDateTime &dt);
// The date-time an exactDateTimeText of a UTC value stands for; nothing for other text.
std::optional<QDateTime> readExactDateTimeText(const QString &text);

} // namespace kelvara
