/*
 * Converts one CQL value between its wire bytes and JSON or BSON. cqlValueJson() and
 * putCqlValueBson() read bytes, cqlValueFromBson() makes them; the three parse the type text,
 * refuse unknown types, and then part ways for native and structured types. Both readers cut a
 * structure into pieces with partsOf() and come back to themselves for nested ones, while the
 * writer converts the children first and packs them afterwards. The caller's format governs the
 * outermost structure; whatever lies inside is read and written as format 3. Conversion errors
 * raised here are CassandraError.
 */
#include "common/cassandra/cql_documents.h"

#include "common/cassandra/cassandra_error.h"
#include "common/cassandra/cql_type.h"
#include "common/cassandra/cql_values.h"
#include "common/core/bson_text.h"
#include "common/core/iso_dates.h"
#include "common/core/json_cell.h"
#include "common/core/json_text.h"

#include <QDateTime>
#include <QTimeZone>
#include <charconv>
#include <cmath>
#include <cstring>

namespace kelvara {

namespace {

using Kind = CqlType::Kind;

// The outermost structure has depth 0 and the check refuses depths above this number, so the
// recursion stops before deeply nested input can exhaust the stack.
constexpr int kMaxDepth = 100;

[[noreturn]] void fail(const QString &why) { throw CassandraError(why.toStdString()); }

void checkKnown(const CqlType &t)
{
    if (!t.isKnown()) fail(QStringLiteral("Kelvara cannot read values of the type %1.").arg(t.text()));
}

void checkDepth(int depth)
{
    if (depth > kMaxDepth) fail(QStringLiteral("A value nested more than %1 levels deep cannot be read.").arg(kMaxDepth));
}

// These types stand apart because zero bytes are a real value for them, the empty string, while
// for other types zero bytes at the top level mean no value.
bool isStringNative(const CqlType &t) { return t.isNative("text") || t.isNative("ascii"); }

// The parts of structure bytes: the elements of a collection (a map's keys
// and values in turn; a collection whose values run past its end gives those
// read before), the components of a tuple or fields of a user type.
std::vector<std::optional<std::string_view>> partsOf(const CqlType &t, std::string_view b, int format)
{
    // The parts are views into b, not copies, so they must not outlive the bytes they were cut
    // from. A part without a value is a null.
    std::vector<std::optional<std::string_view>> out;
    size_t pos = 0;
    // Collections before format 3 use two-byte counts and sizes; from 3 on, and in tuples and user
    // types of whatever format, they take four. In format 2 the list bytes 00 01 00 02 61 62 read
    // as one element of two bytes, "ab".
    const bool wide = format >= 3 || !t.isCollection();
    auto size = [&](int64_t &n) {
        const size_t w = wide ? 4 : 2;
        if (pos + w > b.size()) return false;
        // The two-byte form is unsigned, so a null, which is a negative size, can occur only in
        // the four-byte form.
        n = wide ? int64_t(readBigEndian<int32_t>(b.substr(pos, 4))) : int64_t(readBigEndian<uint16_t>(b.substr(pos, 2)));
        pos += w;
        return true;
    };
    auto value = [&](std::optional<std::string_view> &v) {
        int64_t n = 0;
        if (!size(n)) return false;
        // A null has a size but no bytes after it, so the position stays just behind the size.
        if (n < 0) {
            v.reset();
            return true;
        }
        if (pos + size_t(n) > b.size()) return false;
        v = b.substr(pos, size_t(n));
        pos += size_t(n);
        return true;
    };
    if (t.isCollection()) {
        int64_t count = 0;
        if (!size(count)) return out;
        for (int64_t i = 0; i < count; ++i) {
            std::optional<std::string_view> k, v;
            // The count is taken from the data, so the loop also ends at the first part that does
            // not fit. For a map nothing is stored until both key and value are read, which keeps
            // the list in whole pairs.
            if ((t.kind == Kind::Map && !value(k)) || !value(v)) break;
            if (t.kind == Kind::Map) out.push_back(k);
            out.push_back(v);
        }
        return out;
    }
    // There is no count here; parts are read until the bytes run out. Fewer parts than the type
    // declares are accepted, as in a value written before a field was added. More parts, or a part
    // cut short, throw, so callers may index t.items by part number.
    while (pos < b.size()) {
        std::optional<std::string_view> v;
        if (!value(v) || out.size() >= t.items.size())
            fail(QStringLiteral("A %1 value of %2 bytes cannot be decoded.").arg(t.text()).arg(b.size()));
        out.push_back(v);
    }
    return out;
}

// A number beyond 64 bits, which a varint can hold, stays a string with its digits intact:
// 9223372036854775807 gives a number, 9223372036854775808 a string.
Json integerJson(const QString &text)
{
    bool ok = false;
    const qlonglong n = text.trimmed().toLongLong(&ok);
    return ok ? Json(int64_t(n)) : Json(text.toStdString());
}

// JSON has no literals for these values, so they are written as strings.
Json floatJson(double d)
{
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    return d;
}

// A moment that QDateTime cannot represent is given as its plain millisecond count.
Json timestampJson(int64_t ms)
{
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
    // A year before 1 in the ISO count ("0000-03-01T00:00:00.000Z" is 1 BC), as a date of a document is written.
    if (!utc.isValid()) return Json(ms);
    return Json(isoDateTimeText(utc.toUTC()).toStdString());
}

// The caller must have checked that there are eight bytes. The bits are copied, not converted: 3F
// F0 followed by six zero bytes gives 1.0.
double doubleOf(std::string_view b)
{
    const uint64_t u = readBigEndian<uint64_t>(b);
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}

// The double a float's shortest digits stand for: 0.1f gives 0.1, as the float is shown.
double floatAsShown(std::string_view b)
{
    const uint32_t u = readBigEndian<uint32_t>(b);
    float f;
    std::memcpy(&f, &u, 4);
    // Infinity and NaN have no digits to go through, so they are widened directly.
    if (!std::isfinite(f)) return double(f);
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, f);
    // Widening 0.1f directly would give 0.10000000149011612; going through the text "0.1" gives
    // 0.1. to_chars() writes no terminating zero, so the string is built first to supply the one
    // strtod() needs.
    return std::strtod(std::string(buf, res.ptr).c_str(), nullptr);
}

bool isIntegerNative(const CqlType &t)
{
    return t.isNative("int") || t.isNative("bigint") || t.isNative("counter") || t.isNative("varint") ||
           t.isNative("smallint") || t.isNative("tinyint");
}

// The bytes must not be empty, since a boolean reads b[0]; the callers deal with empty values
// first. A double or float of an unexpected width passes its test by and is left to
// cqlValueToStr() on the last line.
Json nativeJson(const CqlType &t, std::string_view b, const TextEncoding &enc)
{
    if (isStringNative(t)) return Json(cqlValueToStr(t.name, b, enc).toStdString());
    if (isIntegerNative(t)) return integerJson(cqlValueToStr(t.name, b, enc));
    if (t.isNative("double") && b.size() == 8) return floatJson(doubleOf(b));
    if (t.isNative("float") && b.size() == 4) return floatJson(floatAsShown(b));
    // Text keeps the decimal's exact digits, which a JSON number read as a double could lose.
    if (t.isNative("decimal")) return Json(cqlDecimalExactText(b).toStdString());
    if (t.isNative("boolean")) return Json(b[0] != 0);
    if (t.isNative("timestamp")) return timestampJson(cqlTimestampMsecs(b));
    if (t.isNative("blob")) return Json(base64Text(b).toStdString());
    return Json(cqlValueToStr(t.name, b, enc).toStdString());
}

Json structureJson(const CqlType &t, std::string_view b, const TextEncoding &enc, int format, int depth);

// A value inside a structure: in a collection no bytes of a type that is not
// text stand for nothing (null); in a tuple or user type they are "".
Json elementJson(const CqlType &t, const std::optional<std::string_view> &b, const TextEncoding &enc, bool inCollection,
                 int depth)
{
    if (!b) return nullptr;
    // An empty int is null in a list but "" in a tuple, while an empty text is "" in both.
    if (b->empty()) return inCollection && !isStringNative(t) && !t.isNative("blob") ? Json(nullptr) : Json("");
    if (t.isStructured()) return structureJson(t, *b, enc, 3, depth + 1);
    return nativeJson(t, *b, enc);
}

// Object keys must be strings, so the int key 5 becomes "5" and a tuple key becomes its own JSON
// text.
std::string keyText(const Json &key) { return key.is_string() ? key.get<std::string>() : writeJson(key); }

Json structureJson(const CqlType &t, std::string_view b, const TextEncoding &enc, int format, int depth)
{
    checkDepth(depth);
    const auto parts = partsOf(t, b, format);
    switch (t.kind) {
    case Kind::Map: {
        Json out = Json::object();
        // Keys are converted as if outside a collection, so an empty key of a non-text type
        // becomes ""; as a collection element it would be null and get the name "null". When two
        // keys give the same text, the later value replaces the earlier.
        for (size_t i = 0; i + 1 < parts.size(); i += 2)
            out[keyText(elementJson(t.items[0], parts[i], enc, false, depth))] =
                elementJson(t.items[1], parts[i + 1], enc, true, depth);
        return out;
    }
    case Kind::Udt: {
        Json out = Json::object();
        // The loop runs over the parts present, so trailing fields that the value lacks are left
        // out of the object and not shown as null.
        for (size_t i = 0; i < parts.size(); ++i)
            out[t.fields.value(qsizetype(i)).toStdString()] = elementJson(t.items[i], parts[i], enc, false, depth);
        return out;
    }
    default: {
        Json out = Json::array();
        // A tuple has a type for each position, while a list or set has one type for its elements,
        // at index 0.
        for (size_t i = 0; i < parts.size(); ++i)
            out.push_back(t.kind == Kind::Tuple ? elementJson(t.items[i], parts[i], enc, false, depth)
                                                : elementJson(t.items[0], parts[i], enc, true, depth));
        return out;
    }
    }
}

// ---- BSON out

void putNative(BsonDocument &doc, std::string_view name, const CqlType &t, std::string_view b, const TextEncoding &enc)
{
    if (t.isNative("blob")) doc.putBinary(name, std::string(b));
    else if (t.isNative("boolean")) doc.putBool(name, b[0] != 0);
    else if (isIntegerNative(t) && !t.isNative("varint")) {
        const QString text = cqlValueToStr(t.name, b, enc);
        // The stored width picks the BSON type: tinyint, smallint and int, at 1, 2 and 4 bytes,
        // become int32; bigint and counter, at 8, become int64.
        if (b.size() <= 4) doc.putInt32(name, int32_t(text.toInt()));
        else doc.putInt64(name, text.toLongLong());
    } else if (t.isNative("double") && b.size() == 8) doc.putDouble(name, doubleOf(b));
    else if (t.isNative("float") && b.size() == 4) doc.putDouble(name, floatAsShown(b));
    else if (t.isNative("timestamp")) doc.putDateTime(name, cqlTimestampMsecs(b));
    else if (t.isNative("date")) {
        const QString text = cqlDateToStr(b); // throws for a width a date does not have
        // A date is an unsigned day count with 1970-01-01 at 2^31. The bytes 80 00 00 01 give
        // 2147483649 - 2147483648 = 1, which is 1970-01-02.
        const int64_t days = int64_t(readBigEndian<uint32_t>(b)) - (int64_t(1) << 31);
        // The years 1 to 9999 as dates; the others, which no date-time text holds, as their own text.
        const int64_t first = -719162, end = 2932897; // 0001-01-01 and 10000-01-01
        // The end is exclusive. Day 1 becomes 86400000 milliseconds.
        if (days >= first && days < end) doc.putDateTime(name, days * 86400000);
        else doc.putString(name, text.toStdString());
    } else if (t.isNative("decimal")) doc.putString(name, cqlDecimalExactText(b).toStdString());
    // Varints keep every digit as text; uuids, addresses, times and durations are text.
    else doc.putString(name, cqlValueToStr(t.name, b, enc).toStdString());
}

void putStructure(BsonDocument &doc, std::string_view name, const CqlType &t, std::string_view b, const TextEncoding &enc,
                  int format, int depth);

// Keeps to the null and empty rules of elementJson(), except that an empty blob stays an empty
// binary and does not turn into a string.
void putElement(BsonDocument &doc, std::string_view name, const CqlType &t, const std::optional<std::string_view> &b,
                const TextEncoding &enc, bool inCollection, int depth)
{
    if (!b) doc.putNull(name);
    else if (b->empty()) {
        if (inCollection && !isStringNative(t) && !t.isNative("blob")) doc.putNull(name);
        else if (t.isNative("blob")) doc.putBinary(name, std::string());
        else doc.putString(name, "");
    } else if (t.isStructured()) putStructure(doc, name, t, *b, enc, 3, depth + 1);
    else putNative(doc, name, t, *b, enc);
}

void putStructure(BsonDocument &doc, std::string_view name, const CqlType &t, std::string_view b, const TextEncoding &enc,
                  int format, int depth)
{
    checkDepth(depth);
    const auto parts = partsOf(t, b, format);
    const bool object = t.kind == Kind::Map || t.kind == Kind::Udt;
    // Maps and user types become documents; lists, sets and tuples become arrays, whose elements
    // are put without a name below.
    BsonDocument sub(!object);
    if (t.kind == Kind::Map) {
        for (size_t i = 0; i + 1 < parts.size(); i += 2) {
            // The key goes through the JSON conversion, so a map has the same key names in BSON as
            // in JSON.
            const std::string key = keyText(elementJson(t.items[0], parts[i], enc, false, depth));
            putElement(sub, key, t.items[1], parts[i + 1], enc, true, depth);
        }
    } else if (t.kind == Kind::Udt) {
        for (size_t i = 0; i < parts.size(); ++i)
            putElement(sub, t.fields.value(qsizetype(i)).toStdString(), t.items[i], parts[i], enc, false, depth);
    } else {
        for (size_t i = 0; i < parts.size(); ++i)
            putElement(sub, {}, t.kind == Kind::Tuple ? t.items[i] : t.items[0], parts[i], enc, t.kind != Kind::Tuple, depth);
    }
    doc.put(name, sub);
}

// ---- BSON in

QDateTime timestampOf(const bson_iter_t *it)
{
    // The increment, which orders operations within one second, is read but dropped: a date-time
    // has no place for it.
    uint32_t seconds = 0, increment = 0;
    bson_iter_timestamp(it, &seconds, &increment);
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc());
}

