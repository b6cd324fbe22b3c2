/*
 * Converts values between JSON trees, BSON documents and grid cells, in both directions. JSON and
 * cells enter BSON through a set of typing rules that pick a BSON type and hand the value to putTo
 * or putSub, where a Slot says whether it is put, appended by name or added to an array. On the
 * way back, docToJson and bsonValueToJson call each other to build a tree, and bsonValueToCell
 * builds cells. Containers recurse under a nesting count kept per thread, so JSON or BSON nested
 * past the limit ends in an exception instead of an exhausted stack.
 */
#include "common/core/json_conversion.h"

#include "common/core/json_writer.h"

#include <QRegularExpression>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kelvara {

namespace {

// Folds A to Z alone and ignores the process locale. Bytes above 127 have to match exactly, which
// is enough for the ASCII words and markers compared here.
bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// Gives npos when the needle is longer than the text or when from lies too near the end for a full
// match. The loop bound keeps substr at the needle's whole length.
size_t findNoCase(std::string_view hay, std::string_view needle, size_t from = 0) {
    if (needle.size() > hay.size())
        return std::string_view::npos;
    for (size_t i = from; i + needle.size() <= hay.size(); ++i)
        if (equalsNoCase(hay.substr(i, needle.size()), needle))
            return i;
    return std::string_view::npos;
}

// Blanks and control characters at both ends (UTF-8 continuation bytes are
// all above 127, so cutting by byte is safe).
std::string_view trimControlBytes(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 32)
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32)
        --e;
    // A text of nothing but blanks ends with b equal to e and gives an empty view. The view points
    // into the caller's bytes, so it must not outlive them.
    return s.substr(b, e - b);
}

// The whole text must match, so "true " with a blank behind it is no boolean. value is written
// only when the result is true.
bool isTrueFalse(std::string_view s, bool &value) {
    if (equalsNoCase(s, "true")) {
        value = true;
        return true;
    }
    if (equalsNoCase(s, "false")) {
        value = false;
        return true;
    }
    return false;
}

// Binary by the document file's own marker only: control characters are text.
bool binaryString(std::string_view s) {
    if (trimControlBytes(s).empty())
        return false;
    // The marker counts at the very start of the untrimmed text; with a blank in front of it the
    // string is plain text.
    return s.size() >= 8 && equalsNoCase(s.substr(0, 8), kBase64Marker);
}

// After a cut the search goes on at the same position, which now holds the text that followed the
// marker, so "a&str;&str;b" becomes "ab". The 5 is the length of "&str;".
std::string removeStrMarker(std::string_view s) {
    std::string out(s);
    for (size_t at = findNoCase(out, "&str;"); at != std::string::npos; at = findNoCase(out, "&str;", at))
        out.erase(at, 5);
    return out;
}

// Where a converted value goes: put by name (an existing name keeps its
// place), appended by name (the caller knows the name is new), or appended
// to an array.
enum class Slot { Put, AppendField, Element };

// For Element the name is ignored and target has to be an array. Callers pass strings and binary
// values that point into their own local buffers, so those pointers are good only until this call
// returns.
void putTo(BsonDocument &target, std::string_view name, const bson_value_t &v, Slot slot) {
    switch (slot) {
    case Slot::Put: target.put(name, v); break;
    case Slot::AppendField: target.appendField(name, v); break;
    case Slot::Element: target.append(v); break;
    }
}

void putSub(BsonDocument &target, std::string_view name, const BsonDocument &sub, Slot slot) {
    switch (slot) {
    case Slot::Put: target.put(name, sub); break;
    case Slot::AppendField: target.appendField(name, sub); break;
    case Slot::Element: target.append(sub); break;
    }
}

// Stores the narrowest type that holds the value: 2147483647 becomes an int32, 2147483648 an
// int64. Cells that must stay 64 bits wide whatever their value therefore do not come through here
// (see LongLong in putCell).
void putInteger(BsonDocument &target, std::string_view name, int64_t v, Slot slot) {
    bson_value_t bv;
    if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()) {
        bv.value_type = BSON_TYPE_INT32;
        bv.value.v_int32 = static_cast<int32_t>(v);
    } else {
        bv.value_type = BSON_TYPE_INT64;
        bv.value.v_int64 = v;
    }
    putTo(target, name, bv, slot);
}

// The const_cast is there because bson_value_t has no const pointer. The bytes still belong to the
// caller's string, which must live until putTo returns.
void putBytes(BsonDocument &target, std::string_view name, const std::string &bytes, Slot slot) {
    bson_value_t v;
    v.value_type = BSON_TYPE_BINARY;
    v.value.v_binary.subtype = BSON_SUBTYPE_BINARY;
    v.value.v_binary.data = reinterpret_cast<uint8_t *>(const_cast<char *>(bytes.data()));
    v.value.v_binary.data_len = static_cast<uint32_t>(bytes.size());
    putTo(target, name, v, slot);
}

// A decimal number as sign, significant digits (no zeros at either end) and
// the power of ten of the last one; zero has no digits.
struct Decimal {
    bool negative = false;
    std::string digits;
    long long exponent = 0;
    // Comparing member by member is enough because decimalOf brings equal numbers to the same
    // digits and exponent. The sign counts as well, so "-0.0" and "0.0" differ.
    bool operator==(const Decimal &o) const = default;
};

// Brings a number's text to one normal form, so two spellings of a value compare equal. It does
// not check the grammar: the text must already be a valid number. "1.50" gives the digits "150"
// with two decimals, then "15" with exponent -1, and "15e-1" gives the same.
Decimal decimalOf(std::string_view text) {
    Decimal d;
    size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        d.negative = text[i] == '-';
        ++i;
    }
    std::string digits;
    long long fractionDigits = 0;
    bool fraction = false;
    for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
        if (text[i] == '.') {
            fraction = true;
            continue;
        }
        digits.push_back(text[i]);
        if (fraction)
            ++fractionDigits;
    }
    long long exponent = 0;
    if (i < text.size()) {
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            negativeExponent = text[i] == '-';
            ++i;
        }
        // The cap keeps a very long exponent from overflowing: the largest intermediate value is
        // about ten times the cap, which still fits a long long.
        for (; i < text.size(); ++i)
            exponent = std::min<long long>(exponent * 10 + (text[i] - '0'), 1'000'000'000'000LL);
        if (negativeExponent)
            exponent = -exponent;
    }
    const size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos)
        return d; // zero: only its sign counts
    digits.erase(0, first);
    // Moves the point behind the last digit: "12.5e3" has the digits 125, one decimal and exponent
    // 3, so it becomes 125 with exponent 2. The loop below then turns each trailing zero into one
    // more power of ten.
    exponent -= fractionDigits;
    while (!digits.empty() && digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    d.digits = std::move(digits);
    d.exponent = exponent;
    return d;
}

