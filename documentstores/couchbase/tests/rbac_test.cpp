// Buckets of Couchbase 5.0 and later, which have no password of their own:
// the writer logs in as the registered database's user, who selects the
// bucket, when the server refuses the bucket's name and password; a refusal
// names both ways tried; the protocol's newer statuses (No bucket, No access,
// Locked) reach the client by name; a node that refuses to select the bucket
// for a connection opened again is a failure of its own, never the status of
// the request it was opened for.
#include "common/couchbase/couchbase_client.h"
#include "documentstores/couchbase/bucket_writer.h"
#include "documentstores/couchbase/tests/couchbase_cluster.h"
#include "tests/support/plain_couchbase_client.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kelvara;
using Outcome = BucketWriter::Outcome;

namespace {

class CouchbaseRbac : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        cluster = new test::CouchbaseCluster(
            {}, {"--rbac", "--no-default-bucket", "--bucket", "modern", "--bucket", "other", "--rbac-user",
                 "app:apppw:modern", "--rbac-user", "stranger:spw:other", "--rbac-user", "modern:mpw:modern"},
            2);
    }
    static void TearDownTestSuite() { delete cluster; }
    // Every node serves every bucket again, and the vbuckets are split as the server starts them.
    void TearDown() override
    {
        cluster->hook("reset");
        cluster->hook("move all 0");
        for (int vb = 32; vb < 64; ++vb) cluster->hook("move " + std::to_string(vb) + " 1");
    }
    // vbuckets are split in halves: the first on node 0, the second on node 1.
    static int nodeOf(const QString &key)
    {
        return test::PlainCouchbaseClient::vbucketOf(key.toStdString(), cluster->vbuckets()) < 32 ? 0 : 1;
    }
    static QString keyOn(int node)
    {
        for (int i = 0;; ++i)
            if (const QString k = QStringLiteral("key-%1").arg(i); nodeOf(k) == node) return k;
    }
    static QString nodeName(int node) { return QStringLiteral("127.0.0.1:%1").arg(cluster->dataPorts()[std::size_t(node)]); }

    static std::size_t count(const std::vector<std::string> &events, const std::string &event)
    {
        return std::size_t(std::count(events.begin(), events.end(), event));
    }

    static test::CouchbaseCluster *cluster;
};
test::CouchbaseCluster *CouchbaseRbac::cluster = nullptr;

// Keys that reach both nodes of the cluster.
const QStringList kKeys = {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7"};

TEST_F(CouchbaseRbac, TheRegisteredUserWritesOnEveryNodeAfterTheBucketsPasswordIsRefused)
{
    const std::size_t first = cluster->log().size();
    auto w = cluster->writer("modern", "", 0, {"app", "apppw"});
    for (const QString &k : kKeys) ASSERT_EQ(w->add(k, QStringLiteral(R"({"k":"%1"})").arg(k)).outcome, Outcome::Done) << k.toStdString();
    QByteArray bytes;
    uint64_t cas = 0;
    ASSERT_TRUE(w->get("k1", bytes, &cas).ok());
    EXPECT_EQ(w->replace("k1", R"({"k":"changed"})", cas).outcome, Outcome::Done);
    EXPECT_EQ(w->remove("k2").outcome, Outcome::Done);
    for (int node = 0; node < 2; ++node) {
        const auto events = cluster->dataPortEvents(node, first);
        EXPECT_EQ(count(events, "AUTH app"), 1u) << node;
        EXPECT_EQ(count(events, "SELECT modern"), 1u) << node;
    }
    EXPECT_EQ(cluster->stored("modern", {}, "k1"), R"({"k":"changed"})");
    EXPECT_EQ(cluster->stored("modern", {}, "k3"), R"({"k":"k3"})");
    EXPECT_EQ(cluster->stored("modern", {}, "k2"), "");
    for (const QString &k : kKeys) w->remove(k);
}

// A user named as the bucket (as an upgrade from before 5.0 makes one) gets
// its bucket at log-in: the bucket's password is all it takes.
TEST_F(CouchbaseRbac, AUserOfTheBucketsNameNeedsNoSelect)
{
    const std::size_t first = cluster->log().size();
    auto w = cluster->writer("modern", "mpw");
    EXPECT_EQ(w->store("by-name", R"({"v":1})"), 1);
    const auto events = cluster->dataPortEvents(0, first);
    EXPECT_EQ(count(events, "AUTH modern"), 1u) << ::testing::PrintToString(events);
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const std::string &e) { return e.rfind("SELECT", 0) == 0; }), 0);
    EXPECT_EQ(cluster->stored("modern", {}, "by-name"), R"({"v":1})");
}

