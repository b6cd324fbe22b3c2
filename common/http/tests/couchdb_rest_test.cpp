// CouchDB routines against pouchdb-server, plain and through stunnel.
#include "common/core/prompt.h"
#include "common/http/couchbase_rest.h"
#include "common/http/couchdb_rest.h"
#include "common/http/rest.h"
#include "common/http/server_client.h"
#include "http_peers.h"
#include "json_replies.h"
#include "test_printers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace kelvara;
using json = nlohmann::ordered_json;

namespace {

// The peer is one static object for the whole suite, while client and prompt are ordinary members.
// GoogleTest builds a new fixture object for each test, so those two start fresh but databases
// stay on the peer until somebody deletes them.
class CouchDbRest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { peer = new kelvara::test::CouchDbPeer(); }
    static void TearDownTestSuite()
    {
        delete peer;
        // The derived TLS suite assigns the same static again. Resetting it keeps a deleted peer
        // from being reachable between the two suites.
        peer = nullptr;
    }
    void SetUp() override { client.setUrl(peer->url()); }

    // A fresh database per test, named after it.
    QString makeDatabase(const json &docs = json::array())
    {
        // CouchDB takes only lower-case letters in database names, so QueryPagesWithLimitAndSkip
        // becomes querypageswithlimitandskip. Test names that differ only in case would share one
        // database.
        const QString name = QString::fromStdString(
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name())
                                 .toLower();
        // The reply is ignored on purpose: normally there is nothing to delete and the server
        // answers with an error. A leftover database of that name would make the PUT below fail
        // and spoil the document counts.
        restDelete(client, "/" + name);
        EXPECT_EQ(getRestError(restPut(client, "/" + name, {}, "application/json")), "");
        // Documents are posted one by one. One with an "_id" keeps it, one without gets an id from
        // the server. The checks are EXPECT because GoogleTest's ASSERT macros need a function
        // that returns void.
        for (const auto &doc : docs)
            EXPECT_EQ(getRestError(restPost(client, "/" + name, QString::fromStdString(doc.dump()), "application/json")),
                      "");
        return name;
    }

    static kelvara::test::CouchDbPeer *peer;
    HttpClient client;
    // Error messages the routines show to the user are collected in script.errors(). Tests read it
    // to tell a reported failure from a silent one.
    ScopedScriptedPrompt prompt;
};
kelvara::test::CouchDbPeer *CouchDbRest::peer = nullptr;

TEST_F(CouchDbRest, CheckAnswersForServerAndDatabase)
{
    const QString db = makeDatabase(json::array({{{"a", 1}}}));
    QString error;
    EXPECT_TRUE(checkCouchDB(client, "", error));
    // Success still fills the text with its empty template, two blanks where the error name would
    // stand. Callers must go by the returned bool, not by whether error is empty.
    EXPECT_EQ(error, "Error:  Reason: ");
    // The check of a database reads and writes nothing into it.
    const json before = json::parse(restGet(client, "/" + db).toStdString());
    // The blanks around the name are dropped before the request, otherwise no such database would
    // be found.
    EXPECT_TRUE(checkCouchDB(client, " " + db + " ", error));
    EXPECT_TRUE(prompt.script.errors().isEmpty());
    // CouchDB moves update_seq on with every document write, so an unchanged value shows that the
    // check wrote nothing.
    EXPECT_EQ(json::parse(restGet(client, "/" + db).toStdString())["update_seq"], before["update_seq"]);

    EXPECT_FALSE(checkCouchDB(client, "no_such_db", error));
    EXPECT_TRUE(error.startsWith("Error: not_found Reason: ")) << error.toStdString();
    // The message shown to the user has a full stop after the error name, while the text handed
    // back through the parameter above has none. The two are compared separately for that reason.
    ASSERT_EQ(prompt.script.errors().size(), 1);
    EXPECT_TRUE(prompt.script.errors()[0].startsWith("Error: not_found. Reason: "));

    prompt.script.clear();
    // With the last argument false the result is the same but nothing is shown. The script was
    // cleared first so that the earlier message does not count here.
    EXPECT_FALSE(checkCouchDB(client, "no_such_db", error, false));
    EXPECT_TRUE(prompt.script.errors().isEmpty());
}