// The BSON value of a JSON number written as text: int32 or int64 for an
// integer that fits, a double when one holds the very value written, else a
// decimal128 when one holds it; false when none does.
bool numberTextToBson(std::string_view text, bson_value_t &v) {
    // An integer type has no negative zero, so "-0" is kept out of this branch; as an int32 it
    // would lose its sign.
    if (isJsonIntegerText(text) && text != "-0") {
        int64_t i = 0;
        // from_chars reports an integer beyond 64 bits as out of range. Such a number skips the
        // double branch, which is tied to non-integer text, and goes straight to decimal128:
        // 9223372036854775808 is one example.
        if (auto r = std::from_chars(text.data(), text.data() + text.size(), i); r.ec == std::errc() &&
                                                                                  r.ptr == text.data() + text.size()) {
            if (i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max()) {
                v.value_type = BSON_TYPE_INT32;
                v.value.v_int32 = static_cast<int32_t>(i);
            } else {
                v.value_type = BSON_TYPE_INT64;
                v.value.v_int64 = i;
            }
            return true;
        }
    } else if (!isJsonIntegerText(text)) {
        double d = 0;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), d);
        if (r.ec == std::errc() && std::isfinite(d)) {
            char buf[40];
            // to_chars writes the shortest text that reads back as d, and the double is accepted
            // when that text means the same decimal as the input. "1.50" prints as "1.5" and
            // passes. "0.10000000000000000001" reads as the double that prints "0.1", so it
            // differs and goes on to decimal128.
            const auto w = std::to_chars(buf, buf + sizeof buf, d);
            if (decimalOf(std::string_view(buf, static_cast<size_t>(w.ptr - buf))) == decimalOf(text)) {
                v.value_type = BSON_TYPE_DOUBLE;
                v.value.v_double = d;
                return true;
            }
        }
    }
    // The view need not end in a NUL, and libbson reads a C string, hence the copy.
    const std::string copy(text);
    if (!bson_decimal128_from_string(copy.c_str(), &v.value.v_decimal128))
        return false;
    v.value_type = BSON_TYPE_DECIMAL128;
    return true;
}

// Throws JsonNumberError before anything is put into target, so a number that no BSON type holds
// exactly is not stored rounded. The exception ends the whole conversion around it.
void putNumberText(BsonDocument &target, std::string_view name, std::string_view text, Slot slot) {
    bson_value_t v;
    if (!numberTextToBson(text, v))
        throw JsonNumberError(text);
    putTo(target, name, v, slot);
}

// The string rule of a JSON string.
void putJsonString(BsonDocument &target, std::string_view name, const std::string &s, Slot slot) {
    // Marked Base64 is decoded for object fields alone. An array element with the marker goes on
    // to the date and text rules below.
    const bool objectField = slot != Slot::Element;
    bson_value_t v;
    bool b = false;
    if (isTrueFalse(s, b)) {
        v.value_type = BSON_TYPE_BOOL;
        v.value.v_bool = b;
        putTo(target, name, v, slot);
        return;
    }
    if (objectField && binaryString(s)) {
        putBytes(target, name, binaryTextBytes(QString::fromUtf8(s)), slot);
        return;
    }
    // A cheap test that spares most strings the date parser, and also a rule: text without a
    // slash, colon or blank is not tried as a date, so "2024-01-05" stays a string while
    // "2024-01-05 10:30" is tried.
    if (s.find_first_of("/: ") != std::string::npos) {
        if (auto dt = readDateTime(QString::fromUtf8(s))) {
            v.value_type = BSON_TYPE_DATE_TIME;
            v.value.v_datetime = dateTimeToBsonDate(*dt);
            putTo(target, name, v, slot);
            return;
        }
    }
    // Trimming comes before the marker is cut, so blanks guarded by a marker survive: "&str; a" is
    // stored as " a". text has to stay alive until putTo returns, because v points into it.
    const std::string text = removeStrMarker(trimControlBytes(s));
    v.value_type = BSON_TYPE_UTF8;
    v.value.v_utf8.str = const_cast<char *>(text.data());
    v.value.v_utf8.len = static_cast<uint32_t>(text.size());
    putTo(target, name, v, slot);
}

} // namespace

// Recognises an object with exactly one member whose value is a string, under one of two keys. On
// false, out.value_type is untouched, and the callers here convert the object as an ordinary
// subdocument.
bool extendedJsonNumber(const Json &object, bson_value_t &out) {
    if (!object.is_object() || object.size() != 1)
        return false;
    const auto it = object.begin();
    if (!it.value().is_string())
        return false;
    const std::string &text = it.value().get_ref<const std::string &>();
    if (it.key() == "$numberDouble") {
        if (text == "NaN")
            out.value.v_double = std::numeric_limits<double>::quiet_NaN();
        else if (text == "Infinity")
            out.value.v_double = std::numeric_limits<double>::infinity();
        else if (text == "-Infinity")
            out.value.v_double = -std::numeric_limits<double>::infinity();
        else if (auto d = readNumber(QString::fromStdString(text)); d && isNumberText(QString::fromStdString(text)))
            out.value.v_double = *d;
        else
            return false;
        out.value_type = BSON_TYPE_DOUBLE;
        return true;
    }
    // libbson checks the text itself here. A text it refuses makes the result false, so the object
    // is kept as a document with a string field.
    if (it.key() == "$numberDecimal") {
        if (!bson_decimal128_from_string(text.c_str(), &out.value.v_decimal128))
            return false;
        out.value_type = BSON_TYPE_DECIMAL128;
        return true;
    }
    return false;
}

