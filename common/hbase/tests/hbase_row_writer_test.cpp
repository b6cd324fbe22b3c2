// insertHBase against the HBase test server: what it writes is read back
// through a scanner, as the HBase window shows it.
#include "common/hbase/hbase_row_writer.h"
#include "common/core/json_cell.h"
#include "common/hbase/tests/hbase_suite.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDate>
#include <QLocale>

using namespace kelvara;
using namespace kelvara::hbase;

namespace {

// A document from (relaxed or canonical) extended JSON, as the import makes it.
struct Doc {
    explicit Doc(const std::string &json)
    {
        bson_error_t err;
        doc = bson_new_from_json(reinterpret_cast<const uint8_t *>(json.data()), static_cast<ssize_t>(json.size()), &err);
        if (!doc)
            throw std::runtime_error(std::string("bad test document: ") + err.message);
    }
    ~Doc() { bson_destroy(doc); }
    Doc(const Doc &) = delete;
    Doc &operator=(const Doc &) = delete;
    bson_t *doc;
};

const QString kUtf8Config = R"({"host":"127.0.0.1","encoding":"UTF8"})";

class HBaseRowWriterTest : public test::HBaseSuite {
protected:
    void createTable(const std::vector<std::string> &families)
    {
        std::vector<ColumnDescriptor> ds;
        for (const auto &f : families) {
            ColumnDescriptor d;
            d.name = f + ":";
            ds.push_back(d);
        }
        api().createTable(table_, ds);
    }

    // Every row of the table: key -> column -> value bytes.
    std::map<std::string, std::map<std::string, std::string>> readAll()
    {
        std::map<std::string, std::map<std::string, std::string>> rows;
        const ScannerID id = api().scannerOpen(table_, "", {}, {});
        for (;;) {
            std::vector<TRowResult> r;
            api().scannerGet(r, id);
            if (r.empty())
                break;
            for (const auto &[col, cell] : r[0].columns)
                rows[r[0].row][col] = cell.value;
        }
        api().scannerClose(id);
        return rows;
    }

    int insert(const std::string &json, int64_t id = 0, const QString &config = kUtf8Config)
    {
        Doc d(json);
        return insertHBase(api(), QString::fromStdString(table_), d.doc, config, id);
    }
};

} // namespace

TEST_F(HBaseRowWriterTest, WritesFamiliesAndQualifiersWithUtf8Values)
{
    createTable({"person", "note", "extra"});
    EXPECT_EQ(insert(R"({"Row Key": "k-ü1",
                         "Person": {"name": "Jürgen", "city": "Zürich", "PERSON": "own column"},
                         "note": "plain € text",
                         "unrelated": "ignored"})"),
              1);
    const auto rows = readAll();
    ASSERT_EQ(rows.size(), 1u);
    const auto &row = rows.at("k-\xc3\xbc" "1");
    const std::map<std::string, std::string> expected = {
        {"person:name", "J\xc3\xbcrgen"},
        {"person:city", "Z\xc3\xbcrich"},
        {"person:", "own column"},  // a sub-field named like its family writes the family's own column
        {"note:", "plain \xe2\x82\xac text"},
    };
    EXPECT_EQ(row, expected);
}

// Values are written as texts that keep all they hold: numbers with every
// digit, dates and times as what they are (UTC, with milliseconds), other
// types in forms that name them; binary data as its bytes; a null writes no cell.
TEST_F(HBaseRowWriterTest, ValuesBecomeTextsThatKeepEverythingOrRawBytes)
{
    createTable({"cf"});
    ASSERT_EQ(insert(R"({"Row Key": "r",
                         "cf": {"int": 42, "big": {"$numberLong": "1099511627776"}, "dbl": 2.5, "yes": true,
                                "no": false, "nothing": null,
                                "max": {"$numberDouble": "1.7976931348623157E+308"}, "tenth": 0.1,
                                "dec": {"$numberDecimal": "123456789012345678901.50"},
                                "re": {"$regularExpression": {"pattern": "a+b", "options": "i"}},
                                "bin": {"$binary": {"base64": "AAH/", "subType": "00"}},
                                "when": {"$date": {"$numberLong": "1709647384123"}},
                                "day": {"$date": {"$numberLong": "1709596800000"}},
                                "ts": {"$timestamp": {"t": 1709647384, "i": 1}},
                                "obj": {"a": 1, "b": ["x", "ü", null]},
                                "list": [1, 2]}})"),
              1);
    const auto row = readAll().at("r");
    EXPECT_EQ(row.at("cf:int"), "42");
    EXPECT_EQ(row.at("cf:big"), "1099511627776");
    EXPECT_EQ(readNumber(QString::fromStdString(row.at("cf:dbl"))), 2.5);
    // The shortest text that reads back as the same double.
    EXPECT_EQ(readNumber(QString::fromStdString(row.at("cf:max"))), 1.7976931348623157e308) << row.at("cf:max");
    EXPECT_EQ(readNumber(QString::fromStdString(row.at("cf:tenth"))), 0.1) << row.at("cf:tenth");
    EXPECT_EQ(row.at("cf:dec"), "123456789012345678901.50");
    EXPECT_EQ(row.at("cf:re"), "/a+b/i");
    EXPECT_EQ(row.at("cf:yes"), "True");
    EXPECT_EQ(row.at("cf:no"), "False");
    EXPECT_EQ(row.count("cf:nothing"), 0u);
    EXPECT_EQ(row.at("cf:bin"), std::string("\x00\x01\xff", 3));
    // 2024-03-05 14:03:04.123 UTC, said as UTC.
    EXPECT_EQ(row.at("cf:when"), "2024-03-05T14:03:04.123Z");
    EXPECT_EQ(row.at("cf:ts"), "2024-03-05T14:03:04.000Z");
    EXPECT_EQ(row.at("cf:day"), "2024-03-05T00:00:00.000Z");
    // Nested objects and arrays are written as indented JSON text.
    const std::string obj = row.at("cf:obj");
    EXPECT_NE(obj.find('\n'), std::string::npos) << obj;
    EXPECT_EQ(nlohmann::ordered_json::parse(obj), nlohmann::ordered_json::parse(R"({"a":1,"b":["x","ü",null]})"));
    EXPECT_EQ(nlohmann::json::parse(row.at("cf:list")), nlohmann::json::parse("[1,2]"));
}