TEST_F(CouchDbRest, TemporaryDesignDocumentServesOneQueryAndGoes)
{
    const QString db = makeDatabase(json::array({{{"_id", "a"}, {"n", 1}}, {{"_id", "b"}, {"n", 2}}}));
    int skip = 0;
    // In CouchDB's view order numbers sort before strings, so startkey=0 leaves out neither "a"
    // nor "b". The limit of 1 then cuts the result to "a", and skip moves from 0 to 1, ready for
    // the next page.
    const QString reply = queryCouchDB(client, "/" + db + "/_temp_view?startkey=0&limit=1",
                                       couchMapJson("function(doc) { emit(doc._id, doc.n); }"), 1, skip, true);
    const json rows = parse(reply)["rows"];
    ASSERT_EQ(rows.size(), 1u) << reply.toStdString();
    EXPECT_EQ(rows[0]["key"], "a");
    EXPECT_EQ(skip, 1);

    // The character after "/" in ASCII is "0", so the range from "_design/" to "_design0" takes in
    // every id that begins with "_design/". An empty result means the query left no design
    // document behind.
    const json designs =
        parse(restGet(client, "/" + db + "/_all_docs?startkey=\"_design/\"&endkey=\"_design0\""))["rows"];
    EXPECT_TRUE(designs.empty()) << designs.dump();
    EXPECT_TRUE(prompt.script.errors().isEmpty());
}

TEST_F(CouchDbRest, MapFunctionTextSurvivesQuotesBackslashesAndLineBreaks)
{
    const QString db =
        makeDatabase(json::array({{{"_id", "hit"}, {"text", "say \"hi\"\\now"}}, {{"_id", "miss"}, {"text", "x"}}}));
    // After C++ has read the literal, the script compares with "say \"hi\"\\now", which JavaScript
    // reads as the stored text: say "hi"\now. Losing one level of escapes gives no row. Losing the
    // line break would also show, because the // comment would then swallow the if statement.
    const QString map = QString::fromUtf8("function(doc) {\n"
                                          "  // a line break, \"quotes\" and a backslash\n"
                                          "  if (doc.text === \"say \\\"hi\\\"\\\\now\") emit(doc._id, 'it\\'s');\n"
                                          "}");
    int skip = 0;
    const json result = parse(queryCouchDB(client, "/" + db + "/_temp_view", couchMapJson(map), 0, skip, true));
    ASSERT_EQ(result["rows"].size(), 1u) << result.dump();
    EXPECT_EQ(result["rows"][0]["id"], "hit");
    EXPECT_EQ(result["rows"][0]["value"], "it's");
}

TEST_F(CouchDbRest, QueryPagesWithLimitAndSkip)
{
    json docs = json::array();
    for (int i = 0; i < 5; ++i)
        docs.push_back({{"_id", "d" + std::to_string(i)}});
    const QString db = makeDatabase(docs);
    const QString path = "/" + db + "/_all_docs?include_docs=true";
    int skip = 0;
    // With the ids d0 to d4 and a limit of 2, this page holds d0 and d1 and raises skip from 0 to
    // 2. The next call starts at d2 and raises it to 4. The path already has a query part, so the
    // paging values have to join it.
    json page = parse(queryCouchDB(client, path, {}, 2, skip, true));
    EXPECT_EQ(page["rows"].size(), 2u);
    EXPECT_EQ(page["rows"][0]["id"], "d0");
    EXPECT_EQ(skip, 2);
    page = parse(queryCouchDB(client, path, {}, 2, skip, true));
    EXPECT_EQ(page["rows"][0]["id"], "d2");
    EXPECT_EQ(skip, 4);
    // A limit of 0 asks for everything: all five rows come back although skip was 4, and skip
    // returns to 0.
    page = parse(queryCouchDB(client, path, {}, 0, skip, true));
    EXPECT_EQ(page["rows"].size(), 5u);
    EXPECT_EQ(skip, 0);

    // 7 is just a value that no successful call here would leave behind. A failed query must not
    // move skip, so the caller keeps its place, and the text it returns is the one shown to the
    // user.
    skip = 7;
    const QString failed = queryCouchDB(client, "/no_such_db/_all_docs", {}, 2, skip, true);
    EXPECT_FALSE(getRestError(failed).isEmpty());
    EXPECT_EQ(skip, 7);
    EXPECT_EQ(prompt.script.errors(), QStringList{getRestError(failed)});
}

