// Keyed requests on a cluster of two nodes: each goes to the node and vbucket
// that own its key, checked with a plain client that hashes keys with zlib's
// CRC-32 (apart from ours); a moved vbucket is followed after the map is read
// again, once; a vbucket without an active copy is an error naming the key;
// a bucket without a map goes to its data port with vbucket 0.
#include "common/http/couchbase_rest.h"
#include "documentstores/couchbase/bucket_writer.h"
#include "documentstores/couchbase/tests/couchbase_cluster.h"
#include "common/couchbase/vbucket_router.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace kelvara;
using Outcome = BucketWriter::Outcome;

namespace {

std::vector<std::string> keys(int count)
{
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back("key-" + std::to_string(i));
    return out;
}

long countOf(const std::vector<std::string> &lines, const std::string &line)
{
    return std::count(lines.begin(), lines.end(), line);
}

TEST(VBucketHash, IsCouchbasesCrcHashOfTheKeysBytes)
{
    // CRC-32("123456789") is 0xCBF43926: bits 16-30 are 0x4BF4 = 19444.
    EXPECT_EQ(couchbaseVBucketOf("123456789", 64), 19444 % 64);
    EXPECT_EQ(couchbaseVBucketOf("123456789", 1024), 19444 % 1024);
    EXPECT_EQ(couchbaseVBucketOf("anything", 0), 0);
    // The same as a client that hashes with zlib, for keys of every kind.
    for (const std::string &key : std::vector<std::string>{"a", "doc-001", "Ünïcödé key", "k with blanks", std::string(250, 'x'), "7"})
        for (const int count : {64, 1024, 3})
            EXPECT_EQ(couchbaseVBucketOf(QByteArray::fromStdString(key), count),
                      test::PlainCouchbaseClient::vbucketOf(key, count))
                << key << " of " << count;
}

TEST(VBucketMapProblems, AMapThatCannotBeFollowedSaysWhy)
{
    const CouchbaseVBucketMap good{"CRC", {"127.0.0.1:11210", "127.0.0.1:11211"}, {0, 1, -1}};
    EXPECT_EQ(VBucketRouter::mapProblem(good), QString());
    EXPECT_EQ(VBucketRouter::mapProblem({"crc", good.servers, good.active}), QString());
    struct Case {
        CouchbaseVBucketMap map;
        const char *problem;
    };
    for (const Case &c : {
             Case{{"MD5", good.servers, good.active}, "hashes keys with \"MD5\", not CRC"},
             Case{{"CRC", good.servers, {}}, "has no vbuckets"},
             Case{{"CRC", {}, {-1}}, "names no server"},
             Case{{"CRC", {"node-without-port"}, {0}}, "names the server \"node-without-port\", which is no host:port"},
             Case{{"CRC", good.servers, {0, 2}}, "gives vbucket 1 to server 2 of a list of 2"},
         }) {
        EXPECT_TRUE(VBucketRouter::mapProblem(c.map).contains(QLatin1String(c.problem)))
            << VBucketRouter::mapProblem(c.map).toStdString();
        // Nothing is written past such a map.
        EXPECT_THROW(BucketWriter::open("127.0.0.1", 1, true, "b", "p", 0, c.map), CouchbaseStoreError);
    }
}

class TwoNodes : public ::testing::Test {
protected:
    static void SetUpTestSuite() { cluster = new test::CouchbaseCluster({}, {}, 2); }
    static void TearDownTestSuite()
    {
        delete cluster;
        cluster = nullptr;
    }
    // Back to the split the server starts with, whatever a test moved.
    void TearDown() override
    {
        cluster->hook("move all 0");
        for (int vb = 32; vb < 64; ++vb) cluster->hook("move " + std::to_string(vb) + " 1");
    }
    // vbuckets are split in halves: the first on node 0, the second on node 1.
    static int nodeOf(const std::string &key) { return cluster->plain("sasl", "saslpw")->vbucketOf(key) < 32 ? 0 : 1; }

