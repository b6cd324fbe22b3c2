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
// userPassword ("user:password") when the server asks for it.  -1 when the
// request or its answer failed.
inline int readJsonRows(CURL *curl, const std::string &url, const char *userPassword = nullptr)
{
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (userPassword) curl_easy_setopt(curl, CURLOPT_USERPWD, userPassword);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendToString);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(curl) != CURLE_OK) return -1;
    const nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
    return reply.is_object() && reply["rows"].is_array() ? int(reply["rows"].size()) : -1;
}

} // namespace kelvara::bench