TEST_F(CouchDbRest, ViewParametersReachTheTemporaryView)
{
    json docs = json::array();
    for (int i = 0; i < 5; ++i)
        docs.push_back({{"_id", "d" + std::to_string(i)}});
    const QString db = makeDatabase(docs);
    const QString map = couchMapJson(getDefaultMapFunction());
    int skip = 1;
    // Descending order is d4, d3, d2, d1, d0. Skipping 1 and taking 2 gives d3 and d2, and skip
    // becomes 1 + 2 = 3. total_rows counts the whole view, not the page.
    json page = parse(queryCouchDBView(client, db, map, "descending=true", 2, skip, true));
    ASSERT_EQ(page["rows"].size(), 2u) << page.dump();
    EXPECT_EQ(page["rows"][0]["id"], "d3");
    EXPECT_EQ(page["total_rows"], 5);
    EXPECT_EQ(skip, 3);
    // Here skip counts even without a limit: 5 documents less 2 leave 3 rows. This differs from
    // the unlimited _all_docs query in the paging test, which returned all rows despite its skip.
    // In both cases skip ends at 0.
    skip = 2;
    page = parse(queryCouchDBView(client, db, map, "", 0, skip, true));
    EXPECT_EQ(page["rows"].size(), 3u);
    EXPECT_EQ(skip, 0);

    const json designs =
        parse(restGet(client, "/" + db + "/_all_docs?startkey=\"_design/\"&endkey=\"_design0\""))["rows"];
    EXPECT_TRUE(designs.empty()) << designs.dump();
    EXPECT_TRUE(prompt.script.errors().isEmpty());
}

TEST_F(CouchDbRest, DatabaseInformationValues)
{
    const QString db = makeDatabase(json::array({json::object(), json::object(), json::object()}));
    const std::pair<const char *, QString> cases[] = {
        {"db_name", db}, {"doc_count", "3"}, {"update_seq", ""}, {"no_such_key", ""},
        {"compact_running", ""},  // this server does not report it
    };
    for (const auto &[key, expected] : cases)
        EXPECT_EQ(getCouchDBInfoValue(client, db, key), expected) << key;
    // An unknown database gives the same empty text as an unknown key, so an empty value alone
    // does not tell a caller which of the two is missing.
    EXPECT_EQ(getCouchDBInfoValue(client, "no_such_db", "doc_count"), "");
    // This server gives the start time as a string of digits; it is read as a number.
    const QString started = getCouchDBInfoValue(client, db, "instance_start_time");
    const json info = parse(restGet(client, "/" + db));
    // Equality with the raw reply shows that reading the digits as a number and writing them back
    // changed none of them.
    EXPECT_EQ(started.toStdString(), info["instance_start_time"].get<std::string>());
}

