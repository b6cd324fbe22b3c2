// insertCass against the Cassandra test server, read back by select as the
// Cassandra window shows rows; the map and set parameter encoders.
#include "common/cassandra/cassandra_row_writer.h"

#include "common/cassandra/cql_schema.h"
#include "common/cassandra/cql_values.h"
#include "common/cassandra/tests/cassandra_peer.h"
#include "common/cassandra/tests/cql_bytes.h"

#include <QLocale>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace kelvara;
using kelvara::test::CassandraPeer;
using kelvara::test::ALL;
using kelvara::test::ONE;
using kelvara::test::hex;

namespace {

// Owns the bson_t parsed from a JSON text and frees it when it leaves scope. Copying is deleted
// because two owners would destroy the same document twice. A text that does not parse throws, so
// a typing error in a test cannot pass a null document to insertCass.
struct Doc {
    explicit Doc(const std::string &json)
    {
        bson_error_t err;
        doc = bson_new_from_json(reinterpret_cast<const uint8_t *>(json.data()), ssize_t(json.size()), &err);
        if (!doc)
            throw std::runtime_error(std::string("bad test document: ") + err.message);
    }
    ~Doc() { bson_destroy(doc); }
    Doc(const Doc &) = delete;
    Doc &operator=(const Doc &) = delete;
    bson_t *doc;
};

// Runs the set and map encoders once per protocol version. The parameter goes both to the encoder
// under test and to the helpers that build the expected bytes, because CQL writes collection
// counts and lengths as two bytes up to version 2 and as four from version 3 on.
class CollectionParameters : public ::testing::TestWithParam<int> {
protected:
    // QLocale's default holds for the whole process, so it is set before each test rather than
    // taken from the machine.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    std::string size(int n) const { return cqlCollectionSize(n, GetParam()); }
    // The prefix counts bytes, not characters. For "a" it is the size 1 followed by the byte 61.
    std::string item(const std::string &b) const { return size(int(b.size())) + b; }
    TextEncoding utf8;
};

TEST_P(CollectionParameters, SetAndListTextsGiveTheirElements)
{
    // An element count and then each element with its length. Sets and lists share this layout, so
    // the braces and the square brackets must give identical bytes.
    const std::string ab = size(2) + item("a") + item("b");
    EXPECT_EQ(getSetData("text", QStringLiteral(R"({ "a" , "b" })"), utf8, GetParam()), ab);
    EXPECT_EQ(getSetData("text", QStringLiteral(R"([ "a" , "b" ])"), utf8, GetParam()), ab);
    EXPECT_EQ(getSetData("int", QStringLiteral("[ 1 , 2 ]"), utf8, GetParam()),
              size(2) + item(cqlIntToBytes(1)) + item(cqlIntToBytes(2)));
    // Blank text and a null QVariant both give a collection with a count of zero, not an error and
    // not an empty byte string.
    EXPECT_EQ(getSetData("text", QStringLiteral("  "), utf8, GetParam()), size(0));
    EXPECT_EQ(getSetData("text", QVariant(), utf8, GetParam()), size(0));
}

TEST_P(CollectionParameters, MapTextsGiveKeysAndValuesByType)
{
    EXPECT_EQ(getMapData("text", "int", QStringLiteral(R"({ "k" : 5 })"), utf8, GetParam()),
              size(1) + item("k") + item(hex("00000005")));
    // JSON keys are always quoted, so the key's declared type decides its bytes: "7" becomes the
    // four bytes 00000007, not the character 7.
    EXPECT_EQ(getMapData("int", "boolean", QStringLiteral(R"({ "7" : true })"), utf8, GetParam()),
              size(1) + item(hex("00000007")) + item(hex("01")));
    EXPECT_EQ(getMapData("text", "int", QStringLiteral("{}"), utf8, GetParam()), size(0));
    EXPECT_EQ(getMapData("text", "int", QString(), utf8, GetParam()), size(0));
}

TEST_P(CollectionParameters, ShownCollectionsEncodeBackToTheSameBytes)
{
    const int pv = GetParam();
    // The elements hold the shown form's own punctuation (quotes, brackets, and below braces and a
    // comma) as well as an empty value. Unless showing escapes them and parsing undoes it, the
    // bytes would not come back equal.
    const std::string map = size(2) + item("it's") + item("say \"hi\" [x]") + item("k") + item("");
    const QString shownMap = cqlMapToStr(map, "text", "text", utf8, pv);
    EXPECT_EQ(getMapData("text", "text", shownMap, utf8, pv), map) << shownMap.toStdString();
    const std::string set = size(2) + item("{a}") + item("b, c");
    const QString shownSet = cqlCollectionToStr(set, "set", "text", utf8, pv);
    EXPECT_EQ(getSetData("text", shownSet, utf8, pv), set) << shownSet.toStdString();
    // The shown number must carry enough digits to parse back to the same eight bytes, and the
    // exponent form must be readable as well.
    const std::string list = size(2) + item(cqlDoubleToBytes(0.1)) + item(cqlDoubleToBytes(-2.5e-7));
    const QString shownList = cqlCollectionToStr(list, "list", "double", utf8, pv);
    EXPECT_EQ(getSetData("double", shownList, utf8, pv), list) << shownList.toStdString();
}

TEST_P(CollectionParameters, TextsThatAreNoCollectionAreRefusedNamingTheValue)
{
    // Covers unclosed text, a list where a map is due, an element of the wrong type and text that
    // is no collection. For a wrong element the message must name that element, such as "five".
    struct Case {
        bool map;
        const char *type, *text, *named; // named: the part of the value the message shows
    } cases[] = {
        {true, "int", "{ \"k\" : 5", "{ \"k\" : 5"},
        {true, "int", "[ 1 , 2 ]", "[ 1 , 2 ]"},
        {true, "int", "{ \"k\" : \"five\" }", "five"},
        {false, "text", "{ \"a\" ,", "{ \"a\" ,"},
        {false, "int", "[ \"x\" ]", "x"},
        {false, "text", "plain", "plain"},
    };
    for (const auto &c : cases) {
        try {
            if (c.map)
                getMapData("text", c.type, QString::fromUtf8(c.text), utf8, GetParam());
            else
                getSetData(c.type, QString::fromUtf8(c.text), utf8, GetParam());
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const CassandraError &e) {
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
    }
}

// Versions 2 and 3 lie on either side of the change in size width.
INSTANTIATE_TEST_SUITE_P(ProtocolVersion, CollectionParameters, ::testing::Values(2, 3));

// Each test gets its own server process, keyspace and empty docs table, so row counts start from
// zero and ids can be reused between tests. The parameter is the version the server reports. Rows
// are written through conn and read through reader.
class InsertCass : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        peer = std::make_unique<CassandraPeer>(GetParam());
        conn = peer->connectToNewKeyspace("ks");
        // The table has scalar columns and one each of map, set and list, so a single document can
        // exercise many conversions. Only id is the key, and a row cannot be written without it.
        conn->execute("create table docs (id int, a ascii, t text, i int, bi bigint, vi varint, dc decimal, f float, "
                      "d double, b boolean, ts timestamp, u uuid, tu timeuuid, ip inet, bl blob, "
                      "m map<text, int>, s set<text>, l list<double>, PRIMARY KEY (id))",
                      ALL);
        // A fresh connection reads back, so nothing learned while writing helps the reader.
        reader = peer->connect();
        reader->setKeyspace("ks");
    }

