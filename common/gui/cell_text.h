#pragma once
// The cell value rules as the grids, the cell popup, the JSON viewer and the
// JSON editor use them: thin adapters over common/core's conversions, where a
// never-set cell (an invalid QVariant) also counts as Null.
#include <QByteArray>
#include <QString>
#include <QVariant>
#include <nlohmann/json.hpp>
#include <optional>

namespace kelvara::gui {

using Json = nlohmann::ordered_json;

inline constexpr const char *kBase64Prefix = "&base64;";

// The text form of a cell value (numbers in the user's number format).
QString cellText(const QVariant &v);
bool isNullCell(const QVariant &v);           // Null or never set
bool isBlankCell(const QVariant &v);          // Null or text that trims to nothing
bool isNumericCell(const QVariant &v);

// Binary data: "&base64;" text (control characters alone make no text binary).
bool isBinaryText(const QVariant &v, bool ignoreLineBreaks = false);
// Holds both braces or both brackets (no parse).
bool isJsonTextLoose(const QVariant &v);
// Parses the text as a JSON object or list (numbers exact, nesting limited);
// false for anything else, with error (when given) saying why for text that
// does not read as JSON.
bool parseJsonObjectOrList(const QString &text, Json *out, QString *error = nullptr);
// "Invalid JSON document.", with the reason on a line of its own when the
// text is nested too deep.
QString invalidJsonDocumentMessage(const QString &text);

// Trimmed text with "&str;" removed; Null stays Null, blank becomes empty
// text, numbers stay numbers.
QVariant unescapeValue(const QVariant &v);
// Null for blank, else the value.
QVariant escapeValue(const QVariant &v);

// One byte per UTF-16 code unit, its low 8 bits.
QByteArray strToBytes(const QString &text);
// Payload of a "&base64;" text: prefix (any case) and backslashes removed.
QString stripBase64Prefix(const QString &text);
// Base64 with a CR LF after every 76 output characters.
QString base64Lines(const QByteArray &bytes);
// Decoding that skips every character outside the Base64 alphabet.
QByteArray decodeBase64Loose(const QString &payload);

// The bytes a cell stands for ("&base64;" payload decoded, else strToBytes).
QByteArray cellBytes(const QVariant &v);
// Null for no bytes, else "&base64;" + Base64 lines.
QVariant cellValueFromBytes(const QByteArray &bytes);

// Number in the user's number format.
bool readUserNumber(const QString &text, double *out);
// Date-time in the user's short date / long time formats (date, time, or both).
bool readUserDateTime(const QString &text, QDateTime *out);

// Adds one cell value to a JSON tree (booleans, "true"/"false" texts, numbers,
// date-times as the user's text, blank as null).
void addVariantToJsonObj(Json &obj, const QString &name, const QVariant &v);
void addVariantToJsonList(Json &list, const QVariant &v);

// The JSON an edited text stands for where it replaces the JSON value
// original, when the text fits that value's kind: a string takes any text as it
// stands, a boolean "true" or "false" (any case), an integer an integer, another
// number a number in the user's format or with a point, with every digit typed.
// Nothing otherwise (the caller's own rule for new values applies).
std::optional<Json> editedLike(const QString &text, const Json &original);

// Indented JSON text, two blanks per level (numbers with their digits).
QString readableJson(const Json &j);
// A JSON number as a cell value (json_conversion.h: jsonNumberToCell).
QVariant jsonNumberCellValue(const Json &j);
// A number typed by the user, with every digit typed; nothing for other text.
std::optional<Json> typedNumber(const QString &text);
// A JSON scalar as a cell value (booleans as "True"/"False", strings unescaped,
// numbers with their digits, nested trees as indented text, null as Null).
QVariant jsonToCell(const Json &j);

} // namespace kelvara::gui