// Names that hold path and query characters address their own database and
// document, never another: "shop" stands beside "shop/2024" untouched.
TEST_F(CouchDbRest, DatabaseAndDocumentNamesWithPathCharactersAddressThemselves)
{
    // Sent raw, "/" would split the path, "?" would begin the query and "#" the fragment, so
    // "a?b#c" would shrink to the document "a". restPath takes the names as separate segments,
    // which lets it escape each one.
    const QString decoy = "shop", db = "shop/2024", id = "a?b#c";
    restDelete(client, restPath({db}));
    restDelete(client, restPath({decoy}));
    // Were the slash in "shop/2024" sent raw, creating that database would instead write a
    // document "2024" into "shop". The final count of 0 in "shop" rules this out.
    ASSERT_EQ(getRestError(restPut(client, restPath({decoy}), {}, "application/json")), "");

    ASSERT_EQ(getRestError(restPut(client, restPath({db}), {}, "application/json")), "");
    EXPECT_EQ(getCouchDBInfoValue(client, db, "doc_count"), "0");
    const QString put = restPut(client, couchDocumentPath(db, id), R"({"n": 1})", "application/json");
    ASSERT_EQ(getRestError(put), "") << put.toStdString();
    EXPECT_EQ(parse(put)["id"], id.toStdString());

    const json read = parse(restGet(client, couchDocumentPath(db, id)));
    EXPECT_EQ(read["_id"], id.toStdString());
    EXPECT_EQ(read["n"], 1);
    EXPECT_EQ(getCouchDBInfoValue(client, db, "doc_count"), "1");
    QString error;
    EXPECT_TRUE(checkCouchDB(client, db, error, false)) << error.toStdString();

    // CouchDB deletes a document only when given its current revision, so the one from the PUT
    // reply goes along. The query is appended after the path is built, which keeps its "?" a
    // separator while the one in the id stays escaped.
    const QString removed = restDelete(client, couchDocumentPath(db, id) + restQuery({{"rev", getRestRev(put)}}));
    EXPECT_EQ(getRestError(removed), "") << removed.toStdString();
    EXPECT_EQ(getCouchDBInfoValue(client, db, "doc_count"), "0");
    EXPECT_EQ(getRestError(restDelete(client, restPath({db}))), "");
    // Empty, not "0": the database itself no longer exists.
    EXPECT_EQ(getCouchDBInfoValue(client, db, "doc_count"), "") << "gone";

    EXPECT_EQ(getCouchDBInfoValue(client, decoy, "doc_count"), "0") << "nothing went into the other database";
    EXPECT_EQ(getRestError(restDelete(client, restPath({decoy}))), "");
}

TEST_F(CouchDbRest, ConflictingWriteGivesServersReason)
{
    const QString db = makeDatabase();
    EXPECT_EQ(getRestError(restPut(client, "/" + db + "/doc", "{}", "application/json")), "");
    // The second write names no revision for a document that already exists, which CouchDB refuses
    // as a conflict.
    EXPECT_EQ(getRestError(restPut(client, "/" + db + "/doc", "{}", "application/json")),
              "Error: conflict. Reason: Document update conflict");
}

TEST_F(CouchDbRest, ImportStoresDocumentAndBase64AttachmentByteForByte)
{
    const QString db = makeDatabase();
    // All 256 byte values, NUL and those above 127 included, so that any treatment as text on the
    // way would change the content.
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(static_cast<char>(i));
    // Only "pic" becomes an attachment because it is the first field with the marker. ordered_json
    // keeps the fields in the order written here; a sorted json type would put "other" first.
    const json doc = {{"_id", "ignored"}, {"_rev", "1-old"}, {"name", "photo"},
                      {"pic", "&base64;" + bytes.toBase64().toStdString()}, {"other", "&base64;AAAA"}};
    EXPECT_EQ(importCouchDBDoc(client, " " + db + " ", doc), 1);

    // The import dropped "_id", so the server chose one. The document is therefore found by
    // listing the database, where it must be the only row.
    const json rows = parse(restGet(client, "/" + db + "/_all_docs?include_docs=true"))["rows"];
    ASSERT_EQ(rows.size(), 1u);
    const json stored = rows[0]["doc"];
    EXPECT_NE(stored["_id"], "ignored");
    EXPECT_EQ(stored["name"], "photo");
    EXPECT_FALSE(stored.contains("pic"));
    EXPECT_EQ(stored["other"], "&base64;AAAA");  // only the first binary field travels as attachment
    EXPECT_EQ(stored["_attachments"]["pic"]["content_type"], "application/octet-stream");

    QByteArray readBack;
    // restGetBytes returns the error text, empty on success, and puts the body into its last
    // argument.
    EXPECT_EQ(restGetBytes(client, "/" + db + "/" + QString::fromStdString(stored["_id"].get<std::string>()) + "/pic",
                           readBack),
              "");
    EXPECT_EQ(readBack, bytes);
    EXPECT_EQ(getRestError(restGetBytes(client, "/" + db + "/nope/pic", readBack)).left(17), "Error: not_found.");
    // The buffer still held the 256 bytes of the previous read, so being empty now shows that a
    // failed read clears it.
    EXPECT_TRUE(readBack.isEmpty());
}

