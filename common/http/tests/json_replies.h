#pragma once
// Reply bodies of the HTTP routines read as JSON, in the tests of this library.
#include <QString>
#include <nlohmann/json.hpp>

// The JSON of a reply body; a body that is not JSON gives a discarded value
// rather than an exception, so the check that follows fails instead.
inline nlohmann::ordered_json parse(const QString &text)
{
    return nlohmann::ordered_json::parse(text.toStdString(), nullptr, false);
}