    static test::CouchbaseCluster *cluster;
};
test::CouchbaseCluster *TwoNodes::cluster = nullptr;

TEST_F(TwoNodes, EveryKeyLandsInItsOwnVBucketOnItsOwnNodeAndNowhereElse)
{
    const auto info = getCouchbaseBucketInfo(*cluster->client(), "sasl");
    ASSERT_TRUE(info.vbuckets);
    EXPECT_EQ(info.vbuckets->servers,
              (QStringList{QStringLiteral("127.0.0.1:%1").arg(cluster->dataPorts()[0]),
                           QStringLiteral("127.0.0.1:%1").arg(cluster->dataPorts()[1])}));
    ASSERT_EQ(info.vbuckets->active.size(), 64u);

    auto writer = cluster->writer("sasl", "saslpw");
    const auto plain = cluster->plain("sasl", "saslpw");
    std::set<int> nodes;
    for (const std::string &k : keys(12)) {
        ASSERT_EQ(writer->store(QString::fromStdString(k), QString::fromStdString(R"({"k":")" + k + "\"}")), 1);
        nodes.insert(nodeOf(k));
    }
    ASSERT_EQ(nodes.size(), 2u) << "the keys must reach both nodes for this test to mean anything";
    for (const std::string &k : keys(12)) {
        EXPECT_EQ(plain->get(k), R"({"k":")" + k + "\"}");
        EXPECT_EQ(plain->vbucketsHolding(k), std::vector<int>{plain->vbucketOf(k)}) << k;
    }
    // Reads, replaces, adds and deletes take the same way.
    QByteArray bytes;
    const QString first = QString::fromStdString(keys(1)[0]);
    ASSERT_TRUE(writer->get(first, bytes).ok());
    EXPECT_EQ(bytes, R"({"k":"key-0"})");
    EXPECT_EQ(writer->replace(first, R"({"k":2})").outcome, Outcome::Done);
    EXPECT_EQ(writer->add(first, "{}").outcome, Outcome::Exists);
    EXPECT_EQ(writer->remove(first).outcome, Outcome::Done);
    EXPECT_EQ(plain->vbucketsHolding(keys(1)[0]), std::vector<int>{});
}

TEST_F(TwoNodes, EachNodeIsConnectedAndAuthenticatedOnceWhenFirstNeeded)
{
    // Keys of one node only first.
    std::vector<QString> node0, node1;
    for (const std::string &k : keys(40)) (nodeOf(k) == 0 ? node0 : node1).push_back(QString::fromStdString(k));
    ASSERT_FALSE(node0.empty());
    ASSERT_FALSE(node1.empty());
    const std::size_t mark = cluster->log().size();
    auto writer = cluster->writer("sasl", "saslpw");
    for (const QString &k : node0) ASSERT_EQ(writer->store(k, "{}"), 1);
    EXPECT_EQ(cluster->dataPortEvents(0, mark), (std::vector<std::string>{"CONNECT", "AUTH sasl"}));
    EXPECT_TRUE(cluster->dataPortEvents(1, mark).empty());
    for (const QString &k : node1) ASSERT_EQ(writer->store(k, "{}"), 1);
    for (const QString &k : node0) ASSERT_EQ(writer->store(k, "{}"), 1);
    EXPECT_EQ(cluster->dataPortEvents(0, mark), (std::vector<std::string>{"CONNECT", "AUTH sasl"}));
    EXPECT_EQ(cluster->dataPortEvents(1, mark), (std::vector<std::string>{"CONNECT", "AUTH sasl"}));
}