TEST_F(CouchDbRest, ImportKeepsIdAndInlineAttachmentsWhenAsked)
{
    const QString db = makeDatabase();
    // The explicit length is needed because the data begins with NUL. The literal has 7 bytes, and
    // the eighth is its terminating NUL, so the data ends in NUL as well.
    const QByteArray bytes("\x00\x01\xff png", 8);
    // The stub entry has only metadata and no data, so there is nothing to store and the import
    // leaves it out. The old "_rev" matches no revision in this new database and must not be sent
    // either.
    const json doc = {{"_id", "kept"},
                      {"_rev", "3-old"},
                      {"name", "x"},
                      {"_attachments",
                       {{"a.bin", {{"content_type", "image/png"}, {"data", bytes.toBase64().toStdString()}}},
                        {"stub.txt", {{"stub", true}, {"digest", "md5-x"}}}}}};
    EXPECT_EQ(importCouchDBDoc(client, db, doc, true), 1);
    const json stored = parse(restGet(client, "/" + db + "/kept"));
    EXPECT_EQ(stored["name"], "x");
    ASSERT_TRUE(stored["_attachments"].contains("a.bin")) << stored.dump();
    EXPECT_FALSE(stored["_attachments"].contains("stub.txt"));
    EXPECT_EQ(stored["_attachments"]["a.bin"]["content_type"], "image/png");
    QByteArray readBack;
    EXPECT_EQ(restGetBytes(client, "/" + db + "/kept/a.bin", readBack), "");
    EXPECT_EQ(readBack, bytes);

    // The same id again is the server's conflict, not a second document.
    try {
        importCouchDBDoc(client, db, doc, true);
        // Without this line an import that raised nothing would pass the test unnoticed.
        FAIL() << "no exception";
    } catch (const RestError &e) {
        EXPECT_EQ(e.message(), "Data import error: Error: conflict. Reason: Document update conflict");
    }
}

TEST_F(CouchDbRest, ImportKeepsControlCharactersAsTextAndRefusalsRaise)
{
    // Text holding control characters (an ANSI escape, a NUL) is an attribute
    // like any other text: only the marker makes an attachment.
    const QString db = makeDatabase();
    // The length of 8 carries the text past its embedded NUL: a, 0x01, ESC, [, 0, m, NUL, z.
    const std::string text("a\x01\x1b[0m\0z", 8);
    const json doc = {{"blob", text}};
    EXPECT_EQ(importCouchDBDoc(client, db, doc), 1);
    const json rows = parse(restGet(client, "/" + db + "/_all_docs?include_docs=true"))["rows"];
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["doc"]["blob"], text);
    EXPECT_FALSE(rows[0]["doc"].contains("_attachments"));

    // Text that is not UTF-8 is stored with replacement characters, not thrown out.
    EXPECT_EQ(importCouchDBDoc(client, db, json{{"name", std::string("caf\xe9")}}), 1);
    // Null and an array are no documents: the import stores nothing and returns 0 without raising.
    // Exceptions are for refusals by the server, as with the missing database below.
    EXPECT_EQ(importCouchDBDoc(client, db, json()), 0);
    EXPECT_EQ(importCouchDBDoc(client, db, json::array({1})), 0);
    try {
        importCouchDBDoc(client, "no_such_db", json{{"a", 1}});
        FAIL() << "no exception";
    } catch (const RestError &e) {
        EXPECT_TRUE(e.message().startsWith("Data import error: Error: not_found. Reason: ")) << e.what();
    }
}

