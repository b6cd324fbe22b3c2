// CouchDB 3's rules in front of pouchdb-server (tests/peers/couchdb): what
// CouchDB 3 refuses a database's member (a design document's revision checked
// before his right to write it) and on a partitioned database, with its status
// codes and error bodies, the shards and partitioning a database is made with
// and reports, and Kelvara's temporary view, which says it spans every
// partition, running where a view that does not say so is refused.
#include "common/http/couchdb_rest.h"
#include "common/http/rest.h"
#include "http_peers.h"
#include "test_printers.h"

#include <gtest/gtest.h>
#include <tuple>

using namespace kelvara;

namespace {

using Json = nlohmann::ordered_json;

// One server serves the whole suite, so what a test writes stays for the next. Requests go out as
// "bob", a plain member, or as the administrator, and the tests compare what the server lets each
// of them do.
class Couch3Rules : public ::testing::Test {
protected:
    // Makes one ordinary database and one partitioned one, the latter by the second argument, and
    // enters bob as a member of both. A refusal he meets is therefore about his rank or the
    // request, not about access to the database.
    static void SetUpTestSuite()
    {
        peer = new test::CouchDb3Peer();
        peer->makeDatabase("shop");
        peer->makeDatabase("sensors", true);
        peer->addMember("bob", "bob-pw", {"shop", "sensors"});
    }
    static void TearDownTestSuite()
    {
        delete peer;
        peer = nullptr;
    }

    // A request as bob (a member of both databases) or as the administrator.
    static HttpResult send(bool asAdmin, HttpMethod method, const QString &path, const QByteArray &body = {})
    {
        // A new client for each request, so the login of one case cannot carry over to the next.
        HttpClient client;
        client.setUrl(peer->url());
        if (asAdmin)
            client.setServerAuth(test::CouchDb3Peer::kAdmin, test::CouchDb3Peer::kAdminPassword);
        else
            client.setServerAuth("bob", "bob-pw");
        // A request without a body names no content type.
        return client.send(method, path, body, body.isEmpty() ? QString() : QStringLiteral("application/json"));
    }

