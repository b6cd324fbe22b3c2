// JSON document files in and out of MongoDB, checked on the test server.
#include "mongodb/browser/mongodb_json_io.h"
#include "app/tests/mongodb/mongodb_fixture.h"

#include "common/core/document_file.h"
#include "common/core/json_cell.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

using namespace kelvara;
using kelvara::testing::typeOf;

namespace {

class MongoJsonIoTest : public ::testing::Test {
protected:
    // Members are built in the order of their declaration, not of this list. peer has to stay
    // declared before client, since its options are needed to connect.
    MongoJsonIoTest() : client(peer.options()) {}
    // No set-up is needed for a new name: MongoDB creates a collection with the first insert.
    mongo::MongoCollection coll(const char *name) { return client.database("io").collection(name); }
    // The documents in _id order, as canonical extended JSON.
    std::vector<std::string> documents(const char *name)
    {
        // An empty filter document matches everything.
        bson_t all = BSON_INITIALIZER;
        // Sorting by _id makes two collections comparable whatever order their documents were
        // inserted in.
        mongo::BsonDocument opts = mongo::BsonDocument::fromJson(R"({"sort": {"_id": 1}})");
        std::vector<std::string> out;
        // The canonical form spells out number types, for example {"$numberInt": "5"}, so a
        // changed type makes the strings differ even where the value is the same.
        for (const auto &d : coll(name).find(&all, opts.get()).all()) out.push_back(d.canonicalJson());
        return out;
    }
    // Reads until the first status other than Document. The end of the file and a bad object both
    // stop the loop, so callers compare the number of objects with what they expect.
    std::vector<Json> fileObjects(const QString &path)
    {
        JsonDocumentReader reader(path);
        EXPECT_TRUE(reader.open());
        std::vector<Json> out;
        Json o;
        while (reader.next(o) == JsonDocumentReader::Status::Document) out.push_back(o);
        return out;
    }

    test::IsolatedUserDirs dirs;
    mongo::testing::MongoPeer peer;
    mongo::MongoClient client;
    test::TempDir tmp;
};

TEST_F(MongoJsonIoTest, ExportThenImportThenExportAgainGivesTheSameDocumentsWithIdsAndDatesTyped)
{
    for (int i = 0; i < 5; ++i) coll("src").insert(mongo::BsonDocument::fromJson(kelvara::testing::seededDocument(i)).get());
    // Adds an _id that is text instead of an ObjectId, characters outside the basic plane, and a
    // negative number.
    coll("src").insert(mongo::BsonDocument::fromJson(R"({"_id": "plain text id", "emoji": "😀 ✓ 日本語", "neg": -5})").get());
    const QString f1 = QString::fromStdString(tmp.file("one.jsn")), f2 = QString::fromStdString(tmp.file("two.jsn"));

    mongo::MongoCollection src = coll("src"), a = coll("a"), b = coll("b");
    // 6 is the number of documents in the collection. The empty list keeps every attribute and the
    // limit 0 exports all documents.
    ASSERT_TRUE(exportCollectionJson(src, 6, f1, {}, 0).ok());
    const JsonTransferResult in1 = importJsonFile(a, f1);
    ASSERT_TRUE(in1.ok()) << in1.error.toStdString();
    EXPECT_EQ(in1.count, 6);
    ASSERT_TRUE(exportCollectionJson(a, 6, f2, {}, 0).ok());
    ASSERT_TRUE(importJsonFile(b, f2).ok());
    // This alone shows only that the second round trip loses nothing. A type lost in the first
    // would be missing from both copies, hence the comparison of a with src below.
    EXPECT_EQ(documents("a"), documents("b"));
    EXPECT_NE(test::readFile(f1.toStdString()).find("Zoë Ångström"), std::string::npos); // UTF-8, not a code page

    auto doc = a.findOne(mongo::BsonDocument::fromJson(R"({"n": 3})").get());
    ASSERT_TRUE(doc);
    EXPECT_EQ(typeOf(*doc, "_id"), BSON_TYPE_OID);
    EXPECT_EQ(typeOf(*doc, "when"), BSON_TYPE_DATE_TIME);
    EXPECT_EQ(typeOf(*doc, "bin"), BSON_TYPE_BINARY);
    EXPECT_EQ(typeOf(*doc, "nested"), BSON_TYPE_DOCUMENT);
    auto original = src.findOne(mongo::BsonDocument::fromJson(R"({"n": 3})").get());
    EXPECT_EQ(doc->stringField("_id"), original->stringField("_id"));
    bson_iter_t x, y;
    // The ids are compared as bytes. The iterators point into doc and original, so both documents
    // must outlive them.
    ASSERT_TRUE(bson_iter_init_find(&x, doc->get(), "_id") && bson_iter_init_find(&y, original->get(), "_id"));
    EXPECT_EQ(bson_oid_compare(bson_iter_oid(&x), bson_iter_oid(&y)), 0);
    // The fallbacks 0 and 1 differ on purpose: if "when" were missing from both documents, equal
    // fallbacks would let the check pass.
    EXPECT_EQ(bson_iter_init_find(&x, doc->get(), "when") ? bson_iter_date_time(&x) : 0,
              bson_iter_init_find(&y, original->get(), "when") ? bson_iter_date_time(&y) : 1);
    auto text = a.findOne(mongo::BsonDocument::fromJson(R"({"_id": "plain text id"})").get());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->stringField("emoji"), "😀 ✓ 日本語");
}

