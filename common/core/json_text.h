#pragma once
// JSON text of a document tree (nlohmann::ordered_json): the one reader and
// the one writer every JSON the program reads or writes goes through, and the
// exact numbers they keep.
//
// Exact numbers
// -------------
// A JSON number keeps the digits it was written with, whatever its size:
// 123456789012345678901, 3.14159265358979323846264, 9007199254740993, 1e400 and
// 1.50 come back as written.  The tree holds a number in one of three forms:
//   - number_integer / number_unsigned: an integer that fits 64 bits (signed or
//     unsigned); its decimal digits are its text ("-0" excepted, see below);
//   - number_float: a number whose text is exactly what the writer writes for
//     that double (1.5, 0.1, 2.0, 1e+300), so the double reproduces it;
//   - an exact number: every other number (more digits than a double holds,
//     1e400, 1.50, 1E5, 1e-7, -0), kept as its text in a JSON binary value of
//     subtype kJsonNumberSubtype.  No JSON text ever yields a binary value, so
//     the form cannot be mistaken for data; the writer writes it back as the
//     bare number it holds.
// The first two are what nlohmann's own parser gives for ordinary numbers, so
// most trees hold no exact number at all; only numbers that a double or a
// 64-bit integer would change take the third form.
//
// Code that asks "is this a number" must use isJsonNumber (is_number() is
// false for an exact number), read it with jsonNumberText / jsonNumberDouble,
// and make numbers from typed text with jsonNumberFromText.  A tree that may
// hold exact numbers is written with writeJson, never with dump(): dump()
// writes a binary value as {"bytes": [...], "subtype": ...}.
//
// Reading
// -------
// readJson parses with a parser of its own that keeps the open containers in a
// list instead of recursing: nesting is counted while parsing and refused at
// kMaxJsonNesting levels (the error says where), so
// no input, however deep, reaches a recursive routine (nlohmann's copy, dump
// and comparison recurse; so do the conversions and the viewers).  Deep input
// gets "The JSON value is nested more than 200 levels deep." with its offset.
//   JsonNumbers::Exact  numbers as described above (documents: replies that
//                       carry documents, document files, cells, editors);
//   JsonNumbers::Plain  numbers as nlohmann's parser gives them: 64-bit
//                       integers, else doubles; a number beyond the double
//                       range is refused (settings, configurations, counts in
//                       administrative replies, and readers whose callers do
//                       not handle exact numbers yet).
// parseDocumentJson / parseJson are the drop-in forms of
// Json::parse(text, nullptr, false): a discarded value on any error.
//
// Writing
// -------
// writeJson writes a tree without recursion, strings escaped as JSON needs
// (invalid UTF-8 replaced by U+FFFD), numbers by the rules above, a binary
// value that is no exact number as "&base64;" text.  Compact text is what
// dump() writes ({"a":1,"b":[true,null]}); indented text puts one item per line
// with `indent` blanks per level, but never more than kMaxIndentLevels levels
// of blanks, so the text of a deeply nested value grows linearly with it.
//
// Where the rest of the program meets these
// -----------------------------------------
// - Grid cells: an exact number is a JsonNumberCell (json_cell.h), numeric,
//   shown with the user's decimal separator; jsonNumberToCell and
//   typedJsonNumber (json_conversion.h) turn numbers into cells and typed text
//   into numbers with every digit typed.
// - BSON: jsonObjToBson and the other conversions (json_conversion.h) put an
//   exact number as int32/int64, a double that holds its value, or a
//   decimal128; JsonNumberError when none holds it.
// - Document stores: docrows::documentCell, editedValue, loadedDocumentCell,
//   changedDocument, insertedDocument and readViewReply
//   (documentstores/viewrows) keep numbers exact from a view reply to the
//   document posted.
// - Files: JsonDocumentReader, JsonImportReader and readJsonArrayFile read
//   Plain numbers unless told setNumbers(JsonNumbers::Exact) (their callers
//   that handle exact numbers ask for them); JsonDocumentWriter::writeJson
//   writes exact numbers as they are.
// - Replies: readReplyJson (common/http/rest.h) reads a reply and names the
//   request and the place when it is no JSON.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvara {

using Json = nlohmann::ordered_json;

