// JSON export, import and copy of CouchDB databases: ids, bodies and
// attachments arrive as they left, and every stop says where and why.
#include "common/core/document_file.h"
#include "common/http/couchbase_rest.h"
#include "common/http/couchdb_pages.h"
#include "common/http/couchdb_rest.h"
#include "common/http/rest.h"
#include "documentstores/couchdb/couchdb_json_io.h"
#include "documentstores/couchdb/tests/couchdb_fixture.h"
#include "documentstores/couchdb/tests/scripted_couch.h"
#include "tests/support/test_support.h"

#include <QFile>
#include <map>
#include <set>

using namespace kelvara;
using namespace kelvara::test;

namespace {

// Compares databases by what a transfer must keep. contents reduces a database to bodies and
// attachment bytes by id, so a source and its target can be compared with one equality, even on
// two servers.
class CouchJsonIoTest : public CouchDbTest {
protected:
    // Documents without their revisions, attachments as name -> bytes, by id.
    std::map<std::string, std::pair<nlohmann::json, std::map<std::string, QByteArray>>>
    contents(const QString &db, const QString &url = {})
    {
        HttpClient c;
        c.setUrl(url.isEmpty() ? server().url() : url);
        std::map<std::string, std::pair<nlohmann::json, std::map<std::string, QByteArray>>> out;
        const Json all = Json::parse(restGet(c, "/" + db + "/_all_docs?include_docs=true").toStdString());
        for (const Json &row : all["rows"]) {
            Json doc = row["doc"];
            const std::string id = doc["_id"].get<std::string>();
            std::map<std::string, QByteArray> attachments;
            if (doc.contains("_attachments"))
                for (auto it = doc["_attachments"].begin(); it != doc["_attachments"].end(); ++it) {
                    // _all_docs gives attachments as stubs without their data, so each one is
                    // fetched by itself. The path is joined without escaping, so a document with
                    // attachments needs an id and attachment names that are plain in a URL, as
                    // "pics" is.
                    QByteArray bytes;
                    restGetBytes(c, "/" + db + "/" + QString::fromStdString(id) + "/" + QString::fromStdString(it.key()),
                                 bytes);
                    attachments[it.key()] = bytes;
                }
            // A target assigns its own revisions, and the attachment stubs depend on them, so both
            // would differ between equal documents.
            doc.erase("_rev");
            doc.erase("_attachments");
            // Json keeps the order of attributes and compares it too. Parsing into nlohmann::json
            // sorts them, so {"a":1,"b":2} equals {"b":2,"a":1} and only the values count.
            out[id] = {nlohmann::json::parse(doc.dump()), attachments};
        }
        return out;
    }
    Json sample()
    {
        // The values are ones a transfer could easily change: outer blanks, quotes, an HTML
        // entity, text that looks like a date, and nested nulls. The id "no name" has a blank that
        // must be escaped in a request path.
        return Json::parse(R"([
            {"_id": "plain", "name": "  \"quoted\" &quot; ", "n": 7, "f": 0.1, "ok": true, "when": "2024-01-02 10:00",
             "deep": {"list": [1, "two", null, {"x": false}]}},
            {"_id": "no name", "other": "text"},
            {"_id": "pics", "name": "with attachments"}])");
    }
    QByteArray binary()
    {
        // The 600 bytes run from 0 to 250 and start again, so zero bytes stand at 0, 251 and 502
        // and many bytes are above 127. Code that treats the data as text would cut or change it.
        QByteArray b;
        for (int i = 0; i < 600; ++i)
            b.append(char(i % 251));
        return b;
    }
    TempDir dir;
};

TEST_F(CouchJsonIoTest, ExportThenImportGivesTheSameIdsBodiesAndAttachments)
{
    const QString source = makeDatabase(sample(), "_src");
    putAttachment(source, "pics", "a.bin", binary(), "application/x-a");
    putAttachment(source, "pics", "b.txt", "second one", "text/plain");
    const QString file = QString::fromStdString(dir.file("out.jsn"));
    // No attribute list means whole documents, and the limit 0 means no limit: all three documents
    // are written.
    const CouchTransferResult out = exportCouchDatabase(client, source, file, std::nullopt, 0, 3, 2);
    ASSERT_TRUE(out.ok()) << out.error.toStdString();
    EXPECT_EQ(out.written, 3);
    EXPECT_EQ(exportClosingMessage(out, source, file),
              "3 documents of the database " + source + " have been exported to the file " + file + ".");

    const QString target = makeDatabase(Json::array(), "_dst");
    const CouchTransferResult in = importCouchJsonFile(client, target, file);
    ASSERT_TRUE(in.ok()) << in.error.toStdString();
    EXPECT_EQ(importClosingMessage(in, target), "3 objects have been imported to the database " + target);
    const auto before = contents(source), after = contents(target);
    EXPECT_EQ(after, before);
    EXPECT_EQ(after.at("pics").second.at("a.bin"), binary());
    // contents drops the stubs, and the content type with them, so the type is checked here on its
    // own.
    EXPECT_EQ(get("/" + target + "/pics")["_attachments"]["a.bin"]["content_type"], "application/x-a");
}

