// The one reader of a CouchDB database's rows with their attachments (the
// window's loads, the JSON export and copy, the transfer) against
// pouchdb-server, and against replies a server should not give.
#include "common/core/prompt.h"
#include "common/http/couchbase_rest.h"
#include "common/http/couchdb_pages.h"
#include "common/http/rest.h"
#include "http_peers.h"
#include "scripted_http_server.h"
#include "test_printers.h"

#include <gtest/gtest.h>
#include <map>
#include <set>
#include <stdexcept>

using namespace kelvara;

namespace {

Json attachment(const QByteArray &bytes, const char *type)
{
    return {{"content_type", type}, {"data", bytes.toBase64().toStdString()}};
}

class CouchRows : public ::testing::Test {
protected:
    static void SetUpTestSuite() { peer = new test::CouchDbPeer(); }
    static void TearDownTestSuite()
    {
        delete peer;
        peer = nullptr;
    }
    void SetUp() override { client.setUrl(peer->url()); }

    // A fresh database per test, named after it, holding docs (each PUT under its "_id").
    QString makeDatabase(const Json &docs)
    {
        const QString name =
            QString::fromStdString(::testing::UnitTest::GetInstance()->current_test_info()->name()).toLower();
        restDelete(client, "/" + name);
        EXPECT_EQ(getRestError(restPut(client, "/" + name, {}, "application/json")), "");
        for (const Json &doc : docs) {
            const QString id = QString::fromStdString(doc["_id"].get<std::string>());
            EXPECT_EQ(getRestError(restPut(client, couchDocumentPath(name, id), QByteArray::fromStdString(doc.dump()),
                                           "application/json")),
                      "")
                << doc.dump();
        }
        return name;
    }

    // Every row of the database's default view, batch by batch.
    std::vector<CouchReadRow> readAll(const QString &db, int batchSize, CouchAttachmentChoice choice,
                                      std::vector<bool> *batchEnds = nullptr)
    {
        CouchViewPager pager(client, db, getDefaultMapFunction(), {}, 0, batchSize);
        return read(pager, db, choice, batchEnds);
    }
    // Every document of the database through _all_docs (its data or its design documents).
    std::vector<CouchReadRow> readDocuments(const QString &db, CouchDocuments which, int batchSize,
                                            CouchAttachmentChoice choice, const QString &after = {})
    {
        CouchViewPager pager(client, db, which, batchSize, after);
        return read(pager, db, choice);
    }
    std::vector<CouchReadRow> read(CouchViewPager &pager, const QString &db, CouchAttachmentChoice choice,
                                   std::vector<bool> *batchEnds = nullptr)
    {
        CouchRowReader reader(pager, client, db, choice);
        std::vector<CouchReadRow> rows;
        CouchReadRow row;
        CouchRowReader::Step step;
        while ((step = reader.next(row)) == CouchRowReader::Step::Row) {
            rows.push_back(row);
            if (batchEnds) batchEnds->push_back(reader.batchEnded());
        }
        EXPECT_EQ(step, CouchRowReader::Step::End) << reader.error().toStdString();
        return rows;
    }

    static test::CouchDbPeer *peer;
    HttpClient client;
    ScopedScriptedPrompt prompt;
};
test::CouchDbPeer *CouchRows::peer = nullptr;

const QByteArray kText("abc");
const QByteArray kBinary("\x00\xff", 2);

// The documents of the attachment cases: one with two attachments, one with
// an empty one, and one whose id begins with a space and holds path characters.
Json attachmentDocuments()
{
    Json docs = Json::array();
    Json two = {{"_id", "d1"}, {"n", 1}};
    two["_attachments"]["a.txt"] = attachment(kText, "text/plain");
    two["_attachments"]["b.bin"] = attachment(kBinary, "application/x-test");
    docs.push_back(two);
    Json empty = {{"_id", "d2"}};
    empty["_attachments"]["empty.txt"] = attachment({}, "text/plain");
    docs.push_back(empty);
    Json spaced = {{"_id", " d3 a/b?c"}};
    spaced["_attachments"]["x y.txt"] = attachment(kText, "text/plain");
    docs.push_back(spaced);
    docs.push_back({{"_id", "d4"}, {"plain", true}});
    return docs;
}

const CouchReadRow &rowOf(const std::vector<CouchReadRow> &rows, const QString &id)
{
    for (const CouchReadRow &r : rows)
        if (r.id == id) return r;
    throw std::runtime_error("no row " + id.toStdString());
}

const CouchAttachment *attachmentOf(const CouchReadRow &row, const QString &name)
{
    for (const CouchAttachment &a : row.attachments)
        if (a.name == name) return &a;
    return nullptr;
}

TEST_F(CouchRows, EveryRowOnceAcrossBatchesInKeyOrder)
{
    Json docs = Json::array();
    for (int i = 0; i < 7; ++i) docs.push_back({{"_id", QStringLiteral("k%1").arg(i).toStdString()}, {"i", i}});
    const QString db = makeDatabase(docs);
    for (const int batch : {0, 1, 3, 7, 50}) {
        std::vector<bool> ends;
        const std::vector<CouchReadRow> rows = readAll(db, batch, {}, &ends);
        ASSERT_EQ(rows.size(), 7u) << batch;
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(rows[size_t(i)].id, QStringLiteral("k%1").arg(i)) << batch;
            EXPECT_TRUE(rows[size_t(i)].document);
            EXPECT_EQ(rows[size_t(i)].row["value"]["i"], i);
        }
        // A batch ends after every batch-th row, and with the last.
        for (size_t i = 0; i < ends.size(); ++i)
            EXPECT_EQ(ends[i], i + 1 == ends.size() || (batch > 0 && (i + 1) % size_t(batch) == 0)) << batch << " " << i;
    }
}