TEST_F(CouchDbRest, FactoryMakesTestedClientOrReports)
{
    const std::string port = std::to_string(peer->port());
    auto ok = createCouchDBClient(
        QString::fromStdString(R"({"protocol":"http","host":"127.0.0.1","port":)" + port + "}"), true);
    ASSERT_TRUE(ok);
    EXPECT_FALSE(ok->isTls());
    EXPECT_EQ(ok->url(), peer->url());
    EXPECT_TRUE(prompt.script.errors().isEmpty());

    // Upper-case "HTTP" is still plain HTTP.
    auto upper = createCouchDBClient(
        QString::fromStdString(R"({"protocol":"HTTP","host":"127.0.0.1","port":)" + port + "}"), true);
    ASSERT_TRUE(upper);
    EXPECT_FALSE(upper->isTls());

    // The port was free a moment ago, so nobody should be listening there and the connection is
    // refused.
    const int closed = kelvara::test::freePort();
    const QString refusedConfig =
        QStringLiteral(R"({"protocol":"http","host":"127.0.0.1","port":%1})").arg(closed);
    EXPECT_FALSE(createCouchDBClient(refusedConfig, true));
    ASSERT_EQ(prompt.script.errors().size(), 1);
    EXPECT_TRUE(prompt.script.errors()[0].startsWith(
        QStringLiteral("CouchDB connection http://127.0.0.1:%1 error: Error: ").arg(closed)))
        << prompt.script.errors()[0].toStdString();

    prompt.script.clear();
    // False silences the report, but the client is still tested and not handed out. Text that is
    // no JSON yields no client and no message even with true, whereas the missing host below is
    // reported.
    EXPECT_FALSE(createCouchDBClient(refusedConfig, false));
    EXPECT_FALSE(createCouchDBClient("not json", true));
    EXPECT_TRUE(prompt.script.errors().isEmpty());

    EXPECT_FALSE(createCouchDBClient(R"({"protocol":"http","port":5984})", true));
    EXPECT_EQ(prompt.script.errors(), QStringList{"The connection configuration has no \"host\" value."});
}