TEST_F(CouchJsonIoTest, ChosenAttributesAndLimitCountOnlyWhatIsWritten)
{
    // Every third document has a name: d00, d03 and so on up to d27. That makes 10 documents with
    // the chosen attribute and 20 without it.
    Json docs = Json::array();
    for (int i = 0; i < 30; ++i) {
        Json d = {{"_id", QString::asprintf("d%02d", i).toStdString()}, {"other", i}};
        if (i % 3 == 0)
            d["name"] = "n" + std::to_string(i);
        docs.push_back(d);
    }
    const QString db = makeDatabase(docs);
    const QString file = QString::fromStdString(dir.file("names.jsn"));
    const CouchTransferResult r = exportCouchDatabase(client, db, file, QStringList{"name"}, 0, 30, 7);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    EXPECT_EQ(r.written, 10);
    EXPECT_EQ(r.skipped, 20);
    EXPECT_TRUE(exportClosingMessage(r, db, file).endsWith("20 documents hold none of the chosen attributes and were not written."));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    // The file's text is searched directly, so an attribute that was not chosen cannot slip
    // through in a document that was written.
    EXPECT_EQ(text.count("\"name\""), 10);
    EXPECT_FALSE(text.contains("other"));

    // The limit counts documents written, not documents read. The fourth one with a name is d09,
    // so ten documents have to be read to write four.
    const CouchTransferResult limited = exportCouchDatabase(client, db, file, QStringList{"name"}, 4, 30, 7);
    EXPECT_EQ(limited.written, 4);
    const CouchTransferResult all = exportCouchDatabase(client, db, file, std::nullopt, 12, 30, 5);
    EXPECT_EQ(all.written, 12);
}

TEST_F(CouchJsonIoTest, ImportReadsArraysAndStopsAtTheFirstBadObject)
{
    // "taken" is there beforehand so that an import of the same id meets a conflict.
    const QString db = makeDatabase(Json::parse(R"([{"_id": "taken"}])"));
    struct Case {
        const char *content;
        qint64 written;
        const char *error;  // start of the message, or empty
    };
    // In order: an array whose second object has no id and gets one from the server, objects on
    // separate lines with a broken one between them, a conflict at the second object, and an array
    // element that is no object. In the last three the first object is stored before the stop, so
    // written is 1.
    const Case cases[] = {
        {R"([{"_id": "x1", "a": 1}, {"a": 2}])", 2, ""},
        {"{\"_id\": \"x2\"}\n{\"broken\": }\n{\"_id\": \"x3\"}", 1, "Unable to parse text {\"broken\": }..."},
        {R"([{"_id": "x4"}, {"_id": "taken", "a": 1}, {"_id": "x5"}])", 1,
         "Data import error: Error: conflict. Reason: Document update conflict\nObject 2 of the file (\"taken\")."},
        {"[{\"_id\": \"x6\"}, 7]", 1, "Unable to parse text 7]..."},
    };
    int n = 0;
    for (const Case &c : cases) {
        const std::string path = dir.file("in" + std::to_string(++n) + ".jsn");
        writeFile(path, c.content);
        const CouchTransferResult r = importCouchJsonFile(client, db, QString::fromStdString(path));
        EXPECT_EQ(r.written, c.written) << c.content;
        // An empty error text marks the case that imports completely, and the checks of the stop
        // message are left out for it.
        if (!*c.error) {
            EXPECT_EQ(r.error, "") << c.content;
            continue;
        }
        EXPECT_TRUE(r.error.startsWith(QString::fromUtf8(c.error))) << c.content << " -> " << r.error.toStdString();
        EXPECT_TRUE(importClosingMessage(r, db).endsWith(
                QStringLiteral("The import stopped there: %1 objects have been imported to the database %2 before it.")
                    .arg(c.written)
                    .arg(db)))
                << importClosingMessage(r, db).toStdString();
    }
    // The six are "taken", "x1" and the object that got its id from the server, "x2", "x4" and
    // "x6". What was stored before a stop stays stored, and all four cases write into this one
    // database.
    EXPECT_EQ(documents(db).size(), 6u);
    // "x5" follows the conflict in its file. Its absence shows that the import ended there and did
    // not just pass over the bad object.
    EXPECT_EQ(get("/" + db + "/x5")["error"], "not_found");
}