// Reads a typed decimal without passing through a double, which would round it. Gives nullopt for
// text of the wrong shape and for a number libbson cannot hold.
std::optional<bson_decimal128_t> readDecimal128(const QString &input) {
    QString text = input.trimmed();
    // The user's decimal separator or a point; never group separators.
    const QChar point = regionalFormat().locale.decimalPoint().at(0);
    // With a decimal comma, "1,5" becomes "1.5" and "1.5" is taken as it stands. "1.234,5" holds
    // both signs, so its point could only be a group separator, and it is refused.
    if (point != QLatin1Char('.')) {
        if (text.contains(point) && text.contains(QLatin1Char('.')))
            return std::nullopt;
        text.replace(point, QLatin1Char('.'));
    }
    // Checks the shape before libbson sees the text, so blanks inside, a second point or a
    // leftover group separator are refused. Static, so the pattern is built once.
    static const QRegularExpression number(
        QStringLiteral("^[+-]?((\\d+(\\.\\d*)?|\\.\\d+)([eE][+-]?\\d+)?|NaN|Inf|Infinity)$"),
        QRegularExpression::CaseInsensitiveOption);
    if (!number.match(text).hasMatch())
        return std::nullopt;
    bson_decimal128_t d;
    if (!bson_decimal128_from_string(text.toLatin1().constData(), &d))
        return std::nullopt;
    return d;
}

namespace {
// prefix: the name prefix a nested object passes on to its own fields.
void convertJsonValue(BsonDocument &target, std::string_view name, const Json &value, bool skipEmpty, Slot slot,
                      std::string_view prefix = {}) {
    bson_value_t v;
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        v.value_type = BSON_TYPE_NULL;
        putTo(target, name, v, slot);
        return;
    case Json::value_t::object:
        // MongoDB's extended JSON for the numbers plain JSON cannot hold (NaN,
        // the infinities, decimals), as the JSON text writer writes them.
        if (extendedJsonNumber(value, v)) {
            putTo(target, name, v, slot);
            return;
        }
        // The prefix goes on unchanged to nested objects: with the prefix "p.", {"x":{"y":1}}
        // becomes "p.x" holding "p.y". Arrays do not pass it on, so objects inside them keep their
        // bare names.
        putSub(target, name, jsonObjToBson(value, skipEmpty, prefix), slot);
        return;
    case Json::value_t::array: putSub(target, name, jsonListToBsonArray(value, skipEmpty), slot); return;
    case Json::value_t::string: putJsonString(target, name, value.get_ref<const std::string &>(), slot); return;
    case Json::value_t::boolean:
        v.value_type = BSON_TYPE_BOOL;
        v.value.v_bool = value.get<bool>();
        putTo(target, name, v, slot);
        return;
    case Json::value_t::number_integer: putInteger(target, name, value.get<int64_t>(), slot); return;
    case Json::value_t::number_unsigned: {
        // The JSON library types integers without a minus sign as unsigned when it parses, so
        // ordinary numbers such as 5 arrive here too. Up to 9223372036854775807 they take the same
        // route as signed ones.
        const uint64_t u = value.get<uint64_t>();
        if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            putInteger(target, name, static_cast<int64_t>(u), slot);
            return;
        }
        // Beyond int64: a decimal128 keeps every digit.
        putNumberText(target, name, std::to_string(u), slot);
        return;
    }
    case Json::value_t::number_float:
        v.value_type = BSON_TYPE_DOUBLE;
        v.value.v_double = value.get<double>();
        putTo(target, name, v, slot);
        return;
    case Json::value_t::binary: {
        // A number kept with its digits travels as a binary node, so this test must come before
        // the bytes are read; otherwise the node would be stored as binary data instead of a
        // number.
        if (isExactJsonNumber(value)) {
            putNumberText(target, name, jsonNumberText(value), slot);
            return;
        }
        const auto &bin = value.get_binary();
        putBytes(target, name, std::string(bin.begin(), bin.end()), slot);
        return;
    }
    }
}
} // namespace

// With objectField true, a field of the same name is replaced at its place. With false the value
// is appended to target, which must then be an array, and the name is not used.
void putJsonValueToBson(BsonDocument &target, std::string_view name, const Json &value, bool skipEmpty,
                        bool objectField) {
    convertJsonValue(target, name, value, skipEmpty, objectField ? Slot::Put : Slot::Element);
}

namespace {
// Each nested object or array of a conversion in progress on this thread.
thread_local int conversionDepth = 0;

// Counts one level for as long as it lives. Each function that walks a container creates one
// first, so the JSON and BSON walks on a thread share one count and one limit.
struct NestingGuard {
    NestingGuard()
    {
        // A constructor that throws gets no destructor call, so this level would stay counted.
        // Resetting to 0 by hand lets the next conversion on this thread start from the beginning.
        if (++conversionDepth > kMaxJsonNesting) {
            conversionDepth = 0;
            throw JsonNestingError();
        }
    }
    ~NestingGuard()
    {
        // After the reset in the constructor, the guards of the outer levels are still destroyed
        // while the exception unwinds. The test keeps them from taking the count below 0, which
        // would let later values nest deeper than the limit.
        if (conversionDepth > 0) --conversionDepth;
    }
    NestingGuard(const NestingGuard &) = delete;
    NestingGuard &operator=(const NestingGuard &) = delete;
};
} // namespace

JsonNestingError::JsonNestingError() : std::runtime_error(jsonNestingMessage()) {}

// Shows at most the first 100 characters of the number, followed by "..." when more were cut,
// since the text may be of any length.
JsonNumberError::JsonNumberError(std::string_view number)
    : std::runtime_error("The number " + std::string(number.substr(0, 100)) + (number.size() > 100 ? "..." : "") +
                         " has more digits than a decimal128 holds (34) or lies beyond its range, and no double "
                         "holds it exactly.")
{
}

namespace {
// The name as JSON would write it, so a NUL shows as \u0000.
std::string shownName(std::string_view name)
{
    // With the replace handler, bytes that are not valid UTF-8 turn into the replacement
    // character. The default handler would throw while the error message is being built.
    return Json(std::string(name)).dump(-1, ' ', false, Json::error_handler_t::replace);
}
} // namespace

JsonKeyError::JsonKeyError(std::string_view name)
    : std::runtime_error("The field name " + shownName(name) +
                         " holds a NUL character (\\u0000), which no MongoDB document can hold.")
{
}

