#pragma once
// Conversions between the three shapes a document takes in Kelvara: JSON
// trees (nlohmann::ordered_json, from files, query text, cells and REST
// replies), BSON documents (read from and written to MongoDB, and the common
// form of imports, exports, copies and transfers), and grid cell values
// (QVariant, see json_cell.h).
//
// Every caller passes skipEmpty = true and an empty prefix; the other settings
// exist for completeness.
//
// Typing of a JSON string (jsonObjToBson, jsonListToBsonArray), first rule wins:
//   1. "true" / "false" in any case: boolean;
//   2. object fields only: "&base64;" text (isBinaryText) becomes binary
//      subtype 0 (a control character alone makes no text binary);
//   3. text holding "/", ":" or a blank that reads as a date-time: date-time;
//   4. otherwise text, trimmed, with "&str;" removed.
// No text ever becomes a number.  JSON numbers (json_text.h) keep their
// value: an integer becomes int32 or int64 as it fits; another number a double
// when one holds the very value written (1.5, 0.1, 1.50); every other number a
// decimal128 with its digits (123456789012345678901, 3.14159265358979323846264,
// 1e400).  A number that no decimal128 holds either (more than 34 significant
// digits, an exponent beyond 6144) is refused with JsonNumberError, never
// rounded.  The
// extended JSON objects {"$numberDouble": "NaN"} and {"$numberDecimal": "1.20"}
// (what the JSON text writer writes for NaN, the infinities and decimals that
// are no JSON numbers) become those numbers.
#include "common/core/bson_document.h"
#include "common/core/json_cell.h"
#include "common/core/json_text.h"

#include <nlohmann/json.hpp>

#include <QString>
#include <QVariant>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvara {

using Json = nlohmann::ordered_json;

// Thrown by the conversions below for JSON nested more than kMaxJsonNesting levels.
class JsonNestingError : public std::runtime_error {
public:
    JsonNestingError();
};

// Thrown by the conversions below for a number no BSON number holds exactly
// (see above); the message names the number.
class JsonNumberError : public std::runtime_error {
public:
    explicit JsonNumberError(std::string_view number);
};

// Thrown by the conversions below for an object whose field name holds a NUL
// character, which no BSON document can hold (it would be dropped otherwise).
class JsonKeyError : public std::runtime_error {
public:
    explicit JsonKeyError(std::string_view name);
};

// True when an object anywhere inside value has a field name holding a NUL
// character; never recurses.
bool jsonHasNulKey(const Json &value);

// True when an object or array inside value lies more than kMaxJsonNesting levels
// deep (value itself being level 1); never recurses.
bool jsonNestedTooDeep(const Json &value);

// JSON object -> new BSON document; names are prefix + field name.
BsonDocument jsonObjToBson(const Json &object, bool skipEmpty = true, std::string_view prefix = {});
// The document a JSON object is stored as in MongoDB (imports, transfers): the
// object by the document file's rules (documentFileObjToBson), and an "_id" that was exported from an ObjectId
// (24 hexadecimal digits, or {"$oid": ...}) becomes that ObjectId again.
BsonDocument importedDocument(const Json &object);
// JSON array -> new BSON array (no binary typing of list strings).
BsonDocument jsonListToBsonArray(const Json &list, bool skipEmpty = true);
// One JSON value put into a document (objectField = true) or appended to an
// array (objectField = false) by the rules above.
void putJsonValueToBson(BsonDocument &target, std::string_view name, const Json &value, bool skipEmpty,
                        bool objectField);

// A document read from a JSON document file, by the file's own rules: strings
// stay the strings they are (no trimming, never a boolean or a number), except
// the two forms the file writes for other types: "&base64;" text is binary
// (subtype 0) and a date-time in exactly the user's date and time format, as
// the writer puts it, is a date.  Integers are int32 or int64 as they fit,
// other numbers doubles, {"$numberDouble": ...} and {"$numberDecimal": ...}
// those numbers; nulls stay null.
BsonDocument documentFileObjToBson(const Json &object);