TEST_F(CouchJsonIoTest, CopyToAnotherServerKeepsTheDocuments)
{
    const QString source = makeDatabase(sample(), "_src");
    putAttachment(source, "pics", "a.bin", binary(), "application/x-a");
    // A server of its own makes the bodies and attachment bytes travel from one server to another.
    // It holds no databases yet, so the target database is created before the copy.
    CouchDbPeer second;
    HttpClient target;
    target.setUrl(second.url());
    target.setTimeout(600);
    restPut(target, "/copied", {}, "application/json");
    const CouchTransferResult r = copyCouchDatabase(client, source, target, "copied", {}, 3, 2);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    EXPECT_EQ(copyClosingMessage(r, "copied"), "3 documents have been copied to the database copied.");
    EXPECT_EQ(contents("copied", second.url()), contents(source));

    // A dropped attribute stays behind; a document the target has already stops the copy there.
    restPut(target, "/partial", {}, "application/json");
    // This "pics" is the target's own document. The copy brings one with the same id, which the
    // server answers with a conflict.
    restPut(target, "/partial/pics", R"({"mine": true})", "application/json");
    const CouchTransferResult stopped = copyCouchDatabase(client, source, target, "partial", {"other"}, 3, 100);
    EXPECT_EQ(stopped.written, 1);  // "no name" comes before "pics", "plain" after it
    EXPECT_EQ(stopped.error, "Data import error: Error: conflict. Reason: Document update conflict\nAt document 2 (\"pics\").");
    const auto copied = contents("partial", second.url());
    // "other" was the only attribute of "no name" besides its id, so with it dropped just the id
    // is left.
    EXPECT_EQ(copied.at("no name").first, nlohmann::json::parse(R"({"_id": "no name"})"));
    // The conflict left the target's document as it was, without overwriting or merging it.
    EXPECT_TRUE(copied.at("pics").first["mine"]);
    EXPECT_FALSE(copied.count("plain"));
}