// Looks at the names of objects at any depth, those inside arrays included. Like jsonNestedTooDeep
// it keeps its own list of open containers, so deep nesting uses heap and not call stack. The list
// holds pointers into value, which must not change meanwhile.
bool jsonHasNulKey(const Json &value)
{
    std::vector<const Json *> pending{&value};
    while (!pending.empty()) {
        const Json *v = pending.back();
        pending.pop_back();
        if (v->is_object())
            for (auto it = v->begin(); it != v->end(); ++it)
                if (it.key().find('\0') != std::string::npos) return true;
        if (v->is_structured())
            for (const Json &child : *v)
                if (child.is_structured()) pending.push_back(&child);
    }
    return false;
}

// Counts the way NestingGuard does: the outermost object or array is level 1, and scalars add
// none, so {"a":{"b":1}} has depth 2. A value that passes here stays within the guard's limit when
// converted on its own.
bool jsonNestedTooDeep(const Json &value)
{
    // Walked with a list of its own rather than by recursion: the value may be
    // nested deeper than the call stack allows.
    std::vector<std::pair<const Json *, int>> pending{{&value, 1}};
    while (!pending.empty()) {
        const auto [v, depth] = pending.back();
        pending.pop_back();
        if (!v->is_structured()) continue;
        if (depth > kMaxJsonNesting) return true;
        for (const Json &child : *v)
            if (child.is_structured()) pending.emplace_back(&child, depth + 1);
    }
    return false;
}

// Builds the document in the order of the object's members, with prefix put before each name.
// Anything but an object gives an empty document. A name with a NUL, nesting past the limit or a
// number BSON cannot hold exactly throws, and the partly built document is dropped.
BsonDocument jsonObjToBson(const Json &object, bool skipEmpty, std::string_view prefix) {
    NestingGuard nesting;
    BsonDocument doc;
    if (!object.is_object())
        return doc;
    // Names of a parsed object are unique, so fields are appended; a tree made
    // with repeated names (bsonToJsonObj keeps both) falls back to put, where
    // the later value replaces the earlier one at its place.
    std::unordered_set<std::string> seen;
    std::string name;
    for (auto it = object.begin(); it != object.end(); ++it) {
        // BSON names are C strings that end at the first NUL, so "a\0b" could not be told from
        // "a". Refusing it is better than storing a field under a shortened name.
        if (it.key().find('\0') != std::string::npos) throw JsonKeyError(it.key());
        name.assign(prefix);
        name += it.key();
        // insert reports false for a name it already holds. {"a":1,"b":2,"a":3} appends a and b,
        // then puts 3 over the first a, giving {"a":3,"b":2}.
        const bool repeated = !seen.insert(name).second;
        convertJsonValue(doc, name, it.value(), skipEmpty, repeated ? Slot::Put : Slot::AppendField, prefix);
    }
    return doc;
}

namespace {
// Checks what bson_oid_init_from_string expects: 24 hex digits for the 12 bytes of an ObjectId.
// The cast matters because isxdigit is undefined for negative char values, which UTF-8 bytes can
// be.
bool isHexOid(const std::string &s)
{
    if (s.size() != 24) return false;
    for (char ch : s)
        if (!std::isxdigit(static_cast<unsigned char>(ch))) return false;
    return true;
}
} // namespace

// Converts one imported object by the document file rules and gives its _id the ObjectId type
// where the JSON shows one. Both a bare string of 24 hex digits and {"$oid":"..."} count. This
// holds for the top level _id alone; another _id keeps the type the conversion gave it.
BsonDocument importedDocument(const Json &object)
{
    std::optional<std::string> oidHex;
    auto id = object.find("_id");
    if (id != object.end()) {
        if (id->is_string() && isHexOid(id->get<std::string>())) oidHex = id->get<std::string>();
        else if (id->is_object() && id->size() == 1 && id->contains("$oid") && (*id)["$oid"].is_string() &&
                 isHexOid((*id)["$oid"].get<std::string>()))
            oidHex = (*id)["$oid"].get<std::string>();
    }
    // Refuses JSON nested deeper than MongoDB stores (JsonNestingError).
    BsonDocument doc = documentFileObjToBson(object);
    // Done after the conversion, which has by then stored the same _id as text or as a small
    // document.
    if (oidHex) {
        bson_oid_t oid;
        bson_oid_init_from_string(&oid, oidHex->c_str());
        doc.putObjectId("_id", oid);
    }
    return doc;
}

// Elements follow the rules of convertJsonValue without a name or a prefix. A value that is not an
// array gives an empty array.
BsonDocument jsonListToBsonArray(const Json &list, bool skipEmpty) {
    NestingGuard nesting;
    BsonDocument array = BsonDocument::newArray();
    if (!list.is_array())
        return array;
    for (const Json &element : list)
        convertJsonValue(array, {}, element, skipEmpty, Slot::Element);
    return array;
}

// ---- JSON document files ----------------------------------------------------------

namespace {

void fileValueToBson(BsonDocument &target, std::string_view name, const Json &value, Slot slot);

// Takes an object or an array and recurses through fileValueToBson, which calls back here for
// containers. Names are used as they stand, with no prefix.
BsonDocument fileContainerToBson(const Json &value) {
    NestingGuard nesting;
    const bool array = value.is_array();
    BsonDocument out = array ? BsonDocument::newArray() : BsonDocument();
    if (array) {
        for (const Json &element : value)
            fileValueToBson(out, {}, element, Slot::Element);
        return out;
    }
    // As in jsonObjToBson, the first use of a name appends the field and a repeat replaces its
    // value in place.
    std::unordered_set<std::string> seen;
    for (auto it = value.begin(); it != value.end(); ++it)
        fileValueToBson(out, it.key(), it.value(), seen.insert(it.key()).second ? Slot::AppendField : Slot::Put);
    return out;
}

// Stricter with strings than putJsonString, so that a saved file reads back as it was: "true"
// stays text, blanks and "&str;" are kept, and marked Base64 is decoded in arrays as well as in
// fields.
void fileValueToBson(BsonDocument &target, std::string_view name, const Json &value, Slot slot) {
    bson_value_t v;
    if (value.is_string()) {
        const std::string &s = value.get_ref<const std::string &>();
        const QString text = QString::fromStdString(s);
        if (text.startsWith(QLatin1String(kBase64Marker), Qt::CaseInsensitive)) {
            putBytes(target, name, base64Decode(stripBase64Prefix(text)), slot);
            return;
        }
        // Dates are written as the user's date-time text; only that exact text
        // reads back as a date, so other strings stay strings.
        if (auto dt = readDateTime(text); dt && dateTimeText(*dt) == text) {
            v.value_type = BSON_TYPE_DATE_TIME;
            v.value.v_datetime = dateTimeToBsonDate(*dt);
            putTo(target, name, v, slot);
            return;
        }
        // Points at the JSON tree's own string and not at the QString, so the bytes are stored
        // exactly as they were read.
        v.value_type = BSON_TYPE_UTF8;
        v.value.v_utf8.str = const_cast<char *>(s.data());
        v.value.v_utf8.len = static_cast<uint32_t>(s.size());
        putTo(target, name, v, slot);
        return;
    }
    // extendedJsonNumber fills v as it tests. The next branch is reached for a container only when
    // that test succeeded, so v is set there.
    if (value.is_structured() && !extendedJsonNumber(value, v)) {
        putSub(target, name, fileContainerToBson(value), slot);
        return;
    }
    if (value.is_structured()) {
        putTo(target, name, v, slot);
        return;
    }
    // Numbers, booleans and null as every JSON conversion types them.
    convertJsonValue(target, name, value, false, slot);
}

} // namespace