// MongoDB's extended JSON for a number: {"$numberDouble": "NaN"} (also
// "Infinity", "-Infinity" or a number) and {"$numberDecimal": text}; false for
// any other value.
bool extendedJsonNumber(const Json &object, bson_value_t &out);
// A decimal128 typed by the user: the user's decimal separator or a point, an
// exponent, "NaN" and "Infinity"; nothing for other text.
std::optional<bson_decimal128_t> readDecimal128(const QString &text);

// One cell value put into a document: BSON values and documents unchanged;
// Null or blank dropped (skipEmpty) or null; booleans and the grid texts
// "true"/"false" as booleans; short/int/ushort as int32, qlonglong as int64,
// uint as int32 or int64 as it fits, float/double as double; date-times as
// dates; anything else as its text.
void putVariantToBson(BsonDocument &doc, std::string_view name, const QVariant &value, bool skipEmpty = true);
// Same for an array element, except that a blank text becomes a null element.
void addVariantToBsonArray(BsonDocument &array, const QVariant &value, bool skipEmpty = true);

// The copy of a document that JSON exports, copies and transfers write:
// binary becomes base64Text, blank strings and nulls are dropped (skipEmpty)
// or null, "_id" is kept whatever it holds, field order is kept.  A document
// nested more than kMaxJsonNesting levels throws JsonNestingError (as does
// bsonToJsonObj below): no server stores one, and one sent anyway is refused
// rather than followed down the call stack.
BsonDocument prepareBsonForJson(const BsonDocument &doc, bool skipEmpty = true, std::string_view prefix = {});
BsonDocument prepareBsonArrayForJson(const BsonDocument &array, bool skipEmpty = true);

// BSON -> JSON tree, as the JSON editor and viewers show a document: binary
// as base64Text, ObjectId as its hex digits, timestamps and dates as date-time
// text, regex as its pattern, code and symbols as text, decimal128 as its
// decimal text, the strings "true"/"false" as booleans, blank strings as null,
// and a name holding "." as the part after its first ".".
Json bsonToJsonObj(const BsonDocument &doc);
Json bsonToJsonObj(const bson_t *doc);
Json bsonArrayToJsonList(const BsonDocument &array);
// One BSON value as bsonToJsonObj converts it.
Json bsonValueToJson(const bson_value_t &value);

// A JSON number as a cell: qlonglong for an integer of 64 signed bits, double
// for a double, a JsonNumberCell with its digits for every other number
// (json_text.h); an invalid QVariant for anything that is no number.
QVariant jsonNumberToCell(const Json &number);
// A number typed by a user (JSON's form or the user's decimal separator) as a
// JSON number with every digit typed; nothing for other text.
std::optional<Json> typedJsonNumber(const QString &text);

// A cell value added to a JSON object or array; nothing when the target is null.
void addVariantToJsonObj(Json *object, const std::string &name, const QVariant &value);
void addVariantToJsonList(Json *list, const QVariant &value);
// The JSON node a cell value becomes.
Json variantToJson(const QVariant &value);

// Deep copies that drop JSON nulls and turn blank strings into null.
Json copyJsonObj(const Json &object);
Json copyJsonList(const Json &list);

// Deletes the last field whose name equals name in any letter case.
bool deleteJsonField(Json &object, const std::string &name);

// Without parsed: true when the cell's text holds both "{" and "}" or both
// "[" and "]".  With parsed: true only when the text parses as a JSON object
// or array, which is stored into *parsed.
bool isJsonText(const QVariant &value, Json *parsed = nullptr);

// A BSON value as a grid cell: int32 -> int, int64 -> qlonglong, double,
// bool, string -> QString, date -> QDateTime, null -> nullCell(); every other
// type stays a BsonValue so it is written back exactly as read.  Each of these
// goes back to its own BSON type through putVariantToBson, except text: a
// QString cell is typed ("true" becomes a boolean), so a row writer hands
// over a text the user did not edit as QVariant::fromValue(BsonValue).
QVariant bsonValueToCell(const bson_value_t &value);
// The text a grid shows for a BSON value.
QString bsonValueCellText(const BsonValue &value);

// The decimal text of a decimal128 ("1.5E+3", "NaN", "Infinity").
std::string decimal128Text(const bson_decimal128_t &d);

} // namespace kelvara
