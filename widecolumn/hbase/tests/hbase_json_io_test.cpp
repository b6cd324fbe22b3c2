// Rows as documents, the JSON exports of a table and of a grid, and the
// import through insertHBase, against the HBase test server.
#include "widecolumn/hbase/hbase_json_io.h"
#include "widecolumn/hbase/hbase_loader.h"
#include "widecolumn/hbase/tests/hbase_fixture.h"

#include "common/core/document_file.h"
#include "common/core/json_cell.h"

using namespace kelvara;
using namespace kelvara::hbase;
using namespace kelvara::hbase::testing;

namespace {

// Checks the conversion between HBase rows and JSON documents in both directions. The first tests
// call the conversion functions on cells and documents held in memory, with no server. The
// HBaseJsonIoTest cases create a table, put rows and run an export or import over the fixture's
// connection, with the file in a temporary directory; the result is checked by reading the file or
// the table back. The last two tests start servers of their own, because they need one that
// expires a scanner or drops a connection.
const QString kConfig = QStringLiteral(R"({"host": "127.0.0.1", "port": 1, "encoding": "UTF8"})");

// Stops at the first status other than Document, so a parse error ends the list just as the end of
// the file does. Callers compare the count or the contents to notice a short file.
std::vector<Json> readDocuments(const QString &path)
{
    std::vector<Json> out;
    JsonDocumentReader reader(path);
    Json d;
    while (reader.next(d) == JsonDocumentReader::Status::Document)
        out.push_back(d);
    return out;
}

TEST(HBaseDocuments, FamiliesNestTheirQualifiersAndOwnCellsStandAlone)
{
    // The own cell of data sits between two qualified ones, so it has to join the family's object
    // under the family's name instead of replacing it.
    const std::vector<HBaseDocumentCell> cells = {
        {"info:", "own"},          // the family's own cell alone: a field named after the family
        {"person:name", "Ann"},    // one qualifier: still nested, so the import finds its family
        {"data:a", "1"},
        {"data:", "own too"},
        {"data:b", "007"},
    };
    const Json d = hbaseDocument(QStringLiteral("42"), cells, TextEncoding());
    // The row key stays the string "42", although a cell with that text would become a number: "1"
    // turns into 1 here, while "007" stays text.
    EXPECT_EQ(d, Json::parse(R"({"rowkey": "42", "info": "own", "person": {"name": "Ann"},
                                 "data": {"a": 1, "data": "own too", "b": "007"}})"));
    // The export's attribute list keeps the row key and the listed cells.
    const Json some = hbaseDocument(QStringLiteral("42"), cells, TextEncoding(), QStringList{"ROWKEY", "INFO", "data.b"});
    // Attribute names match in any case, and a qualifier is written with a dot where the cell has
    // a colon: "data.b" picks data:b and leaves data:a and the own cell out.
    EXPECT_EQ(some, Json::parse(R"({"rowkey": "42", "info": "own", "data": {"b": "007"}})"));
    const Json noKey = hbaseDocument(QStringLiteral("42"), cells, TextEncoding(), QStringList{"person.name"});
    // The row key is an attribute like the others: a list that does not name it gives a document
    // without it.
    EXPECT_EQ(noKey, Json::parse(R"({"person": {"name": "Ann"}})"));
}

TEST(HBaseDocuments, OnlyNumbersThatWriteBackTheSameTextBecomeNumbers)
{
    EXPECT_EQ(hbaseCellJson(QStringLiteral("42")), Json(42));
    EXPECT_EQ(hbaseCellJson(QStringLiteral("-7")), Json(-7));
    // As numbers, "007" and "+1" would be written back as 7 and 1, and the import would then store
    // other bytes. The 20-digit value is beyond a signed 64-bit integer. Booleans, JSON text and
    // the empty cell stay strings too.
    for (const char *text : {"007", "+1", "-0", "1e3", " 5", "12345678901234567890", "true", R"({"a": 1})", ""})
        EXPECT_EQ(hbaseCellJson(QString::fromLatin1(text)), Json(text)) << text;
}

TEST(HBaseDocuments, ImportDocumentsNeedARowKeyAndACellOfAFamily)
{
    const QStringList families = {"cf", "other"};
    // Turns the refusal into its text; an empty string means the document was accepted.
    auto why = [&](const char *json) {
        try {
            hbaseImportDocument(Json::parse(json), families);
        } catch (const HBaseImportRefusal &e) {
            return e.why();
        }
        return QString();
    };
    EXPECT_EQ(why(R"({"cf": "v"})"), "it has no row key (\"rowkey\").");
    EXPECT_EQ(why(R"({"rowkey": "", "cf": "v"})"), "it has no row key (\"rowkey\").");
    EXPECT_EQ(why(R"({"rowkey": {"a": 1}, "cf": "v"})"), "its row key is not a single value.");
    // The unknown fields are named in the order of the document, not sorted.
    EXPECT_EQ(why(R"({"rowkey": "k", "missing": "v", "gone": {"q": 1}})"),
              "none of its fields names a column family of the table (\"missing\", \"gone\").");
    EXPECT_EQ(why(R"({"rowkey": "k"})"), "it has no cell value.");
    // "Row Key" is taken as well as "rowkey", and CF finds the family cf. The null for other is no
    // reason to refuse, since CF brings a cell.
    EXPECT_EQ(why(R"({"Row Key": "k", "CF": {"q": "v"}, "other": null})"), "");
    // A field that names no family is left out of a document that has cells, and named.
    const HBaseImportDocument mixed = hbaseImportDocument(Json::parse(R"({"rowkey": "k", "nope": 1, "cf": "v"})"), families);
    EXPECT_EQ(mixed.unknownFields, QStringList{"nope"});
    // The key came in as "rowkey" and goes out as "Row Key", beside the fields that matched a
    // family.
    EXPECT_EQ(Json::parse(mixed.document.relaxedJson()), Json::parse(R"({"Row Key": "k", "cf": "v"})"));
}

class HBaseJsonIoTest : public HBaseTest {
protected:
    QString file(const char *name) { return QString::fromStdString(dir.file(name)); }
    test::TempDir dir;
};

TEST_F(HBaseJsonIoTest, TableExportImportsIntoAnEmptyTableAsTheSameRowsAndCells)
{
    createTable({"a", "b", "c"});
    // The length is given because the bytes start with a NUL, where a plain C string would end.
    // The bytes fe and ff never occur in UTF-8, so this cell cannot be exported as plain text.
    const std::string binary("\x00\x01\xfe\xff", 4);
    putRow("r1", {put("a:x", "plain"), put("a:y", "  spaced  "), put("a:", "own"), put("b:bin", binary)});
    // The literal is split before the "e" because a hex escape takes in every hex digit after it.
    // The cell "42" leaves as a number and must come back as the same two bytes.
    putRow("r\xc3\xbc", {put("b:utf", "gr\xc3\xb6\xc3\x9f" "e \xe2\x82\xac"), put("b:num", "42"), put("b:zero", "007")});
    // An empty cell must come back as a cell, not vanish, and a cell holding JSON text must come
    // back as that text, not as nested fields.
    putRow("r3", {put("c:", "only own"), put("a:json", R"({"k": [1, 2]})"), put("a:empty", "")});
    putRow(std::string("\x00key", 4), {put("a:t", "true"), put("c:q", "line\r\nbreak")});
    const StoredRows stored = readAll();

    const QString out = file("table.jsn");
    QStringList texts;
    // A limit of 0 and no attribute list export the whole table; the callback returns true to let
    // the export go on.
    const HBaseJsonResult e = exportHBaseTableJson(conn(), table(), TextEncoding(), out, 0, std::nullopt,
                                                   [&](qint64 done, qint64 total) {
                                                       texts << exportProgressText(done, total);
                                                       return true;
                                                   });
    ASSERT_TRUE(e.ok()) << e.error.toStdString();
    EXPECT_EQ(e.count, 4);
    EXPECT_EQ(texts.back(), "Export Progress :: 4 rows exported.");

    // The copy needs the same families, since a field that names no family would be left out on
    // import.
    createTable({"a", "b", "c"}, table_ + "_copy");
    const HBaseJsonResult i = importHBaseJsonFile(conn(), table() + "_copy", kConfig, out);
    ASSERT_TRUE(i.ok()) << i.error.toStdString();
    EXPECT_EQ(i.count, 4);
    EXPECT_EQ(importClosingMessage(i, table() + "_copy"),
              QStringLiteral("4 rows have been imported to the table %1_copy").arg(table()));
    EXPECT_EQ(readAll(table_ + "_copy"), stored);
}

TEST_F(HBaseJsonIoTest, AGridRowBecomesTheSameShapeAsTheTableExport)
{
    createTable({"cf"});
    putRow("r2", {put("cf:q", "2"), put("cf:", "own")});
    gui::GridModel grid;
    HBaseGridLayout layout(grid, TextEncoding());
    HBaseScanner scanner(conn());
    HBaseLoadRequest req;
    req.table = table();
    loadHBaseRows(conn(), layout, scanner, req);
    // The request sets no page size, so the load takes every row. The own cell lands inside the
    // object because cf:q makes the family nest.
    EXPECT_EQ(hbaseGridRowDocument(layout, grid.rowOfView(0)), Json::parse(R"({"rowkey": "r2", "cf": {"cf": "own", "q": 2}})"));
    std::vector<TRowResult> rows;
    const ScannerID id = api().scannerOpen(table_, "", {}, {});
    api().scannerGetList(rows, id, 10);
    api().scannerClose(id);
    // The same row read straight from the server must give the document the grid gives, so the two
    // routes cannot drift apart.
    EXPECT_EQ(hbaseResultDocument(rows.at(0), TextEncoding()), hbaseGridRowDocument(layout, grid.rowOfView(0)));
    EXPECT_EQ(hbaseGridAttributes(layout), (QStringList{"rowkey", "cf", "cf.q"}));
}

TEST_F(HBaseJsonIoTest, ALimitedExportStopsAtTheLimitAndCountsAgainstIt)
{
    createTable({"cf"});
    for (int i = 0; i < 8; ++i)
        putRow("r" + std::to_string(i), {put("cf:q", "v")});
    QStringList texts;
    // Eight rows against a limit of 5, so it is the limit that ends the export and not the end of
    // the table.
    const HBaseJsonResult r = exportHBaseTableJson(conn(), table(), TextEncoding(), file("five.jsn"), 5,
                                                   QStringList{"cf.q"}, [&](qint64 done, qint64 total) {
                                                       texts << exportProgressText(done, total);
                                                       return true;
                                                   });
    EXPECT_EQ(r.count, 5);
    EXPECT_EQ(texts.front(), "Export Progress :: 1 of 5 rows exported.");
    const auto docs = readDocuments(file("five.jsn"));
    ASSERT_EQ(docs.size(), 5u);
    EXPECT_EQ(docs[0], Json::parse(R"({"cf": {"q": "v"}})")); // "rowkey" unchecked
}

TEST_F(HBaseJsonIoTest, TheImportGoesOnPastDocumentsThatWriteNoRowAndNamesTheFirstFew)
{
    createTable({"cf"});
    // The documents follow one another with nothing between them, so the reader has to find each
    // end by the JSON itself.
    std::string text = R"({"rowkey": "a", "cf": "1"})"      // 1: written
                       R"({"cf": "no key"})"                // 2: no row key
                       R"({"rowkey": "c", "cf": "3", "nope": "x", "also": {"q": 1}})" // 3: written without nope and also
                       R"({"rowkey": "d", "nope": "4"})";   // 4: no field names a family
    for (int i = 5; i <= 9; ++i)                             // 5-9: no row key
        text += R"({"rowkey": null, "cf": "lost"})";
    text += R"({"rowkey": "j", "cf": "10"})";               // 10: written after them
    test::writeFile(dir.file("in.jsn"), text);
    const HBaseJsonResult r = importHBaseJsonFile(conn(), table(), kConfig, file("in.jsn"));
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    EXPECT_EQ(r.count, 3);
    // Documents 2, 4 and 5 to 9 make seven; 1, 3 and 10 are the three written.
    EXPECT_EQ(r.skipped, 7);
    EXPECT_EQ(readAll(), (StoredRows{{"a", {{"cf:", "1"}}}, {"c", {{"cf:", "3"}}}, {"j", {{"cf:", "10"}}}}));
    // Only the first five refusals are named (2, 4, 5, 6, 7); the dots stand for 8 and 9. Document
    // 3 counts as imported and is listed apart with the fields it lost.
    EXPECT_EQ(importClosingMessage(r, table()),
              QStringLiteral("3 rows have been imported to the table %1\n"
                             "7 documents were not imported:\n"
                             "  document 2: it has no row key (\"rowkey\").\n"
                             "  document 4: none of its fields names a column family of the table (\"nope\").\n"
                             "  document 5: it has no row key (\"rowkey\").\n"
                             "  document 6: it has no row key (\"rowkey\").\n"
                             "  document 7: it has no row key (\"rowkey\").\n"
                             "  ...\n"
                             "1 documents were imported without the fields that name no column family of the table:\n"
                             "  document 3: \"nope\", \"also\"")
                  .arg(table()));
}

TEST_F(HBaseJsonIoTest, TheImportStopsAtAnEntryThatDoesNotParseOrThatTheServerRefuses)
{
    createTable({"cf"});
    // The bare c makes the third entry unparsable. Document 4 is valid but must not be reached,
    // unlike after document 2, which parses and is merely skipped.
    test::writeFile(dir.file("in.jsn"), R"({"rowkey": "a", "cf": "1"} {"cf": "no key"} {"rowkey": c} {"rowkey": "d", "cf": "4"})");
    const HBaseJsonResult r = importHBaseJsonFile(conn(), table(), kConfig, file("in.jsn"));
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(r.skipped, 1);
    EXPECT_TRUE(r.error.startsWith("Document 3 was not imported: ")) << r.error.toStdString();
    // The message for a stopped import still tells what was written and what was skipped before
    // the stop.
    const QString closing = importClosingMessage(r, table());
    EXPECT_TRUE(closing.contains(QStringLiteral("1 rows have been imported to the table %1 before it stopped.\n"
                                                "1 documents were not imported:\n  document 2: ")
                                     .arg(table())))
        << closing.toStdString();
    EXPECT_EQ(readAll().size(), 1u);
    // A file that is no JSON at all.
    test::writeFile(dir.file("junk.jsn"), "this is not JSON");
    const HBaseJsonResult junk = importHBaseJsonFile(conn(), table(), kConfig, file("junk.jsn"));
    EXPECT_FALSE(junk.ok());
    EXPECT_EQ(junk.count, 0);
    // A table that is disabled refuses the first row, and the message says so.
    test::writeFile(dir.file("one.jsn"), R"({"rowkey": "z", "cf": "1"})");
    api().disableTable(table_);
    const HBaseJsonResult off = importHBaseJsonFile(conn(), table(), kConfig, file("one.jsn"));
    EXPECT_TRUE(off.error.contains("TableNotEnabledException")) << off.error.toStdString();
    EXPECT_EQ(off.count, 0);
}

} // namespace

