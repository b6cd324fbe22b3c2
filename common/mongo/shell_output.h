#pragma once
// Reading what the mongo shell prints.  mongosh prints values the way Node's
// inspector does (single-quoted strings, bare keys, ObjectId('…'), ISODate('…'),
// Long('…'), Decimal128('…'), Binary.createFromBase64('…', n), Timestamp({ t, i }),
// …); the old mongo shell printed JSON with NumberLong(…), ObjectId("…"),
// BinData(n, "…") and ISODate("…").  Both are read here.
#include "common/mongo/mongo_client.h"

#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

namespace kelvara::mongo {

// One printed value as strict JSON text in the program's own conventions:
// ObjectIds as their hexadecimal text, longs and ints as bare numbers, dates as
// the user's date-time text, binary as "&base64;" + Base64, NaN and infinities as
// strings.  Text that is not one printed value goes through the old shell's
// wrapper rewriting (unwrapShellType) instead.  Trimmed.
QString shellOutputToJson(const QString &text);

// Rewrites every use of one old-shell wrapper ("NumberLong", "NumberInt",
// "ISODate", "ObjectId", "BinData") in text.
QString unwrapShellType(const QString &text, const QString &wrapper);

// A shell date "yyyy-MM-dd" with an optional " hh:mm:ss" and fraction, as UTC;
// nothing when the text is no such date.
std::optional<QDateTime> parseShellDate(const QString &text);

// One printed value as typed BSON: an object gives one document, an array one
// document per element (a non-object element becomes { "Value": element }).
// ObjectIds, dates, longs, ints, doubles, decimals, binary, timestamps and
// regular expressions keep their BSON types.  Nothing, with *error set, when the
// text is not one complete value (e.g. the shell shortened it).
std::optional<std::vector<BsonDocument>> shellOutputToBson(const QString &text, QString *error = nullptr);

// The next complete printed value in text from *pos (objects and arrays only;
// anything before it, such as "switched to db x", is skipped).  Strings of every
// quote kind are respected.  Empty when there is none; *pos moves past the value.
QString nextShellValue(const QString &text, qsizetype *pos);

// True when the shell's printed output reports an error of its own: mongosh's
// "Uncaught ..." and its error lines ("SyntaxError: ...",
// "MongoServerError[CommandNotFound]: ..."), the old shell's "E QUERY" lines
// and stack lines.  Only lines that begin outside a printed value count, so a
// document whose text holds "Error:" is no error.
bool shellOutputReportsError(const QString &output);

} // namespace kelvara::mongo