    // Owned by the suite: made in SetUpTestSuite and deleted in TearDownTestSuite, not per test.
    static test::CouchDb3Peer *peer;
};
test::CouchDb3Peer *Couch3Rules::peer = nullptr;

TEST_F(Couch3Rules, RefusesAsCouchDb3Does)
{
    // Written to both databases below. It says nothing about partitions, which is why "sensors"
    // later refuses to run it without one while "shop" runs it for a member.
    const QByteArray view = R"({"views":{"v":{"map":"function(doc) { emit(doc._id, null); }"}}})";
    // One request and what must come back. A null reply means that the status alone is checked.
    struct Case {
        const char *what;
        bool admin;
        HttpMethod method;
        const char *path;
        QByteArray body;
        int status;
        const char *reply;  // the error body, or a member the answer holds
    };
    // The cases run as a script and their order matters. "/shop/_design/v" must be written before
    // the conflicts on it can be tested, and "/made" is refused, created with five shards, read,
    // deleted and created again with the default two. Moving or removing a case can change the
    // status of later ones.
    const Case cases[] = {
        {"a member lists no databases", false, HttpMethod::Get, "/_all_dbs", {}, 401,
         R"({"error":"unauthorized","reason":"You are not a server admin."})"},
        {"an administrator does", true, HttpMethod::Get, "/_all_dbs", {}, 200, nullptr},
        {"a member writes documents", false, HttpMethod::Put, "/shop/a", R"({"n":1})", 201, nullptr},
        {"but no design document", false, HttpMethod::Put, "/shop/_design/v", view, 403,
         R"({"error":"forbidden","reason":"You are not a db or server admin."})"},
        {"posted either", false, HttpMethod::Post, "/shop", R"({"_id":"_design/v"})", 403,
         R"({"error":"forbidden","reason":"You are not a db or server admin."})"},
        {"the administrator writes one", true, HttpMethod::Put, "/shop/_design/v", view, 201, nullptr},
        // The revision is checked before the administrator.
        {"a wrong revision is a conflict first", false, HttpMethod::Delete, "/shop/_design/v?rev=1-x", {}, 409,
         R"({"error":"conflict","reason":"Document update conflict."})"},
        {"so is none", false, HttpMethod::Delete, "/shop/_design/v", {}, 409,
         R"({"error":"conflict","reason":"Document update conflict."})"},
        {"and a revision of a document never written", false, HttpMethod::Put, "/shop/_design/new",
         R"({"_rev":"1-x"})", 409, R"({"error":"conflict","reason":"Document update conflict."})"},
        {"a missing one is not found", false, HttpMethod::Delete, "/shop/_design/none?rev=1-x", {}, 404,
         R"({"error":"not_found","reason":"missing"})"},
        {"a member reads its view", false, HttpMethod::Get, "/shop/_design/v/_view/v", {}, 200, nullptr},
        {"a partitioned database says so", false, HttpMethod::Get, "/sensors", {}, 200,
         R"({"props":{"partitioned":true},"cluster":{"q":2,"n":1,"w":1,"r":1}})"},
        {"another says nothing", false, HttpMethod::Get, "/shop", {}, 200, R"({"props":{}})"},
        // Creating a database: the administrator first, then n, q and partitioned.
        {"a member makes no database", false, HttpMethod::Put, "/made?q=0", {}, 401,
         R"({"error":"unauthorized","reason":"You are not a server admin."})"},
        {"shards are a positive number", true, HttpMethod::Put, "/made?q=0", {}, 400,
         R"({"error":"bad_request","reason":"The `q` value should be a positive integer."})"},
        {"replicas too, asked before", true, HttpMethod::Put, "/made?q=0&n=x", {}, 400,
         R"({"error":"bad_request","reason":"The `n` value should be a positive integer."})"},
        {"partitioned is true or false", true, HttpMethod::Put, "/made?partitioned=yes", {}, 400,
         R"({"error":"bad_request","reason":"Invalid `partitioned` parameter"})"},
        {"made with its shards", true, HttpMethod::Put, "/made?q=5&n=3&partitioned=true", {}, 201, nullptr},
        // One node: as many replicas as nodes.
        {"which it reports", false, HttpMethod::Get, "/made", {}, 200,
         R"({"props":{"partitioned":true},"cluster":{"q":5,"n":1,"w":1,"r":1}})"},
        {"made again without them", true, HttpMethod::Delete, "/made", {}, 200, nullptr},
        {"it is plain", true, HttpMethod::Put, "/made", {}, 201, nullptr},
        {"with the default shards", true, HttpMethod::Get, "/made", {}, 200,
         R"({"props":{},"cluster":{"q":2,"n":1,"w":1,"r":1}})"},
        {"an id without a partition", false, HttpMethod::Put, "/sensors/a", R"({"n":1})", 400,
         R"({"error":"illegal_docid","reason":"Doc id must be of form partition:id"})"},
        {"no id at all", false, HttpMethod::Post, "/sensors", R"({"n":1})", 400,
         R"({"error":"illegal_docid","reason":"Doc id must be of form partition:id"})"},
        {"an empty partition", false, HttpMethod::Post, "/sensors", R"({"_id":":a"})", 400,
         R"({"error":"illegal_partition","reason":"Partition must not be empty"})"},
        {"a partition alone", false, HttpMethod::Post, "/sensors", R"({"_id":"p:"})", 400,
         R"({"error":"illegal_docid","reason":"Document id must not be empty"})"},
        {"one such id refuses a whole bulk", false, HttpMethod::Post, "/sensors/_bulk_docs",
         R"({"docs":[{"_id":"p:1"},{"_id":"x"}]})", 400,
         R"({"error":"illegal_docid","reason":"Doc id must be of form partition:id"})"},
        {"an id with a partition", false, HttpMethod::Post, "/sensors", R"({"_id":"p:1","n":1})", 201, nullptr},
        {"a view of every partition", true, HttpMethod::Put, "/sensors/_design/v", view, 201, nullptr},
        {"is refused without a partition", false, HttpMethod::Get, "/sensors/_design/v/_view/v", {}, 400,
         R"({"error":"query_parse_error","reason":"`partition` parameter is mandatory for queries to this view."})"},
    };
    for (const Case &c : cases) {
        const HttpResult r = send(c.admin, c.method, c.path, c.body);
        // EXPECT lets the remaining cases run after a failure, and the case's text in the message
        // tells which one it was.
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body.toStdString();
        if (!c.reply)
            continue;
        // The false turns exceptions off, so a body that is not JSON gives a discarded value
        // instead of a parse error thrown here.
        const Json reply = Json::parse(r.body.toStdString(), nullptr, false);
        const Json expected = Json::parse(c.reply);
        // Compares just the members the case names, so the reply may hold more. Each named member
        // must match as a whole: for "/shop" an expected "props" of {} fails if "partitioned" is
        // in it. An absent member reads as null and fails as well.
        for (auto it = expected.begin(); it != expected.end(); ++it)
            EXPECT_EQ(reply.value(it.key(), Json()), *it) << c.what << ": " << r.body.toStdString();
    }
    // A bulk write by a member refuses the design document alone.
    const HttpResult bulk = send(false, HttpMethod::Post, "/shop/_bulk_docs",
                                 R"({"docs":[{"_id":"b1"},{"_id":"_design/w"},{"_id":"b2"}]})");
    // The request as a whole succeeds with 201 although one document is refused; the outcome of
    // each document is in the array.
    EXPECT_EQ(bulk.status, 201);
    const Json results = Json::parse(bulk.body.toStdString(), nullptr, false);
    // The results stand in the order of the request, and the checks below index them by position,
    // so the size has to be certain first.
    ASSERT_TRUE(results.is_array() && results.size() == 3) << bulk.body.toStdString();
    EXPECT_TRUE(results[0].value("ok", false));
    EXPECT_EQ(results[1], Json::parse(R"({"id":"_design/w","error":"forbidden","reason":"You are not a db or server admin."})"));
    EXPECT_TRUE(results[2].value("ok", false));
    // Reads as the administrator to show that the refused design document was really not stored.
    EXPECT_EQ(peer->admin(HttpMethod::Get, "/shop/_design/w").value("error", ""), "not_found");

    // With the right revision, the member meets the administrator's check.
    const QString rev = QString::fromStdString(peer->admin(HttpMethod::Get, "/shop/_design/v").value("_rev", ""));
    // With an empty revision both requests below would end in the 409 conflict seen above and
    // would never reach the check of bob's rights.
    ASSERT_FALSE(rev.isEmpty());
    // The two ways to give a revision: DELETE carries it in the query, PUT in the body's "_rev".
    // Earlier "1-x" gave 409 for the same document; the current revision gets past that check and
    // gives 403.
    for (const auto &[method, path, body] : {std::tuple{HttpMethod::Delete, "/shop/_design/v?rev=" + rev, QByteArray()},
                                             std::tuple{HttpMethod::Put, QStringLiteral("/shop/_design/v"),
                                                        QByteArray(R"({"_rev":")") + rev.toUtf8() + R"("})"}}) {
        const HttpResult r = send(false, method, path, body);
        EXPECT_EQ(r.status, 403) << path.toStdString() << ": " << r.body.toStdString();
        EXPECT_EQ(Json::parse(r.body.toStdString(), nullptr, false),
                  Json::parse(R"({"error":"forbidden","reason":"You are not a db or server admin."})"));
    }
    // In a bulk write, each design document's conflict comes first too.
    const HttpResult conflicts = send(false, HttpMethod::Post, "/shop/_bulk_docs",
                                      R"({"docs":[{"_id":"_design/v","_rev":"1-x"},{"_id":"_design/v","_rev":")" +
                                          rev.toUtf8() + R"("}]})");
    // Two entries for the same document show the order of the checks: the one with "1-x" is a
    // conflict, the one with the current revision is forbidden. The request is still answered with
    // 201.
    EXPECT_EQ(conflicts.status, 201);
    EXPECT_EQ(Json::parse(conflicts.body.toStdString(), nullptr, false),
              Json::parse(R"([{"id":"_design/v","error":"conflict","reason":"Document update conflict."},
                              {"id":"_design/v","error":"forbidden","reason":"You are not a db or server admin."}])"));
    // The revision is the one read before, so none of the refused deletes and writes touched the
    // design document.
    EXPECT_EQ(peer->admin(HttpMethod::Get, "/shop/_design/v").value("_rev", ""), rev.toStdString());
}