// The top level has to be an object; an array or a scalar gives an empty document.
BsonDocument documentFileObjToBson(const Json &object) {
    if (!object.is_object())
        return BsonDocument();
    return fileContainerToBson(object);
}

// ---- cells to BSON ------------------------------------------------------------

namespace {

// Turns one cell into one BSON value. The order of the tests matters: cells holding BSON or exact
// numbers are settled first, then null and blank, then booleans, and what remains after the
// numeric and date kinds is stored as text.
void putCell(BsonDocument &target, std::string_view name, const QVariant &value, bool skipEmpty, Slot slot) {
    const bool objectField = slot != Slot::Element;
    const int id = value.typeId();
    if (value.isValid() && id == qMetaTypeId<BsonValue>()) {
        const BsonValue bv = value.value<BsonValue>();
        // A BSON value goes in with its type untouched, even a null one when skipEmpty is set. A
        // BsonValue that holds nothing adds no field.
        if (bv.isValid())
            putTo(target, name, bv.raw(), slot);
        return;
    }
    if (value.isValid() && id == qMetaTypeId<BsonDocument>()) {
        putSub(target, name, value.value<BsonDocument>(), slot);
        return;
    }
    // Goes by the digits, so a number that fits no integer and no double exactly can still become
    // a decimal128. Throws JsonNumberError when that fails too.
    if (isJsonNumberCell(value)) {
        putNumberText(target, name, jsonNumberCellText(value), slot);
        return;
    }
    bson_value_t v;
    const bool isNull = isNullCell(value);
    // Blank text counts as null here for object fields only. A blank array element gets past this
    // test and past skipEmpty, and becomes a null through escapeValue further down, so it keeps
    // its position.
    const bool blank = objectField && !isNull && isBlankCell(value);
    if (isNull || blank) {
        if (skipEmpty)
            return;
        v.value_type = BSON_TYPE_NULL;
        putTo(target, name, v, slot);
        return;
    }
    if (id == QMetaType::Bool) {
        v.value_type = BSON_TYPE_BOOL;
        v.value.v_bool = value.toBool();
        putTo(target, name, v, slot);
        return;
    }
    // Text typed as "True" or "false" is stored as a boolean. The test sees the untrimmed text, so
    // " true" stays a string.
    if (isGridText(value)) {
        bool b = false;
        const QByteArray utf8 = cellText(value).toUtf8();
        if (isTrueFalse(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())), b)) {
            v.value_type = BSON_TYPE_BOOL;
            v.value.v_bool = b;
            putTo(target, name, v, slot);
            return;
        }
    }
    switch (id) {
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::UShort:
        v.value_type = BSON_TYPE_INT32;
        v.value.v_int32 = value.toInt();
        putTo(target, name, v, slot);
        return;
    // An unsigned 32-bit value can outgrow int32: 3000000000 is stored as an int64, 5 as an int32.
    case QMetaType::UInt: putInteger(target, name, static_cast<int64_t>(value.toUInt()), slot); return;
    // Kept at 64 bits even for small values. bsonValueToCell makes a qlonglong from an int64 and
    // an int from an int32, so a field that is read and written back keeps its type.
    case QMetaType::LongLong:
        v.value_type = BSON_TYPE_INT64;
        v.value.v_int64 = value.toLongLong();
        putTo(target, name, v, slot);
        return;
    case QMetaType::Float:
    case QMetaType::Double:
        v.value_type = BSON_TYPE_DOUBLE;
        v.value.v_double = value.toDouble();
        putTo(target, name, v, slot);
        return;
    case QMetaType::QDateTime:
        v.value_type = BSON_TYPE_DATE_TIME;
        v.value.v_datetime = dateTimeToBsonDate(value.toDateTime());
        putTo(target, name, v, slot);
        return;
    default: break;
    }
    const QVariant escaped = escapeValue(value);
    if (isNullCell(escaped)) {
        v.value_type = BSON_TYPE_NULL;
        putTo(target, name, v, slot);
        return;
    }
    const QByteArray utf8 = cellText(escaped).toUtf8();
    v.value_type = BSON_TYPE_UTF8;
    v.value.v_utf8.str = const_cast<char *>(utf8.constData());
    v.value.v_utf8.len = static_cast<uint32_t>(utf8.size());
    putTo(target, name, v, slot);
}

} // namespace

// Replaces a field of the same name. With skipEmpty, a null or blank cell leaves doc as it is, so
// a field already there keeps its old value.
void putVariantToBson(BsonDocument &doc, std::string_view name, const QVariant &value, bool skipEmpty) {
    putCell(doc, name, value, skipEmpty, Slot::Put);
}

// With skipEmpty a null cell adds no element, so the elements after it move up by one index.
void addVariantToBsonArray(BsonDocument &array, const QVariant &value, bool skipEmpty) {
    putCell(array, {}, value, skipEmpty, Slot::Element);
}

// ---- BSON for JSON text -------------------------------------------------------