// A database of a few thousand documents (ids sorting on both sides of
// "_design/") and two design documents, read by a member under CouchDB 3's
// rules (who may write no design document): the documents read page by page,
// the count, the export and the copy give exactly the rows the default view
// gave, nothing is written into the source, and the copy holds both design
// documents, the validation function among them written after the documents
// it would refuse.
TEST(CouchJsonIoCouch3, AMembersReadsGiveTheDefaultViewsRowsAndTheCopyKeepsTheDesignDocuments)
{
    const CouchDb3Peer peer;
    peer.makeDatabase("big");
    peer.addMember("bob", "bob-pw", {"big"});
    constexpr int kDocuments = 2000;
    // The documents go in before the guard design document below, which would refuse them. The
    // 2000 are sent as two requests of 1000.
    for (int start = 0; start < kDocuments; start += 1000) {
        Json docs = Json::array();
        for (int i = start; i < start + 1000; ++i)
            docs.push_back({{"_id", QString::asprintf(i % 3 ? "d%05d" : "D%05d", i).toStdString()},
                            {"n", i},
                            {"price", i + 0.25},
                            {"tags", {"a", i % 2 == 0}}});
        peer.admin(HttpMethod::Post, "/big/_bulk_docs", QByteArray::fromStdString(Json{{"docs", docs}}.dump()));
    }
    Json alpha = {{"_id", "_design/alpha"}, {"views", {{"by_n", {{"map", "function(doc) { emit(doc.n, null); }"}}}}}};
    alpha["_attachments"]["readme.txt"] = {{"content_type", "text/plain"}, {"data", "aGVsbG8="}};
    peer.admin(HttpMethod::Put, "/big/_design/alpha", QByteArray::fromStdString(alpha.dump()));
    // Refuses every document but a design document: copied before the documents, it would refuse them.
    peer.admin(HttpMethod::Put, "/big/_design/guard",
               R"({"validate_doc_update":"function(newDoc) { if (newDoc._id.indexOf('_design/') !== 0) throw({forbidden: 'read only'}); }"})");
    // Shows that the validation function is in force, even for the administrator. If it refused
    // nothing, the copy below would succeed in any order of writing and prove nothing about it.
    ASSERT_EQ(peer.admin(HttpMethod::Put, "/big/late", R"({"n":-1})").value("error", ""), "forbidden");
    // (What a copy that wrote it first would meet.)

    HttpClient admin, member;
    // The administrator only supplies the reference rows from the view. The reads, the count, the
    // export and the copy under test run as the member.
    admin.setUrl(peer.url());
    admin.setServerAuth(CouchDb3Peer::kAdmin, CouchDb3Peer::kAdminPassword);
    member.setUrl(peer.url());
    member.setServerAuth("bob", "bob-pw");
    // The view's index is built on a busy machine: no time-out of a request.
    admin.setTimeout(600);
    member.setTimeout(600);
    ScopedScriptedPrompt prompt;

    // What the default view gives (its temporary design document is the administrator's).
    int skip = 0;
    const QString viewReply = queryCouchDBView(admin, "big", couchMapJson(getDefaultMapFunction()), {}, 0, skip, false);
    ASSERT_EQ(getRestError(viewReply), "");
    const Json view = Json::parse(viewReply.toStdString())["rows"];
    ASSERT_EQ(view.size(), size_t(kDocuments));
    // Matched by id: the view sorts ids by Unicode collation ("d00001" before
    // "D00003" on CouchDB), _all_docs by their bytes.
    std::map<std::string, Json> viewById;
    for (const Json &row : view)
        viewById.emplace(row["id"].get<std::string>(), Json{{"id", row["id"]}, {"key", row["key"]}, {"value", row["value"]}});
    // emplace silently drops a second row with the same id, so equal sizes prove that the view
    // gave each id once.
    ASSERT_EQ(viewById.size(), view.size());
    // Read after the view query, because the temporary design document of that query moves
    // update_seq. Taken earlier, the comparison at the end would fail without any write by the
    // code under test.
    const Json before = peer.admin(HttpMethod::Get, "/big");

    // 2000 is no multiple of 700, so the pages cannot all be full, and the design documents fall
    // within the first 700 ids in byte order.
    CouchViewPager pager(member, "big", CouchDocuments::Data, 700);
    std::map<std::string, Json> rows;
    // The loop ends on a failure as well as at the end of the rows, so the reply is checked for an
    // error after it. A row that came twice, for instance at a page border, fails at the emplace.
    while (pager.next() == CouchViewPager::Batch::Rows)
        for (const Json &row : pager.rows())
            ASSERT_TRUE(rows.emplace(row["id"].get<std::string>(),
                                     Json{{"id", row["id"]}, {"key", row["key"]}, {"value", row["value"]}})
                            .second)
                << row["id"] << " twice";
    EXPECT_TRUE(getRestError(pager.reply()).isEmpty()) << pager.reply().toStdString();
    EXPECT_EQ(rows, viewById);

    const CouchDocumentCount count = countCouchDocuments(member, "big");
    EXPECT_EQ(count.documents, kDocuments);
    EXPECT_EQ(count.designDocuments, 2);

    TempDir dir;
    const QString file = QString::fromStdString(dir.file("big.jsn"));
    const CouchTransferResult out = exportCouchDatabase(member, "big", file, std::nullopt, 0, kDocuments, 1000);
    ASSERT_TRUE(out.ok()) << out.error.toStdString();
    EXPECT_EQ(exportClosingMessage(out, "big", file),
              "2000 documents of the database big have been exported to the file " + file +
                  ". The database's 2 design documents (views, validation functions, indexes) are no data and were "
                  "left out.");
    // The file holds each of the view's documents once.
    JsonDocumentReader reader(file);
    ASSERT_TRUE(reader.open()) << reader.errorMessage().toStdString();
    Json document;
    std::set<std::string> exported;
    // Any other status ends the loop, a read error included. The comparison of exported with the
    // view's size below catches a file that ends too early.
    while (reader.next(document) == JsonDocumentReader::Status::Document) {
        const std::string id = document.value("_id", "");
        ASSERT_TRUE(exported.insert(id).second) << id << " twice";
        const auto original = viewById.find(id);
        ASSERT_NE(original, viewById.end()) << id;
        Json value = original->second["value"];
        // The revision is removed from both sides, so that the comparison is about the data alone.
        document.erase("_rev");
        value.erase("_rev");
        ASSERT_EQ(nlohmann::json::parse(document.dump()), nlohmann::json::parse(value.dump())) << id;
    }
    EXPECT_EQ(exported.size(), view.size());

    // The copy goes to another server (plain pouchdb-server, which runs the validation function too).
    CouchDbPeer second;
    HttpClient target;
    target.setUrl(second.url());
    restPut(target, "/big_copy", {}, "application/json");
    // Reading and writing use different clients: the member's rights apply to the source, while
    // the target is a server where no login is set.
    const CouchTransferResult copy = copyCouchDatabase(member, "big", target, "big_copy", {}, kDocuments, 1000);
    ASSERT_TRUE(copy.ok()) << copy.error.toStdString();
    EXPECT_EQ(copyClosingMessage(copy, "big_copy"),
              "2000 documents and 2 design documents have been copied to the database big_copy.");
    const QString copiedReply = restGet(target, "/big_copy/_all_docs?include_docs=true");
    ASSERT_EQ(getRestError(copiedReply), "");
    const Json copied = Json::parse(copiedReply.toStdString())["rows"];
    const Json source = peer.admin(HttpMethod::Get, "/big/_all_docs?include_docs=true")["rows"];
    // Both lists come from _all_docs in id order and include the design documents, so equal sizes
    // allow a comparison position by position.
    ASSERT_EQ(copied.size(), source.size());
    for (size_t i = 0; i < copied.size(); ++i) {
        Json a = copied[i]["doc"], b = source[i]["doc"];
        // The revision and revpos, the revision number at which an attachment was added, belong to
        // each server's own history. The rest of the stub stays in the comparison.
        for (Json *d : {&a, &b}) {
            d->erase("_rev");
            if (d->contains("_attachments"))
                for (auto &[name, stub] : (*d)["_attachments"].items())
                    stub.erase("revpos");
        }
        ASSERT_EQ(nlohmann::json::parse(a.dump()), nlohmann::json::parse(b.dump())) << i;
    }
    // The stubs only describe the attachment. Fetching it shows that the bytes themselves arrived
    // with the design document.
    QByteArray readme;
    restGetBytes(target, "/big_copy/_design/alpha/readme.txt", readme);
    EXPECT_EQ(readme, QByteArray("hello"));

    // Nothing of it was written into the source.
    EXPECT_EQ(peer.admin(HttpMethod::Get, "/big")["update_seq"], before["update_seq"]);
    EXPECT_TRUE(prompt.script.messages.empty());
}

