#pragma once
// Grid cell values and the text rules every window shares when it shows,
// edits, imports or exports a value: the cell kinds, the user's regional
// number and date formats, base64Text, the escapes and the binary test.
//
// A grid cell value is a QVariant, so a Qt item model returns it from data()
// as it is.  The kinds the conversions tell apart:
//   invalid QVariant            never assigned             "varEmpty"
//   nullCell()  (std::nullptr_t) null                      "varNull"
//   short / int                 16- and 32-bit integers    "varSmallInt", "varInteger"
//   float / double              floating point             "varSingle", "varDouble"
//   QDateTime                   date-time, UTC clock time; a time of day alone
//                               lies on 1899-12-30          "varDate"
//   bool                                                   "varBoolean"
//   kelvara::BsonValue          any BSON value kept as read (ObjectId, decimal128,
//                               binary, regex, timestamp, document, array...)
//   kelvara::BsonDocument       a document or array built by the caller  "varUnknown"
//   uchar / ushort / uint       unsigned 8-, 16-, 32-bit   "varByte", "varWord", "varLongWord"
//   qlonglong                   signed 64-bit              "varInt64"
//   kelvara::JsonNumberCell     a JSON number kept with its digits (one a
//                               double or a 64-bit integer would change:
//                               123456789012345678901, 1.50, 1e400)  "varDouble"
//   QString and anything else   grid text                  "varString"
#include "common/core/bson_document.h"

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QVariant>
#include <optional>
#include <string>
#include <string_view>

