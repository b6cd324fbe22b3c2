// Writing single documents the way posting needs them, against the Couchbase
// test server (binary and proxy port) and the real memcached (binary with
// SASL, and the text protocol), so the test server's answers are checked
// against a real one.
#include "documentstores/couchbase/bucket_writer.h"
#include "documentstores/couchbase/tests/couchbase_cluster.h"
#include "common/couchbase/tests/memcached_peers.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>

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
        return t.binary ? cluster.writer("sasl", "saslpw") : cluster.writer("proxied", "");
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

// A write with the CAS a read gave lands only while the document is still the
// one read; the real memcached checks the test server's answers.
TEST_P(BucketWriterSemantics, ACasWriteLandsOnlyOnTheDocumentItWasReadFrom)
{
    auto w = open();
    const QString key = QStringLiteral("cas-%1").arg(::testing::UnitTest::GetInstance()->random_seed());
    w->remove(key);
    ASSERT_EQ(w->add(key, R"({"v":1})").outcome, Outcome::Done);
    QByteArray bytes;
    uint64_t read = 0, now = 0;
    ASSERT_TRUE(w->get(key, bytes, &read).ok());
    EXPECT_NE(read, 0u);
    ASSERT_EQ(w->replace(key, R"({"v":"theirs"})").outcome, Outcome::Done); // another client, no CAS
    EXPECT_EQ(w->replace(key, R"({"v":"mine"})", read).outcome, Outcome::Exists);
    if (GetParam().binary) {
        EXPECT_EQ(w->remove(key, read).outcome, Outcome::Exists);
    }
    ASSERT_TRUE(w->get(key, bytes, &now).ok());
    EXPECT_EQ(bytes, R"({"v":"theirs"})");
    EXPECT_NE(now, read);
    EXPECT_EQ(w->replace(key, R"({"v":"mine"})", now).outcome, Outcome::Done);
    ASSERT_TRUE(w->get(key, bytes).ok());
    EXPECT_EQ(bytes, R"({"v":"mine"})");
    ASSERT_EQ(w->remove(key).outcome, Outcome::Done);
    EXPECT_EQ(w->replace(key, R"({"v":"again"})", now).outcome, Outcome::NotFound);
    EXPECT_EQ(w->get(key, bytes).outcome, Outcome::NotFound);
}

INSTANTIATE_TEST_SUITE_P(Servers, BucketWriterSemantics,
                         ::testing::Values(Target{"TestServerBinary", true, false}, Target{"TestServerProxy", false, false},
                                           Target{"MemcachedBinary", true, true}, Target{"MemcachedText", false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// What a read tells of a document beside its bytes is what a replace given
// it keeps: the flags everywhere, the expiry where the protocol can read it
// (the data port's GET_META; the text protocol has no way to).  The real
// memcached's text protocol checks the proxy port's flags; it has no GET_META.
TEST(BucketWriterDocumentMeta, AReplaceGivenWhatTheReadToldKeepsIt)
{
    constexpr uint32_t kSdkJsonFlags = 0x02000006;
    test::CouchbaseCluster cluster;
    test::MemcachedServer memcached{{}, "plain", false};
    const struct {
        const char *name;
        std::function<std::unique_ptr<BucketWriter>()> open;
        bool binary;
    } targets[] = {
        {"data port", [&] { return cluster.writer("sasl", "saslpw"); }, true},
        {"proxy port", [&] { return cluster.writer("proxied", ""); }, false},
        {"memcached text", [&] { return BucketWriter::open("127.0.0.1", memcached.port(), false, "", ""); }, false},
    };
    for (const auto &t : targets) {
        SCOPED_TRACE(t.name);
        auto w = t.open();
        w->remove("k");
        ASSERT_EQ(w->add("k", "{}").outcome, Outcome::Done);
        BucketWriter::DocumentMeta given;
        given.flags = kSdkJsonFlags;
        given.expiry = uint32_t(std::time(nullptr) + 3600);
        ASSERT_EQ(w->replace("k", R"({"v":1})", 0, given).outcome, Outcome::Done);

        QByteArray bytes;
        uint64_t cas = 0;
        BucketWriter::DocumentMeta read;
        ASSERT_TRUE(w->get("k", bytes, &cas, &read).ok());
        EXPECT_EQ(bytes, R"({"v":1})");
        EXPECT_EQ(read.flags, kSdkJsonFlags);
        EXPECT_EQ(read.expiry, t.binary ? given.expiry : std::nullopt);
        ASSERT_EQ(w->replace("k", R"({"v":2})", cas, read).outcome, Outcome::Done);
        ASSERT_TRUE(w->get("k", bytes, &cas, &read).ok());
        EXPECT_EQ(bytes, R"({"v":2})");
        EXPECT_EQ(read.flags, kSdkJsonFlags);
        if (t.binary) {
            EXPECT_EQ(read.expiry, given.expiry);
            EXPECT_EQ(cluster.plain("sasl", "saslpw")->meta("k")->expiry, *given.expiry);
        }
        w->remove("k");
    }
}

// memcached reads a store's expiry of up to 30 days as seconds from now and a
// larger one as a Unix time (one in the past: gone at once); the test server's
// proxy port reads it as the real memcached does.
TEST(BucketWriterDocumentMeta, TheTestServerReadsAnExpiryAsMemcachedDoes)
{
    test::CouchbaseCluster cluster;
    test::MemcachedServer memcached{{}, "plain", false};
    const long long now = std::time(nullptr);
    const struct {
        const char *name;
        long long expiry;
        bool kept;
    } cases[] = {
        {"never", 0, true},
        {"100 s from now", 100, true},
        {"30 days from now", 2592000, true},
        {"a Unix time an hour ahead", now + 3600, true},
        {"a Unix time an hour ago", now - 3600, false},
        {"30 days and a second: a Unix time in 1970", 2592001, false},
    };
    for (const int port : {cluster.proxyPort(), memcached.port()}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (port == memcached.port() ? " (memcached)" : " (test server)"));
            ASSERT_EQ(test::talk(port, "set k 0 " + std::to_string(c.expiry) + " 2\r\n{}\r\n"), "STORED\r\n");
            const std::string got = test::talk(port, "get k\r\n", "END\r\n");
            EXPECT_EQ(got, c.kept ? "VALUE k 0 2\r\n{}\r\nEND\r\n" : "END\r\n");
        }
    }
}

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
        EXPECT_EQ(e.message(), "Error performing SASL authentication for the bucket sasl. On Couchbase Server 5.0 and "
                               "later a bucket has no password of its own: register the database with a user that has "
                               "data access to the bucket.");
    }
    // A server that offers no PLAIN mechanism: the bucket's password cannot be given to it.
    cluster.hook("mechs CRAM-MD5");
    try {
        BucketWriter::open("127.0.0.1", cluster.dataPort(), true, "sasl", "saslpw");
        ADD_FAILURE() << "logged in without PLAIN";
    } catch (const CouchbaseStoreError &e) {
        EXPECT_EQ(e.message(), "Error performing SASL authentication for the bucket sasl");
    }
    cluster.hook("reset");
    // The text protocol cannot carry a key with a blank: refused before anything is sent.
    auto text = BucketWriter::open("127.0.0.1", cluster.proxyPort(), false, "proxied", "");
    const BucketWriter::Result r = text->add("a b", "{}");
    EXPECT_EQ(r.outcome, Outcome::Failed);
    EXPECT_TRUE(r.reason.startsWith("Document key contains a blank")) << r.reason.toStdString();
}