// Every JSON type with extreme values, as a server that keeps numbers as sent
// stores it: the export, the import of that file and the copy keep each value
// byte for byte.
TEST(CouchJsonIoExact, ExportImportAndCopyKeepEveryValueAsWritten)
{
    const std::string document =
        R"({"_id":"x","big":123456789012345678901,"frac":3.14159265358979323846264,"i":9007199254740993,)"
        R"("neg":-0,"kept":1.50,"small":2.5e-7,"uni":"hé ☃ 𝄞","empty":"",)"
        R"("nul":null,"t":true,"f":false,"ctl":"a\u001b[31mb\u0000c","obj":{"a":[1,{"b":null}],"c":{},"d":[]}})";
    ScriptedPrompt quiet;
    setPrompt(&quiet);
    ScriptedCouch source("shop"), imported("shop"), copied("shop");
    source.put(document);
    // The comparisons use the text as the source server stores it, not the literal, so that
    // whatever form a server gives a stored document is the same on both sides.
    const std::string expected = source.storedText("x").value();
    HttpClient from, intoImport, intoCopy;
    from.setUrl(QString::fromStdString(source.url()));
    intoImport.setUrl(QString::fromStdString(imported.url()));
    intoCopy.setUrl(QString::fromStdString(copied.url()));

    TempDir dir;
    const QString file = QString::fromStdString(dir.file("exact.jsn"));
    CouchTransferResult r = exportCouchDatabase(from, "shop", file, std::nullopt, 0, 1, 100);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    const std::string written = readFile(file.toStdString());
    // With the colon and blank in front, a number must start right there as a value. It is not
    // found inside a longer number, nor when it was written as a quoted string.
    for (const char *digits : {"123456789012345678901", "3.14159265358979323846264", "9007199254740993", "-0",
                               "1.50", "2.5e-7"})
        EXPECT_NE(written.find(std::string(": ") + digits), std::string::npos) << digits << " in " << written;

    r = importCouchJsonFile(intoImport, "shop", file);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    // The file keeps the revision it was read at; the import leaves it out.
    EXPECT_EQ(imported.storedText("x"), expected);

    r = copyCouchDatabase(from, "shop", intoCopy, "shop", {}, 1, 100);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    EXPECT_EQ(copied.storedText("x"), expected);
    EXPECT_TRUE(quiet.messages.empty());
    setPrompt(nullptr);
}

} // namespace
