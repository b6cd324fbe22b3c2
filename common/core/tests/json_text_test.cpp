// The one JSON reader and writer: numbers keep their digits, nesting is
// refused while reading, and writing costs no stack and no more than linear
// space however deep the value.
#include "common/core/json_text.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <sstream>

namespace kelvara {
namespace {

std::string nested(size_t levels, const std::string &open, const std::string &close, const std::string &inner = "1")
{
    std::string s;
    s.reserve(levels * (open.size() + close.size()) + inner.size());
    for (size_t i = 0; i < levels; ++i) s += open;
    s += inner;
    for (size_t i = 0; i < levels; ++i) s += close;
    return s;
}

// Runs f on a thread with a small stack, as a worker thread of a platform
// with 256 KB stacks would.
void onSmallStack(const std::function<void()> &f)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    auto *task = new std::function<void()>(f);
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void *p) -> void * {
                      auto *t = static_cast<std::function<void()> *>(p);
                      (*t)();
                      delete t;
                      return nullptr;
                  },
                  task),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(ExactNumbers, EveryNumberIsWrittenBackWithTheDigitsItWasReadWith)
{
    struct Case {
        const char *text;
        bool exact;  // kept as its text, because a double or int64 would change it
    };
    const Case cases[] = {
        {"123456789012345678901", true},       // beyond 64 bits
        {"-123456789012345678901", true},
        {"3.14159265358979323846264", true},   // more digits than a double holds
        {"9007199254740993", false},           // 2^53 + 1: an int64 holds it
        {"18446744073709551615", false},       // the largest uint64
        {"1e400", true},                       // beyond the double range
        {"1e-400", true},                      // below it
        {"1.50", true},                        // a double would write 1.5
        {"1E5", true},
        {"1e-7", true},                        // a double would write 1e-07
        {"-0", true},                          // an integer would write 0
        {"1.5", false},
        {"0.1", false},
        {"2.0", false},
        {"-0.0", false},
        {"1e+300", false},
        {"-9223372036854775808", false},
    };
    for (const Case &c : cases) {
        const std::string text = std::string(R"({"n":)") + c.text + R"(,"l":[)" + c.text + "]}";
        Json doc;
        JsonReadError error;
        ASSERT_TRUE(readJson(text, doc, &error)) << c.text << ": " << error.message;
        EXPECT_EQ(writeJson(doc), text) << c.text;
        EXPECT_TRUE(isJsonNumber(doc["n"])) << c.text;
        EXPECT_EQ(isExactJsonNumber(doc["n"]), c.exact) << c.text;
        EXPECT_EQ(jsonNumberText(doc["l"][0]), c.text);
        // A copy of the tree keeps them too.
        const Json copy = doc;
        EXPECT_EQ(writeJsonIndented(copy, 2), "{\n  \"n\": " + std::string(c.text) + ",\n  \"l\": [\n    " + c.text +
                                                  "\n  ]\n}");
    }
}