// The subtype is ignored. The bytes are copied because data points into the document being
// iterated.
std::string binaryBytes(const bson_iter_t *it)
{
    uint32_t len = 0;
    const uint8_t *data = nullptr;
    bson_subtype_t sub;
    bson_iter_binary(it, &sub, &len, &data);
    return std::string(reinterpret_cast<const char *>(data), len);
}

bool isContainer(bson_type_t t) { return t == BSON_TYPE_DOCUMENT || t == BSON_TYPE_ARRAY; }

// A plain (not a document or array) BSON value as the variant the codecs take.
QVariant plainValue(const bson_iter_t *it)
{
    switch (bson_iter_type(it)) {
    case BSON_TYPE_UTF8: {
        uint32_t len = 0;
        // The length is passed on, so a string with a zero character inside is not cut there.
        const char *s = bson_iter_utf8(it, &len);
        return QString::fromUtf8(s, qsizetype(len));
    }
    case BSON_TYPE_INT32: return QVariant(int(bson_iter_int32(it)));
    case BSON_TYPE_INT64: return QVariant(qlonglong(bson_iter_int64(it)));
    case BSON_TYPE_DOUBLE: return QVariant(bson_iter_double(it));
    case BSON_TYPE_BOOL: return QVariant(bson_iter_bool(it));
    case BSON_TYPE_NULL:
    case BSON_TYPE_UNDEFINED: return QVariant();
    case BSON_TYPE_DATE_TIME: return QDateTime::fromMSecsSinceEpoch(bson_iter_date_time(it), QTimeZone::utc());
    case BSON_TYPE_TIMESTAMP: return timestampOf(it);
    case BSON_TYPE_BINARY: {
        const std::string raw = binaryBytes(it);
        return QStringLiteral("&base64;") + base64Lines(raw);
    }
    // Other BSON types go over as their text, or as an empty string where they have none.
    default: return bsonValueText(*it).value_or(QString());
    }
}