TEST_F(TwoNodes, AMovedVBucketIsFollowedAfterTheMapIsReadAgain)
{
    auto writer = cluster->writer("sasl", "saslpw");
    const auto plain = cluster->plain("sasl", "saslpw");
    ASSERT_EQ(writer->store("before", R"({"n":1})"), 1);
    // A rebalance between two writes: the vbucket of "after" is active on the other node now.
    cluster->moveVBucketOf("after");
    const std::size_t mark = cluster->log().size();
    ASSERT_EQ(writer->store("after", R"({"n":2})"), 1);
    EXPECT_EQ(countOf(cluster->restRequests(mark), "GET /pools/default/buckets/sasl"), 1);
    EXPECT_EQ(plain->get("after"), R"({"n":2})");
    EXPECT_EQ(plain->vbucketsHolding("after"), std::vector<int>{plain->vbucketOf("after")});
    // Every vbucket moves: reads and deletes follow as writes do.
    cluster->hook("move all other");
    QByteArray bytes;
    ASSERT_TRUE(writer->get("after", bytes).ok());
    EXPECT_EQ(bytes, R"({"n":2})");
    EXPECT_EQ(writer->remove("before").outcome, Outcome::Done);
    EXPECT_EQ(plain->get("before"), std::nullopt);
}

TEST_F(TwoNodes, ASecondNotMyVBucketIsTheErrorItAlwaysWas)
{
    // A map read again that has not moved yet (the cluster is still rebalancing).
    const CouchbaseBucketInfo info = getCouchbaseBucketInfo(*cluster->client(), "sasl");
    int rereads = 0;
    CouchbaseMapReader stale;
    stale.read = [&]() -> std::optional<CouchbaseVBucketMap> {
        ++rereads;
        return info.vbuckets;
    };
    auto writer = BucketWriter::open("127.0.0.1", info.port(), true, "sasl", "saslpw", 0, info.vbuckets, stale);
    cluster->moveVBucketOf("k");
    try {
        writer->store("k", "{}");
        ADD_FAILURE() << "stored through a vbucket the node does not own";
    } catch (const CouchbaseStoreError &e) {
        EXPECT_EQ(e.message(), "The vbucket belongs to another server");
    }
    EXPECT_EQ(rereads, 1);
    EXPECT_EQ(cluster->plain("sasl", "saslpw")->vbucketsHolding("k"), std::vector<int>{});
}

TEST_F(TwoNodes, AVBucketWithoutAnActiveCopyIsAnErrorNamingTheKey)
{
    auto writer = cluster->writer("sasl", "saslpw");
    const int vb = test::PlainCouchbaseClient::vbucketOf("orphan", cluster->vbuckets());
    cluster->hook("move " + std::to_string(vb) + " -1");
    const QString expected = QStringLiteral("The cluster has no active copy of the document with key orphan (its vbucket %1 "
                                            "is active on no node)")
                                 .arg(vb);
    try {
        writer->store("orphan", "{}");
        ADD_FAILURE() << "stored without an active copy";
    } catch (const CouchbaseStoreError &e) {
        EXPECT_TRUE(e.message().startsWith(expected)) << e.message().toStdString();
    }
    const BucketWriter::Result r = writer->add("orphan", "{}");
    EXPECT_EQ(r.outcome, Outcome::Failed);
    EXPECT_TRUE(r.reason.startsWith(expected)) << r.reason.toStdString();
    // Once a node holds it again, the next write reads the map and goes there.
    cluster->hook("move " + std::to_string(vb) + " 1");
    EXPECT_EQ(writer->store("orphan", R"({"back":true})"), 1);
    EXPECT_EQ(cluster->stored("sasl", "saslpw", "orphan"), R"({"back":true})");
}

TEST(NoVBucketMap, ABucketWithoutAMapIsWrittenOnItsDataPortWithVBucketZero)
{
    test::CouchbaseCluster cluster({}, {"--no-vbucket-map"});
    const CouchbaseBucketInfo info = getCouchbaseBucketInfo(*cluster.client(), "sasl");
    EXPECT_FALSE(info.vbuckets);
    EXPECT_EQ(info.port(), cluster.dataPort());
    auto writer = cluster.writer("sasl", "saslpw");
    ASSERT_EQ(writer->store("doc-001", R"({"a":1})"), 1);
    test::PlainCouchbaseClient vbucketZero(cluster.dataPorts(), "sasl", "saslpw", 0);
    EXPECT_EQ(vbucketZero.get("doc-001"), R"({"a":1})");
}

} // namespace
