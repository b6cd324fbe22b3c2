#pragma once
// CQL cell values: the bytes Cassandra stores for each type, the text the
// grids show for them, and back.  Collection counts and lengths take 2 bytes
// for servers before 3.0 and 4 bytes from 3.0 (`protocolVersion` 3 or more).
#include "common/cassandra/cassandra_error.h"
#include "common/core/text_encoding.h"

#include <QString>
#include <QVariant>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kelvara {

// Bytes helpers.  readBytesAt copies count bytes from index into part and gives
// index + count, or 0 (part left as it was) when the buffer is too short.
int readBytesAt(std::string_view buffer, int index, int count, std::string &part);
// Copies count bytes of data into buffer at index; index + count, or 0 when it does not fit.
int writeBytesAt(std::string &buffer, std::string_view data, int index, int count);
QString bytesToText(std::string_view bytes, const TextEncoding &encoding);
// The integer the first sizeof(T) bytes hold, most significant first (fewer
// bytes: the integer they hold).
template <typename T>
T readBigEndian(std::string_view b)
{
    using U = std::make_unsigned_t<T>;
    U v = 0;
    for (size_t i = 0; i < sizeof(T) && i < b.size(); ++i)
        v = static_cast<U>((v << 8) | static_cast<unsigned char>(b[i]));
    return static_cast<T>(v);
}

// Width in bytes of collection counts and lengths for a protocol version.
int collectionFieldWidth(int protocolVersion);
// Big-endian count or length of that width; a value too large keeps its low bits.
std::string cqlCollectionSize(int64_t n, int protocolVersion);

// Type texts (see cql_type.h): "map<text, int>" gives "text" and "int";
// "set<uuid>" and "frozen<list<uuid>>" give "uuid"; the parts of anything else are empty.
void parseMapType(const QString &type, QString &keyType, QString &valueType);
QString parseCollectionType(const QString &type);
bool isCollectionType(const QString &type);
// A collection, tuple or user type.
bool isStructuredType(const QString &type);
// A type Kelvara reads and writes, every part of it.
bool isKnownCqlType(const QString &type);

// Marshal class names (validators before 3.0, the types of prepared
// variables and of results) to canonical type texts; a class Kelvara does not
// know is written in single quotes.  validatorArgsToCql gives the argument
// types of a class joined by ",".
QString validatorToCqlType(const QString &validator);
QString validatorArgsToCql(const QString &validator);

// Bounds of what the decoders show: a decimal's scale (its text is that long; a
// five-byte value could otherwise ask for gigabytes of zeros) and a varint's
// length (some 9,800 digits), so each value costs little time and memory.
inline constexpr int kMaxCqlDecimalScale = 10000;
inline constexpr size_t kMaxCqlVarintBytes = 4096;

// What a grid cell shows for a value that cannot be decoded.
inline constexpr char kUnknownCqlValue[] = "<unknown>";

// Single decoders: value bytes to display text.  A value that cannot be decoded
// (a width its type does not store, a decimal scale or varint beyond the bounds
// above) throws CassandraError; cqlCellText turns that into "<unknown>".
QString cqlIntToStr(std::string_view b);
QString cqlBigintToStr(std::string_view b);
QString cqlVarintToStr(std::string_view b);
QString cqlDecimalToStr(std::string_view b);
QString cqlFloatToStr(std::string_view b);
QString cqlDoubleToStr(std::string_view b);
QString cqlBooleanToStr(std::string_view b);
QString cqlTimestampToStr(std::string_view b);
// The milliseconds since the epoch a timestamp's 8 bytes hold; throws CassandraError on another width.
int64_t cqlTimestampMsecs(std::string_view b);
QString cqlUuidToStr(std::string_view b);
QString cqlInetToStr(std::string_view b);
QString cqlSmallintToStr(std::string_view b);
QString cqlTinyintToStr(std::string_view b);
// "2021-03-04": the days of a date (an unsigned count with 1970-01-01 at 2^31)
// as year, month and day of the proleptic Gregorian calendar, the year signed
// and at least four digits.
QString cqlDateToStr(std::string_view b);
// "13:05:09.000000250": the nanoseconds since midnight of a time; a time
// outside the day (which Cassandra stores) as its nanoseconds, "86400000000000".
QString cqlTimeToStr(std::string_view b);
// "1y2mo3d4h5m6s7ms8us9ns" (units that are 0 left out, "0s" for nothing, a
// leading "-" when negative): a duration's months, days and nanoseconds.
QString cqlDurationToStr(std::string_view b);
// "0x0a1b": bytes of a type Kelvara cannot read.
QString cqlHexText(std::string_view b);
// A number of a number type as JSON writes it: every digit, a point, no
// locale ("NaN", "Infinity" and "-Infinity" for those doubles and floats).
QString cqlNumberJsonText(const QString &type, std::string_view b);
bool isCqlNumberType(const QString &type);