TEST_F(CouchbaseRbac, ARefusalNamesBothWaysTried)
{
    const QString head = QStringLiteral("Error performing SASL authentication for the bucket modern");
    struct Case {
        const char *what;
        ServerLogin login;
        QString message;
    } cases[] = {
        {"no user registered", {},
         head + ". On Couchbase Server 5.0 and later a bucket has no password of its own: register the database with a "
                "user that has data access to the bucket."},
        {"a user without access to the bucket", {"stranger", "spw"},
         head + ": the server refused the bucket's name with the SASL password given (Authentication error), and the "
                "user stranger of the registered database (No access). On Couchbase Server 5.0 and later the user "
                "needs data access to the bucket."},
        {"a wrong password of the user", {"app", "wrong"},
         head + ": the server refused the bucket's name with the SASL password given (Authentication error), and the "
                "user app of the registered database (Authentication error). On Couchbase Server 5.0 and later the "
                "user needs data access to the bucket."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        try {
            cluster->writer("modern", "guess", 0, c.login);
            ADD_FAILURE() << "authenticated";
        } catch (const CouchbaseStoreError &e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

// The client names the statuses as the protocol does, and gets them (not a
// closed connection) once it has asked for the extended error codes.
TEST_F(CouchbaseRbac, NoBucketNoAccessAndLockedReachTheClientByName)
{
    Tcouchbaseclient client;
    client.AddServer("127.0.0.1", cluster->dataPort(), "stranger", "spw");
    ASSERT_TRUE(client.LogIn());
    ASSERT_TRUE(client.Auth()) << "a user logs in without a bucket of its name";
    uint16_t status = client.Set_("k", "{}");
    EXPECT_EQ(status, Tcouchbaseclient::kNoBucket);
    EXPECT_EQ(Tcouchbaseclient::ErrorCodeToString(status), "No bucket");
    EXPECT_EQ(client.AuthAsUser("stranger", "spw", "modern"), Tcouchbaseclient::kNoAccess);
    EXPECT_EQ(Tcouchbaseclient::ErrorCodeToString(Tcouchbaseclient::kNoAccess), "No access");
    EXPECT_EQ(client.AuthAsUser("stranger", "spw", "other"), 0);

    // Another client holds the lock of a document: a write of it is refused as Locked until it lets go.
    auto w = cluster->writer("modern", "", 0, {"app", "apppw"});
    ASSERT_EQ(w->store("locked", R"({"v":1})"), 1);
    auto other = cluster->plain("modern", {});
    const uint64_t lock = other->lock("locked", 15);
    QByteArray bytes;
    uint64_t cas = 0;
    ASSERT_TRUE(w->get("locked", bytes, &cas).ok());
    EXPECT_EQ(cas, ~uint64_t(0));
    const BucketWriter::Result r = w->replace("locked", R"({"v":2})", cas);
    EXPECT_EQ(r.outcome, Outcome::Locked);
    EXPECT_EQ(r.reason, "Locked");
    EXPECT_EQ(w->remove("locked", cas).outcome, Outcome::Locked);
    other->unlock("locked", lock);
    ASSERT_TRUE(w->get("locked", bytes, &cas).ok());
    EXPECT_EQ(w->replace("locked", R"({"v":2})", cas).outcome, Outcome::Done);
    EXPECT_EQ(cluster->stored("modern", {}, "locked"), R"({"v":2})");
}

} // namespace

namespace {

// As kv_engine selects a bucket: the user's access first, so a user limited to
// other buckets is refused access to a bucket that does not exist; then the
// bucket ready on the node asked, so a bucket that node does not serve is not
// found there.  The refusal names the node, the bucket and the user.
TEST_F(CouchbaseRbac, SelectBucketChecksAccessBeforeTheBucket)
{
    struct Case {
        const char *user, *password, *bucket;
        bool unservedOnNode0;
        uint16_t status;
        QString refusal;
    };
    const QString node = nodeName(0);
    const Case cases[] = {
        {"stranger", "spw", "nosuch", false, Tcouchbaseclient::kNoAccess,
         "No access to the bucket nosuch for the user stranger on node " + node},
        {"Administrator", "password", "nosuch", false, Tcouchbaseclient::kKeyNotFound,
         "No bucket nosuch on node " + node + " (it is not there, or not ready yet)"},
        {"app", "apppw", "other", false, Tcouchbaseclient::kNoAccess,
         "No access to the bucket other for the user app on node " + node},
        {"app", "apppw", "modern", true, Tcouchbaseclient::kKeyNotFound,
         "No bucket modern on node " + node + " (it is not there, or not ready yet)"},
        {"stranger", "spw", "modern", true, Tcouchbaseclient::kNoAccess,
         "No access to the bucket modern for the user stranger on node " + node},
        {"app", "apppw", "modern", false, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.user) + " selects " + c.bucket + (c.unservedOnNode0 ? ", not served on node 0" : ""));
        cluster->hook(std::string(c.unservedOnNode0 ? "unserve" : "serve") + " modern 0");
        Tcouchbaseclient client;
        client.AddServer("127.0.0.1", cluster->dataPorts()[0], c.user, c.password);
        ASSERT_TRUE(client.LogIn());
        EXPECT_EQ(client.AuthAsUser(c.user, c.password, c.bucket), c.status);
        EXPECT_EQ(client.LoginRefusal(), c.refusal);
    }
    // Another node serves it all the while.
    Tcouchbaseclient other;
    other.AddServer("127.0.0.1", cluster->dataPorts()[1], "app", "apppw");
    ASSERT_TRUE(other.LogIn());
    cluster->hook("unserve modern 0");
    EXPECT_EQ(other.AuthAsUser("app", "apppw", "modern"), 0);
}

// The node of a key stops serving the bucket (it is being removed there, or
// is not ready yet): its connection is closed, and the one opened again for
// the next request is refused the bucket.  No request says the document is
// gone, none is sent, the map is read again before each is tried once more,
// and a key on the other node is written as before.
TEST_F(CouchbaseRbac, ABucketGoneFromANodeIsAFailureOfItsOwnNeverTheRequestsStatus)
{
    auto w = cluster->writer("modern", "", 0, {"app", "apppw"});
    const QString there = keyOn(1), elsewhere = keyOn(0);
    ASSERT_EQ(w->add(there, R"({"v":1})").outcome, Outcome::Done);
    ASSERT_EQ(w->add(elsewhere, R"({"v":1})").outcome, Outcome::Done);
    QByteArray bytes;
    uint64_t cas = 0;
    ASSERT_TRUE(w->get(there, bytes, &cas).ok());
    cluster->hook("unserve modern 1");

    const QString refusal = "No bucket modern on node " + nodeName(1) +
                            " (it is not there, or not ready yet); the request was not sent.";
    const std::vector<std::pair<const char *, std::function<BucketWriter::Result()>>> calls = {
        {"replace", [&] { return w->replace(there, R"({"v":2})", cas); }},
        {"remove", [&] { return w->remove(there, cas); }},
        {"get", [&] { return w->get(there, bytes); }},
        {"add", [&] { return w->add(there, R"({"v":3})"); }},
    };
    for (const auto &[name, call] : calls) {
        SCOPED_TRACE(name);
        const std::size_t mark = cluster->log().size();
        const BucketWriter::Result r = call();
        EXPECT_EQ(r.outcome, Outcome::Failed);
        EXPECT_EQ(r.reason, refusal);
        EXPECT_EQ(count(cluster->restRequests(mark), "GET /pools/default/buckets/modern"), 1u) << "the map is read again";
    }
    try {
        w->store(there, R"({"v":4})");
        ADD_FAILURE() << "stored on a node without the bucket";
    } catch (const CouchbaseStoreError &e) {
        EXPECT_EQ(e.message(), refusal);
    }
    EXPECT_EQ(w->replace(elsewhere, R"({"v":2})").outcome, Outcome::Done);
    cluster->hook("serve modern 1");
    EXPECT_EQ(cluster->stored("modern", {}, there), R"({"v":1})") << "nothing was written there";

    // Once the map names a node that serves it, the request read again goes there.
    cluster->hook("unserve modern 1");
    cluster->hook("move all 0");
    EXPECT_EQ(w->replace(there, R"({"v":5})", cas).outcome, Outcome::Done);
    cluster->hook("reset");
    EXPECT_EQ(cluster->stored("modern", {}, there), R"({"v":5})");
}

// A write whose answer is lost is checked by reading its key; a node that
// stopped serving the bucket meanwhile refuses that read's login, which tells
// nothing of the write: the write is unknown, not done, and the document
// stays as it was.
TEST_F(CouchbaseRbac, ALostAnswerIsNotConfirmedByARefusedLogin)
{
    for (const char *op : {"delete", "replace"}) {
        SCOPED_TRACE(op);
        auto w = cluster->writer("modern", "", 0, {"app", "apppw"});
        const QString key = keyOn(1);
        ASSERT_EQ(w->store(key, R"({"v":1})"), 1);
        QByteArray bytes;
        uint64_t cas = 0;
        ASSERT_TRUE(w->get(key, bytes, &cas).ok());
        // The write reaches the node as it stops serving the bucket: not carried out, its connection closed.
        cluster->hook(std::string("unserve modern 1 ") + op);
        const BucketWriter::Result r =
            std::string(op) == "delete" ? w->remove(key, cas) : w->replace(key, R"({"v":2})", cas);
        EXPECT_EQ(r.outcome, Outcome::Unknown) << r.reason.toStdString();
        cluster->hook("reset");
        EXPECT_EQ(cluster->stored("modern", {}, key), R"({"v":1})");
    }
}

} // namespace