namespace {

bool blankUtf8(const bson_value_t &v) {
    return trimControlBytes(std::string_view(v.value.v_utf8.str, v.value.v_utf8.len)).empty();
}

// Copies source into out with the changes JSON text needs: binary becomes marked Base64 text,
// blank strings and undefined become null, and with skipEmpty those fields are left out. The
// prefix is used for this level alone, unlike in jsonObjToBson, since the recursion passes an
// empty one.
void prepareInto(BsonDocument &out, const bson_t *source, bool skipEmpty, std::string_view prefix, bool array) {
    NestingGuard nesting;
    bson_iter_t it;
    // A source libbson cannot iterate leaves out as it was handed in.
    if (!bson_iter_init(&it, source))
        return;
    std::string name;
    while (bson_iter_next(&it)) {
        name.assign(prefix);
        name.append(bson_iter_key(&it), bson_iter_key_len(&it));
        // The value lives inside the iterator and is overwritten by the next step, so it has to be
        // used up before bson_iter_next runs again.
        const bson_value_t *v = bson_iter_value(&it);
        // Appended, so a source with a repeated name keeps both fields.
        auto keep = [&](const bson_value_t &value) {
            if (array)
                out.append(value);
            else
                out.appendField(name, value);
        };
        auto keepNullUnlessSkipped = [&] {
            if (skipEmpty)
                return;
            bson_value_t n;
            n.value_type = BSON_TYPE_NULL;
            keep(n);
        };
        switch (v->value_type) {
        case BSON_TYPE_ARRAY:
        case BSON_TYPE_DOCUMENT: {
            // Read in place: copying each level first would cost the whole
            // value's size once per level.
            const bool subArray = v->value_type == BSON_TYPE_ARRAY;
            BsonDocument prepared(subArray);
            bson_t sub;
            // When the nested bytes cannot be opened, prepared stays empty and is still appended,
            // so the field does not vanish.
            if (bson_init_static(&sub, v->value.v_doc.data, v->value.v_doc.data_len))
                prepareInto(prepared, &sub, skipEmpty, {}, subArray);
            if (array)
                out.append(prepared);
            else
                out.appendField(name, prepared);
            break;
        }
        case BSON_TYPE_UTF8:
            if (blankUtf8(*v))
                keepNullUnlessSkipped();
            else
                keep(*v);
            break;
        case BSON_TYPE_BINARY: {
            // An empty binary value stays as the bare marker, which reads back as
            // binary without bytes.
            const std::string text =
                std::string(kBase64Marker) +
                base64Encode(std::string_view(reinterpret_cast<const char *>(v->value.v_binary.data),
                                              v->value.v_binary.data_len));
            bson_value_t s;
            s.value_type = BSON_TYPE_UTF8;
            s.value.v_utf8.str = const_cast<char *>(text.data());
            s.value.v_utf8.len = static_cast<uint32_t>(text.size());
            keep(s);
            break;
        }
        case BSON_TYPE_NULL:
        case BSON_TYPE_UNDEFINED:
            // A null _id is kept even with skipEmpty. The test uses the name without the prefix,
            // ignores case and applies to nested documents too, but not to array elements.
            if (!array && equalsNoCase(std::string_view(bson_iter_key(&it), bson_iter_key_len(&it)), "_id"))
                keep(*v);
            else
                keepNullUnlessSkipped();
            break;
        default: keep(*v); break;
        }
    }
}

} // namespace

BsonDocument prepareBsonForJson(const BsonDocument &doc, bool skipEmpty, std::string_view prefix) {
    BsonDocument out;
    prepareInto(out, doc.get(), skipEmpty, prefix, false);
    return out;
}

BsonDocument prepareBsonArrayForJson(const BsonDocument &array, bool skipEmpty) {
    BsonDocument out = BsonDocument::newArray();
    prepareInto(out, array.get(), skipEmpty, {}, true);
    return out;
}

// ---- BSON to JSON tree -----------------------------------------------------------

std::string decimal128Text(const bson_decimal128_t &d) {
    // libbson defines this size for the longest decimal128 text, its closing NUL included.
    char buf[BSON_DECIMAL128_STRING];
    bson_decimal128_to_string(&d, buf);
    return buf;
}

namespace {

// JSON has no literal for these three values, so they become plain strings. They are not in the
// $numberDouble form, so extendedJsonNumber does not recognise them later.
Json doubleToJson(double d) {
    if (std::isnan(d))
        return "NaN";
    if (std::isinf(d))
        return d > 0 ? "Infinity" : "-Infinity";
    return d;
}

// Calls bsonValueToJson for the values, which calls back here for nested containers, so each level
// takes one NestingGuard. Bytes that cannot be iterated give an empty container.
Json docToJson(const bson_t *doc, bool array) {
    NestingGuard nesting;
    Json out = array ? Json::array() : Json::object();
    bson_iter_t it;
    if (!bson_iter_init(&it, doc))
        return out;
    while (bson_iter_next(&it)) {
        Json value = bsonValueToJson(*bson_iter_value(&it));
        if (array) {
            out.push_back(std::move(value));
            continue;
        }
        std::string_view key(bson_iter_key(&it), bson_iter_key_len(&it));
        // Drops everything up to the first dot, such as a prefix added in front of the names:
        // "p.city" becomes "city" and "a.b.c" becomes "b.c". Only a name that was cut is trimmed.
        const size_t dot = key.find('.');
        if (dot != std::string_view::npos)
            key = trimControlBytes(key.substr(dot + 1));
        // Two names may end up equal after the cut; both stay.
        out.get_ref<Json::object_t &>().emplace_back(std::string(key), std::move(value));
    }
    return out;
}

std::string utf8(const QString &s) { return s.toStdString(); }

} // namespace