    // The row as the window shows it: column name -> display text.
    std::map<QString, QString> row(int id)
    {
        // A row that does not exist gives an empty map, so at() on it throws and fails the test
        // instead of comparing blank texts.
        std::map<QString, QString> out;
        const auto r = reader->execute(QStringLiteral("select * from docs where id = %1").arg(id), ONE);
        if (r.rows.empty())
            return out;
        for (const auto &c : r.rows[0].columns) {
            const QString name = QString::fromStdString(c.name);
            // The display text depends on the column's type, which is looked up through the
            // reader, and the protocol version is passed along for the sizes inside collections.
            const QString type = getCassColumnType(*reader, "ks", "docs", ONE, name);
            out[name] = getCqlColumnValue(r.rows[0], name, reader->encoding(), type, reader->protocolVersion());
        }
        return out;
    }

    int rowCount() { return int(reader->execute("select * from docs", ONE).rows.size()); }

    // Members are destroyed in reverse order, so both connections go before the server they talk
    // to. Keep peer declared first.
    std::unique_ptr<CassandraPeer> peer;
    std::unique_ptr<CassandraConnection> conn, reader;
};

TEST_P(InsertCass, WritesADocumentWithEveryTypeAndReadsItBack)
{
    // Values reach their columns in different JSON forms: numbers too long for 64 bits come as
    // strings, the bigint 1099511627776 is beyond 32 bits, and dates and binary use extended JSON.
    // The map and the set are given out of order and expected back sorted, while the list keeps
    // its order. The time 13:45:10.250Z must show as 1:45:10.250 PM, with no shift to a local
    // zone.
    Doc doc(R"({"id": 1, "a": "plain", "t": "Zo\u00eb \u20ac", "i": -70000, "bi": {"$numberLong": "1099511627776"},
                "vi": "123456789012345678901234567890", "dc": "-12.345", "f": 0.5, "d": 3.14159265,
                "b": true, "ts": {"$date": "2015-08-20T13:45:10.250Z"},
                "u": "550e8400-e29b-41d4-a716-446655440000", "tu": "e4a7b0a0-9b51-11e8-a8d5-f2801f1b9fd1",
                "ip": "::1", "bl": {"$binary": {"base64": "AP8Q", "subType": "00"}},
                "m": {"b": 2, "a": 1}, "s": ["y", "x", "it's"], "l": [0.1, 2]})");
    EXPECT_EQ(insertCass(*conn, "ks", "docs", doc.doc, ALL), 1);
    const auto shown = row(1);
    const std::map<QString, QString> expected{
        {"id", "1"},
        {"a", "plain"},
        {"t", QString::fromUtf8("Zo\xc3\xab \xe2\x82\xac")},
        {"i", "-70000"},
        {"bi", "1099511627776"},
        {"vi", "123456789012345678901234567890"},
        {"dc", "-12.345"},
        {"f", "0.50"},
        {"d", "3.14159265"},
        {"b", "True"},
        {"ts", "8/20/2015 1:45:10.250 PM"},
        {"u", "550e8400-e29b-41d4-a716-446655440000"},
        {"tu", "e4a7b0a0-9b51-11e8-a8d5-f2801f1b9fd1"},
        {"ip", "::1"},
        {"bl", "&base64;AP8Q"},
        {"m", R"({ "a" : 1 , "b" : 2 })"},
        {"s", R"({ "it's" , "x" , "y" })"},
        {"l", "[ 0.1 , 2 ]"},
    };
    // Comparing whole maps also catches a column that is missing or unexpected.
    EXPECT_EQ(shown, expected);
}