// The one nesting limit of JSON the program reads: no MongoDB document is
// deeper, and every routine that walks a tree stays far inside any thread's
// stack at this depth.  The document file, the mongo shell output and the
// JSON to BSON conversion use the same limit.
inline constexpr int kMaxJsonNesting = 200;

// The subtype marking a binary value as an exact number ("KN").
inline constexpr std::uint64_t kJsonNumberSubtype = 0x4b4e;

// Deepest indentation the writers put: deeper lines keep this many levels.
inline constexpr int kMaxIndentLevels = 64;

// ---- exact numbers -----------------------------------------------------------

// Any JSON number: an integer, a double or an exact number.
bool isJsonNumber(const Json &value);
// A number kept as its text (the binary form).
bool isExactJsonNumber(const Json &value);
// A number written without fraction and exponent (an integer in JSON's terms).
bool isJsonIntegerText(std::string_view numberText);
// The number's text as the writer writes it; empty for anything else.
std::string jsonNumberText(const Json &value);
// The nearest double (infinite beyond the double range); NaN for anything else.
double jsonNumberDouble(const Json &value);
// A number in JSON's own grammar ("-12", "3.140", "1E400") as the tree keeps
// it: an integer when it fits 64 bits, a double when the writer writes that
// double as this very text, else an exact number.  Nothing for other text.
std::optional<Json> jsonNumberFromText(std::string_view text);
// A number as a user types it: JSON's grammar, or a leading "+", the user's
// decimal separator decimalPoint in place of the point, no digit before or
// after it (".5", "5."), leading zeros ("007").  The result keeps every digit
// typed; only what JSON cannot write is mended ("+", a bare separator, zeros
// in front).  Nothing for text that is no number (blanks around it are trimmed;
// group separators, "nan" and "inf" are no number).
std::optional<Json> jsonNumberFromTyped(std::string_view text, char decimalPoint = '.');
// Numbers compare by their digits: "1.50" and "1.5" are two values, the
// integer 2 and the exact "2" (never made by the reader) one.
bool sameJsonNumber(const Json &a, const Json &b);

// ---- reading -------------------------------------------------------------------

enum class JsonNumbers { Exact, Plain };

struct JsonReadError {
    std::string message;     // what is wrong and where ("... at byte 12")
    std::size_t offset = 0;  // byte offset into the text
    bool tooDeep = false;    // nested more than the limit
};

// Reads text that holds one JSON value (white space around it allowed).  On
// success out holds the value; on failure out is left discarded and error (when
// given) says why and where.
bool readJson(std::string_view text, Json &out, JsonReadError *error = nullptr,
              JsonNumbers numbers = JsonNumbers::Exact, int maxNesting = kMaxJsonNesting);
// Document data: exact numbers; a discarded value on any error.
Json parseDocumentJson(std::string_view text);
// Anything else (settings, configurations, administrative replies): plain
// numbers; a discarded value on any error.
Json parseJson(std::string_view text);

// Thrown where a caller wants an exception for text that does not read.
class JsonReadFailure : public std::runtime_error {
public:
    explicit JsonReadFailure(const JsonReadError &e) : std::runtime_error(e.message), error_(e) {}
    const JsonReadError &error() const { return error_; }

private:
    JsonReadError error_;
};
// readJson that throws JsonReadFailure.
Json readJsonOrThrow(std::string_view text, JsonNumbers numbers = JsonNumbers::Exact);

// "The JSON value is nested more than 200 levels deep."
std::string jsonNestingMessage();

// ---- writing -------------------------------------------------------------------

struct JsonLayout {
    int indent = -1;                // blanks per level; below 0 compact
    std::string_view newline = "\n";
    bool blankAfterColon = true;    // "a": 1 in indented text (compact text never has it)
};

// The JSON text of a tree.  Compact by default: what dump() writes.
std::string writeJson(const Json &value, const JsonLayout &layout = {});
void appendJson(std::string &out, const Json &value, const JsonLayout &layout = {});
// Indented text: `indent` blanks per level, lines ended by LF.
inline std::string writeJsonIndented(const Json &value, int indent)
{
    JsonLayout l;
    l.indent = indent;
    return writeJson(value, l);
}

} // namespace kelvara