TEST_F(MongoJsonIoTest, AnImportStopsAtTheFirstBadObjectKeepsWhatWentInAndSaysWhere)
{
    // An object nested far deeper than MongoDB stores (and than a recursive walk survives).
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "{\"a\":";
    deep += "1" + std::string(100000, '}');
    // Good objects stand before and after the deep one, so the count tells whether the import went
    // on past the bad object.
    const std::string deepFile = "{\"a\": 1}\r\n" + deep + "\r\n{\"a\": 3}\r\n";
    const std::string deepArray = "[{\"a\": 1}, " + deep + ", {\"a\": 3}]";
    // Holds plain pointers, so deepFile and deepArray must live as long as the cases. "what" also
    // names the collection, which gives each case an empty one; "written" is the number of objects
    // stored before the stop.
    struct Case {
        const char *what;
        const char *file;
        int written;
        const char *reason;
        const char *where;
    };
    // Positions count from 1. In the duplicate case k1 and k2 go in and object 3 repeats k1, which
    // MongoDB refuses with code 11000, so 2 are written and k3 is not.
    const Case cases[] = {
        {"not JSON", "{\"a\": 1}\r\n{\"a\": 2}\r\n{\"a\": 3}\r\n{\"a\": , oops}\r\n{\"a\": 5}\r\n", 3, "Unable to parse text {\"a\": , oops}",
         "Object 4 of the file."},
        {"duplicate _id", "{\"_id\": \"k1\"}\r\n{\"_id\": \"k2\"}\r\n{\"_id\": \"k1\"}\r\n{\"_id\": \"k3\"}\r\n", 2, "Error Code: 11000\r",
         "Object 3 of the file."},
        {"array with a non-object", "[{\"a\": 1}, 7, {\"a\": 3}]", 1, "Unable to parse text 7", "Element 2 of the array"},
        {"nested too deep", deepFile.c_str(), 1, "Unable to parse text", "Object 2 of the file."},
        // A file holding one array is one JSON text: nesting past the limit anywhere in it
        // is refused while the file is read, before anything is written, as a syntax error is.
        {"array element nested too deep", deepArray.c_str(), 0, "Unable to parse text",
         "The JSON value is nested more than 200 levels deep"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = tmp.file("bad.jsn");
        test::writeFile(path, c.file);
        mongo::MongoCollection target = coll(c.what);
        const JsonTransferResult r = importJsonFile(target, QString::fromStdString(path));
        EXPECT_EQ(r.count, c.written);
        EXPECT_TRUE(r.error.startsWith(QString::fromUtf8(c.reason))) << r.error.toStdString();
        EXPECT_TRUE(r.error.contains(QString::fromUtf8(c.where))) << r.error.toStdString();
        bson_t all = BSON_INITIALIZER;
        // The reported count must agree with what the server holds, also when the error came from
        // the server in the middle of a batch.
        EXPECT_EQ(target.count(&all), c.written);
        const QString closing = importClosingMessage(r, "t");
        // The closing message must not open like the one for a complete import, but still has to
        // give the number of objects that stayed.
        EXPECT_FALSE(closing.startsWith(QString::number(c.written) + " objects have been imported")) << closing.toStdString();
        EXPECT_TRUE(closing.contains(QString::number(c.written) + " objects")) << closing.toStdString();
    }
}

TEST_F(MongoJsonIoTest, ACancelledImportKeepsWhatWentInAndTheArrayFormIsRead)
{
    // Three requests' worth: the cancel is heard after the first.
    const std::string path = tmp.file("list.jsn");
    // Starts with the UTF-8 byte order mark and has blanks inside the brackets; the reader must
    // skip both.
    std::string list = "\xEF\xBB\xBF[ ";
    for (int i = 1; i <= 2500; ++i) list += (i > 1 ? ", {\"a\": " : "{\"a\": ") + std::to_string(i) + "}";
    test::writeFile(path, list + " ]");
    mongo::MongoCollection whole = coll("whole"), part = coll("part");
    const JsonTransferResult all = importJsonFile(whole, QString::fromStdString(path));
    EXPECT_TRUE(all.ok()) << all.error.toStdString();
    EXPECT_EQ(all.count, 2500);
    EXPECT_EQ(importClosingMessage(all, "whole"), "2500 objects have been imported to the collection whole");

    std::vector<qint64> told;
    // Returning false asks for the cancel. The first report comes after 1000 of 2500 objects,
    // which is 40 percent, and the list of reports shows that no second one follows.
    const JsonTransferResult stopped = importJsonFile(part, QString::fromStdString(path), [&](qint64 done, qint64 total, int percent) {
        told.push_back(done);
        EXPECT_EQ(total, 2500);
        EXPECT_EQ(percent, 40);
        return false;
    });
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_EQ(told, std::vector<qint64>{1000});
    // What was sent before the cancel is not taken back.
    EXPECT_EQ(stopped.count, 1000);
    bson_t none = BSON_INITIALIZER;
    EXPECT_EQ(part.count(&none), 1000);
    EXPECT_TRUE(importClosingMessage(stopped, "part").contains("cancelled"));
}

TEST_F(MongoJsonIoTest, LargeDocumentsGoInSmallerBatchesSoACancelIsHeardBeforeTheEnd)
{
    // 40 documents of 600 KB: 24 MB, fewer than a thousand documents.
    const std::string path = tmp.file("large.jsn");
    std::string file;
    // Each text is 614,400 bytes. A batch limited only by a count of 1000 would hold all 40
    // documents, and the callback would first be called when everything was written.
    for (int i = 0; i < 40; ++i) file += R"({"n": )" + std::to_string(i) + R"(, "text": ")" + std::string(600 * 1024, 'x') + "\"}\r\n";
    test::writeFile(path, file);
    mongo::MongoCollection target = coll("large");
    int calls = 0;
    const JsonTransferResult r = importJsonFile(target, QString::fromStdString(path), [&](qint64, qint64, int) {
        ++calls;
        return false;
    });
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(calls, 1);
    EXPECT_GT(r.count, 0);
    EXPECT_LT(r.count, 40) << "the cancel came only at the end of the file";
    bson_t all = BSON_INITIALIZER;
    EXPECT_EQ(target.count(&all), r.count) << "what is counted is what was written";
}

