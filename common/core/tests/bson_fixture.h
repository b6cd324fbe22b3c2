#pragma once
// BSON documents written as extended JSON in the tests of this library.
#include "common/core/bson_document.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvara {

// The document of an extended JSON text; a text that does not parse fails the test.
inline BsonDocument bson(const char *extendedJson)
{
    std::string error;
    BsonDocument d = BsonDocument::fromExtendedJson(extendedJson, &error);
    EXPECT_TRUE(error.empty()) << error;
    return d;
}

} // namespace kelvara