TEST(ExactNumbers, ValuesAndComparison)
{
    const Json big = parseDocumentJson("123456789012345678901");
    EXPECT_DOUBLE_EQ(jsonNumberDouble(big), 1.2345678901234568e20);
    EXPECT_EQ(jsonNumberDouble(parseDocumentJson("1e400")), std::numeric_limits<double>::infinity());
    EXPECT_EQ(jsonNumberDouble(parseDocumentJson("-1e400")), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(jsonNumberDouble(parseDocumentJson("1e-400")), 0.0);
    EXPECT_TRUE(std::isnan(jsonNumberDouble(Json("12"))));
    EXPECT_FALSE(isJsonNumber(Json("12")));
    EXPECT_FALSE(isJsonNumber(Json::binary({1, 2, 3})));  // bytes are no number
    EXPECT_TRUE(sameJsonNumber(parseDocumentJson("1.50"), *jsonNumberFromText("1.50")));
    EXPECT_FALSE(sameJsonNumber(parseDocumentJson("1.50"), parseDocumentJson("1.5")));
    EXPECT_TRUE(isJsonIntegerText("123456789012345678901"));
    EXPECT_FALSE(isJsonIntegerText("1e5"));
}

TEST(ExactNumbers, TypedNumbersKeepEveryDigitTypedAndOnlyWhatJsonCannotWriteIsMended)
{
    struct Case {
        const char *typed;
        char point;
        const char *json;  // nullptr: no number
    };
    const Case cases[] = {
        {"9007199254740993", '.', "9007199254740993"},
        {"3.14159265358979323846264", '.', "3.14159265358979323846264"},
        {"3,14159265358979323846264", ',', "3.14159265358979323846264"},
        {"1.50", ',', "1.50"},  // the point is always understood
        {"  42 ", '.', "42"},
        {"+1.5", '.', "1.5"},
        {".5", '.', "0.5"},
        {"5.", '.', "5"},
        {"007", '.', "7"},
        {"-0", '.', "-0"},
        {"1e400", '.', "1e400"},
        {"1,5", '.', nullptr},  // a comma is no decimal point here
        {"1 000", '.', nullptr},
        {"0x10", '.', nullptr},
        {"nan", '.', nullptr},
        {"inf", '.', nullptr},
        {"1e", '.', nullptr},
        {"-", '.', nullptr},
        {"", '.', nullptr},
    };
    for (const Case &c : cases) {
        const auto n = jsonNumberFromTyped(c.typed, c.point);
        if (!c.json) {
            EXPECT_FALSE(n) << c.typed;
            continue;
        }
        ASSERT_TRUE(n) << c.typed;
        EXPECT_EQ(writeJson(*n), c.json) << c.typed;
    }
    EXPECT_FALSE(jsonNumberFromText("+1"));
    EXPECT_FALSE(jsonNumberFromText("01"));
    EXPECT_TRUE(jsonNumberFromText("1.0e-0"));
}

TEST(JsonReading, PlainNumbersAreWhatNlohmannGives)
{
    Json plain;
    ASSERT_TRUE(readJson(R"([123456789012345678901, 1.50, -0, 3])", plain, nullptr, JsonNumbers::Plain));
    EXPECT_EQ(plain, Json::parse(R"([123456789012345678901, 1.50, -0, 3])"));
    EXPECT_TRUE(plain[0].is_number_float());
    JsonReadError error;
    EXPECT_FALSE(readJson("[1e400]", plain, &error, JsonNumbers::Plain));
    EXPECT_NE(error.message.find("1e400"), std::string::npos) << error.message;
}

TEST(JsonReading, TextThatIsNoJsonSaysWhatAndWhere)
{
    struct Case {
        std::string text;
        size_t offset;
        const char *says;
    };
    const Case cases[] = {
        {R"({"a":1,})", 7, "a name in double quotes was expected"},
        {"[1,2] x", 6, "unexpected text after the value"},
        {"", 0, "unexpected end of text"},
        {"[1,", 3, "unexpected end of text"},
        {"{\"a\" 1}", 5, "':' was expected"},
        {"[01]", 2, "',' or ']' was expected"},
        {"[1.]", 3, "invalid number"},
        {"\"tab\there\"", 4, "control character"},
        {R"("\ud800")", 1, "high surrogate"},
        {R"("\udc00")", 1, "low surrogate"},
        {R"("\x")", 1, "invalid escape"},
        {"\"\xC3\x28\"", 1, "invalid UTF-8"},
        {"[tru]", 1, "a value was expected"},
        {std::string("[1]\0", 4), 3, "unexpected text"},
    };
    for (const Case &c : cases) {
        Json out;
        JsonReadError error;
        const std::string_view text = c.text;
        EXPECT_FALSE(readJson(text, out, &error)) << c.text;
        EXPECT_TRUE(out.is_discarded()) << c.text;
        EXPECT_FALSE(error.tooDeep) << c.text;
        EXPECT_EQ(error.offset, c.offset) << c.text << ": " << error.message;
        EXPECT_NE(error.message.find("at byte " + std::to_string(c.offset)), std::string::npos) << error.message;
        EXPECT_NE(error.message.find(c.says), std::string::npos) << c.text << ": " << error.message;
        EXPECT_TRUE(parseDocumentJson(text).is_discarded());
        EXPECT_THROW(readJsonOrThrow(text), JsonReadFailure);
    }
}

TEST(JsonReading, StringsAndNamesAreReadAsJsonWritesThem)
{
    const Json v = parseDocumentJson("\xEF\xBB\xBF"
                                     R"( {"\u00e9\ud83d\ude00": "a\"b\\c\/d\b\f\n\r\t\u0000", "k": 1, "k": [true, false, null]} )");
    ASSERT_TRUE(v.is_object());
    EXPECT_EQ(v.size(), 2u);  // a repeated name replaces the earlier value in its place
    EXPECT_EQ(v.begin().key(), "\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(v.begin().value(), std::string("a\"b\\c/d\b\f\n\r\t\0", 13));
    EXPECT_EQ(v["k"], Json::parse("[true,false,null]"));
}

