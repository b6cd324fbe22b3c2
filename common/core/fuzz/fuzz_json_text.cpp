// The JSON reader and writer every JSON the program reads or writes goes
// through.  nlohmann's own parser is the oracle: the reader accepts exactly
// the texts it accepts (besides numbers beyond the double range, which the
// reader keeps, and nesting beyond the limit, which it refuses), and gives
// the same values.  Whatever the reader gives, the writer writes as text that
// reads back as the same tree, numbers with their digits, compact or indented.
#include "common/core/json_text.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace kelvara;

namespace {

int depthOf(const Json &value)
{
    int deepest = 0;
    std::vector<std::pair<const Json *, int>> pending{{&value, 1}};
    while (!pending.empty()) {
        const auto [v, d] = pending.back();
        pending.pop_back();
        if (!v->is_structured()) continue;
        deepest = std::max(deepest, d);
        for (const Json &child : *v) pending.emplace_back(&child, d + 1);
    }
    return deepest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    Json ours;
    JsonReadError error;
    const bool read = readJson(text, ours, &error, JsonNumbers::Exact);

    bool overflow = false;
    Json theirs;
    bool theirsRead = true;
    try {
        theirs = Json::parse(text, nullptr, true, false);
    } catch (const nlohmann::detail::out_of_range &) {
        overflow = true;  // a number beyond the double range: the reader keeps it
        theirsRead = false;
    } catch (const nlohmann::detail::exception &) {
        theirsRead = false;
    }
    if (!read) {
        if (error.message.empty()) std::abort();
        if (error.tooDeep) {
            if (theirsRead && depthOf(theirs) <= kMaxJsonNesting) std::abort();
        } else if (theirsRead && text.find('\0') == std::string_view::npos) {
            // (nlohmann's parser takes a NUL byte for the end of the text.)
            std::abort();  // refused what JSON allows
        }
        return 0;
    }
    if (!theirsRead && !overflow) std::abort();  // accepted what JSON refuses
    if (depthOf(ours) > kMaxJsonNesting) std::abort();

    const std::string compact = writeJson(ours);
    if (theirsRead && Json::parse(compact) != theirs) std::abort();  // other values than JSON's own
    // Written text reads back as the same tree, exact numbers with their digits.
    Json again;
    if (!readJson(compact, again) || again != ours) std::abort();
    if (writeJson(again) != compact) std::abort();
    Json indented;
    if (!readJson(writeJsonIndented(ours, 4), indented) || indented != ours) std::abort();
    // The plain reader reads what nlohmann's parser reads, as it reads it.
    Json plain;
    const bool plainRead = readJson(text, plain, nullptr, JsonNumbers::Plain);
    if (plainRead != theirsRead) std::abort();
    if (plainRead && plain != theirs) std::abort();
    return 0;
}
