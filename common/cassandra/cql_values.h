#pragma once
// CQL cell values: the bytes Cassandra stores for each type, the text the
// grids show for them, and back.  Collection counts and lengths take 2 bytes
// for servers before 3.0 and 4 bytes from 3.0 (`protocolVersion` 3 or more).
#include "common/cassandra/cassandra_error.h"
#include "common/core/text_encoding.h"

#include <QString>
#include <QVariant>
#include <cstdint>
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

// Type texts: "map<text, int>" gives "text" and "int"; "set<uuid>" gives "uuid".
void parseMapType(const QString &type, QString &keyType, QString &valueType);
QString parseCollectionType(const QString &type);
bool isCollectionType(const QString &type);

// Marshal class names of servers before 3.0 to CQL type names; "unknown" when unmapped.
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

// Display text of one scalar value.  quote puts text and timestamp values in single quotes.
QString cqlValueToStr(const QString &type, std::string_view bytes, const TextEncoding &encoding, bool quote = false);
// Collections as JSON-shaped text: { "a" : 1 , "b" : "x" }, { "x" , "y" }, [ 1 , 2 ].
QString cqlMapToStr(std::string_view bytes, const QString &keyType, const QString &valueType,
                    const TextEncoding &encoding, int protocolVersion);
QString cqlCollectionToStr(std::string_view bytes, const QString &kind, const QString &elementType,
                           const TextEncoding &encoding, int protocolVersion);
// Display text of any value by its type text (collections included).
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

// A value (Null, number, boolean, QDateTime or text) as the bytes of a statement
// parameter of a scalar CQL type; Null or an empty text gives no bytes.  A value
// that does not fit the type throws CassandraError naming the value and type.
std::string cqlValueToBytes(const QString &type, const QVariant &value, const TextEncoding &encoding);

// Collection texts (as the grids show them, or JSON a user or a file gives) as
// parameter bytes, every element exactly as written: numbers keep their digits
// (a decimal its scale, a varint every digit) and never pass through a double.
// Elements are JSON values; a set may be written in braces, a map's keys may be
// strings or numbers.  loaded, when given, is the collection's stored bytes:
// an element whose text is still that of a stored element is written with
// that element's own bytes.  A blank text is the empty collection.  Text that
// is no collection of the type, or an element that does not fit its type,
// throws CassandraError.
std::string cqlCollectionFromText(const QString &type, const QString &text, const TextEncoding &encoding,
                                  int protocolVersion, std::string_view loaded = {});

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
