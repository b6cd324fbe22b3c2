#pragma once
// The raw HTTP read of the document benchmarks: one GET with libcurl, its
// JSON answer parsed as any client must, and the number of its "rows".
#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <string>

namespace kelvara::bench {

inline size_t appendToString(char *data, size_t size, size_t count, void *out)
{
    static_cast<std::string *>(out)->append(data, size * count);
    return size * count;
}

// curl keeps its connection from one read to the next, as a client would;
// userPassword ("user:password") when the server asks for it.  The parsed
// JSON answer; a discarded value when the request or its parse failed.
inline nlohmann::json readJson(CURL *curl, const std::string &url, const char *userPassword = nullptr)
{
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (userPassword) curl_easy_setopt(curl, CURLOPT_USERPWD, userPassword);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendToString);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(curl) != CURLE_OK) return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(body, nullptr, false);
}

// The rows of a reply: its "rows" array, or nullptr when it has none.
inline const nlohmann::json *replyRows(const nlohmann::json &reply)
{
    if (!reply.is_object()) return nullptr;
    const auto rows = reply.find("rows");
    return rows != reply.end() && rows->is_array() ? &*rows : nullptr;
}

// The number of "rows" of the answer; -1 when the request or its answer failed.
inline int readJsonRows(CURL *curl, const std::string &url, const char *userPassword = nullptr)
{
    const nlohmann::json reply = readJson(curl, url, userPassword);
    const nlohmann::json *rows = replyRows(reply);
    return rows ? int(rows->size()) : -1;
}

// A query value as a URL carries it: percent-encoded but for unreserved characters.
inline std::string urlEncoded(CURL *curl, const std::string &value)
{
    char *e = curl_easy_escape(curl, value.data(), int(value.size()));
    std::string out = e ? e : "";
    curl_free(e);
    return out;
}

} // namespace kelvara::bench
