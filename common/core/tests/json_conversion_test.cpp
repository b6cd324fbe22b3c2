// Conversions between JSON trees, BSON documents and grid cells.
#include "common/core/json_conversion.h"
#include "common/core/json_writer.h"
#include "common/core/tests/bson_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace kelvara {
namespace {

// Runs conversions on small inputs and compares the results as text, mostly canonical extended
// JSON, because that form spells out the BSON number type: an int32 5 and an int64 5 read
// differently. The usual path is a table row parsed to a JSON tree, converted to a document, then
// reduced to the text of one field. Grid cells take the same path without the parse. Conversions
// depend on the regional format in force, which is shared state, so the fixture resets it before a
// test runs. Refusals are tested together with a further conversion, to show that a thrown error
// leaves no state behind.
std::string canonical(const BsonDocument &d) {
    size_t len = 0;
    // libbson allocates this string and the caller must release it with bson_free, so the text is
    // copied into a std::string first.
    char *s = bson_as_canonical_extended_json(d.get(), &len);
    std::string out(s, len);
    bson_free(s);
    return out;
}

// The canonical extended JSON of one field {"v": ...}.
std::string field(const BsonDocument &d, const char *name = "v") {
    const BsonValue v = d.value(name);
    // The marker tells a field that was skipped from one that holds null, which comes back as
    // "null".
    if (!v.isValid())
        return "<absent>";
    // The value is rewrapped under the fixed name "v", whatever name it was looked up by, so the
    // wrapper text has the same length each time and can be cut off by position.
    BsonDocument one;
    one.put("v", v.raw());
    // Eight characters stand before the value and two after it. For true the text is { "v" : true
    // }, 14 characters long, and substr(8, 4) leaves true.
    const std::string all = canonical(one);
    // "{ "v" : X }" -> X
    return all.substr(8, all.size() - 10);
}

class Conversions : public ::testing::Test {
protected:
    // Runs before each test of this fixture, so a test that switches to the German format need not
    // switch back. The expected texts with month-first dates and decimal points rely on it.
    void SetUp() override { setRegionalFormat(RegionalFormat::fromLocale(QLocale(QLocale::English, QLocale::UnitedStates))); }
};

// ---- JSON tree -> BSON ---------------------------------------------------------

TEST_F(Conversions, JsonObjectFieldsAreTypedByTheStringRuleAndNumberKind) {
    // Strings typed like user input: boolean words in any case become booleans, but "true " with
    // its trailing blank stays text and is then trimmed, and &str; forces text. A time without a
    // date falls on 30 December 1899, so 12:30 is -2209161600000 + 45000000 = -2209116600000 ms.
    // Integers take the narrowest type that holds them: 2147483648 is one past int32, and
    // 18446744073709551615 is past int64 and so becomes a decimal.
    struct Case {
        const char *json;     // the value of field "v"
        const char *expected; // canonical extended JSON of the BSON value
    } cases[] = {
        {R"("TRUE")", "true"},
        {R"("False")", "false"},
        {R"("&str;true")", R"("true")"},
        {R"("true ")", R"("true")"},
        {R"("42")", R"("42")"},
        {R"("New York")", R"("New York")"},
        {R"("  padded  ")", R"("padded")"},
        {R"("")", R"("")"},
        {R"("say \"hi\"")", R"("say \"hi\"")"},
        {R"("a &quot;b&quot;")", R"("a &quot;b&quot;")"},
        {R"("12:30")", R"({ "$date" : { "$numberLong" : "-2209116600000" } })"},
        {R"("1/2/2020 1:05:00 AM")", R"({ "$date" : { "$numberLong" : "1577927100000" } })"},
        {R"("&base64;QUJD")", R"({ "$binary" : { "base64" : "QUJD", "subType" : "00" } })"},
        {R"("&BASE64;QUJD")", R"({ "$binary" : { "base64" : "QUJD", "subType" : "00" } })"},
        {R"("&base64;ab\/c")", R"({ "$binary" : { "base64" : "ab/c", "subType" : "00" } })"},
        {R"("A\u0001B")", R"("A\u0001B")"},  // a control character is text
        {R"("\u001b[1mA")", R"("[1mA")"},     // ... trimmed at the ends like any text here
        {R"(null)", "null"},
        {R"(true)", "true"},
        {R"(5)", R"({ "$numberInt" : "5" })"},
        {R"(-2147483648)", R"({ "$numberInt" : "-2147483648" })"},
        {R"(2147483648)", R"({ "$numberLong" : "2147483648" })"},
        {R"(9007199254740993)", R"({ "$numberLong" : "9007199254740993" })"},
        {R"(18446744073709551615)", R"({ "$numberDecimal" : "18446744073709551615" })"},
        {R"(1.5)", R"({ "$numberDouble" : "1.5" })"},
        {R"(1e3)", R"({ "$numberDouble" : "1000.0" })"},
        {R"(0.1)", R"({ "$numberDouble" : "0.10000000000000000555" })"},
    };
    for (const Case &c : cases) {
        // The row is pasted into the document text as it stands, so it must be a complete JSON
        // value, with its own quotes if it is a string.
        const Json obj = Json::parse(std::string(R"({"v": )") + c.json + "}");
        EXPECT_EQ(field(jsonObjToBson(obj)), c.expected) << c.json;
    }
}

TEST_F(Conversions, ExactNumbersBecomeTheBsonNumberThatHoldsTheirValue) {
    // A double is chosen when it stands for the written number, even if its binary value is
    // slightly off, as for 1e-7. Decimal128 takes over where a double would lose digits, where the
    // exponent is outside its range (1e400, 1e-400), and for the integer -0, whose sign an integer
    // type cannot hold.
    struct Case {
        const char *json;
        const char *expected;
    } cases[] = {
        {"123456789012345678901", R"({ "$numberDecimal" : "123456789012345678901" })"},
        {"-123456789012345678901", R"({ "$numberDecimal" : "-123456789012345678901" })"},
        {"3.14159265358979323846264", R"({ "$numberDecimal" : "3.14159265358979323846264" })"},
        {"3.0000000000000000000001", R"({ "$numberDecimal" : "3.0000000000000000000001" })"},
        {"1e400", R"({ "$numberDecimal" : "1E+400" })"},
        {"1e-400", R"({ "$numberDecimal" : "1E-400" })"},
        {"-0", R"({ "$numberDecimal" : "-0" })"},
        {"9007199254740993", R"({ "$numberLong" : "9007199254740993" })"},
        {"1.50", R"({ "$numberDouble" : "1.5" })"},  // the double holds 1.50 as well as 1.5
        {"1E5", R"({ "$numberDouble" : "100000.0" })"},
        {"1e-7", R"({ "$numberDouble" : "9.9999999999999995475e-08" })"},  // the double 1e-7
    };
    for (const Case &c : cases) {
        // parseDocumentJson keeps the digits as written, which the long numbers here depend on.
        // The same literal goes into a field and a list, so the object, list and document file
        // conversions are held to one rule.
        const Json obj = parseDocumentJson(std::string(R"({"v": )") + c.json + R"(, "l": [)" + c.json + "]}");
        ASSERT_TRUE(obj.is_object()) << c.json;
        const BsonDocument doc = jsonObjToBson(obj);
        EXPECT_EQ(field(doc), c.expected) << c.json;
        // Array elements are stored under their index as name, so the first one is looked up as
        // "0".
        EXPECT_EQ(field(jsonListToBsonArray(obj["l"]), "0"), c.expected) << c.json;
        EXPECT_EQ(field(documentFileObjToBson(obj)), c.expected) << c.json;
    }
    // No BSON number holds these: refused with the number named, never rounded.
    for (const char *json : {"1e7000", "1.2345678901234567890123456789012345678", "-1e-7000"}) {
        // Decimal128 holds 34 significant digits and exponents up to 6144. 1e7000 is too large,
        // -1e-7000 too small, and the middle number has 38 digits.
        const Json obj = parseDocumentJson(std::string(R"({"v": )") + json + "}");
        // The exception is caught by hand because its message must contain the number as it was
        // written, which a plain check for the type would not show.
        try {
            jsonObjToBson(obj);
            ADD_FAILURE() << json << " was converted";
        } catch (const JsonNumberError &e) {
            EXPECT_NE(std::string(e.what()).find(json), std::string::npos) << e.what();
        }
    }
}

TEST_F(Conversions, NumberCellsKeepTheirDigitsToJsonAndBson) {
    // The cell carries the written digits, not a double: 21 digits before the point and the final
    // zero must reach the cell text, the JSON text and the BSON decimal unchanged.
    const QVariant cell = jsonNumberCell("123456789012345678901.50");
    EXPECT_TRUE(isNumericCell(cell));
    EXPECT_EQ(getVarTypeName(cell), "varDouble");
    EXPECT_EQ(cellText(cell), "123456789012345678901.50");
    EXPECT_EQ(writeJson(variantToJson(cell)), "123456789012345678901.50");
    BsonDocument doc;
    putVariantToBson(doc, "v", cell);
    EXPECT_EQ(field(doc), R"({ "$numberDecimal" : "123456789012345678901.50" })");
    EXPECT_TRUE(sameCellValue(cell, jsonNumberCell("123456789012345678901.50")));
    // Cells are compared by their digits, so 1.50 and 1.5 count as different although they are
    // numerically equal. An edit that alters just the trailing zero is therefore still a change.
    EXPECT_FALSE(sameCellValue(cell, jsonNumberCell("123456789012345678901.5")));
    // A typed text replacing it keeps every digit typed, in the user's format.
    setRegionalFormat(RegionalFormat::fromLocale(QLocale(QLocale::German, QLocale::Germany)));
    // The cell was made under the US format, yet it now shows a comma: the format is applied when
    // the text is asked for, not when the cell is created.
    EXPECT_EQ(cellText(cell), "123456789012345678901,50");
    // The comma is read as the decimal separator of the current format, but the stored text uses
    // the point that JSON requires.
    EXPECT_EQ(jsonNumberCellText(typedLike("3,14159265358979323846264", cell)), "3.14159265358979323846264");
    // A typed number that fits a plain integer becomes one, rather than another digit-keeping
    // cell. Text that is no number gives an invalid QVariant, which the caller has to check for.
    EXPECT_EQ(typedLike("12", cell), QVariant(qlonglong(12)));
    EXPECT_FALSE(typedLike("zwölf", cell).isValid());
    // The grid's text conversion of the cell reads the same.
    EXPECT_EQ(cell.toString(), "123456789012345678901,50");
}

// JSON has no literal for NaN or infinity, so they travel as one-field wrapper objects. A wrapper
// counts as a number only if its text is a number and it has no other field. The last two rows
// stay ordinary documents, although their canonical text looks much like a wrapper.
TEST_F(Conversions, ExtendedJsonNumbersAreTheNumbersTheWriterWrites) {
    struct Case {
        const char *json;
        const char *expected;
    } cases[] = {
        {R"({"$numberDouble": "NaN"})", R"({ "$numberDouble" : "NaN" })"},
        {R"({"$numberDouble": "-Infinity"})", R"({ "$numberDouble" : "-Infinity" })"},
        {R"({"$numberDecimal": "1.20"})", R"({ "$numberDecimal" : "1.20" })"},
        {R"({"$numberDecimal": "NaN"})", R"({ "$numberDecimal" : "NaN" })"},
        // Anything else is a document of its own.
        {R"({"$numberDouble": "x"})", R"({ "$numberDouble" : "x" })"},
        {R"({"$numberDecimal": "1", "more": 1})", R"({ "$numberDecimal" : "1", "more" : { "$numberInt" : "1" } })"},
    };
    for (const Case &c : cases) {
        const Json obj = Json::parse(std::string(R"({"v": )") + c.json + "}");
        EXPECT_EQ(field(jsonObjToBson(obj)), c.expected) << c.json;
    }
    // Written out by TJsonWriter, parsed and converted back. The comparison is made on text
    // because NaN is not equal to itself.
    BsonDocument nan;
    nan.putDouble("v", std::numeric_limits<double>::quiet_NaN());
    nan.putDouble("w", -std::numeric_limits<double>::infinity());
    EXPECT_EQ(canonical(jsonObjToBson(Json::parse(TJsonWriter::toJson(nan)))), canonical(nan));
}

// Strings in a document file were stored deliberately, so blanks, boolean words and &str; stay as
// they are, unlike in jsonObjToBson. Only the writer's own date form and the &base64; prefix are
// typed, and this also holds inside lists. 9/13/275760 is 100,000,000 days after 1970, hence
// 8640000000000000 ms.
TEST_F(Conversions, DocumentFilesKeepStringsAndTypeOnlyWhatTheWriterWrote) {
    struct Case {
        const char *json;     // the value of field "v"
        const char *expected; // canonical extended JSON of the BSON value
    } cases[] = {
        {R"("true")", R"("true")"},
        {R"("FALSE")", R"("FALSE")"},
        {R"("007")", R"("007")"},
        {R"("  padded  ")", R"("  padded  ")"},
        {R"("")", R"("")"},
        {R"("&str;x")", R"("&str;x")"},
        {R"("\u0001A")", R"("\u0001A")"},
        {R"("12:30")", R"("12:30")"},                 // not the writer's form of a date
        {R"("2021-06-01 10:11:12")", R"("2021-06-01 10:11:12")"},
        {R"("1/2/2020 1:05:00 AM")", R"({ "$date" : { "$numberLong" : "1577927100000" } })"},
        {R"("1/2/2020")", R"({ "$date" : { "$numberLong" : "1577923200000" } })"},
        {R"("9/13/275760")", R"({ "$date" : { "$numberLong" : "8640000000000000" } })"},
        {R"("&base64;QUJD")", R"({ "$binary" : { "base64" : "QUJD", "subType" : "00" } })"},
        {R"(null)", "null"},
        {R"(5)", R"({ "$numberInt" : "5" })"},
        {R"(9007199254740993)", R"({ "$numberLong" : "9007199254740993" })"},
        {R"(-0.0)", R"({ "$numberDouble" : "-0.0" })"},
        {R"({"$numberDouble": "NaN"})", R"({ "$numberDouble" : "NaN" })"},
        {R"(["true", "&base64;QUJD", {"s": " x "}])",
         R"([ "true", { "$binary" : { "base64" : "QUJD", "subType" : "00" } }, { "s" : " x " } ])"},
    };
    for (const Case &c : cases) {
        const Json obj = Json::parse(std::string(R"({"v": )") + c.json + "}");
        EXPECT_EQ(field(documentFileObjToBson(obj)), c.expected) << c.json;
    }
}

TEST_F(Conversions, DecimalsAreReadExactlyWithEitherSeparator) {
    // readDecimal128 returns an empty optional for text it refuses, and the lambda turns that into
    // a marker so that successes and refusals can be compared alike.
    const auto text = [](const QString &typed) {
        const auto d = readDecimal128(typed);
        return d ? decimal128Text(*d) : std::string("<none>");
    };
    EXPECT_EQ(text("1.20"), "1.20");
    // Ten digits before the point and 24 after it make 34, the full precision of Decimal128. The
    // blanks around the number are ignored.
    EXPECT_EQ(text(" -1234567890.123456789012345678901234 "), "-1234567890.123456789012345678901234");
    EXPECT_EQ(text("1E+3"), "1E+3");
    EXPECT_EQ(text("NaN"), "NaN");
    // Under the US format a comma is refused outright, not taken for a group separator. Under the
    // German format below, both comma and point are read as the decimal separator.
    EXPECT_EQ(text("1,20"), "<none>");
    EXPECT_EQ(text("12abc"), "<none>");
    setRegionalFormat(RegionalFormat::fromLocale(QLocale(QLocale::German, QLocale::Germany)));
    EXPECT_EQ(text("1,20"), "1.20");
    EXPECT_EQ(text("1.20"), "1.20");
    EXPECT_EQ(text("1.200,5"), "<none>"); // no group separators
}

// List elements follow the boolean and number rules of object fields, but a &base64; text stays
// text. The document file conversion differs here: it makes binary values in lists too.
TEST_F(Conversions, ListElementsSkipTheBinaryRule) {
    const Json list = Json::parse(R"(["&base64;QUJD", "FALSE", 7, 2.5, null, {"a": 1}, [1]])");
    const BsonDocument arr = jsonListToBsonArray(list);
    EXPECT_TRUE(arr.isArray());
    // libbson prints the outermost array as an object, with its index names visible. The nested
    // array is printed with brackets.
    EXPECT_EQ(canonical(arr), R"({ "0" : "&base64;QUJD", "1" : false, "2" : { "$numberInt" : "7" }, )"
                              R"("3" : { "$numberDouble" : "2.5" }, "4" : null, "5" : { "a" : { "$numberInt" : "1" } }, )"
                              R"("6" : [ { "$numberInt" : "1" } ] })");
}

// The prefix is put before names reached through objects, at every depth shown (p.b, then p.z). It
// stops at a list: the object inside keeps the plain name k.
TEST_F(Conversions, NestedObjectsKeepOrderAndTheirFieldsTakeThePrefixButListObjectsDoNot) {
    const Json obj = Json::parse(R"({"b": {"z": 1, "a": [{"k": "x"}]}, "a": null})");
    EXPECT_EQ(canonical(jsonObjToBson(obj, true, "p.")),
              R"({ "p.b" : { "p.z" : { "$numberInt" : "1" }, "p.a" : [ { "k" : "x" } ] }, "p.a" : null })");
}

// ---- cells -> BSON ---------------------------------------------------------------

// {"a": [{"a": [ ... 1 ... ]}]}: levels objects and arrays, alternating.
std::string nestedJson(int levels) {
    std::string open, close;
    for (int i = 0; i < levels; ++i) {
        open += i % 2 ? "[" : "{\"a\":";
        close += i % 2 ? "]" : "}";
    }
    // The closers were added outermost first, so they have to be reversed: two levels give }] and
    // then ]}, for {"a":[1]}. One character per closer makes a plain reversal enough, and the loop
    // allows depths that recursion could not reach.
    std::reverse(close.begin(), close.end());
    return open + "1" + close;
}

// BSON cannot hold a NUL in a field name: such a name is refused by name,
// wherever it stands, instead of its field going missing.
TEST_F(Conversions, FieldNamesHoldingNulAreRefusedNotDropped) {
    // The bad name stands at the top level, in a nested object and in an object within a list,
    // since a check of the outermost names alone would miss the last two.
    for (const char *text : {R"({"a\u0000b": 1})", R"({"x": {"\u0000": 1}})", R"({"x": [1, {"k\u0000": {}}]})"}) {
        SCOPED_TRACE(text);
        const Json j = Json::parse(text);
        EXPECT_TRUE(jsonHasNulKey(j));
        try {
            jsonObjToBson(j);
            ADD_FAILURE() << "converted";
        } catch (const JsonKeyError &e) {
            // The message shows the NUL in its escaped form, so the text does not end early at the
            // character it reports.
            EXPECT_NE(std::string(e.what()).find("\\u0000"), std::string::npos) << e.what();
        }
    }
    EXPECT_FALSE(jsonHasNulKey(Json::parse(R"({"a": "\u0000", "b": [{"c": 1}]})"))) << "a NUL in a value is fine";
    // A NUL inside a value is kept with the characters after it, not cut
    // there; at the value's ends it is trimmed as blanks and other control
    // characters are.
    const BsonDocument withNul = jsonObjToBson(Json::parse(R"({"a": "x\u0000y", "b": "\u0000x\u0000y \u0000"})"));
    // The length 3 must be given: built from the bare literal, the expected string would end at
    // the NUL and hold just "x".
    for (const auto &[key, expected] : {std::pair{"a", std::string("x\0y", 3)}, std::pair{"b", std::string("x\0y", 3)}}) {
        bson_iter_t it;
        ASSERT_TRUE(bson_iter_init_find(&it, withNul.get(), key)) << key;
        ASSERT_TRUE(BSON_ITER_HOLDS_UTF8(&it)) << key;
        uint32_t length = 0;
        const char *value = bson_iter_utf8(&it, &length);
        // The length reported by libbson is used for the same reason, as a comparison by C string
        // would pass even if everything after the NUL were lost.
        EXPECT_EQ(std::string(value, length), expected) << key;
    }
}

TEST_F(Conversions, JsonNestedDeeperThanMongoDBAcceptsIsRefusedNotRecursedInto) {
    // The limit is inclusive: exactly kMaxJsonNesting levels convert, and one more is refused. The
    // depth check and the conversion must agree on this boundary.
    const Json fits = Json::parse(nestedJson(kMaxJsonNesting));
    EXPECT_FALSE(jsonNestedTooDeep(fits));
    EXPECT_NO_THROW(jsonObjToBson(fits));

    EXPECT_TRUE(jsonNestedTooDeep(Json::parse(nestedJson(kMaxJsonNesting + 1))));
    EXPECT_THROW(jsonObjToBson(Json::parse(nestedJson(kMaxJsonNesting + 1))), JsonNestingError);
    // Far deeper than the call stack could follow, and still only an error.
    const Json deep = Json::parse(nestedJson(200000));
    EXPECT_TRUE(jsonNestedTooDeep(deep));
    EXPECT_THROW(jsonObjToBson(deep), JsonNestingError);
    EXPECT_THROW(jsonListToBsonArray(Json::parse("[" + nestedJson(200000) + "]")), JsonNestingError);

    // A refusal leaves nothing behind: the next conversion starts at level one again.
    EXPECT_NO_THROW(jsonObjToBson(fits));
    EXPECT_FALSE(jsonNestedTooDeep(Json::parse(R"([1, {"a": []}, "x"])")));
}

// BSON bytes of {"a": {"a": ... {}}} with `levels` documents inside the
// outer one, built in linear time.
std::string nestedBsonBytes(int levels) {
    std::string bytes;
    // One level costs eight bytes: four for the length, one for the type, two for the name and its
    // NUL, and one for the closing NUL. The innermost empty document takes five.
    bytes.reserve(size_t(levels) * 8 + 5);
    for (int i = 0; i < levels; ++i) {
        // Lengths are computed in advance because a document's length covers everything inside it.
        // With levels = 1 the outer document is 13 bytes: 8 of its own and 5 for the empty one.
        const uint32_t length = uint32_t(levels - i) * 8 + 5;
        // BSON lengths are little-endian whatever the machine, so 13 is written as 0D 00 00 00.
        for (int b = 0; b < 4; ++b) bytes += char((length >> (8 * b)) & 0xFF);
        bytes += '\x03';
        bytes += 'a';
        bytes += '\0';
    }
    bytes += std::string("\x05\0\0\0\0", 5);
    // The documents opened in the loop are still unfinished, and their closing NULs stand side by
    // side at the end, one per level.
    bytes += std::string(size_t(levels), '\0');
    return bytes;
}

TEST_F(Conversions, BsonNestedDeeperThanTheLimitIsRefusedNotRecursedInto) {
    // levels + 1 documents in all: the outer one counts as the first level.
    for (const int levels : {kMaxJsonNesting - 1, kMaxJsonNesting, 1'000'000}) {
        const std::string bytes = nestedBsonBytes(levels);
        const BsonDocument doc =
            BsonDocument::fromData(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
        // Guards the test itself: if the handmade bytes were not accepted as a document, the
        // checks below would prove nothing about depth.
        ASSERT_FALSE(doc.isEmpty()) << levels;
        if (levels < kMaxJsonNesting) {
            Json json;
            ASSERT_NO_THROW(json = bsonToJsonObj(prepareBsonForJson(doc)));
            std::string expected;
            for (int i = 0; i < levels; ++i) expected += R"({"a":)";
            expected += "{}" + std::string(size_t(levels), '}');
            EXPECT_EQ(writeJson(json), expected);
        } else {
            // Both functions are tried on the raw document, because each must refuse by itself. In
            // the branch above, one runs on the result of the other.
            EXPECT_THROW(bsonToJsonObj(doc), JsonNestingError) << levels;
            EXPECT_THROW(prepareBsonForJson(doc), JsonNestingError) << levels;
        }
    }
    // A refusal leaves nothing behind for the next conversion.
    EXPECT_EQ(writeJson(bsonToJsonObj(bson(R"({"a": {"b": [1]}})"))), R"({"a":{"b":[1]}})");
}

// The keys of an array, in order.
std::vector<std::string> arrayKeys(const BsonDocument &array) {
    std::vector<std::string> keys;
    bson_iter_t it;
    // The names are copied as they are met, because bson_iter_key points into the document's own
    // buffer.
    if (bson_iter_init(&it, array.get()))
        while (bson_iter_next(&it)) keys.emplace_back(bson_iter_key(&it));
    return keys;
}

// BSON arrays are documents whose names should run "0", "1", "2" and so on. An append must
// therefore take its name from the elements present now, not from a count left over from an
// earlier state of the object.
TEST(BsonArrays, AppendedElementsAreKeyedByTheirPlaceWhateverHappenedBefore) {
    bson_value_t one;
    one.value_type = BSON_TYPE_INT32;
    one.value.v_int32 = 1;
    const std::vector<std::string> three{"0", "1", "2"};

    BsonDocument array = BsonDocument::newArray();
    for (int i = 0; i < 2; ++i) array.append(one);
    // A copy, an assignment and a move carry on from the elements they hold.
    BsonDocument copy = array;
    // The copy holds two elements, so the new one must be named "2".
    copy.append(one);
    EXPECT_EQ(arrayKeys(copy), three);
    BsonDocument assigned = BsonDocument::newArray();
    for (int i = 0; i < 5; ++i) assigned.append(one);
    // The target held five elements before. A count that survived the assignment would name the
    // next element "5" instead of "2".
    assigned = array;
    assigned.append(one);
    EXPECT_EQ(arrayKeys(assigned), three);
    BsonDocument moved = BsonDocument::newArray();
    moved.append(one);
    // The same for a move: one old element is replaced by the three of copy, so the next name is
    // "3".
    moved = std::move(copy);
    moved.append(one);
    EXPECT_EQ(arrayKeys(moved), (std::vector<std::string>{"0", "1", "2", "3"}));
    // Elements removed, or added through the bson_t itself, are counted again.
    array.remove("0");
    // Removing "0" leaves a single element that was named "1". Afterwards the names have to run
    // from "0" again, without a gap or a repeat.
    array.append(one);
    EXPECT_EQ(arrayKeys(array), (std::vector<std::string>{"0", "1"}));
    // This goes past the wrapper straight to libbson, so the wrapper is not told of the third
    // element, yet its next append must still use "3".
    bson_append_int32(array.get(), "2", 1, 7);
    array.append(one);
    EXPECT_EQ(arrayKeys(array), (std::vector<std::string>{"0", "1", "2", "3"}));

    // A long list converts with every key in place.
    Json list = Json::array();
    for (int i = 0; i < 100'000; ++i) list.push_back(i);
    const BsonDocument converted = prepareBsonArrayForJson(jsonListToBsonArray(list));
    const std::vector<std::string> keys = arrayKeys(converted);
    ASSERT_EQ(keys.size(), 100'000u);
    // ASSERT stops at the first wrong name, where EXPECT could report up to 100,000 failures.
    for (size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(keys[i], std::to_string(i));
}

TEST_F(Conversions, PutVariantToBsonKeepsEachKindsType) {
    bson_oid_t oid;
    bson_oid_init_from_string(&oid, "0123456789abcdef01234567");
    BsonDocument withOid;
    withOid.putObjectId("v", oid);
    // The C++ type of a cell decides the BSON type, not the size of the number: an int 5 becomes
    // int32 but a qlonglong 5 stays int64. An unsigned 4294967295 does not fit int32 and is
    // widened. Text is typed for boolean words but not for digits, so "5" stays a string. Blank,
    // null and invalid cells add no field.
    struct Case {
        QVariant value;
        const char *expected;
    } cases[] = {
        {QString("5"), R"("5")"},
        {QVariant(5), R"({ "$numberInt" : "5" })"},
        {QVariant(qlonglong(5)), R"({ "$numberLong" : "5" })"},
        {QVariant(qlonglong(9007199254740993LL)), R"({ "$numberLong" : "9007199254740993" })"},
        {QVariant(4294967295u), R"({ "$numberLong" : "4294967295" })"},
        {QVariant(2.5), R"({ "$numberDouble" : "2.5" })"},
        {QString("False"), "false"},
        {QVariant(true), "true"},
        {QString("a \"q\""), R"("a \"q\"")"},
        {QVariant(QDateTime(QDate(1970, 1, 2), QTime(0, 0), Qt::UTC)), R"({ "$date" : { "$numberLong" : "86400000" } })"},
        {QVariant::fromValue(withOid.value("v")), R"({ "$oid" : "0123456789abcdef01234567" })"},
        {QVariant::fromValue(bson(R"({"x": 1})")), R"({ "x" : { "$numberInt" : "1" } })"},
        {nullCell(), "<absent>"},
        {QString("  "), "<absent>"},
        {QVariant(), "<absent>"},
    };
    for (const Case &c : cases) {
        BsonDocument d;
        putVariantToBson(d, "v", c.value);
        EXPECT_EQ(field(d), c.expected) << cellText(c.value).toStdString();
    }
}

TEST_F(Conversions, PutVariantWithoutSkipPutsNullAndReplacesInPlace) {
    BsonDocument d;
    // Passing false turns skipping off, so the blank cell is written as null. The later put of "a"
    // then finds that field and replaces it where it stands, before "b", instead of adding a
    // second one.
    putVariantToBson(d, "a", QString(" "), false);
    putVariantToBson(d, "b", 1);
    putVariantToBson(d, "a", QString("x"));
    EXPECT_EQ(canonical(d), R"({ "a" : "x", "b" : { "$numberInt" : "1" } })");
}

TEST_F(Conversions, AddVariantToBsonArrayTurnsBlankIntoNull) {
    BsonDocument arr = BsonDocument::newArray();
    addVariantToBsonArray(arr, QString(" "));
    addVariantToBsonArray(arr, nullCell());
    // With false the null cell is dropped and the 3 that follows takes the name "2". The flag acts
    // the other way round from putVariantToBson, where false is what makes a null appear.
    addVariantToBsonArray(arr, nullCell(), false);
    addVariantToBsonArray(arr, 3);
    addVariantToBsonArray(arr, QString("TRUE"));
    addVariantToBsonArray(arr, QVariant());
    EXPECT_EQ(canonical(arr), R"({ "0" : null, "1" : null, "2" : { "$numberInt" : "3" }, "3" : true, "4" : null })");
}

TEST_F(Conversions, UntouchedCellsRebuildTheSameDocument) {
    // A grid row holds each value as bsonValueToCell made it; writing the row
    // back must give every field its original BSON type.
    const BsonDocument original = bson(R"({"_id": {"$oid": "0123456789abcdef01234567"}, "i": 5,
        "l": {"$numberLong": "5"}, "big": {"$numberLong": "9007199254740993"}, "d": 5.0, "dec": {"$numberDecimal": "1.10"},
        "s": "true", "t": {"$timestamp": {"t": 10, "i": 2}}, "r": {"$regex": "^a", "$options": "i"},
        "bin": {"$binary": {"base64": "AAE=", "subType": "04"}}, "date": {"$date": {"$numberLong": "1234"}},
        "sub": {"x": [1, "y"]}, "b": false})");
    BsonDocument rebuilt;
    bson_iter_t it;
    ASSERT_TRUE(bson_iter_init(&it, original.get()));
    while (bson_iter_next(&it)) {
        QVariant cell = bsonValueToCell(*bson_iter_value(&it));
        // Text cells follow the typing rules of typed text; an untouched text
        // is handed over as the value it was read as.
        if (cell.typeId() == QMetaType::QString)
            cell = QVariant::fromValue(BsonValue::fromIter(it));
        putVariantToBson(rebuilt, bson_iter_key(&it), cell);
    }
    EXPECT_EQ(canonical(rebuilt), canonical(original));

    // The same text typed by the user is typed.
    BsonDocument typed;
    putVariantToBson(typed, "s", QString("true"));
    EXPECT_EQ(field(typed, "s"), "true");
}

TEST_F(Conversions, RepeatedNamesReplaceInPlaceButPreparedCopiesKeepBoth) {
    // bsonToJsonObj may give two fields one name; converting back, the later
    // value takes the earlier one's place.
    const Json tree = bsonToJsonObj(bson(R"({"a.k": 1, "m": 2, "b.k": 3})"));
    EXPECT_EQ(canonical(jsonObjToBson(tree)), R"({ "k" : { "$numberInt" : "3" }, "m" : { "$numberInt" : "2" } })");

    BsonDocument twice;
    // appendField adds without looking for an existing name, which is how the repeated k comes
    // about. Preparing the document must not merge the two, and the empty document is kept as
    // well.
    twice.appendField("k", BsonDocument());
    bson_value_t one{};
    one.value_type = BSON_TYPE_INT32;
    one.value.v_int32 = 1;
    twice.appendField("k", one);
    EXPECT_EQ(canonical(prepareBsonForJson(twice)), R"({ "k" : {  }, "k" : { "$numberInt" : "1" } })");
}

// ---- BSON -> BSON ready for JSON text ---------------------------------------------

TEST_F(Conversions, PrepareBsonForJson) {
    // By default nulls and blank strings are dropped, but a null _ID field stays. Empty binary
    // data is not blank: it becomes the bare prefix &base64;. In the list the dropped entries
    // close up, so "k" moves from index 2 to 0.
    const BsonDocument src = bson(R"({"a": 1, "b": "x", "blank": " ", "n": null, "_ID": null,
        "bin": {"$binary": {"base64": "QUJD", "subType": "00"}}, "empty": {"$binary": {"base64": "", "subType": "00"}},
        "sub": {"q": "", "r": [null, " ", "k", {"$binary": {"base64": "QQ==", "subType": "00"}}]}})");
    EXPECT_EQ(canonical(prepareBsonForJson(src)),
              R"({ "a" : { "$numberInt" : "1" }, "b" : "x", "_ID" : null, "bin" : "&base64;QUJD", )"
              R"("empty" : "&base64;", "sub" : { "r" : [ "k", "&base64;QQ==" ] } })");
    // With false nothing is dropped, and a blank string is turned into null instead.
    EXPECT_EQ(canonical(prepareBsonForJson(bson(R"({"s": " ", "n": null})"), false)), R"({ "s" : null, "n" : null })");
}

// ---- BSON -> JSON tree -----------------------------------------------------------

TEST_F(Conversions, BsonToJsonObjCoversEveryType) {
    // The raw string needs the delimiter x because values such as "f()" contain the character pair
    // that would otherwise end it.
    const BsonDocument src = bson(R"x({"oid": {"$oid": "0123456789abcdef01234567"}, "i": 5,
        "l": {"$numberLong": "5000000000"}, "big": {"$numberLong": "9007199254740993"}, "d": 0.1,
        "dec": {"$numberDecimal": "1.10"}, "s": "FALSE", "blank": "  ", "q": "a\"b",
        "t": {"$timestamp": {"t": 86400, "i": 2}}, "r": {"$regex": "^a", "$options": "i"},
        "bin": {"$binary": {"base64": "QUJD", "subType": "04"}}, "nobin": {"$binary": {"base64": "", "subType": "00"}},
        "date": {"$date": {"$numberLong": "86400000"}}, "code": {"$code": "f()"},
        "scope": {"$code": "g()", "$scope": {"a": 1}}, "sym": {"$symbol": "S"}, "n": null,
        "x.y.z": 1, "arr": [1, {"k": true}], "nan": {"$numberDouble": "NaN"}})x");
    const Json j = bsonToJsonObj(src);
    // Several types lose detail in the tree: the increment of a timestamp, the options of a regex
    // and the scope of code are gone, and a decimal becomes text. A timestamp of 86400 seconds and
    // a date of 86400000 ms both give 1/2/1970, and a midnight value is written without its time.
    const Json expected = Json::parse(R"x({"oid": "0123456789abcdef01234567", "i": 5, "l": 5000000000,
        "big": 9007199254740993, "d": 0.1, "dec": "1.10", "s": false, "blank": null, "q": "a\"b",
        "t": "1/2/1970", "r": "^a", "bin": "&base64;QUJD", "nobin": "&base64;", "date": "1/2/1970",
        "code": "f()", "scope": "g()", "sym": "S", "n": null, "y.z": 1, "arr": [1, {"k": true}], "nan": "NaN"})x");
    EXPECT_EQ(j.dump(), expected.dump());
    EXPECT_TRUE(j["big"].is_number_integer());
    EXPECT_TRUE(j["d"].is_number_float());
}

TEST_F(Conversions, DottedNamesMayCollideAndBothStay) {
    // The names collide once their first parts are cut off. The dumped text is compared because a
    // lookup by name would reach just one of the two entries.
    const Json j = bsonToJsonObj(bson(R"({"a.k": 1, "b.k": 2})"));
    EXPECT_EQ(j.dump(), R"({"k":1,"k":2})");
}

TEST_F(Conversions, BsonJsonBsonRoundTripKeepsNumbersExact) {
    // The tree does not record integer width, so the samples are chosen to come back alike: 7
    // returns as int32 and the smallest int64 is too large for it. 2.0 has to stay a double
    // although it is a whole number.
    const BsonDocument src = bson(R"({"i": 7, "big": {"$numberLong": "-9223372036854775808"}, "d": 3.141592653589793,
        "w": 2.0, "nested": {"a": [1.25, 3]}})");
    const BsonDocument back = jsonObjToBson(bsonToJsonObj(src));
    EXPECT_EQ(canonical(back), canonical(src));
}

// ---- cells -> JSON tree, copies, deletes -----------------------------------------------

TEST_F(Conversions, CellsBecomeJsonNodes) {
    Json obj = Json::object();
    addVariantToJsonObj(&obj, "b", true);
    addVariantToJsonObj(&obj, "t", QString("TRUE"));
    addVariantToJsonObj(&obj, "i", qlonglong(9007199254740993LL));
    addVariantToJsonObj(&obj, "d", 2.5);
    // This day is the zero date for bare times, yet a date and time cell is written out in full,
    // date included.
    addVariantToJsonObj(&obj, "dt", QDateTime(QDate(1899, 12, 30), QTime(12, 30), Qt::UTC));
    addVariantToJsonObj(&obj, "bin", QString("&base64;QUJD"));
    // In a JSON tree blank and null cells are kept as null, whereas putVariantToBson leaves them
    // out by default.
    addVariantToJsonObj(&obj, "blank", QString(" "));
    addVariantToJsonObj(&obj, "null", nullCell());
    addVariantToJsonObj(&obj, "q", QString("x\"y"));
    EXPECT_EQ(obj.dump(), R"({"b":true,"t":true,"i":9007199254740993,"d":2.5,"dt":"12/30/1899 12:30:00 PM",)"
                          R"("bin":"&base64;QUJD","blank":null,"null":null,"q":"x\"y"})");
    addVariantToJsonObj(nullptr, "x", 1); // nothing to add to: no crash
    Json list = Json::array();
    addVariantToJsonList(&list, 1);
    addVariantToJsonList(&list, QString("false"));
    EXPECT_EQ(list.dump(), "[1,false]");
}

TEST_F(Conversions, CopyJsonDropsNullsAndBlanksBecomeNull) {
    const Json src = Json::parse(R"({"a": null, "t": "true", "b": " ", "n": 1.5, "o": {"x": null, "y": [null, "", 2]}})");
    // Nulls are dropped before blanks turn into null, so the null left in y comes from the empty
    // string. "true" remains text: copying does not type strings.
    EXPECT_EQ(copyJsonObj(src).dump(), R"({"t":"true","b":null,"n":1.5,"o":{"y":[null,2]}})");
    // An object whose fields were all null is kept as an empty object, not dropped along with
    // them.
    EXPECT_EQ(copyJsonList(Json::parse(R"([null, {"a": null}, "x"])")).dump(), R"([{},"x"])");
}

TEST_F(Conversions, DeleteJsonFieldRemovesTheLastMatchInAnyCase) {
    Json obj = Json::parse(R"({"Name": 1, "name": 2, "other": 3})");
    // Both Name and name match, and one call removes a single field, the last match. The other one
    // stays in its place.
    EXPECT_TRUE(deleteJsonField(obj, "NAME"));
    EXPECT_EQ(obj.dump(), R"({"Name":1,"other":3})");
    EXPECT_FALSE(deleteJsonField(obj, "missing"));
}

TEST_F(Conversions, IsJsonText) {
    // Without an output argument the check merely looks for an opening and a closing bracket, in
    // any order, so ]x[ passes. With one, the text must really parse. 42 is valid JSON but fails
    // both, since it is neither an object nor a list.
    struct Case {
        QVariant v;
        bool looks;
        bool parses;
    } cases[] = {
        {QString("a{b}"), true, false},
        {QString("]x["), true, false},
        {QString("{"), false, false},
        {QString("  "), false, false},
        {nullCell(), false, false},
        {QString(R"({"a": [1]})"), true, true},
        {QString("[1, 2]"), true, true},
        {QString("42"), false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(isJsonText(c.v), c.looks) << cellText(c.v).toStdString();
        Json parsed;
        EXPECT_EQ(isJsonText(c.v, &parsed), c.parses) << cellText(c.v).toStdString();
        if (c.parses) {
            EXPECT_TRUE(parsed.is_object() || parsed.is_array());
        }
    }
}

TEST_F(Conversions, CellTextOfBsonValues) {
    const BsonDocument d = bson(R"({"oid": {"$oid": "0123456789abcdef01234567"}, "dec": {"$numberDecimal": "1.10"},
        "bin": {"$binary": {"base64": "QUJD", "subType": "00"}}, "sub": {"a": 1}})");
    EXPECT_EQ(cellText(QVariant::fromValue(d.value("oid"))), "0123456789abcdef01234567");
    EXPECT_EQ(cellText(QVariant::fromValue(d.value("dec"))), "1.10");
    EXPECT_EQ(cellText(QVariant::fromValue(d.value("bin"))), "&base64;QUJD");
    // A document cell is shown as plain JSON, where the number is 1, not the $numberInt wrapper of
    // the canonical form used elsewhere in these tests.
    EXPECT_EQ(cellText(QVariant::fromValue(d.value("sub"))), R"({"a" : 1})");
    EXPECT_TRUE(isBinaryText(QVariant::fromValue(d.value("bin"))));
}

} // namespace
} // namespace kelvara