// Gives the nearest plain JSON value. Types JSON lacks, such as ObjectId, decimal128, dates and
// binary, become strings, so the tree alone no longer tells the BSON type.
Json bsonValueToJson(const bson_value_t &v) {
    switch (v.value_type) {
    case BSON_TYPE_ARRAY:
    case BSON_TYPE_DOCUMENT: {
        bson_t sub;
        if (!bson_init_static(&sub, v.value.v_doc.data, v.value.v_doc.data_len))
            return v.value_type == BSON_TYPE_ARRAY ? Json::array() : Json::object();
        return docToJson(&sub, v.value_type == BSON_TYPE_ARRAY);
    }
    case BSON_TYPE_BINARY:
        return std::string(kBase64Marker) +
               base64Encode(std::string_view(reinterpret_cast<const char *>(v.value.v_binary.data),
                                             v.value.v_binary.data_len));
    case BSON_TYPE_SYMBOL: return std::string(v.value.v_symbol.symbol, v.value.v_symbol.len);
    case BSON_TYPE_CODE: return std::string(v.value.v_code.code, v.value.v_code.code_len);
    case BSON_TYPE_CODEWSCOPE: return std::string(v.value.v_codewscope.code, v.value.v_codewscope.code_len);
    // Uses the seconds of the timestamp; its increment is not part of the text.
    case BSON_TYPE_TIMESTAMP: return utf8(dateTimeText(unixToDateTime(v.value.v_timestamp.timestamp)));
    case BSON_TYPE_REGEX: return std::string(v.value.v_regex.regex ? v.value.v_regex.regex : "");
    case BSON_TYPE_OID: return oidToHex(v.value.v_oid);
    case BSON_TYPE_BOOL: return v.value.v_bool;
    case BSON_TYPE_INT32: return v.value.v_int32;
    case BSON_TYPE_INT64: return v.value.v_int64;
    case BSON_TYPE_DOUBLE: return doubleToJson(v.value.v_double);
    case BSON_TYPE_DECIMAL128: return decimal128Text(v.value.v_decimal128);
    case BSON_TYPE_UTF8: {
        const std::string_view s(v.value.v_utf8.str, v.value.v_utf8.len);
        bool b = false;
        // Text that reads true or false turns into a boolean and blank text into null. A string
        // copied by copyNode keeps "true" as text, so the two routes differ.
        if (isTrueFalse(s, b))
            return b;
        if (trimControlBytes(s).empty())
            return nullptr;
        return std::string(s);
    }
    // A value on 1899-12-30 is written as its time alone, whereas variantToJson writes the date as
    // well.
    case BSON_TYPE_DATE_TIME: return utf8(dateTimeFormText(bsonDateToDateTime(v.value.v_datetime)));
    case BSON_TYPE_NULL:
    case BSON_TYPE_UNDEFINED:
    case BSON_TYPE_EOD: return nullptr;
    // Takes the remaining types by their grid text, so the smallest key becomes "MinKey". A type
    // without any text becomes null.
    default: {
        const QString text = bsonValueCellText(BsonValue(v));
        if (text.trimmed().isEmpty())
            return nullptr;
        return utf8(text);
    }
    }
}

Json bsonToJsonObj(const bson_t *doc) { return docToJson(doc, false); }
Json bsonToJsonObj(const BsonDocument &doc) { return docToJson(doc.get(), false); }
Json bsonArrayToJsonList(const BsonDocument &array) { return docToJson(array.get(), true); }

// ---- cells to JSON tree ----------------------------------------------------------

Json variantToJson(const QVariant &value) {
    // Must come first: the tests below compare type ids and read values, and an unassigned cell
    // has neither.
    if (!value.isValid() || isNullCell(value))
        return nullptr;
    const int id = value.typeId();
    if (id == qMetaTypeId<BsonValue>()) {
        const BsonValue bv = value.value<BsonValue>();
        return bv.isValid() ? bsonValueToJson(bv.raw()) : Json(nullptr);
    }
    if (id == qMetaTypeId<BsonDocument>()) {
        const BsonDocument d = value.value<BsonDocument>();
        return d.isArray() ? bsonArrayToJsonList(d) : bsonToJsonObj(d);
    }
    if (id == QMetaType::Bool)
        return value.toBool();
    // Handled before the general number kinds, so the digits go into the tree without a detour
    // through a double. Text that does not parse as a number gives null.
    if (isJsonNumberCell(value)) {
        if (auto n = jsonNumberFromText(jsonNumberCellText(value)))
            return *n;
        return nullptr;
    }
    if (isGridText(value)) {
        bool b = false;
        const std::string s = value.toString().toStdString();
        if (isTrueFalse(s, b))
            return b;
    }
    if (isIntegerCell(value))
        return static_cast<int64_t>(value.toLongLong());
    if (id == QMetaType::Float || id == QMetaType::Double)
        return doubleToJson(value.toDouble());
    if (id == QMetaType::QDateTime)
        return utf8(dateTimeText(value.toDateTime()));
    // What is left is text or a kind shown as text. Blank text becomes null, and other text keeps
    // the blanks around it.
    const QVariant escaped = escapeValue(value);
    if (isNullCell(escaped))
        return nullptr;
    return utf8(cellText(escaped));
}

QVariant jsonNumberToCell(const Json &number) {
    // (is_number_integer() holds for unsigned numbers too.)
    if (number.is_number_unsigned()) {
        const auto u = number.get<std::uint64_t>();
        // Integers become a qlonglong, small ones included, as long as they fit.
        // 9223372036854775807 is the last to do so; the next one up is kept by its digits.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<qlonglong>::max()))
            return QVariant::fromValue<qlonglong>(static_cast<qlonglong>(u));
        return jsonNumberCell(std::to_string(u));
    }
    if (number.is_number_integer())
        return QVariant::fromValue<qlonglong>(number.get<std::int64_t>());
    if (number.is_number_float())
        return number.get<double>();
    if (isExactJsonNumber(number))
        return jsonNumberCell(jsonNumberText(number));
    // Not a number: the caller gets an invalid QVariant.
    return {};
}

std::optional<Json> typedJsonNumber(const QString &text) {
    const QString point = regionalFormat().locale.decimalPoint();
    // The parser takes a single char, so a decimal separator outside ASCII, or one of several
    // characters, is replaced by a point.
    const char separator = point.size() == 1 && point.at(0).unicode() < 128 ? point.at(0).toLatin1() : '.';
    return jsonNumberFromTyped(text.toStdString(), separator);
}

void addVariantToJsonObj(Json *object, const std::string &name, const QVariant &value) {
    if (!object)
        return;
    // A target of another kind is replaced by an empty object, and what it held is lost. A name
    // already in the object gets the new value.
    if (!object->is_object())
        *object = Json::object();
    (*object)[name] = variantToJson(value);
}

void addVariantToJsonList(Json *list, const QVariant &value) {
    if (!list)
        return;
    // The same rule as for objects: a target that is no array starts again as an empty one. A null
    // cell is still added, as a JSON null.
    if (!list->is_array())
        *list = Json::array();
    list->push_back(variantToJson(value));
}

namespace {
// Copies one node and calls copyJsonObj or copyJsonList for containers, which call back here for
// their members.
Json copyNode(const Json &node) {
    if (node.is_string()) {
        // A JSON string keeps "true" as text; only a blank one becomes null.
        if (trimControlBytes(node.get_ref<const std::string &>()).empty())
            return nullptr;
        return node;
    }
    if (node.is_object())
        return copyJsonObj(node);
    if (node.is_array())
        return copyJsonList(node);
    return node;
}
} // namespace