namespace {

TEST(HBaseJsonIoLease, AnExportWhoseScannerExpiresBetweenTwoBatchesWritesEveryRowOnce)
{
    test::HBasePeer own({"--scanner-lease-ms", "300"});
    auto c = own.connect();
    // Two full batches and a short one, so the export still has rows to fetch after its scanner is
    // gone.
    const int rows = 2 * kScanBatch + 30;
    const QStringList keys = test::keyedHBaseTable(*c, rows);
    test::TempDir dir;
    const QString path = QString::fromStdString(dir.file("t.jsn"));
    // After the first batch the export waits until the server has dropped its scanner.
    const HBaseJsonResult r = exportHBaseTableJson(*c, QStringLiteral("t"), TextEncoding(), path, 0, std::nullopt,
                                                   [&](qint64 done, qint64) {
                                                       // Progress is reported row by row, so this holds
                                                       // once, at the last row of the first batch. Waiting
                                                       // for the log line, not a fixed time, makes sure the
                                                       // lease has really run out before the next read.
                                                       if (done == kScanBatch) {
                                                           EXPECT_TRUE(own.waitForLog("expired"));
                                                       }
                                                       return true;
                                                   });
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    EXPECT_EQ(r.count, rows);
    QStringList exported;
    // A document without a row key gives an empty string here, which then fails the comparison
    // below.
    for (const Json &d : readDocuments(path))
        exported << QString::fromStdString(d.value("rowkey", std::string()));
    // Comparing the whole list in order shows a repeated, missing or misplaced row, which the
    // count alone could hide.
    EXPECT_EQ(exported, keys);
}

} // namespace

namespace {

// A connection dropped midway ends the export with the reason, never as a
// complete file of fewer rows.
TEST(HBaseJsonIoDroppedConnection, AnExportWhoseConnectionDropsMidwayFailsWithTheRowsBeforeIt)
{
    test::HBasePeer server({"--drop-connection-at", "scannerGetList:3"});
    auto c = server.connect();
    test::keyedHBaseTable(*c, 5 * kScanBatch);
    test::TempDir dir;
    const QString path = QString::fromStdString(dir.file("t.jsn"));
    const HBaseJsonResult r = exportHBaseTableJson(*c, QStringLiteral("t"), TextEncoding(), path, 0);
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(r.error.isEmpty());
    // Makes sure the export failed through the planned drop and not for another reason.
    EXPECT_EQ(server.logCount("dropped the connection at scannerGetList 3"), 1) << server.log();
    // The first two calls brought a full batch each and the third was lost, so two of the five
    // batches count as exported.
    EXPECT_EQ(r.count, 2 * kScanBatch);
}

} // namespace
