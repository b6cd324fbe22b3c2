#pragma once
// The JSON text of a BSON document, as exports, viewers and the document
// file write it.  Standard JSON: strings and names are escaped the JSON way,
// numbers keep their type (a double always shows a point or an exponent, with
// every digit needed to read back the same value), dates are written as the
// user's date-time text, binary as base64Text, ObjectId as its hex digits,
// timestamps as date-time text, regex as its pattern, decimal128 as a bare
// number with all its digits.  NaN and the infinities, which JSON has no number
// for, are written in MongoDB's extended JSON: {"$numberDouble": "NaN"},
// {"$numberDecimal": "Infinity"}.
//
// Compact:  {"name" : "value1", "tags" : ["a", "b"], "n" : 2, "x" : 1.5, "e" : {}}
// Readable: one item per line, four blanks per level, lines end with CR LF:
//   {\r\n    "name": "value1",\r\n    "tags": [\r\n        "a", ...
#include "common/core/bson_document.h"

#include <string>
#include <string_view>

namespace kelvara {

class TJsonWriter {
public:
    static std::string toJson(const BsonDocument &doc);
    static std::string toJson(const bson_t *doc, bool array = false);
    static std::string toJsonReadable(const BsonDocument &doc);
    static std::string toJsonReadable(const bson_t *doc, bool array = false);
    // Compact text to readable text; strings, escapes included, stay as they are.
    static std::string beautifier(std::string_view compact);

    // The JSON text of one double (shortest text that reads back the same
    // value; NaN and the infinities as {"$numberDouble": "NaN"} and so on).
    static void appendDouble(std::string &out, double d);
    // A JSON string literal, quotes included.
    static void appendString(std::string &out, std::string_view utf8);
};

// A document's compact and readable JSON text.
inline std::string asJson(const BsonDocument &doc) { return TJsonWriter::toJson(doc); }
inline std::string asJsonReadable(const BsonDocument &doc) { return TJsonWriter::toJsonReadable(doc); }

} // namespace kelvara