TEST(JsonReading, ObjectsOfChangingShapesKeepTheirMembersInOrder)
{
    // Objects one after another at the same depth, growing and shrinking (a
    // reader may size each one by the one before it), nested ones too.
    std::string wide = "{";
    for (int i = 0; i < 70; ++i) wide += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":" + std::to_string(i);
    wide += "}";
    const std::string text = R"([{"a":1,"b":{"x":[1,{"y":2,"z":3}]},"c":"s"},)" + wide +
                             R"(,{"only":null},{},{"b":{},"a":{"p":1,"q":2,"r":3,"s":4,"t":5},"c":[]},)" + wide +
                             R"(,{"z":{"y":{"x":true}}},{"z":{"y":{"x":false,"w":"two"}}}])";
    Json v;
    ASSERT_TRUE(readJson(text, v));
    EXPECT_EQ(writeJson(v), text);
    // A repeated name in an object sized by a larger one before it still replaces in place.
    Json repeated;
    ASSERT_TRUE(readJson(R"([)" + wide + R"(,{"k":1,"j":2,"k":3}])", repeated));
    EXPECT_EQ(writeJson(repeated[1]), R"({"k":3,"j":2})");
}

// Large objects (whose names the reader looks up in an index) read as small
// ones: members in order, a repeated name replacing the earlier value in its
// place, each name in the object it belongs to.  Each is read as nlohmann's
// own reader reads it.
TEST(JsonReading, LargeObjectsKeepTheirMembersInOrderAndAReplacedNameInItsPlace)
{
    const auto members = [](const std::string &prefix, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += (i ? ",\"" : "\"") + prefix + std::to_string(i) + "\":" + std::to_string(i);
        return s;
    };
    const std::string cases[] = {
        "{" + members("n", 100) + R"(,"n5":"again","n0":[1],"n99":{},"n100":true})",
        // A large object inside a large one, each with the same names.
        "{" + members("n", 40) + R"(,"inner":{)" + members("n", 40) + R"(,"n3":"inner"},"n3":"outer","n39":null})",
        // Large objects one after another at one depth, the first the larger.
        "[{" + members("n", 100) + "},{" + members("m", 40) + R"(,"m2":"again","n3":"new here"}])",
        // The same, the second under the first one's name.
        R"({"a":{)" + members("n", 100) + R"(},"a":{)" + members("m", 40) + R"(,"m2":"again","n1":"new here"}})",
    };
    for (const std::string &text : cases) {
        SCOPED_TRACE(text.substr(0, 40));
        Json v;
        ASSERT_TRUE(readJson(text, v));
        EXPECT_EQ(writeJson(v), Json::parse(text).dump());
    }
}

TEST(JsonReading, AnObjectOfOneHundredThousandNamesReads)
{
    // The last name repeats an early one: read, it holds the last value in the early place.
    std::string text = "{", read = "{";
    for (int i = 0; i < 100000; ++i) {
        const std::string name = (i ? ",\"name " : "\"name ") + std::to_string(i) + "\":";
        text += name + std::to_string(i);
        read += name + (i == 7 ? "\"again\"" : std::to_string(i));
    }
    text += R"(,"name 7":"again"})";
    read += "}";
    Json v;
    ASSERT_TRUE(readJson(text, v));
    EXPECT_EQ(v.size(), 100000u);
    EXPECT_EQ(writeJson(v), read);
}