bool nullish(const bson_iter_t *it) { return bson_iter_type(it) == BSON_TYPE_NULL || bson_iter_type(it) == BSON_TYPE_UNDEFINED; }

std::string nativeFromBson(const CqlType &t, const bson_iter_t *it, const TextEncoding &enc)
{
    const bson_type_t bt = bson_iter_type(it);
    // Binary is taken as the value's own CQL bytes for a native type of whatever kind, so this
    // test comes before the type is looked at.
    if (bt == BSON_TYPE_BINARY) return binaryBytes(it);
    if (t.isNative("blob")) {
        // A document, array or BSON timestamp bound for a blob is stored as the bytes of its text,
        // made by the text codec; other values go to the blob codec.
        if (isContainer(bt)) return cqlValueToBytes(QStringLiteral("text"), bsonValueText(*it).value_or(QString()), enc);
        if (bt == BSON_TYPE_TIMESTAMP) return cqlValueToBytes(QStringLiteral("text"), cqlDateTimeText(timestampOf(it)), enc);
        return cqlValueToBytes(QStringLiteral("blob"), plainValue(it), enc);
    }
    // Documents and arrays as their indented JSON text.
    if (isContainer(bt)) return cqlValueToBytes(t.name, bsonValueText(*it).value_or(QString()), enc);
    return cqlValueToBytes(t.name, plainValue(it), enc);
}