TEST_F(MongoJsonIoTest, ACollectionExportKeepsTheChosenAttributesAndStopsAtTheLimit)
{
    for (int i = 0; i < 5; ++i) coll("src").insert(mongo::BsonDocument::fromJson(kelvara::testing::seededDocument(i)).get());
    // The sixth document has neither "n" nor "city", so it tests what happens when the chosen
    // attributes leave nothing.
    coll("src").insert(mongo::BsonDocument::fromJson(R"({"other": 1})").get());
    mongo::MongoCollection src = coll("src");
    const QString path = QString::fromStdString(tmp.file("part.jsn"));
    // "N" is matched to the stored "n" without regard to case, and the file gets the stored
    // spelling. The limit 3 wins over the 6 documents available.
    const JsonTransferResult r = exportCollectionJson(src, 6, path, QStringList{"N", "city"}, 3);
    EXPECT_TRUE(r.ok());
    const std::vector<Json> docs = fileObjects(path);
    ASSERT_EQ(docs.size(), 3u);
    for (const Json &d : docs) {
        // Exactly two attributes: _id is not added unless it is chosen.
        EXPECT_EQ(d.size(), 2u) << d.dump();
        EXPECT_TRUE(d.contains("n") && d.contains("city")) << d.dump();
    }
    // A document left with no chosen attribute is not written.
    EXPECT_EQ(exportCollectionJson(src, 6, path, QStringList{"n"}, 0).count, 5);
    // The path already held three objects, so finding 5 and not 8 also shows that an export
    // replaces the file.
    EXPECT_EQ(fileObjects(path).size(), 5u);
}