// The database's own documents give the rows its default view gave, without
// a design document written, and without the design documents, which _all_docs
// lists among the others (ids sorting on either side of "_design/" here).  The
// rows are matched by id: CouchDB's _all_docs sorts ids by their bytes and its
// views sort strings by Unicode collation, so the two orders differ there.
TEST_F(CouchRows, DocumentsGiveTheDefaultViewsRowsWithoutWritingAnything)
{
    Json docs = Json::array();
    int n = 0;
    // (pouchdb-server's _all_docs leaves out ids that sort after "\u00ff".)
    for (const char *id : {"0", "A", "Z", "^x", "`y", "a", "a b", "b/c", "z", "~", "\xc3\xa9", "\xc3\xa9\xe4\xb8\xad"})
        docs.push_back({{"_id", id}, {"n", n++}, {"nested", {{"list", {1, "two", nullptr}}}}});
    docs[1]["_attachments"]["a.txt"] = attachment(kText, "text/plain");
    docs[1]["_attachments"]["b.bin"] = attachment(kBinary, "application/x-test");
    Json alpha = {{"_id", "_design/alpha"}, {"views", {{"v", {{"map", "function(doc) { emit(doc.n, null); }"}}}}}};
    alpha["_attachments"]["page.html"] = attachment("<p>", "text/html");
    docs.push_back(alpha);
    docs.push_back({{"_id", "_design/omega"}, {"validate_doc_update", "function(newDoc) {}"}});
    const QString db = makeDatabase(docs);

    const std::vector<CouchReadRow> view = readAll(db, 0, {true, -1});
    ASSERT_EQ(view.size(), 12u);
    std::map<QString, const CouchReadRow *> viewById;
    for (const CouchReadRow &r : view)
        viewById.emplace(r.id, &r);
    ASSERT_EQ(viewById.size(), view.size());
    const Json before = Json::parse(restGet(client, "/" + db).toStdString());

    for (const int batch : {0, 1, 2, 5, 100}) {
        SCOPED_TRACE(batch);
        const std::vector<CouchReadRow> rows = readDocuments(db, CouchDocuments::Data, batch, {true, -1});
        ASSERT_EQ(rows.size(), view.size());
        std::set<QString> seen;
        for (const CouchReadRow &r : rows) {
            const auto match = viewById.find(r.id);
            ASSERT_NE(match, viewById.end()) << r.id.toStdString();
            EXPECT_TRUE(seen.insert(r.id).second) << r.id.toStdString() << " twice";
            const CouchReadRow &v = *match->second;
            // The same id, key and document, members in the same order (the row's own may differ).
            for (const char *member : {"id", "key", "value"})
                EXPECT_EQ(r.row[member], v.row[member]) << r.id.toStdString() << " " << member;
            EXPECT_TRUE(r.document);
            ASSERT_EQ(r.attachments.size(), v.attachments.size()) << r.id.toStdString();
            for (size_t a = 0; a < r.attachments.size(); ++a) {
                EXPECT_EQ(r.attachments[a].name, v.attachments[a].name);
                EXPECT_EQ(r.attachments[a].bytes, v.attachments[a].bytes);
            }
        }
    }
    const std::vector<CouchReadRow> designs = readDocuments(db, CouchDocuments::Design, 1, {true, -1});
    ASSERT_EQ(designs.size(), 2u);
    EXPECT_EQ(designs[0].id, "_design/alpha");
    ASSERT_EQ(designs[0].attachments.size(), 1u);
    EXPECT_EQ(designs[0].attachments[0].bytes, QByteArray("<p>"));
    EXPECT_EQ(designs[1].row["value"]["validate_doc_update"], "function(newDoc) {}");

    const CouchDocumentCount count = countCouchDocuments(client, db);
    EXPECT_EQ(count.error, "");
    EXPECT_EQ(count.documents, 12);
    EXPECT_EQ(count.designDocuments, 2);
    QString error;
    EXPECT_TRUE(checkCouchDB(client, db, error, false)) << error.toStdString();
    // Nothing of this was a write.
    const Json after = Json::parse(restGet(client, "/" + db).toStdString());
    EXPECT_EQ(after["update_seq"], before["update_seq"]);
}