std::optional<std::string> fromBson(const CqlType &t, const bson_iter_t *it, const TextEncoding &enc, int format, int depth);

std::string structureFromBson(const CqlType &t, const bson_iter_t *it, const TextEncoding &enc, int format, int depth)
{
    checkDepth(depth);
    const bson_type_t bt = bson_iter_type(it);
    // A structure given as its text.
    if (bt == BSON_TYPE_UTF8) return cqlCollectionFromText(t.text(), plainValue(it).toString(), enc, format);
    const bool object = t.kind == Kind::Map || t.kind == Kind::Udt;
    // The error shows at most 200 characters of the value, so a large document does not flood the
    // message.
    if (bt != (object ? BSON_TYPE_DOCUMENT : BSON_TYPE_ARRAY))
        fail(QStringLiteral("A value of the type %1 must be %2, not \"%3\".")
                 .arg(t.text(), object ? QStringLiteral("an object") : QStringLiteral("an array"),
                      bsonValueText(*it).value_or(QStringLiteral("null")).left(200)));
    bson_iter_t child;
    // The child iterator starts before the first element, so bson_iter_next() must succeed before
    // a key or value is read.
    bson_iter_recurse(it, &child);
    if (t.isCollection()) {
        std::vector<std::string> parts;
        while (bson_iter_next(&child)) {
            // BSON keys are text, so a map key is parsed from text by the key type. Key and value
            // bytes then alternate in parts: {"5": "x"} for a map<int, text> gives the bytes of 5,
            // then those of "x".
            if (t.kind == Kind::Map)
                parts.push_back(cqlCollectionFromText(t.items[0].text(), QString::fromUtf8(bson_iter_key(&child)), enc, 3));
            // A collection holds no nulls: a null is an empty element.
            parts.push_back(fromBson(t.items[t.kind == Kind::Map ? 1 : 0], &child, enc, 3, depth + 1).value_or(std::string()));
        }
        // The elements are already packed as format 3; the caller's format applies to this
        // outermost count and its sizes.
        return cqlPackCollection(t.text(), parts, format);
    }
    std::vector<std::optional<std::string>> parts;
    if (t.kind == Kind::Tuple) {
        while (bson_iter_next(&child)) {
            // Too few components are accepted, and the missing ones are simply not written; one
            // too many is refused before t.items is indexed past its end.
            if (parts.size() >= t.items.size())
                fail(QStringLiteral("A value of the type %1 has at most %2 components.").arg(t.text()).arg(t.items.size()));
            // The number of parts stored so far is the position of the next component, so it picks
            // that component's type. Unlike in a collection, a null stays a null here.
            parts.push_back(fromBson(t.items[parts.size()], &child, enc, 3, depth + 1));
        }
        return cqlPackFields(parts);
    }
    // A user type's fields by name; one left out before a later one is null.
    std::vector<std::optional<std::optional<std::string>>> fields(t.items.size());
    // One past the highest field given. For the fields a, b, c and the document {b: 1} it ends as
    // 2: a is written as null, b as 1, and c is left off the end.
    size_t used = 0;
    while (bson_iter_next(&child)) {
        const QString field = QString::fromUtf8(bson_iter_key(&child));
        // Fields are placed by name, so their order in the document does not matter; if a name
        // occurs twice, the later value stands.
        const qsizetype at = t.fields.indexOf(field);
        if (at < 0) fail(QStringLiteral("The user type %1 has no field %2.").arg(t.name, field));
        fields[size_t(at)] = fromBson(t.items[size_t(at)], &child, enc, 3, depth + 1);
        used = std::max(used, size_t(at) + 1);
    }
    // A field left out and a field given as null both come out as null here.
    for (size_t i = 0; i < used; ++i) parts.push_back(fields[i].value_or(std::nullopt));
    return cqlPackFields(parts);
}