Json copyJsonObj(const Json &object) {
    Json out = Json::object();
    if (!object.is_object())
        return out;
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Nulls in the source are dropped before copyNode runs, while a blank string becomes a
        // null that stays: {"a":null,"b":" "} is copied as {"b":null}.
        if (it.value().is_null())
            continue;
        out[it.key()] = copyNode(it.value());
    }
    return out;
}

Json copyJsonList(const Json &list) {
    Json out = Json::array();
    if (!list.is_array())
        return out;
    for (const Json &element : list) {
        // Dropped nulls close the gap, so [1,null,2] becomes [1,2] and later elements change their
        // index.
        if (element.is_null())
            continue;
        out.push_back(copyNode(element));
    }
    return out;
}

bool deleteJsonField(Json &object, const std::string &name) {
    if (!object.is_object())
        return false;
    const QString wanted = QString::fromStdString(name);
    auto &fields = object.get_ref<Json::object_t &>();
    // Walks from the back and removes a single field, the last that matches: with
    // {"Name":1,"name":2}, deleting "NAME" leaves {"Name":1}. The return right after erase
    // matters, because erase invalidates the iterator.
    for (auto it = fields.end(); it != fields.begin();) {
        --it;
        if (QString::fromStdString(it->first).compare(wanted, Qt::CaseInsensitive) == 0) {
            fields.erase(it);
            return true;
        }
    }
    return false;
}

bool isJsonText(const QVariant &value, Json *parsed) {
    if (isNullCell(value) || isBlankCell(value))
        return false;
    const QString text = cellText(value);
    // Without a place for the result this is just a quick look for a pair of braces or brackets,
    // so "a {b} c" passes. Pass parsed when the text really has to be JSON.
    if (!parsed) {
        return (text.contains(QLatin1Char('{')) && text.contains(QLatin1Char('}'))) ||
               (text.contains(QLatin1Char('[')) && text.contains(QLatin1Char(']')));
    }
    Json tree;
    // A bare number or string is valid JSON but counts as false here. The tree is built on the
    // side, so parsed is changed only on success.
    if (!readJson(text.toStdString(), tree) || !(tree.is_object() || tree.is_array()))
        return false;
    *parsed = std::move(tree);
    return true;
}

// ---- BSON to cells ----------------------------------------------------------------

QVariant bsonValueToCell(const bson_value_t &v) {
    switch (v.value_type) {
    case BSON_TYPE_INT32: return QVariant(static_cast<int>(v.value.v_int32));
    case BSON_TYPE_INT64: return QVariant(static_cast<qlonglong>(v.value.v_int64));
    case BSON_TYPE_DOUBLE: return QVariant(v.value.v_double);
    case BSON_TYPE_BOOL: return QVariant(v.value.v_bool);
    case BSON_TYPE_UTF8: return QString::fromUtf8(v.value.v_utf8.str, static_cast<qsizetype>(v.value.v_utf8.len));
    case BSON_TYPE_DATE_TIME: return bsonDateToDateTime(v.value.v_datetime);
    case BSON_TYPE_NULL: return nullCell();
    // Types without a plain cell kind keep the whole BSON value, which putCell writes back with
    // its type unchanged.
    default: return QVariant::fromValue(BsonValue(v));
    }
}

// The text a grid shows for a BSON value. Doubles and dates follow the user's regional format,
// while integers are written without group separators. A value that holds nothing gives an empty
// text.
QString bsonValueCellText(const BsonValue &value) {
    if (!value.isValid())
        return {};
    const bson_value_t &v = value.raw();
    switch (v.value_type) {
    case BSON_TYPE_DOUBLE: return numberText(v.value.v_double);
    case BSON_TYPE_INT32: return QString::number(v.value.v_int32);
    case BSON_TYPE_INT64: return QString::number(v.value.v_int64);
    // isTrueFalse ignores case, so this text is read as a boolean again by putCell.
    case BSON_TYPE_BOOL: return v.value.v_bool ? QStringLiteral("True") : QStringLiteral("False");
    case BSON_TYPE_UTF8: return QString::fromUtf8(v.value.v_utf8.str, static_cast<qsizetype>(v.value.v_utf8.len));
    case BSON_TYPE_DATE_TIME: return dateTimeFormText(bsonDateToDateTime(v.value.v_datetime));
    case BSON_TYPE_OID: return QString::fromStdString(oidToHex(v.value.v_oid));
    case BSON_TYPE_BINARY:
        return base64Text(
            std::string_view(reinterpret_cast<const char *>(v.value.v_binary.data), v.value.v_binary.data_len));
    case BSON_TYPE_REGEX: return QString::fromUtf8(v.value.v_regex.regex);
    case BSON_TYPE_TIMESTAMP: return dateTimeText(unixToDateTime(v.value.v_timestamp.timestamp));
    case BSON_TYPE_SYMBOL:
        return QString::fromUtf8(v.value.v_symbol.symbol, static_cast<qsizetype>(v.value.v_symbol.len));
    case BSON_TYPE_CODE: return QString::fromUtf8(v.value.v_code.code, static_cast<qsizetype>(v.value.v_code.code_len));
    case BSON_TYPE_CODEWSCOPE:
        return QString::fromUtf8(v.value.v_codewscope.code, static_cast<qsizetype>(v.value.v_codewscope.code_len));
    // Written with a point whatever the user's separator is, unlike a double; readDecimal128
    // accepts the point under any regional format.
    case BSON_TYPE_DECIMAL128: return QString::fromStdString(decimal128Text(v.value.v_decimal128));
    case BSON_TYPE_DOCUMENT:
    case BSON_TYPE_ARRAY: return QString::fromStdString(TJsonWriter::toJson(value.document()));
    case BSON_TYPE_MINKEY: return QStringLiteral("MinKey");
    case BSON_TYPE_MAXKEY: return QStringLiteral("MaxKey");
    case BSON_TYPE_DBPOINTER:
        return QString::fromUtf8(v.value.v_dbpointer.collection,
                                 static_cast<qsizetype>(v.value.v_dbpointer.collection_len));
    default: return {};
    }
}

} // namespace kelvara