// The database's documents come in _all_docs' order, the order of their ids'
// bytes (CouchDB's and pouchdb-server's alike; a view would put "a" before
// "B"), batch after batch, each batch going on after the last id read.
TEST_F(CouchRows, DocumentsComeInTheOrderOfTheirIdsBytes)
{
    Json docs = Json::array();
    for (const char *id : {"\xc3\xa9", "a", "~", "B", "b", "Z", "a B"})
        docs.push_back({{"_id", id}});
    const QString db = makeDatabase(docs);
    const QStringList byBytes{"B", "Z", "a", "a B", "b", "~", QString::fromUtf8("\xc3\xa9")};
    for (const int batch : {1, 2, 100}) {
        QStringList ids;
        for (const CouchReadRow &r : readDocuments(db, CouchDocuments::Data, batch, {}))
            ids << r.id;
        EXPECT_EQ(ids, byBytes) << batch;
    }
}

// A read goes on after the id it read last, so a document deleted meanwhile
// (that one too) costs no other document its place.
TEST_F(CouchRows, DocumentsGoOnAfterTheLastIdReadWhenThatDocumentIsGone)
{
    Json docs = Json::array();
    for (int i = 0; i < 6; ++i) docs.push_back({{"_id", QStringLiteral("k%1").arg(i).toStdString()}, {"i", i}});
    const QString db = makeDatabase(docs);
    CouchViewPager pager(client, db, CouchDocuments::Data, 2);
    ASSERT_EQ(pager.next(), CouchViewPager::Batch::Rows);
    ASSERT_EQ(pager.rows().size(), 2u);
    EXPECT_EQ(pager.rows()[1]["id"], "k1");
    const Json k1 = Json::parse(restGet(client, "/" + db + "/k1").toStdString());
    EXPECT_EQ(getRestError(restDelete(client, "/" + db + "/k1?rev=" + QString::fromStdString(k1["_rev"].get<std::string>()))), "");
    ASSERT_EQ(pager.next(), CouchViewPager::Batch::Rows);
    ASSERT_EQ(pager.rows().size(), 2u);
    EXPECT_EQ(pager.rows()[0]["id"], "k2");
    EXPECT_EQ(pager.rows()[1]["id"], "k3");
    ASSERT_EQ(pager.next(), CouchViewPager::Batch::Rows);
    ASSERT_EQ(pager.rows().size(), 2u);
    EXPECT_EQ(pager.rows()[0]["id"], "k4");
    EXPECT_EQ(pager.next(), CouchViewPager::Batch::End);

    // A read that starts after an id read before.
    const std::vector<CouchReadRow> rest = readDocuments(db, CouchDocuments::Data, 1, {}, "k3");
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].id, "k4");
    EXPECT_EQ(rest[1].id, "k5");
}

TEST_F(CouchRows, AttachmentsAsTheChoiceAsks)
{
    const QString db = makeDatabase(attachmentDocuments());
    struct Case {
        CouchAttachmentChoice choice;
        size_t readOfTwo;        // attachments given for the document with two
        bool textTooLarge;       // "a.txt" (3 bytes) left unread
    };
    for (const Case &c : {Case{{false, -1}, 1, false}, Case{{true, -1}, 2, false}, Case{{true, 2}, 2, true},
                          Case{{true, 3}, 2, false}}) {
        SCOPED_TRACE(testing::Message() << "all " << c.choice.all << " max " << c.choice.maxBytes);
        const std::vector<CouchReadRow> rows = readAll(db, 2, c.choice);
        ASSERT_EQ(rows.size(), 4u);
        const CouchReadRow &two = rowOf(rows, "d1");
        ASSERT_EQ(two.attachments.size(), c.readOfTwo);
        if (const CouchAttachment *a = attachmentOf(two, "a.txt")) {
            EXPECT_EQ(a->contentType, "text/plain");
            EXPECT_EQ(a->length, 3);
            EXPECT_EQ(a->tooLarge, c.textTooLarge);
            EXPECT_EQ(a->bytes, c.textTooLarge ? QByteArray() : kText);
            EXPECT_TRUE(a->error.isEmpty());
        }
        if (const CouchAttachment *b = attachmentOf(two, "b.bin")) {
            EXPECT_EQ(b->contentType, "application/x-test");
            EXPECT_EQ(b->bytes, kBinary);
            EXPECT_TRUE(b->ok());
        }
        // The first attachment alone is the first the stubs name.
        if (!c.choice.all) {
            EXPECT_EQ(two.attachments.front().name.toStdString(), two.row["value"]["_attachments"].begin().key());
        }

        const CouchReadRow &empty = rowOf(rows, "d2");
        ASSERT_EQ(empty.attachments.size(), 1u);
        EXPECT_TRUE(empty.attachments[0].ok());
        EXPECT_TRUE(empty.attachments[0].bytes.isEmpty());

        // The id is used as the server gave it: not trimmed, its path characters encoded.
        const CouchReadRow &spaced = rowOf(rows, " d3 a/b?c");
        ASSERT_EQ(spaced.attachments.size(), 1u);
        EXPECT_EQ(spaced.attachments[0].error, "");
        EXPECT_EQ(spaced.attachments[0].bytes, c.choice.maxBytes >= 0 && c.choice.maxBytes < 3 ? QByteArray() : kText);

        EXPECT_TRUE(rowOf(rows, "d4").attachments.empty());
    }
}