TEST(JsonReading, NestingIsRefusedWhileReadingAtTheOneLimit)
{
    // A million levels: refused with the nesting message, never followed.
    for (const auto &[open, close] : {std::pair{"[", "]"}, std::pair{"{\"a\":", "}"}}) {
        const std::string deep = nested(1'000'000, open, close);
        Json out;
        JsonReadError error;
        EXPECT_FALSE(readJson(deep, out, &error));
        EXPECT_TRUE(error.tooDeep);
        EXPECT_EQ(error.message.rfind(jsonNestingMessage(), 0), 0u) << error.message;
        EXPECT_NE(jsonNestingMessage().find("200 levels"), std::string::npos);
    }
    // Exactly at the limit the value is read; one more level is refused.
    Json out;
    EXPECT_TRUE(readJson(nested(kMaxJsonNesting, "[", "]"), out));
    JsonReadError error;
    EXPECT_FALSE(readJson(nested(kMaxJsonNesting + 1, "[", "]"), out, &error));
    EXPECT_TRUE(error.tooDeep);
    EXPECT_EQ(error.offset, size_t(kMaxJsonNesting));
    EXPECT_FALSE(readJson(nested(kMaxJsonNesting + 1, "[", "]"), out, &error, JsonNumbers::Plain));
}

TEST(JsonReading, WhatTheLimitLetsThroughFitsASmallStack)
{
    // Everything done with a value of the deepest accepted nesting (reading,
    // copying, comparing, writing, nlohmann's own dump) fits in 256 KB.
    bool done = false;
    onSmallStack([&] {
        const std::string text = nested(kMaxJsonNesting / 2, "{\"a\":[", "]}", "1.50");
        Json value;
        if (!readJson(text, value)) return;
        const Json copy = value;
        if (!(copy == value)) return;
        if (writeJson(copy) != text) return;
        (void)writeJsonIndented(copy, 4);
        Json plain;
        if (!readJson(text, plain, nullptr, JsonNumbers::Plain)) return;
        (void)plain.dump();
        done = true;
    });
    EXPECT_TRUE(done);
}

TEST(JsonWriting, TextIsWhatDumpWritesForTreesWithoutExactNumbers)
{
    const Json v = Json::parse(R"({"s": "x\u0001\"y\\\u007f\u00e9", "i": -3, "u": 18446744073709551615, "d": 0.1,
                                   "w": 2.0, "b": true, "z": null, "e": {}, "a": [], "n": [1, [2, {"k": "v"}]]})");
    EXPECT_EQ(writeJson(v), v.dump());
    EXPECT_EQ(writeJsonIndented(v, 2), v.dump(2));
    EXPECT_EQ(writeJsonIndented(v, 4), v.dump(4));
    JsonLayout crlf;
    crlf.indent = 4;
    crlf.newline = "\r\n";
    EXPECT_EQ(writeJson(Json::parse(R"({"a":[1]})"), crlf), "{\r\n    \"a\": [\r\n        1\r\n    ]\r\n}");
}

TEST(JsonWriting, InvalidTextAndBytesNeverBreakTheJson)
{
    // Invalid UTF-8 becomes U+FFFD; bytes that are no number become base64Text.
    EXPECT_EQ(writeJson(Json(std::string("a\xFF" "b\xC3"))), "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"");
    EXPECT_EQ(writeJson(Json::binary({'A', 'B', 'C'})), "\"&base64;QUJD\"");
    EXPECT_EQ(writeJson(Json::binary({'A'}, 7)), "\"&base64;QQ==\"");
}

TEST(JsonWriting, IndentationStopsGrowingSoDeepValuesCostLinearSpace)
{
    const std::string text = nested(kMaxJsonNesting, "[", "]");
    const Json value = parseDocumentJson(text);
    ASSERT_TRUE(value.is_array());
    const std::string indented = writeJsonIndented(value, 4);
    std::istringstream lines(indented);
    std::string line;
    size_t widest = 0, count = 0;
    while (std::getline(lines, line)) {
        widest = std::max(widest, line.find_first_not_of(' '));
        ++count;
    }
    EXPECT_EQ(widest, size_t(kMaxIndentLevels) * 4);
    EXPECT_EQ(count, 2 * size_t(kMaxJsonNesting) + 1);
    EXPECT_LE(indented.size(), count * (kMaxIndentLevels * 4 + 2));
    EXPECT_EQ(parseDocumentJson(indented), value);  // still the same value
}

} // namespace
} // namespace kelvara
