// Couchbase routines against the Couchbase test server.
#include "common/core/prompt.h"
#include "common/core/settings.h"
#include "common/http/couchbase_rest.h"
#include "common/http/rest.h"
#include "http_peers.h"
#include "json_replies.h"
#include "scripted_http_server.h"
#include "test_printers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace kelvara;
using json = nlohmann::ordered_json;

namespace {

// Gives one string per row, in the reply's order: a string member as it is, anything else as its
// JSON text, so a key of 1 becomes "1". The reply must hold "rows" and each row the member,
// because operator[] on a const json has no fallback for an absent name.
std::vector<std::string> keys(const QString &reply, const char *member = "key")
{
    std::vector<std::string> out;
    const json result = parse(reply);
    for (const auto &row : result["rows"])
        out.push_back(row[member].is_string() ? row[member].get<std::string>() : row[member].dump());
    return out;
}

std::vector<std::string> ids(const QString &reply) { return keys(reply, "id"); }

// Tests count on these numbers: three documents in "default", five in "shop". Once JSON is
// decoded, the "s" of document "a" reads say "hi"\now; "b" and "c" have no "s".
const char *kSeed = R"({
  "default": { "a": {"n": 1, "s": "say \"hi\"\\now"}, "b": {"n": 2}, "c": {"n": 3} },
  "shop": { "p1": {}, "p2": {}, "p3": {}, "p4": {}, "p5": {} }
})";

// The peer is a plain member, so each test starts its own server from the seed, and a bucket
// flushed, made or dropped in one test does not show in another.
class CouchbaseRest : public ::testing::Test {
protected:
    CouchbaseRest() : peer(kSeed, {"--bucket", "proxied::" + std::to_string(proxyPort)}) {}
    // Views and bucket administration answer at different URLs. Tests start at the view URL; those
    // that need the administration side switch to peer.restUrl() themselves.
    void SetUp() override { client.setUrl(peer.viewUrl()); }

    // Must stay declared before peer: members are initialised in the order of their declaration,
    // and the constructor puts this port into the peer's arguments.
    const int proxyPort = kelvara::test::freePort();
    kelvara::test::CouchbasePeer peer;
    HttpClient client;
    ScopedScriptedPrompt prompt;
};

TEST_F(CouchbaseRest, BucketCheckQueriesTheViewOfTheDefaultMapFunction)
{
    QString error;
    // An empty bucket name passes the check, and so does a name with blanks around it, as " shop "
    // shows below.
    EXPECT_TRUE(checkCouchbaseBucket(client, "", error));
    EXPECT_EQ(error, "");
    EXPECT_TRUE(checkCouchbaseBucket(client, " shop ", error));

    // The reason for a failure comes back in error, and the same text is shown to the user once.
    EXPECT_FALSE(checkCouchbaseBucket(client, "nope", error));
    EXPECT_EQ(error, "Error: not_found. Reason: no_db_file");
    EXPECT_EQ(prompt.script.errors(), QStringList{error});

    prompt.script.clear();
    // With the last argument false the check still fails, but nothing is shown.
    EXPECT_FALSE(checkCouchbaseBucket(client, "nope", error, false));
    EXPECT_TRUE(prompt.script.errors().isEmpty());
}