TEST_F(CouchRows, AnAttachmentTheServerDoesNotHaveGivesItsReason)
{
    const QString db = makeDatabase(attachmentDocuments());
    const CouchAttachment gone =
        readCouchAttachment(client, db, "d1", "gone.txt", Json{{"content_type", "text/plain"}, {"length", 5}});
    EXPECT_FALSE(gone.ok());
    EXPECT_TRUE(gone.error.contains("not_found")) << gone.error.toStdString();
    EXPECT_TRUE(gone.bytes.isEmpty());
}

TEST_F(CouchRows, AMissingDatabaseFailsWithTheServersError)
{
    CouchViewPager view(client, "no_such_db", getDefaultMapFunction(), {}, 0, 10);
    CouchViewPager documents(client, "no_such_db", CouchDocuments::Data, 10);
    for (CouchViewPager *pager : {&view, &documents}) {
        CouchRowReader reader(*pager, client, "no_such_db", {});
        CouchReadRow row;
        EXPECT_EQ(reader.next(row), CouchRowReader::Step::Failed);
        EXPECT_EQ(reader.failure(), CouchViewPager::Batch::Failed);
        EXPECT_TRUE(reader.error().contains("not_found")) << reader.error().toStdString();
        // It stays failed; nothing was shown (the caller tells the user).
        EXPECT_EQ(reader.next(row), CouchRowReader::Step::Failed);
    }
    EXPECT_TRUE(prompt.script.errors().isEmpty());
    EXPECT_TRUE(countCouchDocuments(client, "no_such_db").error.contains("not_found"));
}

// A reply that is no view reply ends the reading with an error, never as the
// end of the database.
TEST(CouchRowReplies, AReplyThatIsNoViewReplyIsAFailure)
{
    struct Case {
        const char *body;
        CouchViewPager::Batch failure;
        const char *error;
    };
    for (const Case &c : {Case{"<html>busy</html>", CouchViewPager::Batch::NotJson,
                               "Unable to retrieve data: the server's reply is no JSON object: <html>busy</html>"},
                          Case{"{\"total_rows\": 3, \"ro", CouchViewPager::Batch::NotJson, "Unable to retrieve data"},
                          Case{"{\"total_rows\": 3}", CouchViewPager::Batch::NoRows,
                               "Unable to retrieve data: Attribute [rows] not found"}}) {
        test::ScriptedHttpServer server;
        server.setHandler([&](const test::RecordedRequest &r) {
            if (r.method == "PUT") return test::ScriptedResponse(201, "Created", R"({"ok":true,"id":"x","rev":"1-a"})");
            if (r.method == "DELETE") return test::ScriptedResponse(200, "OK", R"({"ok":true})");
            return test::ScriptedResponse(200, "OK", c.body);
        });
        HttpClient client;
        client.setUrl(QString::fromStdString(server.url()));
        CouchViewPager view(client, "db", getDefaultMapFunction(), {}, 0, 10);
        CouchViewPager documents(client, "db", CouchDocuments::Data, 10);
        for (CouchViewPager *pager : {&view, &documents}) {
            CouchRowReader reader(*pager, client, "db", {});
            CouchReadRow row;
            EXPECT_EQ(reader.next(row), CouchRowReader::Step::Failed) << c.body;
            EXPECT_EQ(reader.failure(), c.failure) << c.body;
            EXPECT_TRUE(reader.error().startsWith(c.error)) << reader.error().toStdString();
        }
        // Nor is it a count of nothing.
        EXPECT_FALSE(countCouchDocuments(client, "db").error.isEmpty()) << c.body;
    }
}

} // namespace