std::optional<std::string> fromBson(const CqlType &t, const bson_iter_t *it, const TextEncoding &enc, int format, int depth)
{
    // No value means null, and the caller decides how to write it: as an empty element in a
    // collection, a null part in a tuple or user type, or empty bytes at the top level.
    if (nullish(it)) return std::nullopt;
    if (t.isStructured()) return structureFromBson(t, it, enc, format, depth);
    return nativeFromBson(t, it, enc);
}

} // namespace

std::optional<Json> cqlValueJson(const QString &type, std::string_view bytes, const TextEncoding &encoding, int format)
{
    const CqlType &t = cqlType(type);
    checkKnown(t);
    // This must come before the test for empty bytes, or an empty string would be reported as no
    // value.
    if (isStringNative(t)) return Json(cqlValueToStr(t.name, bytes, encoding).toStdString());
    if (bytes.empty()) return std::nullopt;
    if (t.isStructured()) return structureJson(t, bytes, encoding, format, 0);
    return nativeJson(t, bytes, encoding);
}

bool putCqlValueBson(BsonDocument &doc, std::string_view name, const QString &type, std::string_view bytes,
                     const TextEncoding &encoding, int format)
{
    const CqlType &t = cqlType(type);
    checkKnown(t);
    if (isStringNative(t)) {
        doc.putString(name, cqlValueToStr(t.name, bytes, encoding).toStdString());
        return true;
    }
    // False means that nothing was added to the document, so the caller can tell a missing value
    // from a stored one and choose what to put.
    if (bytes.empty()) return false;
    if (t.isStructured()) putStructure(doc, name, t, bytes, encoding, format, 0);
    else putNative(doc, name, t, bytes, encoding);
    return true;
}

std::string cqlValueFromBson(const QString &type, const bson_iter_t &value, const TextEncoding &encoding,
                             int protocolVersion)
{
    const CqlType &t = cqlType(type);
    if (!t.isKnown()) fail(QStringLiteral("Kelvara cannot write values of the type %1.").arg(t.text()));
    // A null for a whole collection is written as a collection of zero elements, whereas a null of
    // another type becomes empty bytes below.
    if (t.isCollection() && nullish(&value)) return cqlCollectionSize(0, protocolVersion);
    // The protocol version doubles as the format of the outermost structure.
    return fromBson(t, &value, encoding, protocolVersion, 0).value_or(std::string());
}

} // namespace kelvara
