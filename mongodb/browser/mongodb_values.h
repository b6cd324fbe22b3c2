#pragma once
// How the MongoDB window turns what a user typed or edited back into BSON:
// a value the user did not change stays the stored value byte for byte, and a
// changed one keeps the type of the value it replaces when it fits that type.
#include "common/core/bson_document.h"
#include "common/core/json_conversion.h"
#include "common/gui/grid_model.h"

#include <QString>
#include <QVariant>
#include <string_view>

namespace kelvara {

// A string value of those bytes.
BsonValue utf8Value(std::string_view s);
// An int32 when n fits one and wide is false, else an int64.
BsonValue integerValue(qint64 n, bool wide = false);

// A text typed into a cell, over the value it replaces (nullptr or invalid: a
// new cell).  The text of the shown value, typed back, is that value.  Over a
// value of a type the text fits, that type: a string takes any text as it
// stands; an int32 an integer (int64 once it outgrows 32 bits); an int64 any
// 64-bit integer with all its digits; a double a number; a decimal128 a decimal
// read exactly; a date, a date-time of any year; a boolean "true" or "false";
// an ObjectId 24 hexadecimal digits; binary data binary text (its subtype
// kept); a regular expression any text as its pattern (its options kept);
// code and symbols any text; a timestamp a date-time (its increment kept); a
// document or array JSON text, merged with it (editedJsonValue).  Otherwise
// (and in a new cell): blank text is no value (invalid); binary text is binary
// data; an integer without superfluous leading zeros is an int32 or an int64
// as it fits; another number a double; a date-time a date; a JSON object or
// list a document or array; "true" and "false" booleans; anything else text as
// it stands ("007" stays text).  Numbers take the user's decimal separator or a
// point.
BsonValue typedTextValue(const QString &text, const BsonValue *replaced);

// An edited JSON value over the value it replaces (nullptr or invalid: a new
// value).  JSON that still stands for the replaced value (as the JSON view or
// a cell shows it) is that value, byte for byte.  Documents merge attribute
// by attribute and arrays element by element, each part against the part it
// replaces.  A changed scalar keeps the replaced type when it fits: a JSON
// integer over an int32, an int64, a double or a decimal128 takes that type
// (an int32 grows to an int64 when needed), a JSON number over a decimal128 is
// a decimal128; a JSON string over a string, a date, a timestamp, an ObjectId,
// a decimal128, binary data, a regular expression, code or a symbol takes that
// type when the text fits it.  Anything else: a JSON string stays a string
// whatever it reads like ("true", "007"), except base64Text, which is binary
// data; integers are int32 or int64 as they fit, other numbers doubles;
// {"$numberDouble": ...} and {"$numberDecimal": ...} are those numbers.
BsonValue editedJsonValue(const Json &edited, const BsonValue *replaced);

// The JSON the JSON view shows for a value: strings exactly as they stand (""
// too), null as null, numbers as numbers (int64 with all digits), NaN and the
// infinities as "NaN", "Infinity" and "-Infinity", decimal128 as its decimal
// text, dates and timestamps as the user's date-time text, ObjectId as its hex
// digits, binary as base64Text, regular expressions as their pattern, code
// and symbols as text, MinKey and MaxKey as those words, documents and arrays
// as JSON objects and lists of the same.
Json viewJson(const bson_value_t &value);
inline Json viewJson(const BsonValue &value) { return value.isValid() ? viewJson(value.raw()) : Json(); }

// The value a cell of a loaded row was read as (invalid when the document
// lacked the attribute).
BsonValue loadedCellValue(const QVariant &loaded);

// A text typed into a cell of a grid row.  Over a loaded date or timestamp
// it must read as a date and time (as the cells show them, or in ISO 8601
// with or without a time, a fraction and a zone): text then becomes the cell's
// form of that instant.  Any other cell, a blank text and the text the cell
// showed take the text as typed.  Returns why a text is refused (empty when taken).
QString readTypedCellText(const gui::GridModel &grid, const gui::GridRow *row, int column, QString &text);

// The value a grid cell stands for, given the row's loaded value of that cell
// (nullptr for a row added in the grid): a cell still holding its loaded value
// is that stored value; a text typed over it follows typedTextValue; a value
// put by the JSON view is the value it holds.  Invalid: the attribute is left
// out (an empty cell, a cleared one).
BsonValue cellBsonValue(const QVariant &cell, const QVariant *loaded);
// The same for a cell of a grid row; a new value (of a row added in the grid,
// or of an attribute its document lacked) typed into a column of strings is
// the text as typed ("42", "true" and dates stay text).
BsonValue cellBsonValue(const gui::GridModel &grid, const gui::GridRow *row, int column);

} // namespace kelvara