TEST_F(CouchbaseRest, QueryPagesThroughTheBucket)
{
    int skip = 0;
    // skip is read and written. From 0 the page of two holds "a" and "b" and skip becomes 2; from
    // 2 it holds "c" alone and skip becomes 4, so it moves by the page size and not by the rows
    // received.
    QString reply = queryCouchbase(client, "default", "", getDefaultMapFunction(), 2, 0, skip, true);
    EXPECT_EQ(ids(reply), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(parse(reply)["total_rows"], 3);
    EXPECT_EQ(skip, 2);
    reply = queryCouchbase(client, "default", "", getDefaultMapFunction(), 2, 0, skip, true);
    EXPECT_EQ(ids(reply), std::vector<std::string>{"c"});
    EXPECT_EQ(skip, 4);
    // A page size of 0 means no paging: the skip of 4 left by the last call is not applied, the
    // three rows come back and skip returns to 0.
    reply = queryCouchbase(client, "default", "", getDefaultMapFunction(), 0, 0, skip, true);
    EXPECT_EQ(ids(reply), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(skip, 0);

    // Values in a view query are JSON, hence the quotes around the keys. From "a" to "b" without
    // the inclusive end leaves "a"; descending with a limit of 1 gives the last key, "c".
    const std::pair<const char *, std::vector<std::string>> filters[] = {
        {"key=\"b\"", {"b"}},
        {"startkey=\"b\"", {"b", "c"}},
        {"startkey=\"a\"&endkey=\"b\"&inclusive_end=false", {"a"}},
        {"descending=true&limit=1", {"c"}},
    };
    // The server hands a map the document as stored: the key is meta.id, not doc._id.
    const QString byKey = "function(doc, meta) { emit(meta.id, doc); }";
    for (const auto &[query, expected] : filters) {
        skip = 0;
        EXPECT_EQ(keys(queryCouchbase(client, "default", query, byKey, 0, 0, skip, true)), expected)
            << query;
    }
    // These queries ran with error display on, so an empty list shows that none of them reported a
    // failure.
    EXPECT_TRUE(prompt.script.errors().isEmpty());
}

TEST_F(CouchbaseRest, MapFunctionTextSurvivesQuotesBackslashesAndLineBreaks)
{
    // After C++ unescaping, the script compares doc.s with "say \"hi\"\\now", which JavaScript
    // reads as the seeded say "hi"\now. The comment line ends in a backslash and a line break;
    // were that break lost, the if statement would become part of the comment and emit nothing.
    const QString map = QString::fromUtf8("function(doc, meta) {\n"
                                          "  // \"quoted\" words and a backslash \\\n"
                                          "  if (doc.s === \"say \\\"hi\\\"\\\\now\") emit(meta.id, 'it\\'s');\n"
                                          "}");
    int skip = 0;
    const json result = parse(queryCouchbase(client, "default", "", map, 0, 0, skip, true));
    // Stops the test unless there is exactly one row, since the next lines index row 0. Document
    // "a" alone has a matching "s".
    ASSERT_EQ(result["rows"].size(), 1u) << result.dump();
    EXPECT_EQ(result["rows"][0]["key"], "a");
    EXPECT_EQ(result["rows"][0]["value"], "it's");
}

TEST_F(CouchbaseRest, BrokenMapFunctionAndBadQueryAreReported)
{
    // Starts away from 0 to show that a failed query leaves skip alone: with a page size of 10, an
    // advance would have made it 16.
    int skip = 6;
    QString reply = queryCouchbase(client, "default", "", "function(doc) { emit(", 10, 0, skip, true);
    EXPECT_TRUE(getRestError(reply).startsWith("Error: invalid_design_document. Reason: ")) << reply.toStdString();
    EXPECT_EQ(skip, 6);
    ASSERT_EQ(prompt.script.errors().size(), 1);

    prompt.script.clear();
    // Here the map function is valid and the query string is what the server refuses. The last
    // argument is false, so the error is found in the reply and not shown.
    reply = queryCouchbase(client, "default", "stale=sometimes", getDefaultMapFunction(), 0, 0, skip, false);
    EXPECT_TRUE(getRestError(reply).startsWith("Error: query_parse_error. Reason: ")) << reply.toStdString();
    EXPECT_TRUE(prompt.script.errors().isEmpty());
}

TEST_F(CouchbaseRest, ItemCountsAndProxyPortsFromBucketDetails)
{
    // Item counts and proxy ports are read from the administration side, not from the view URL set
    // by SetUp.
    client.setUrl(peer.restUrl());
    // The count honours a limit in the query: five documents with limit=2 count as 2. A limit of 0
    // is no limit, so "default" still counts 3.
    EXPECT_EQ(getCouchbaseItemCount(client, "shop", ""), 5);
    EXPECT_EQ(getCouchbaseItemCount(client, "shop", "limit=2"), 2);
    EXPECT_EQ(getCouchbaseItemCount(client, "default", "limit=0"), 3);
    // An unknown bucket answers plain text, which holds no count.
    EXPECT_EQ(getCouchbaseItemCount(client, "nope", ""), 0);

    // "default" reports 11211, while "proxied" reports the port handed to the peer at its start.
    // The blanks around the name do no harm.
    EXPECT_EQ(getBucketProxyPort(client, "default"), 11211);
    EXPECT_EQ(getBucketProxyPort(client, " proxied "), proxyPort);
}

TEST_F(CouchbaseRest, BucketAdministrationAsTheWindowsSendIt)
{
    client.setUrl(peer.restUrl());
    const QString form = "application/x-www-form-urlencoded";
    // A port that is free now, so that the first creation succeeds; sending the same body again
    // then collides on it.
    const int port = kelvara::test::freePort();
    const QString body = QStringLiteral("name=mybucket&bucketType=couchbase&authType=none&flushEnabled=1&ramQuotaMB=100"
                                        "&replicaIndex=0&replicaNumber=1&threadsNumber=2&proxyPort=%1")
                             .arg(port);
    EXPECT_EQ(restPost(client, "/pools/default/buckets", body, form), "202 Accepted");
    EXPECT_EQ(client.statusCode(), 202);
    EXPECT_EQ(getBucketProxyPort(client, "mybucket"), port);

    // The second request repeats both the name and the port, and one 400 reply names the two
    // problems together, each under its own field.
    const QString refused = restPost(client, "/pools/default/buckets", body, form);
    EXPECT_EQ(client.statusCode(), 400);
    const json errors = parse(refused)["errors"];
    EXPECT_EQ(errors["name"], "Bucket with given name already exists");
    EXPECT_EQ(errors["proxyPort"], "port is already in use");
    EXPECT_EQ(getRestError(refused), "");  // no "error" member: the windows read "errors" themselves

    // Breaks two limits at once, a quota of 50 where 100 is the least and 4 replicas where 3 is
    // the most. The whole "errors" object is compared, so a complaint about another field would
    // fail the test too.
    const QString tooSmall = restPost(
        client, "/pools/default/buckets", "name=small&authType=sasl&saslPassword=pw&ramQuotaMB=50&replicaNumber=4", form);
    EXPECT_EQ(parse(tooSmall)["errors"],
              json::parse(R"({"ramQuotaMB":"RAM quota cannot be less than 100 MB",)"
                          R"("replicaNumber":"Replica number larger than 3 is not supported."})"));

    restPost(client, "/pools/default/buckets/shop/controller/doFlush", "", "application/json");
    EXPECT_EQ(client.statusCode(), 200);
    // The flush is proved by its effect: "shop" held five documents and now counts 0.
    EXPECT_EQ(getCouchbaseItemCount(client, "shop", ""), 0);
    restPost(client, "/pools/default/buckets/shop/controller/compactBucket", "", "application/json");
    EXPECT_EQ(client.statusCode(), 200);

    EXPECT_EQ(restDelete(client, "/pools/default/buckets/mybucket"), "200 OK");
    // Deleting the bucket a second time is answered with 404, which shows that the first delete
    // took effect.
    restDelete(client, "/pools/default/buckets/mybucket");
    EXPECT_EQ(client.statusCode(), 404);
    const json names = parse(restGet(client, "/pools/default/buckets"));
    std::vector<std::string> listed;
    for (const auto &b : names)
        listed.push_back(b["name"]);
    // "mybucket" is gone again and "small" was refused, so the buckets the server started with
    // remain, compared in the order the server lists them.
    EXPECT_EQ(listed, (std::vector<std::string>{"default", "proxied", "shop"}));
}

TEST_F(CouchbaseRest, BucketCommandsEncodeTheFormAndReportTheStatus)
{
    client.setUrl(peer.restUrl());
    // Holds characters with a meaning in form encoding: a bare & would end the value and a bare +
    // would be read as a space. The password is read back from the bucket's details to show that
    // it arrived whole.
    const QString password = "a&b=c+d %";
    BucketCommandReply r = createCouchbaseBucket(
        client, {{"name", "enc"}, {"authType", "sasl"}, {"saslPassword", password}, {"ramQuotaMB", "100"}});
    EXPECT_EQ(r.status, 202) << r.reply.toStdString();
    const json details = parse(restGet(client, "/pools/default/buckets/enc"));
    EXPECT_EQ(details["saslPassword"], password.toStdString());

    // A bucket made without a proxy port is reported as binary, on port 11211, while "proxied" has
    // a port of its own and is not. An empty password is known for "default" but not for "enc",
    // which was given one.
    CouchbaseBucketInfo info = getCouchbaseBucketInfo(client, "enc");
    EXPECT_TRUE(info.binary());
    EXPECT_EQ(info.port(), 11211);  // this server was started without a data port
    EXPECT_FALSE(info.knownEmptyPassword);
    info = getCouchbaseBucketInfo(client, " proxied ");
    EXPECT_FALSE(info.binary());
    EXPECT_EQ(info.port(), proxyPort);
    EXPECT_TRUE(getCouchbaseBucketInfo(client, "default").knownEmptyPassword);
    // An unknown bucket throws here, unlike getCouchbaseItemCount, which gives 0 for it.
    EXPECT_THROW(getCouchbaseBucketInfo(client, "nope"), RestError);

    // The blank in the name is refused. The test asks just for an entry under "name" and leaves
    // its wording open.
    r = createCouchbaseBucket(client, {{"name", "bad name"}, {"ramQuotaMB", "100"}});
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(parse(r.reply)["errors"].contains("name")) << r.reply.toStdString();

    // "enc" was made without flush: Couchbase refuses with 400 and its reason.
    r = flushCouchbaseBucket(client, "enc");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(parse(r.reply)["_"], "Flush is disabled for the bucket");
    EXPECT_EQ(flushCouchbaseBucket(client, "shop").status, 200);
    EXPECT_EQ(compactCouchbaseBucket(client, "shop").status, 200);
    // Once "enc" is dropped, flushing it changes from 400 to 404, and so does dropping it again.
    EXPECT_EQ(dropCouchbaseBucket(client, "enc").status, 200);
    EXPECT_EQ(flushCouchbaseBucket(client, "enc").status, 404);
    EXPECT_EQ(dropCouchbaseBucket(client, "enc").status, 404);
    EXPECT_EQ(listCouchbaseBuckets(client), (QStringList{"default", "proxied", "shop"}));

    // Queries go to the view URL, so the client has to leave the administration side before the
    // next call.
    client.setUrl(peer.viewUrl());
    int skip = 0;
    queryCouchbase(client, "shop", "", getDefaultMapFunction(), 0, 0, skip, false);
    // The map function's view stays in the bucket for every reader of it; the bucket's own
    // "_temp_view" is none of Kelvara's.
    EXPECT_EQ(getRestError(restGet(client, couchbaseMapDesignPath("shop", getDefaultMapFunction()))), "");
    EXPECT_EQ(restGet(client, "/shop/_design/_temp_view"), "{\"error\":\"not_found\",\"reason\":\"missing\"}");
}

TEST(CouchbaseRestAuth, AdministratorCredentialsAreRequired)
{
    // An empty seed and a required login: the default bucket exists but holds nothing, so a later
    // count of 0 is a real answer.
    kelvara::test::CouchbasePeer peer({}, {"--user", "Administrator:password"});
    HttpClient client;
    client.setUrl(peer.restUrl());
    // Without a login restGet returns the status as text, while the item count throws, so a
    // refusal cannot be taken for an empty bucket.
    EXPECT_EQ(restGet(client, "/pools"), "Error code: 401 Unauthorized");
    EXPECT_THROW(getCouchbaseItemCount(client, "default", ""), RestError);

    client.setServerAuth("Administrator", "password");
    EXPECT_EQ(getRestError(restGet(client, "/pools")), "");
    EXPECT_EQ(getCouchbaseItemCount(client, "default", ""), 0);

    client.setUrl(peer.viewUrl());
    QString error;
    EXPECT_TRUE(checkCouchbaseBucket(client, "default", error, false));
    // The same client with a wrong password is refused on the view side as well, and the reason is
    // the bare HTTP status.
    client.setServerAuth("Administrator", "wrong");
    EXPECT_FALSE(checkCouchbaseBucket(client, "default", error, false));
    EXPECT_EQ(error, "Error code: 401 Unauthorized");
}

TEST(CouchbaseClientFactory, MakesTestedClientOrReports)
{
    ScopedScriptedPrompt prompt;
    kelvara::test::CouchbasePeer peer;
    // "port" is the administration port and "restport" the view port, as the cluster and view URLs
    // checked below confirm. The protocol is in capitals to show that its case does not matter.
    const QString good = QStringLiteral(R"({"protocol":"HTTP","host":"127.0.0.1","port":%1,"restport":%2})")
                             .arg(peer.restPort())
                             .arg(peer.viewPort());
    QString cluster, view;
    auto client = createCouchbaseClient(good, cluster, view, true);
    ASSERT_TRUE(client);
    EXPECT_FALSE(client->isTls());
    EXPECT_EQ(cluster, peer.restUrl());
    EXPECT_EQ(view, peer.viewUrl());
    // The client comes back set to the cluster URL, so a caller that wants views has to switch it
    // to the view URL.
    EXPECT_EQ(client->url(), peer.restUrl());
    EXPECT_EQ(client->timeout(), settings().httpTimeout);
    EXPECT_TRUE(prompt.script.errors().isEmpty());

    // A port just found free has no listener, so the administration side answers and the view side
    // refuses the connection.
    const int closed = kelvara::test::freePort();
    const QString refused = QStringLiteral(R"({"protocol":"http","host":"127.0.0.1","port":%1,"restport":%2})")
                                .arg(peer.restPort())
                                .arg(closed);
    EXPECT_FALSE(createCouchbaseClient(refused, cluster, view, true));
    const QStringList errors = prompt.script.errors();
    ASSERT_EQ(errors.size(), 1);  // one box that names the view port
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Couchbase connection http://127.0.0.1:%1 error: Error: ").arg(closed)))
        << errors[0].toStdString();

    prompt.script.clear();
    EXPECT_FALSE(createCouchbaseClient(refused, cluster, view, false));
    EXPECT_TRUE(prompt.script.errors().isEmpty());

    // Now the administration side is wrong and the view port right. A status of 200 is not enough:
    // the body has to parse, and the error quotes what came instead.
    kelvara::test::ScriptedHttpServer notCouchbase;
    notCouchbase.setHandler([](const auto &) { return kelvara::test::ScriptedResponse{200, "OK", "<html>hello</html>"}; });
    const QString html = QStringLiteral(R"({"protocol":"http","host":"127.0.0.1","port":%1,"restport":%2})")
                             .arg(notCouchbase.port())
                             .arg(peer.viewPort());
    EXPECT_FALSE(createCouchbaseClient(html, cluster, view, true));
    EXPECT_EQ(prompt.script.errors(), QStringList{"Error: Unable to parse Couchbase response: <html>hello</html>"});
}

TEST(CouchbaseClientFactory, ClusterWithoutDefaultBucketGetsAClient)
{
    ScopedScriptedPrompt prompt;
    // The cluster has one bucket, "only", and no "default". Making a client must not depend on the
    // default bucket being there.
    kelvara::test::CouchbasePeer peer({}, {"--no-default-bucket", "--bucket", "only:pw"});
    const QString config = QStringLiteral(R"({"protocol":"http","host":"127.0.0.1","port":%1,"restport":%2})")
                               .arg(peer.restPort())
                               .arg(peer.viewPort());
    QString cluster, view;
    auto client = createCouchbaseClient(config, cluster, view, true);
    ASSERT_TRUE(client) << prompt.script.errors().join("\n").toStdString();
    EXPECT_TRUE(prompt.script.errors().isEmpty());
    EXPECT_EQ(listCouchbaseBuckets(*client), QStringList{"only"});
}

TEST(CouchbaseClientFactory, HttpsClientTalksThroughTls)
{
    ScopedScriptedPrompt prompt;
    kelvara::test::CouchbasePeer peer;
    // Puts TLS in front of the peer's two plain ports, in the order given: index 0 is the
    // administration side, index 1 the view side.
    kelvara::test::TlsFront tls({peer.restPort(), peer.viewPort()});
    const QString config = QStringLiteral(R"({"protocol":"https","host":"127.0.0.1","port":%1,"restport":%2})")
                               .arg(tls.port(0))
                               .arg(tls.port(1));
    QString cluster, view;
    HttpClient::setDefaultCaFile(tls.certificateFile());
    auto client = createCouchbaseClient(config, cluster, view, true);
    // The default is static and outlives this test, so it is cleared before the ASSERT, which
    // would leave the function on failure. The second creation below also relies on it being gone.
    HttpClient::setDefaultCaFile({});
    ASSERT_TRUE(client) << prompt.script.errors().join("\n").toStdString();
    EXPECT_TRUE(client->isTls());
    EXPECT_EQ(cluster, tls.url(0));
    EXPECT_EQ(view, tls.url(1));
    EXPECT_EQ(getBucketProxyPort(*client, "default"), 11211);

    // Without trust in the certificate the bucket check fails and says so.
    EXPECT_FALSE(createCouchbaseClient(config, cluster, view, true));
    // Checked first because last() must not be called on an empty list.
    ASSERT_FALSE(prompt.script.errors().isEmpty());
    EXPECT_TRUE(prompt.script.errors().last().startsWith("Couchbase connection " + tls.url(1) + " error: Error: "));
}

} // namespace
