// Writing single documents the way posting needs them, against the Couchbase
// test server (binary and proxy port) and the real memcached (binary with
// SASL, and the text protocol), so the test server's answers are checked
// against a real one.
#include "documentstores/couchbase/bucket_writer.h"
#include "documentstores/couchbase/tests/couchbase_cluster.h"
#include "documentstores/memcached/tests/memcached_peers.h"

#include <gtest/gtest.h>

using namespace kelvara;
using Outcome = BucketWriter::Outcome;

namespace {

struct Target {
    const char *name;
    bool binary;
    bool realMemcached;
};

class BucketWriterSemantics : public ::testing::TestWithParam<Target> {
protected:
    std::unique_ptr<BucketWriter> open()
    {
        const Target t = GetParam();
        if (t.realMemcached) {
            static test::MemcachedServer sasl{{{"bucket1", "secret1"}}};
            static test::MemcachedServer text{{}, "plain", false};
            return BucketWriter::open("127.0.0.1", t.binary ? sasl.port() : text.port(), t.binary, "bucket1", "secret1");
        }
        static test::CouchbaseCluster cluster;
        return t.binary ? BucketWriter::open("127.0.0.1", cluster.dataPort(), true, "sasl", "saslpw")
                        : BucketWriter::open("127.0.0.1", cluster.proxyPort(), false, "proxied", "");
    }
};

TEST_P(BucketWriterSemantics, AddRefusesATakenKeyReplaceAMissingOneAndDeleteSaysWhatWasThere)
{
    auto w = open();
    const QString key = QStringLiteral("k-%1").arg(::testing::UnitTest::GetInstance()->random_seed());
    w->remove(key);
    QByteArray bytes;
    EXPECT_EQ(w->get(key, bytes).outcome, Outcome::NotFound);
    EXPECT_EQ(w->replace(key, "{}").outcome, Outcome::NotFound);
    EXPECT_EQ(w->add(key, R"({"v":"ä 1"})").outcome, Outcome::Done);
    EXPECT_EQ(w->add(key, R"({"v":2})").outcome, Outcome::Exists);
    ASSERT_TRUE(w->get(key, bytes).ok());
    EXPECT_EQ(QString::fromUtf8(bytes), R"({"v":"ä 1"})");
    EXPECT_EQ(w->replace(key, R"({"v":3})").outcome, Outcome::Done);
    ASSERT_TRUE(w->get(key, bytes).ok());
    EXPECT_EQ(bytes, R"({"v":3})");
    EXPECT_EQ(w->remove(key).outcome, Outcome::Done);
    EXPECT_EQ(w->remove(key).outcome, Outcome::NotFound);
    EXPECT_EQ(w->store(key, "[]"), 1);
}

INSTANTIATE_TEST_SUITE_P(Servers, BucketWriterSemantics,
                         ::testing::Values(Target{"TestServerBinary", true, false}, Target{"TestServerProxy", false, false},
                                           Target{"MemcachedBinary", true, true}, Target{"MemcachedText", false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(BucketWriterOpen, UnreachablePortsAndRefusedPasswordsSayWhich)
{
    test::CouchbaseCluster cluster;
    const int closed = test::freePort();
    for (const bool binary : {true, false}) {
        try {
            BucketWriter::open("127.0.0.1", closed, binary, "sasl", "saslpw");
            ADD_FAILURE() << "opened a closed port";
        } catch (const CouchbaseStoreError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Unable to connect to Memcached Couchbase server 127.0.0.1:%1").arg(closed));
        }
    }
    try {
        BucketWriter::open("127.0.0.1", cluster.dataPort(), true, "sasl", "wrong");
        ADD_FAILURE() << "a wrong password was taken";
    } catch (const CouchbaseStoreError &e) {
        EXPECT_EQ(e.message(), "Error performing SASL authentication for the bucket sasl");
    }
    // The text protocol cannot carry a key with a blank: refused before anything is sent.
    auto text = BucketWriter::open("127.0.0.1", cluster.proxyPort(), false, "proxied", "");
    const BucketWriter::Result r = text->add("a b", "{}");
    EXPECT_EQ(r.outcome, Outcome::Failed);
    EXPECT_TRUE(r.reason.startsWith("Document key contains a blank")) << r.reason.toStdString();
}

} // namespace