// Display text of one value of a native type.  quote writes a literal: text
// in single quotes, a timestamp as its milliseconds since the epoch.  A type that is no native type gives cqlAnyToStr.
QString cqlValueToStr(const QString &type, std::string_view bytes, const TextEncoding &encoding, bool quote = false);
// Collections, tuples and user types as JSON-shaped text: { "a" : 1 , "b" : "x" },
// { "x" , "y" }, [ 1 , 2 ], a tuple [ 1 , null , "x" ], a user type
// { "street" : "Main" , "zip" : 1 } (only the fields its value holds).  Inside,
// numbers and booleans stand bare, other values as the JSON string of their
// text, nested structures as themselves, and a map's keys as strings of their
// text.  A collection's bytes count sizes in the width of protocolVersion at
// its top (every nested one in 4 bytes); an empty collection shows "".
QString cqlMapToStr(std::string_view bytes, const QString &keyType, const QString &valueType,
                    const TextEncoding &encoding, int protocolVersion);
QString cqlCollectionToStr(std::string_view bytes, const QString &kind, const QString &elementType,
                           const TextEncoding &encoding, int protocolVersion);
// Display text of any value by its type text; a type Kelvara does not know
// shows its bytes (cqlHexText), never text.
QString cqlAnyToStr(const QString &type, std::string_view bytes, const TextEncoding &encoding, int protocolVersion);
// cqlAnyToStr, or kUnknownCqlValue when the value cannot be decoded.
QString cqlCellText(const QString &type, std::string_view bytes, const TextEncoding &encoding, int protocolVersion);

// Single encoders.
std::string cqlIntToBytes(int32_t v);
std::string cqlBigintToBytes(int64_t v);
std::string cqlShortToBytes(int v);
std::string cqlFloatToBytes(float v);
std::string cqlDoubleToBytes(double v);
std::string cqlBooleanToBytes(bool v);
std::string cqlTimestampToBytes(int64_t msecsSinceEpoch);
std::string cqlUuidToBytes(const QString &text); // throws CassandraError
// These three throw CassandraError naming the value when it is no such value.
// A date from its text (as shown, or a date and time at midnight as cells
// show them), or a QDateTime or QDate at midnight UTC.
std::string cqlDateToBytes(const QVariant &value);
// "13:05" or "13:05:09" with up to nine digits of a second, or nanoseconds
// since midnight as digits ("-1" and "86400000000000" included).
std::string cqlTimeToBytes(const QString &text);
// CQL duration text: "1y2mo", "-3d12h", "1h30m15s500ms", "PT1H", "P2W", "P0001-02-03T04:05:06".
std::string cqlDurationToBytes(const QString &text);

// A value (Null, number, boolean, QDateTime or text) as the bytes of a statement
// parameter of a scalar CQL type; Null or an empty text gives no bytes.  A value
// that does not fit the type throws CassandraError naming the value and type.
std::string cqlValueToBytes(const QString &type, const QVariant &value, const TextEncoding &encoding);

// Texts of collections, tuples and user types (as the grids show them, or
// JSON a user or a file gives) as parameter bytes, every element exactly as
// written: numbers keep their digits (a decimal its scale, a varint every
// digit) and never pass through a double.  Elements are JSON values; a set
// may be written in braces, a map's keys may be strings or numbers, a user
// type's fields are named by strings; a null is a null field of a tuple or
// user type (one left out of a user type is null when a later field is
// given) and an empty element of a collection.  loaded, when given, is the
// value's stored bytes (in the same format): a value whose text is still the
// stored one is written with its stored bytes, and so is every element of a
// collection and every field of a tuple or user type that still reads as it.
// A blank text is the empty collection, or no value.  protocolVersion sets
// the width of the top collection's count and lengths; before 3 (2 bytes) a
// collection of more than 65,535 elements, or with an element longer than
// 65,535 bytes, is refused.  Text that is no value of the type, an element
// that does not fit its type, or a type Kelvara does not know throws
// CassandraError.
std::string cqlCollectionFromText(const QString &type, const QString &text, const TextEncoding &encoding,
                                  int protocolVersion, std::string_view loaded = {});
// A collection of the type from its parts (elements; a map's keys and values
// in turn), its sizes in the width of protocolVersion and refused as above
// when they do not fit; a tuple's or user type's bytes from its parts, a null
// part written as null.
std::string cqlPackCollection(const QString &type, const std::vector<std::string> &parts, int protocolVersion);
std::string cqlPackFields(const std::vector<std::optional<std::string>> &parts);
// A collection's bytes in the format of another protocol version (the top
// count and lengths; nothing else changes), refused as above when they do not
// fit; other values as they are.
std::string cqlRepack(const QString &type, std::string_view bytes, int fromVersion, int toVersion);

// One element of a stored collection: a map's key and value, a set's or list's value.
struct CqlCollectionItem {
    std::string key, value;
};
// The elements of stored collection bytes; false when they run past the end.
bool splitCqlCollection(std::string_view bytes, bool map, int protocolVersion, std::vector<CqlCollectionItem> &items);

// A decimal as text that reads back as the same bytes: its digits with a point
// when the scale is positive, "1E+2" when it is negative.
QString cqlDecimalExactText(std::string_view bytes);

// Date-time texts as the grids show them (UTC, the user's date format with a
// four-digit year, milliseconds only when there are any) and read them back.
QString cqlDateTimeText(const QDateTime &utc);
bool parseCqlDateTime(const QString &text, QDateTime &utc);

// Base64 as cells and JSON files carry it: CR LF after every 76 characters.
QString base64Lines(std::string_view bytes);
std::string fromBase64Lines(const QString &text);

} // namespace kelvara