TEST_P(InsertCass, AnImportedRowWrittenBackFromItsShownTextsIsUnchanged)
{
    Doc doc(R"({"id": 1, "m": {"k": 7}, "s": ["a b", "c"], "l": [1.5], "d": 0.1, "ts": {"$date": "1999-12-31T23:59:59.999Z"}})");
    ASSERT_EQ(insertCass(*conn, "ks", "docs", doc.doc, ALL), 1);
    const auto first = row(1);
    // The shown texts as a document of texts, as a grid row would carry them.
    std::string json = R"({"id": 2)";
    // dump() quotes and escapes each shown text, so a collection arrives as one JSON string
    // instead of a nested document. insertCass then has to parse it by the column's type.
    for (const char *c : {"m", "s", "l", "d", "ts"})
        json += std::string(", \"") + c + "\": " + nlohmann::json(first.at(c).toStdString()).dump();
    Doc again(json + "}");
    ASSERT_EQ(insertCass(*conn, "ks", "docs", again.doc, ALL), 1);
    auto second = row(2);
    // The key is the one column meant to differ, so it is levelled before the comparison.
    second["id"] = "1";
    EXPECT_EQ(second, first);
}

TEST_P(InsertCass, NullFieldsBindEmptyValuesAndAnEmptyDocumentSendsNothing)
{
    // The field after the null shows that the null still takes its place among the bound values
    // and does not shift the next one.
    Doc doc(R"({"id": 3, "i": null, "t": "after"})");
    EXPECT_EQ(insertCass(*conn, "ks", "docs", doc.doc, ALL), 1);
    const auto shown = row(3);
    EXPECT_EQ(shown.at("i"), "");
    EXPECT_EQ(shown.at("t"), "after");
    Doc empty("{}");
    // With no fields there is nothing to insert: the result is 0, and the count below still finds
    // only row 3.
    EXPECT_EQ(insertCass(*conn, "ks", "docs", empty.doc, ALL), 0);
    EXPECT_EQ(rowCount(), 1);
}

