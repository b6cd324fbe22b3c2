// JSON text as imports, filters and edited cells hand it to the conversion:
// whatever parses becomes a valid BSON document with valid UTF-8, or one of
// the conversion's own errors (too deep, a NUL in a field name, a number no
// BSON number holds), never a
// crash, a hang or a document silently missing a field.  The BSON goes back
// to JSON and through the export preparation as well.
#include "common/core/json_cell.h"
#include "common/core/json_conversion.h"

#include <QString>
#include <QVariant>

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace kelvara;

namespace {

void checkDocument(const BsonDocument &doc)
{
    if (!bson_validate(doc.get(), static_cast<bson_validate_flags_t>(BSON_VALIDATE_UTF8 | BSON_VALIDATE_UTF8_ALLOW_NULL), nullptr))
        std::abort();
    const Json back = bsonToJsonObj(doc);
    (void)back.dump(-1, ' ', false, Json::error_handler_t::replace);
    (void)prepareBsonForJson(doc, true);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    // Read as documents are: numbers with every digit, nesting limited.
    Json parsed;
    if (!readJson(text, parsed))
        return 0;
    for (const bool skipEmpty : {true, false}) {
        try {
            if (parsed.is_object()) {
                const BsonDocument doc = jsonObjToBson(parsed, skipEmpty);
                // Every field arrives (only nulls and blanks may be skipped, when asked).
                if (!skipEmpty && qsizetype(bson_count_keys(doc.get())) != qsizetype(parsed.size()))
                    std::abort();
                checkDocument(doc);
            } else if (parsed.is_array()) {
                const BsonDocument array = jsonListToBsonArray(parsed, skipEmpty);
                if (qsizetype(bson_count_keys(array.get())) != qsizetype(parsed.size()))
                    std::abort();
                checkDocument(array);
            }
        } catch (const JsonNestingError &) {
            if (!jsonNestedTooDeep(parsed))
                std::abort();
        } catch (const JsonKeyError &) {
            if (!jsonHasNulKey(parsed))
                std::abort();
        } catch (const JsonNumberError &) {
            // Only a number no double and no decimal128 holds is refused.
            if (writeJson(parsed).find_first_of("eE0123456789") == std::string::npos)
                std::abort();
        }
    }
    // The same text as a grid cell.
    Json cell;
    (void)isJsonText(QVariant(QString::fromUtf8(text.data(), qsizetype(text.size()))), &cell);
    return 0;
}