// A password is the bucket's, character for character: nothing in it is read as
// server-list text.
TEST(BucketWriterOpen, APasswordWithListCharactersAuthenticates)
{
    const QString password = QStringLiteral("pa;ss@ x\r\ny ");
    test::CouchbaseCluster cluster({}, {"--bucket", "special:" + password.toStdString()});
    auto w = cluster.writer("special", password);
    EXPECT_EQ(w->add("k", R"({"v":1})").outcome, Outcome::Done);
    EXPECT_EQ(cluster.stored("special", password, "k"), R"({"v":1})");
    EXPECT_THROW(BucketWriter::open("127.0.0.1", cluster.dataPort(), true, "special", password.trimmed()),
                 CouchbaseStoreError);
}

// A write whose answer is lost may have landed: the writer reads the key before
// it writes again, and says Unknown only when the bucket cannot tell.
TEST(BucketWriterLostAnswers, AWriteIsCheckedByReadingTheKeyBeforeItIsSentAgain)
{
    test::CouchbaseCluster cluster;
    for (const bool binary : {true, false}) {
        SCOPED_TRACE(binary ? "data port" : "proxy port");
        const QString bucket = binary ? "sasl" : "proxied", password = binary ? "saslpw" : "";
        auto w = cluster.writer(bucket, password, 1000);
        auto stored = [&] { return cluster.stored(bucket, password, "k"); };
        cluster.hook("mute 1");
        EXPECT_EQ(w->add("k", R"({"v":1})").outcome, Outcome::Done);
        EXPECT_EQ(stored(), R"({"v":1})");
        cluster.hook("mute 1");
        EXPECT_EQ(w->replace("k", R"({"v":2})").outcome, Outcome::Done);
        EXPECT_EQ(stored(), R"({"v":2})");
        cluster.hook("mute 1");
        EXPECT_EQ(w->remove("k").outcome, Outcome::Done);
        EXPECT_EQ(stored(), "");
        if (binary) {
            // Not carried out at all: the bucket shows it, so it is sent again.
            cluster.hook("stall 1");
            EXPECT_EQ(w->add("k", R"({"v":3})").outcome, Outcome::Done);
            EXPECT_EQ(stored(), R"({"v":3})");
            // Neither the write nor the read back answered.
            cluster.hook("stall 2");
            const BucketWriter::Result r = w->replace("k", R"({"v":4})");
            EXPECT_EQ(r.outcome, Outcome::Unknown);
            EXPECT_FALSE(r.reason.isEmpty());
            cluster.hook("reset");
            // A reply that announces 4 GB is refused in its own words.
            cluster.hook("huge 1");
            QByteArray bytes;
            const BucketWriter::Result g = w->get("k", bytes);
            EXPECT_EQ(g.outcome, Outcome::Failed);
            EXPECT_TRUE(g.reason.startsWith("The server's reply announces 4294967295 bytes")) << g.reason.toStdString();
            EXPECT_EQ(w->get("k", bytes).outcome, Outcome::Done) << "the next call connects again";
            w->remove("k");
        }
        cluster.hook("reset");
    }
}

} // namespace