TEST_P(InsertCass, ValuesThatDoNotFitAreReportedAndNothingIsWritten)
{
    // Each text fails for its column's type, for example February 30 or an address part of 300,
    // above the limit of 255. The message must give both the column and the value so that a user
    // can find the bad field.
    struct Case {
        const char *json, *column, *value;
    } cases[] = {
        {R"({"id": 1, "i": "abc"})", "i", "abc"},
        {R"({"id": 1, "t": "x", "u": "not-a-uuid"})", "u", "not-a-uuid"},
        {R"({"id": 1, "ts": "2015-02-30 10:00"})", "ts", "2015-02-30 10:00"},
        {R"({"id": 1, "m": "{ \"k\" : 1"})", "m", "{ \"k\" : 1"},
        {R"({"id": 1, "s": "not a set"})", "s", "not a set"},
        {R"({"id": 1, "ip": "10.0.0.300"})", "ip", "10.0.0.300"},
    };
    for (const auto &c : cases) {
        Doc doc(c.json);
        try {
            insertCass(*conn, "ks", "docs", doc.doc, ALL);
            ADD_FAILURE() << "accepted " << c.json;
        } catch (const CassandraError &e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(std::string("Column \"") + c.column + "\""), std::string::npos) << what;
            EXPECT_NE(what.find(c.value), std::string::npos) << what;
        }
    }
    // The server refuses what it cannot take, and the row is not half written.
    Doc unknown(R"({"id": 1, "t": "x", "nope": 1})");
    // These two pass the client's conversion and are turned down by the server, one for an unknown
    // column and one for a missing key, hence the different exception type.
    EXPECT_THROW(insertCass(*conn, "ks", "docs", unknown.doc, ALL), cql::InvalidRequestException);
    Doc noKey(R"({"t": "x"})");
    EXPECT_THROW(insertCass(*conn, "ks", "docs", noKey.doc, ALL), cql::InvalidRequestException);
    // Checked after all eight attempts, so a row left by any of them would show here.
    EXPECT_EQ(rowCount(), 0);
}

// A text column takes any value as its text: no type reaches it as "null".
TEST_P(InsertCass, EveryValueWrittenToATextColumnIsItsText)
{
    // The expected texts guard against loss on the way: 9007199254740993 is 2^53 + 1, which a
    // double would round to ...992, and the decimal must keep its final zero. A nested document is
    // written as indented JSON with CRLF line ends.
    struct Case {
        const char *value; // canonical extended JSON
        QString text;
    } cases[] = {
        {R"({"$regularExpression": {"pattern": "a+b", "options": "i"}})", "/a+b/i"},
        {R"({"$code": "function() { return 1; }"})", "function() { return 1; }"},
        {R"({"$symbol": "sym"})", "sym"},
        {R"({"$numberDecimal": "123456789012345678901.50"})", "123456789012345678901.50"},
        {R"({"$oid": "5f1e2d3c4b5a697887766554"})", "5f1e2d3c4b5a697887766554"},
        {R"({"$numberDouble": "1.7976931348623157E+308"})", "1.7976931348623157e+308"},
        {R"({"$numberLong": "9007199254740993"})", "9007199254740993"},
        {R"({"$minKey": 1})", R"({"$minKey":1})"},
        {R"({"a": [1, null]})", "{\r\n    \"a\": [\r\n        1,\r\n        null\r\n    ]\r\n}"},
    };
    int id = 0;
    for (const Case &c : cases) {
        // A new id for each case keeps a value from an earlier case from being read as this one's
        // result.
        Doc doc(std::string(R"({"id": )") + std::to_string(++id) + R"(, "t": )" + c.value + "}");
        ASSERT_EQ(insertCass(*conn, "ks", "docs", doc.doc, ALL), 1) << c.value;
        EXPECT_EQ(row(id).at("t"), c.text) << c.value;
    }
}

TEST_P(InsertCass, MixedCaseNamesAndNonAsciiTextsImport)
{
    // CQL folds unquoted names to lower case and reserves select, so this insert works only if the
    // table and column names are sent in quotes.
    conn->execute("create table \"People\" (\"Id\" int PRIMARY KEY, \"FullName\" text, \"select\" text)", ALL);
    Doc doc(R"({"Id": 9, "FullName": "Ma\u0142gorzata \u017b\u00f3\u0142w", "select": "x"})");
    EXPECT_EQ(insertCass(*conn, "ks", "People", doc.doc, ALL), 1);
    const auto r = reader->execute("select * from \"People\"", ONE);
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(getCqlColumnValue(r.rows[0], "FullName", reader->encoding(), "text", 0),
              QString::fromUtf8("Ma\xc5\x82gorzata \xc5\xbb\xc3\xb3\xc5\x82w"));
    EXPECT_EQ(getCqlColumnValue(r.rows[0], "select", reader->encoding(), "text", 0), "x");
}

INSTANTIATE_TEST_SUITE_P(Cassandra, InsertCass, ::testing::Values("2.0.17", "3.11.4"));

} // namespace
