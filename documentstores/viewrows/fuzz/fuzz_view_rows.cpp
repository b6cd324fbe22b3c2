// The view-row reader: a reply of a CouchDB or Couchbase view, whatever it
// holds, is read into rows or refused with a message (never a crash, a hang
// or deep recursion), and each row's values become grid cells that give back
// the very values they were made from, numbers with their digits; the row's
// document written for the hidden column reads back as the same document.
#include "documentstores/viewrows/document_cells.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace kelvara;
using namespace kelvara::docrows;

namespace {

// The value a cell the user left alone stands for, as the posting code reads
// it back over the value it replaced.
void checkCell(const Json &value)
{
    const QVariant cell = documentCell(value);
    const std::optional<Json> back = editedValue(cell, &value);
    if (value.is_null()) {
        if (back) std::abort();  // a null cell is a cleared one
        return;
    }
    if (!back) {
        // Only an empty text is no value.
        if (!(value.is_string() && value.get_ref<const std::string &>().empty())) std::abort();
        return;
    }
    if (isJsonNumber(value)) {
        if (!isJsonNumber(*back) || jsonNumberDouble(*back) != jsonNumberDouble(value)) std::abort();
        if (isExactJsonNumber(value) && jsonNumberText(*back) != jsonNumberText(value)) std::abort();
        return;
    }
    if (*back != value) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const ViewReply reply = readViewReply(text, QStringLiteral("GET /db/_design/q/_view/v"));
    if (reply.status == ViewReply::Status::Invalid) {
        if (!reply.error.startsWith(QLatin1String("The reply to GET /db/_design/q/_view/v"))) std::abort();
        return 0;
    }
    if (reply.status == ViewReply::Status::NoRows) return 0;
    if (!reply.rows.is_array()) std::abort();
    for (const Json &row : reply.rows) {
        const Json *attributes = rowAttributes(row);
        if (!attributes) continue;
        if (!attributes->is_object()) std::abort();
        for (auto it = attributes->begin(); it != attributes->end(); ++it) checkCell(it.value());
        if (row.contains("key")) checkCell(row["key"]);
        // The document as the hidden column keeps it.
        Json again;
        if (!readJson(writeJson(*attributes), again) || again != *attributes) std::abort();
    }
    return 0;
}