TEST_F(HBaseRowWriterTest, RowKeyComesFromTheDocumentOrTheCallersRowNumber)
{
    createTable({"cf"});
    EXPECT_EQ(insert(R"({"Row Key": "", "cf": "v"})", 4), 1);
    EXPECT_EQ(insert(R"({"Row Key": 42, "cf": "w"})", 7), 1);
    // A binary key is written as its bytes.
    EXPECT_EQ(insert(R"({"Row Key": {"$binary": {"base64": "AAH/", "subType": "00"}}, "cf": "b"})", -1), 1);
    const auto rows = readAll();
    EXPECT_EQ(rows.at("5").at("cf:"), "v");
    EXPECT_EQ(rows.at("42").at("cf:"), "w");
    EXPECT_EQ(rows.at(std::string("\x00\x01\xff", 3)).at("cf:"), "b");
    EXPECT_EQ(rows.size(), 3u);

    // An empty key with no row number is refused by the server, and nothing is written.
    EXPECT_THROW(insert(R"({"Row Key": "", "cf": "x"})", -1), IllegalArgument);
    EXPECT_EQ(readAll().size(), 3u);
}

TEST_F(HBaseRowWriterTest, NothingToWriteGivesZeroAndSendsNothing)
{
    createTable({"cf"});
    struct Case {
        const char *why, *json;
    } cases[] = {
        {"no Row Key", R"({"cf": "v"})"},
        {"Row Key in another case is no row key", R"({"row key": "r", "cf": "v"})"},
        {"no field names a family", R"({"Row Key": "r", "other": "v"})"},
        {"only the row key", R"({"Row Key": "r"})"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(insert(c.json), 0) << c.why;
    EXPECT_TRUE(readAll().empty());
}

TEST_F(HBaseRowWriterTest, TextsAreEncodedWithTheConnectionsEncoding)
{
    createTable({"cf"});
    const QString latin1 = R"({"encoding":"8 Bit"})";
    ASSERT_EQ(insert(R"({"Row Key": "grü", "cf": {"straße": "Größe"}})", 0, latin1), 1);
    const auto rows = readAll();
    EXPECT_EQ(rows.at("gr\xfc").at("cf:stra\xdf" "e"), "Gr\xf6\xdf" "e");

    // "Default", an empty or unknown encoding name mean UTF-8.
    for (const QString &cfg : {QString(R"({"encoding":"Default"})"), QString(), QString("{}")}) {
        ASSERT_EQ(insert(R"({"Row Key": "€", "cf": "ü"})", 0, cfg), 1);
        EXPECT_EQ(readAll().at("\xe2\x82\xac").at("cf:"), "\xc3\xbc") << cfg.toStdString();
    }
}

TEST_F(HBaseRowWriterTest, ServerRefusalsReachTheCaller)
{
    createTable({"cf"});
    Doc d(R"({"Row Key": "r", "cf": "v"})");
    try {
        insertHBase(api(), "NoSuchTable", d.doc, kUtf8Config, 0);
        FAIL() << "an unknown table was accepted";
    } catch (const IOError &e) {
        EXPECT_TRUE(hbaseErrorMessage(e).contains("NoSuchTable")) << e.message;
    }
    api().disableTable(table_);
    EXPECT_THROW(insertHBase(api(), QString::fromStdString(table_), d.doc, kUtf8Config, 0), IOError);
    api().enableTable(table_);
    EXPECT_TRUE(readAll().empty());
}