TEST_F(MongoJsonIoTest, GridRowsAreExportedAndSavedAsTheirTypedDocuments)
{
    gui::GridModel grid;
    for (const char *c : {"_id", "n", "nested", "bin", "note (boolean)", "empty", "price (EUR)"}) grid.addColumn(QString::fromLatin1(c));
    grid.setColumnNoted(4, true); // added with a note; "price (EUR)" is a stored name
    // The status column is the grid's own and must not turn up as an attribute; the expected
    // object below has none for it.
    grid.addStatusColumn();
    // Most cells are text, as a user would type them. The two bytes 01 02 become "AQI=" in base64,
    // which is what the exported "bin" shows after its prefix.
    grid.appendRow({QStringLiteral("65a000000000000000000001"), QStringLiteral("12.5"), QStringLiteral(R"({"a": [1, 2]})"),
                    base64Text("\x01\x02"), true, QStringLiteral("{}"), QStringLiteral("3")});
    // A null cell, unset cells and a cell of blanks give no attributes, so this row adds no object
    // to the file and the export counts 1.
    grid.appendRow({nullCell(), QVariant(), QStringLiteral("  "), QVariant(), QVariant(), QVariant(), QVariant()});
    const QString path = QString::fromStdString(tmp.file("grid.jsn"));

    EXPECT_EQ(exportGridJson(grid, path, false).count, 1);
    std::vector<Json> docs = fileObjects(path);
    ASSERT_EQ(docs.size(), 1u);
    // Typed as posting types new cells: "{}" is an empty document, "3" an integer.
    EXPECT_EQ(docs[0], Json::parse(R"j({"n": 12.5, "nested": {"a": [1, 2]}, "bin": "&base64;AQI=", "note": true, "empty": {}, "price (EUR)": 3})j")) << docs[0].dump();
    // JSON numbers compare by value, so 3.0 would also have passed the comparison above; this
    // checks the kind of number.
    EXPECT_TRUE(docs[0]["price (EUR)"].is_number_integer());
    // The last argument decides about _id: with false it was left out above, with true it is
    // written as the cell's text.
    EXPECT_EQ(exportGridJson(grid, path, true).count, 1);
    EXPECT_EQ(fileObjects(path)[0]["_id"], "65a000000000000000000001");

    mongo::MongoCollection target = coll("saved");
    const JsonTransferResult saved = saveGridAsCollection(grid, target, false);
    EXPECT_TRUE(saved.ok());
    EXPECT_EQ(saved.count, 2); // the blank row is saved too and gets its own _id
    // Finding the row by the number 12.5 shows that the cell's text was stored as a number, since
    // MongoDB does not match a string with a number.
    auto doc = target.findOne(mongo::BsonDocument::fromJson(R"({"n": 12.5})").get());
    ASSERT_TRUE(doc);
    EXPECT_EQ(typeOf(*doc, "nested"), BSON_TYPE_DOCUMENT);
    EXPECT_EQ(typeOf(*doc, "note"), BSON_TYPE_BOOL);
    EXPECT_EQ(typeOf(*doc, "price (EUR)"), BSON_TYPE_INT32);
    EXPECT_EQ(typeOf(*doc, "bin"), BSON_TYPE_BINARY); // saved as binary data, not as its base64Text
}

} // namespace