namespace kelvara {

// A JSON number kept as the text it was written or typed with (json_text.h);
// a cell of this kind is numeric, shows its digits with the user's decimal
// separator and goes to JSON and BSON with every digit.
struct JsonNumberCell {
    std::string text;  // JSON's number grammar: "-12", "1.50", "1e400"
    bool operator==(const JsonNumberCell &o) const { return text == o.text; }
};

// ---- cell values ------------------------------------------------------------

QVariant nullCell();
bool isNullCell(const QVariant &v);
// "varEmpty", "varNull", "varInteger", ... (table above).
QString getVarTypeName(const QVariant &v);
// The seven numeric kinds: short, int, float, double, ushort, uint, qlonglong.
bool isNumericCell(const QVariant &v);
bool isIntegerCell(const QVariant &v);
// Grid text: a QString cell (or any kind not named above).
bool isGridText(const QVariant &v);
// The cell of a number in JSON's grammar: a JsonNumberCell (its QVariant
// converts to QString and double as well).
QVariant jsonNumberCell(std::string text);
bool isJsonNumberCell(const QVariant &v);
// The number's JSON text; empty for other cells.
std::string jsonNumberCellText(const QVariant &v);

// ---- the user's regional formats --------------------------------------------

// Number and date-time formats as the process read them at start.  The short
// date always carries a four-digit year; the long time leaves out any time zone.
struct RegionalFormat {
    QLocale locale;
    QString shortDate;  // e.g. "M/d/yyyy"
    QString longTime;   // e.g. "h:mm:ss AP"
    QString shortTime;  // e.g. "h:mm AP", also accepted when reading
    static RegionalFormat fromLocale(const QLocale &locale);
};
const RegionalFormat &regionalFormat();
// Replaces the process-wide formats; call it before other threads convert
// values (at start-up, or in a test).
void setRegionalFormat(const RegionalFormat &format);

// A date-time in the user's date and time format: short date, a blank and the
// long time; the time is left out at exactly midnight; milliseconds, when not
// zero, follow the seconds so nothing is lost when the text is read back.
QString dateTimeText(const QDateTime &dt);
// The text form of a date-time value: like dateTimeText, but a value on
// 1899-12-30 is written as its time alone.
QString dateTimeFormText(const QDateTime &dt);
// Reads a date, a time, or a date, a blank and a time in the user's formats
// (ISO 8601 is accepted too).  A time alone lies on 1899-12-30.  The result is
// UTC clock time.
std::optional<QDateTime> readDateTime(const QString &text);
// BSON date (milliseconds since 1970-01-01 UTC) and back.
QDateTime bsonDateToDateTime(int64_t ms);
int64_t dateTimeToBsonDate(const QDateTime &dt);
// seconds / 86,400 + 25,569 days after 1899-12-30, i.e. UTC clock time.
QDateTime unixToDateTime(int64_t seconds);

// Numbers in the user's format, with every digit needed to read the same value.
QString numberText(double d);
// A number in the user's format or with a point for the decimals, never with
// group separators ("1.500" under a German format is 1.5, not 1500).
std::optional<double> readNumber(const QString &text);
// Text that is a plain number as a user types one: digits with a sign, the
// user's decimal separator or a point, an exponent ("nan" and "inf" are not).
bool isNumberText(const QString &text);
// Digits with an optional sign that fit 64 bits.
std::optional<qint64> readInteger(const QString &text);

// The value a typed text stands for when it replaces a value of the kind of
// replaced, as long as the text fits that kind: a boolean takes "true" and
// "false" (any case); an int takes an integer (a qlonglong when it outgrows 32
// bits); a qlonglong any 64-bit integer with all its digits; a double a number
// in the user's format or with a point; a date-time a date-time; a text any
// text as it stands; a JSON number (JsonNumberCell) a number with every digit
// typed (an int, qlonglong or double when one of them holds it exactly).  An
// invalid QVariant when the text does not fit.
QVariant typedLike(const QString &text, const QVariant &replaced);
// The same kind and the same value (doubles bit for bit).
bool sameCellValue(const QVariant &a, const QVariant &b);

// The text form of a cell: numbers in the user's format, booleans "True" or
// "False", date-times by dateTimeFormText, BSON values as the grid shows them.
QString cellText(const QVariant &v);
// The text without the control characters and blanks at both ends.
QString trimControls(const QString &s);
// Blank: the text form, trimmed, is empty (Null and empty cells are blank).
bool isBlankCell(const QVariant &v);

// ---- Base64 and base64Text ---------------------------------------------------

inline constexpr const char *kBase64Marker = "&base64;";
// Standard alphabet, "=" padding, CR LF after every 76 output characters
// (also after a last line of exactly 76).
std::string base64Encode(std::string_view bytes);
// Skips every character outside the alphabet.
std::string base64Decode(std::string_view text);
// "&base64;" followed by the Base64 text of the bytes.
QString base64Text(std::string_view bytes);

// True when the value is binary data: a text that starts with "&base64;" (any
// case).  A text holding control characters is text all the same; only a
// window's own rule for its binary cells (an HBase cell or a Cassandra blob
// whose bytes are no text) shows bytes as "&base64;" text.  Null, blank and
// numeric values are never binary.  removeLineBreaks is kept for callers that
// pass it; line breaks never made a text binary.
bool isBinaryText(const QVariant &v, bool removeLineBreaks = false);
// Removes the first "&base64;" (any case), then every backslash (JSON may
// escape "/" as "\/"); the rest is the Base64 payload.
std::string stripBase64Prefix(const QString &text);
// The bytes of a binary text: decoded Base64 when it carries the marker (any
// case), else one byte per UTF-16 unit (strToBytes).
std::string binaryTextBytes(const QString &text);
// One byte per UTF-16 unit, its low 8 bits.
std::string strToBytes(const QString &text);
// UTF-8 text (a JSON string) as a QString with every character, a byte-order
// mark in front included (QString::fromUtf8 drops that one).
QString utf8Text(std::string_view utf8);

// ---- escapes -----------------------------------------------------------------

// Null or blank gives Null; anything else is the value itself.  Double quotes
// are kept as they are: JSON text escapes them itself.
QVariant escapeValue(const QVariant &v);
// Null gives Null; blank gives the empty text; a number stays that number;
// anything else its text form, trimmed, with every "&str;" (any case) removed.
// A "&quot;" in the text stays as it is.
QVariant unescapeValue(const QVariant &v);

} // namespace kelvara

Q_DECLARE_METATYPE(kelvara::JsonNumberCell)