// The temporary view of the query page says "partitioned": false, so it runs
// on a partitioned database; the same map function without it is refused.
TEST_F(Couch3Rules, TheTemporaryViewRunsOnAPartitionedDatabase)
{
    // The id has the partition "t", as this database demands. The document "p:1" that the test
    // above may have left has no "celsius", so the map function emits one row whether or not that
    // test ran.
    peer->admin(HttpMethod::Put, "/sensors/t:1", R"({"celsius":20.5})");
    // Lists the design documents through _all_docs. "0" is the character right after "/", so the
    // range from "_design/" to "_design0" takes in the ids that begin with "_design/". The rows
    // carry revisions, so a rewritten document would show as well as an added one.
    const auto designs = [] {
        return peer->admin(HttpMethod::Get, "/sensors/_all_docs?startkey=%22_design%2F%22&endkey=%22_design0%22")["rows"];
    };
    // Taken as a baseline instead of expecting an empty list, because the test above leaves
    // "_design/v" in this database.
    const Json before = designs();
    HttpClient client;
    client.setUrl(peer->url());
    // The temporary view is written as a design document, which a plain member may not do, so the
    // query runs as the administrator.
    client.setServerAuth(test::CouchDb3Peer::kAdmin, test::CouchDb3Peer::kAdminPassword);
    const QString map = couchMapJson("function(doc) { if (doc.celsius) emit(doc._id, doc.celsius); }");
    int skip = 0;
    const QString reply = queryCouchDBView(client, "sensors", map, {}, 0, skip, false);
    EXPECT_EQ(getRestError(reply), "");
    const Json rows = Json::parse(reply.toStdString())["rows"];
    // Stops here unless there is one row, since the next line reads row 0.
    ASSERT_EQ(rows.size(), 1u) << reply.toStdString();
    EXPECT_EQ(rows[0]["value"].dump(), "20.5");
    // The design document went with its query.
    EXPECT_EQ(designs(), before);

    // Wraps the very same map function in an ordinary design document, {"views":{"q":...}},
    // without the partition option. The function is thus ruled out as the cause when this view is
    // refused and the temporary one was not.
    const Json plain = {{"views", {{"q", Json::parse(map.toStdString())}}}};
    peer->admin(HttpMethod::Put, "/sensors/_design/plain", QByteArray::fromStdString(plain.dump()));
    EXPECT_EQ(getRestError(restGet(client, "/sensors/_design/plain/_view/q")),
              "Error: query_parse_error. Reason: `partition` parameter is mandatory for queries to this view.");
}

} // namespace