TEST(ServerClient, SchemeUrlAndProxyFromTheConfigurationWithoutARequest)
{
    // Each case ties a configuration to the scheme and URL it must give. Blanks around the host
    // go, a port may be a number or a string, and an empty protocol means HTTPS. portKey names the
    // member that holds the port, so "restport" gives 8092 although "port" says 8091.
    const struct {
        const char *text;
        const char *portKey;
        bool tls;
        const char *url;
    } cases[] = {
        {R"({"protocol":"http","host":" h ","port":5984})", "port", false, "http://h:5984"},
        {R"({"protocol":"HTTP","host":"h","port":"5984"})", "port", false, "http://h:5984"},
        {R"({"protocol":"https","host":"h","port":5984})", "port", true, "https://h:5984"},
        {R"({"protocol":"","host":"h","port":5984})", "port", true, "https://h:5984"},
        {R"({"protocol":"http","host":"h","port":8091,"restport":8092})", "restport", false, "http://h:8092"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const auto config = parseConnConfig(DatabaseType::Couchbase, QString::fromUtf8(c.text));
        ASSERT_TRUE(config);
        const auto client = makeServerClient(*config, {}, c.portKey);
        EXPECT_EQ(client->isTls(), c.tls);
        EXPECT_EQ(client->url(), c.url);
        EXPECT_EQ(client->proxyHost(), "");
    }
    const auto proxied = parseConnConfig(
        DatabaseType::CouchDB, R"({"protocol":"http","host":"h","port":5984,"proxyhost":" p ","proxyport":3128})");
    EXPECT_EQ(makeServerClient(*proxied, {})->proxyHost(), "p");
    EXPECT_EQ(makeServerClient(*proxied, {})->proxyPort(), 3128);

    // One text lacks the host, the other the port. Either must raise RestError before a client
    // exists.
    for (const char *bad : {R"({"protocol":"http","port":5984})", R"({"protocol":"http","host":"h"})"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(makeServerClient(*parseConnConfig(DatabaseType::CouchDB, QString::fromUtf8(bad)), {}), RestError);
    }
}

// Puts a TLS front before the same kind of peer. SetUp is inherited, so the member client still
// speaks plain HTTP to the peer, and the tests make their own HTTPS clients for the front.
class CouchDbRestTls : public CouchDbRest {
protected:
    static void SetUpTestSuite()
    {
        // These static functions hide the ones of the base class, so they must call them. The peer
        // comes first because the front needs its port; teardown goes the other way round.
        CouchDbRest::SetUpTestSuite();
        tls = new kelvara::test::TlsFront(peer->port());
    }
    static void TearDownTestSuite()
    {
        delete tls;
        tls = nullptr;
        CouchDbRest::TearDownTestSuite();
    }
    static kelvara::test::TlsFront *tls;
};
kelvara::test::TlsFront *CouchDbRestTls::tls = nullptr;

TEST_F(CouchDbRestTls, RoutinesWorkThroughTrustedCertificate)
{
    HttpClient https(HttpClient::Protocol::Https);
    https.setUrl(tls->url());
    // The front's own certificate serves as the CA file, which is what lets verification succeed
    // here.
    https.setCaFile(tls->certificateFile());
    QString error;
    EXPECT_TRUE(checkCouchDB(https, "", error));
    EXPECT_EQ(getRestError(restPut(https, "/tlsdb", {}, "application/json")), "");
    EXPECT_EQ(importCouchDBDoc(https, "tlsdb", json{{"k", "v"}}), 1);
    EXPECT_EQ(getCouchDBInfoValue(https, "tlsdb", "doc_count"), "1");
    // PUT over TLS is judged like any other request.
    const QString put = restPut(https, "/tlsdb/fixed", "{\"a\":1}", "application/json");
    EXPECT_FALSE(getRestRev(put).isEmpty()) << put.toStdString();
}

TEST_F(CouchDbRestTls, UntrustedCertificateIsAnErrorText)
{
    HttpClient https(HttpClient::Protocol::Https);
    https.setUrl(tls->url());
    // No CA file is set on this client, so the handshake fails. restGet does not throw but returns
    // the failure as text beginning with "Error: ".
    const QString reply = restGet(https, "/");
    EXPECT_TRUE(reply.startsWith("Error: ")) << reply.toStdString();
    EXPECT_TRUE(reply.contains("certificate", Qt::CaseInsensitive)) << reply.toStdString();

    const QString config =
        QStringLiteral(R"({"protocol":"https","host":"127.0.0.1","port":%1})").arg(tls->port());
    EXPECT_FALSE(createCouchDBClient(config, true));
    ASSERT_EQ(prompt.script.errors().size(), 1);
    EXPECT_TRUE(prompt.script.errors()[0].startsWith("CouchDB connection https://127.0.0.1:"));

    HttpClient::setDefaultCaFile(tls->certificateFile());
    auto trusted = createCouchDBClient(config, true);
    // The default CA file is static and applies beyond this test. It is reset before the ASSERT,
    // which returns from the test on failure and would otherwise leave the certificate trusted for
    // later tests.
    HttpClient::setDefaultCaFile({});
    ASSERT_TRUE(trusted);
    EXPECT_TRUE(trusted->isTls());
}

} // namespace
