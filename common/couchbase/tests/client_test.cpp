// The binary client against the real memcached -S and the Couchbase test server's data port.
#include "common/couchbase/couchbase_client.h"
#include "common/couchbase/tests/memcached_peers.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using kelvara::Tcouchbaseclient;
using kelvara::test::KvPeer;
using kelvara::test::MemcachedServer;

namespace {

QString entry(int port, const QString &bucket, const QString &password)
{
    return QStringLiteral("127.0.0.1:%1 %2@%3").arg(port).arg(bucket, password);
}

// --- mechanism lists and passwords -----------------------------------------------------

struct MechCase {
    const char *name;
    const char *mechList;
    bool offered;
};

class SaslMechanismListTest : public ::testing::TestWithParam<MechCase> {};

TEST_P(SaslMechanismListTest, LogsInOnlyWhenPlainIsOffered)
{
    MemcachedServer server({{"bucket1", "secret1"}}, GetParam().mechList);
    Tcouchbaseclient client;
    client.LoadServerList(QStringList{entry(server.port(), "bucket1", "secret1")});
    ASSERT_EQ(client.LogIn(), GetParam().offered);
    if (GetParam().offered) {
        EXPECT_EQ(client.AktServer(), entry(server.port(), "bucket1", "secret1"));
        EXPECT_EQ(client.servers()[0]->Decodetype, "PLAIN");
        ASSERT_TRUE(client.Auth());
        EXPECT_EQ(client.Set_("k", "v"), 0);
    } else {
        EXPECT_TRUE(client.AktServer().isEmpty());
        EXPECT_FALSE(client.Auth());
        EXPECT_EQ(client.Set_("k", "v"), 256);
    }
}

INSTANTIATE_TEST_SUITE_P(Memcached, SaslMechanismListTest,
                         ::testing::Values(MechCase{"plain_first", "plain", true},
                                           MechCase{"plain_second", "cram-md5 plain", true},
                                           MechCase{"plain_absent", "cram-md5", false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(KvPeerMechanisms, PlainAnywhereInTheListIsAccepted)
{
    KvPeer peer({"b1:pw"});
    for (const char *mechs : {"PLAIN", "CRAM-MD5 PLAIN", "CRAM-MD5", "-"}) {
        peer.hook(std::string("mechs ") + mechs);
        Tcouchbaseclient client;
        client.LoadServerList(QStringList{entry(peer.port(), "b1", "pw")});
        const bool expected = QByteArray(mechs).contains("PLAIN");
        EXPECT_EQ(client.LogIn(), expected) << mechs;
        EXPECT_EQ(client.Auth(), expected) << mechs;
    }
}

TEST(SaslPasswords, OnlyTheBucketPasswordAuthenticates)
{
    MemcachedServer memcached;
    KvPeer peer({"bucket1:secret1", "other:otherpw"});
    for (int port : {memcached.port(), peer.port()}) {
        struct {
            const char *bucket, *password;
            bool ok;
        } cases[] = {{"bucket1", "secret1", true}, {"bucket1", "wrong", false}, {"bucket1", "", false},
                     {"nobucket", "secret1", false}, {"bucket1", "otherpw", false}};
        for (const auto &c : cases) {
            Tcouchbaseclient client;
            client.LoadServerList(QStringList{entry(port, c.bucket, c.password)});
            ASSERT_TRUE(client.LogIn()) << port;
            EXPECT_EQ(client.Auth(), c.ok) << port << " " << c.bucket << "@" << c.password;
        }
    }
}

TEST(SaslPasswords, AnOverlongAuthRequestIsNotSent)
{
    MemcachedServer server;
    Tcouchbaseclient client;
    // 5 + 2 * 120 + 2 + 10 = 257 bytes of body.
    client.LoadServerList(QStringList{entry(server.port(), QString(120, 'b'), "0123456789")});
    ASSERT_TRUE(client.LogIn());
    EXPECT_FALSE(client.Auth());
    EXPECT_EQ(client.AktRequest()->Header.Opcode, 0x20) << "the mechanism listing stays the last request";
}

// --- entries made from values ------------------------------------------------------------

// A password is the bucket's, character for character: the server-list text would
// cut it at ";" and start a new entry at a line break; an entry made from values does neither.
TEST(ServerEntries, PasswordsWithListCharactersAuthenticateAsValues)
{
    MemcachedServer memcached(std::map<std::string, std::string>{{"bucket1", "pa;ss @x"}});
    KvPeer peer({"b1:pa;ss@ x\r\ny"});
    struct {
        int port;
        QString bucket, password;
    } cases[] = {{memcached.port(), "bucket1", "pa;ss @x"}, {peer.port(), "b1", "pa;ss@ x\r\ny"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.password.toStdString());
        Tcouchbaseclient client;
        client.AddServer("127.0.0.1", c.port, c.bucket, c.password);
        ASSERT_EQ(client.servers().size(), 1u);
        EXPECT_EQ(client.servers()[0]->Password, c.password);
        ASSERT_TRUE(client.LogIn());
        ASSERT_TRUE(client.Auth());
        EXPECT_EQ(client.Set_("k", "v"), 0);

        Tcouchbaseclient spliced;
        spliced.LoadServerList(QStringList{entry(c.port, c.bucket, c.password)});
        EXPECT_FALSE(spliced.LogIn() && spliced.Auth()) << "the list text is no way to pass such a password";
    }
}

// --- why a call got no answer ---------------------------------------------------------------

TEST(MemcachedFailures, TheClientSaysWhyAndWhetherTheRequestMayHaveBeenCarriedOut)
{
    KvPeer peer({"b1:pw"});
    {
        Tcouchbaseclient unreachable;
        unreachable.AddServer("127.0.0.1", kelvara::test::freePort(), "b1", "pw");
        EXPECT_FALSE(unreachable.LogIn());
        EXPECT_EQ(unreachable.LastFailure(), Tcouchbaseclient::Failure::Unreachable);
        EXPECT_EQ(unreachable.Set_("k", "v"), 256);
        EXPECT_FALSE(unreachable.LastOutcomeUnknown()) << "nothing went out";
    }
    peer.hook("mechs CRAM-MD5");
    {
        Tcouchbaseclient noPlain;
        noPlain.AddServer("127.0.0.1", peer.port(), "b1", "pw");
        EXPECT_FALSE(noPlain.LogIn());
        EXPECT_EQ(noPlain.LastFailure(), Tcouchbaseclient::Failure::NoPlain);
        EXPECT_TRUE(noPlain.LastError().contains("offers no SASL PLAIN")) << noPlain.LastError().toStdString();
    }
    peer.hook("mechs PLAIN");

    Tcouchbaseclient client;
    client.setReceiveTimeout(1000);
    client.AddServer("127.0.0.1", peer.port(), "b1", "pw");
    ASSERT_TRUE(client.LogIn());
    ASSERT_TRUE(client.Auth());
    struct {
        const char *hook;
        bool carriedOut;
        Tcouchbaseclient::Failure failure;
    } cases[] = {{"mute 1", true, Tcouchbaseclient::Failure::NoAnswer},
                 {"stall 1", false, Tcouchbaseclient::Failure::NoAnswer},
                 {"huge 1", true, Tcouchbaseclient::Failure::ReplyRefused}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hook);
        const QString key = QString::fromLatin1(c.hook).replace(' ', '-');
        peer.hook(c.hook);
        EXPECT_EQ(client.Set_(key, "v"), 256);
        EXPECT_EQ(client.LastFailure(), c.failure);
        EXPECT_TRUE(client.LastOutcomeUnknown());
        QString value;
        EXPECT_EQ(client.Get(key, value), c.carriedOut ? 0 : 1) << "the next call logs in again";
        EXPECT_EQ(client.LastFailure(), Tcouchbaseclient::Failure::None);
    }
    // A reply announcing 4 GB is refused with its own words, not as an unreachable server.
    peer.hook("huge 1");
    QString value;
    EXPECT_EQ(client.Get("mute-1", value), 256);
    EXPECT_EQ(client.LastFailure(), Tcouchbaseclient::Failure::ReplyRefused);
    EXPECT_TRUE(client.LastError().startsWith("The server's reply announces 4294967295 bytes, more than the 64 MB"))
        << client.LastError().toStdString();
    EXPECT_TRUE(value.isEmpty());
}

TEST(MemcachedConnect, RefusedPortGivesNoServer)
{
    Tcouchbaseclient client;
    client.LoadServerList(QStringList{entry(kelvara::test::freePort(), "b", "p")});
    EXPECT_FALSE(client.LogIn());
    EXPECT_EQ(client.Set_("k", "v"), 256);
    EXPECT_EQ(Tcouchbaseclient::ErrorCodeToString(client.Delete("k")), "No server connect");
}

TEST(MemcachedConnect, LaterEntriesAreTriedWhenEarlierOnesFail)
{
    MemcachedServer server;
    for (bool random : {false, true}) {
        Tcouchbaseclient client;
        client.setRandomServer(random);
        client.LoadServerList(QStringList{entry(kelvara::test::freePort(), "bucket1", "secret1"),
                                          entry(server.port(), "bucket1", "secret1")});
        ASSERT_TRUE(client.LogIn()) << random;
        EXPECT_EQ(client.AktServer(), entry(server.port(), "bucket1", "secret1"));
        EXPECT_TRUE(client.Auth());
    }
}

// --- data operations -------------------------------------------------------------------

// One authenticated client per server kind, the same expectations for both.
class BinaryOperationsTest : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        if (std::string(GetParam()) == "memcached") {
            memcached_ = std::make_unique<MemcachedServer>();
            port_ = memcached_->port();
        } else {
            peer_ = std::make_unique<KvPeer>(std::vector<std::string>{"bucket1:secret1"});
            port_ = peer_->port();
        }
        client_.LoadServerList(QStringList{entry(port_, "bucket1", "secret1")});
        ASSERT_TRUE(client_.LogIn());
        ASSERT_TRUE(client_.Auth());
    }

    std::unique_ptr<MemcachedServer> memcached_;
    std::unique_ptr<KvPeer> peer_;
    int port_ = 0;
    Tcouchbaseclient client_;
};

TEST_P(BinaryOperationsTest, EachOperationAnswersItsStatus)
{
    QString value;
    struct Step {
        const char *what;
        std::function<uint16_t()> run;
        uint16_t status;
    } steps[] = {
        {"set new", [&] { return client_.Set_("doc", "{\"a\":1}"); }, 0},
        {"set again", [&] { return client_.Set_("doc", "{\"a\":2}"); }, 0},
        {"add existing", [&] { return client_.Add("doc", "x"); }, 2},
        {"add new", [&] { return client_.Add("fresh", "x"); }, 0},
        {"replace missing", [&] { return client_.Replace("missing", "x"); }, 1},
        {"replace existing", [&] { return client_.Replace("fresh", "y"); }, 0},
        {"append", [&] { return client_.Append("fresh", "z"); }, 0},
        {"prepend", [&] { return client_.Prepend("fresh", "w"); }, 0},
        {"append missing", [&] { return client_.Append("missing", "z"); }, 5},
        {"delete missing", [&] { return client_.Delete("missing"); }, 1},
        {"get missing", [&] { return client_.Get("missing", value); }, 1},
        {"delete existing", [&] { return client_.Delete("doc"); }, 0},
        {"get deleted", [&] { return client_.Get("doc", value); }, 1},
        {"key with blank", [&] { return client_.Set_("a key", "v"); }, 0},
    };
    for (const auto &s : steps)
        EXPECT_EQ(s.run(), s.status) << s.what;
    ASSERT_EQ(client_.Get("fresh", value), 0);
    EXPECT_EQ(value, "wyz");
}

TEST_P(BinaryOperationsTest, ATooLargeValueIsRefusedAndTheConnectionStaysUsable)
{
    const QString big(21 * 1024 * 1024, 'x'); // above both servers' item limits
    EXPECT_EQ(client_.Set_("big", big), 3);
    QString value;
    EXPECT_EQ(client_.Get("big", value), 1) << "nothing was stored";
    EXPECT_EQ(client_.Set_("small", "v"), 0);
}

TEST_P(BinaryOperationsTest, Utf8ValuesReadBackByteIdentical)
{
    const QString text = QString::fromUtf8("{\"name\":\"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80\",\"k\":\"\xC3\xB1\"}");
    const QString key = QString::fromUtf8("cl\xC3\xA9");
    ASSERT_EQ(client_.Set_(key, text), 0);
    QByteArray raw;
    ASSERT_EQ(client_.Get(key, raw), 0);
    EXPECT_EQ(raw, text.toUtf8());
    QString back, gotKey = key;
    ASSERT_EQ(client_.GetK(gotKey, back), 0);
    EXPECT_EQ(gotKey, key);
    EXPECT_EQ(back, text);
}

// A replace given a document's flags and expiration stores those, not the
// client's own: the real memcached checks the test server's flags.
TEST_P(BinaryOperationsTest, AReplaceStoresTheFlagsAndExpirationGiven)
{
    constexpr uint32_t kSdkJsonFlags = 0x02000006;
    const auto inAnHour = uint32_t(std::time(nullptr) + 3600);
    ASSERT_EQ(client_.Set_("doc", "{}"), 0);
    ASSERT_EQ(client_.Replace("doc", R"({"v":1})", 0, kSdkJsonFlags, inAnHour), 0);
    QByteArray value;
    uint64_t cas = 0;
    uint32_t flags = 0;
    ASSERT_EQ(client_.Get("doc", value, &cas, &flags), 0);
    EXPECT_EQ(value, R"({"v":1})");
    EXPECT_EQ(flags, kSdkJsonFlags);
    ASSERT_EQ(client_.Replace("doc", R"({"v":2})"), 0);
    ASSERT_EQ(client_.Get("doc", value, &cas, &flags), 0);
    EXPECT_EQ(flags, 0u) << "without them, the client's own";
}

INSTANTIATE_TEST_SUITE_P(Servers, BinaryOperationsTest, ::testing::Values("memcached", "kvpeer"));

// GET_META of the test server, as a Couchbase node answers it: the flags, the
// expiration as a Unix time, whether the document is deleted or expired (what
// it left behind), and "not found" for a key that never held one.
// (The real memcached has no GET_META.)
TEST(CouchbaseGetMeta, TellsFlagsExpirationAndWhetherTheDocumentIsGone)
{
    KvPeer peer({"bucket1:secret1"});
    Tcouchbaseclient client;
    client.LoadServerList(QStringList{entry(peer.port(), "bucket1", "secret1")});
    ASSERT_TRUE(client.LogIn());
    ASSERT_TRUE(client.Auth());
    kelvara::Tcbmeta meta;
    EXPECT_EQ(client.GetMeta("never", meta), Tcouchbaseclient::kKeyNotFound);

    const auto before = uint32_t(std::time(nullptr));
    ASSERT_EQ(client.Replace("never", "{}", 0, 7, 100), Tcouchbaseclient::kKeyNotFound);
    ASSERT_EQ(client.Set_("session", "{}"), 0);
    ASSERT_EQ(client.Replace("session", R"({"v":1})", 0, 0x02000006, 100), 0); // 100 s from now
    const auto after = uint32_t(std::time(nullptr));
    QByteArray value;
    uint64_t cas = 0;
    ASSERT_EQ(client.Get("session", value, &cas), 0);
    ASSERT_EQ(client.GetMeta("session", meta), 0);
    EXPECT_FALSE(meta.Deleted);
    EXPECT_EQ(meta.Flags, 0x02000006u);
    EXPECT_GE(meta.Expiration, before + 100);
    EXPECT_LE(meta.Expiration, after + 100);
    EXPECT_EQ(meta.Cas, cas);
    const uint64_t revision = meta.Seqno;
    // A Unix time is kept as it is.
    ASSERT_EQ(client.Replace("session", R"({"v":2})", 0, 0x02000006, meta.Expiration), 0);
    const uint32_t expiration = meta.Expiration;
    ASSERT_EQ(client.GetMeta("session", meta), 0);
    EXPECT_EQ(meta.Expiration, expiration);
    EXPECT_GT(meta.Seqno, revision);

    // Its expiry time come, the document is gone, and GET_META says so.
    peer.hook("advance 101");
    EXPECT_EQ(client.Get("session", value), Tcouchbaseclient::kKeyNotFound);
    ASSERT_EQ(client.GetMeta("session", meta), 0);
    EXPECT_TRUE(meta.Deleted);
    // So for a deleted one, until a document is stored under the key again.
    ASSERT_EQ(client.Set_("gone", "{}"), 0);
    ASSERT_EQ(client.Delete("gone"), 0);
    ASSERT_EQ(client.GetMeta("gone", meta), 0);
    EXPECT_TRUE(meta.Deleted);
    ASSERT_EQ(client.Set_("gone", "{}"), 0);
    ASSERT_EQ(client.GetMeta("gone", meta), 0);
    EXPECT_FALSE(meta.Deleted);
    EXPECT_EQ(meta.Expiration, 0u);
}

TEST(MemcachedServiceCommands, ServiceCommandsOfMemcached)
{
    MemcachedServer server;
    Tcouchbaseclient client;
    client.LoadServerList(QStringList{entry(server.port(), "bucket1", "secret1")});
    ASSERT_TRUE(client.LogIn());
    ASSERT_TRUE(client.Auth());
    QString version;
    ASSERT_EQ(client.Version(version), 0);
    EXPECT_TRUE(version.front().isDigit()) << version.toStdString();
    EXPECT_EQ(client.Noop(), 0);
    QStringList stats{"stale"};
    ASSERT_EQ(client.Stat(stats), 0);
    EXPECT_TRUE(stats.filter(QRegularExpression("^pid=\\d+$")).size() == 1) << stats.join(",").toStdString();

    ASSERT_EQ(client.Set_("k", "v"), 0);
    EXPECT_EQ(client.Flush(0), 0);
    const auto *rq = client.AktRequest();
    EXPECT_EQ(rq->Header.toWire().size() + rq->Body.size(), 28);
    EXPECT_EQ(rq->Header.Extralength, 4);
    EXPECT_EQ(rq->Header.Totalbody, 4u);
    EXPECT_EQ(rq->Body, QByteArray(4, '\0'));
    QString value;
    EXPECT_EQ(client.Get("k", value), 1) << "flushed";

    EXPECT_EQ(client.Quit(), 0);
    EXPECT_TRUE(client.AktServer().isEmpty());
    EXPECT_EQ(client.Set_("after", "quit"), 0) << "logs in and authenticates again";
}

// --- reconnecting ----------------------------------------------------------------------

TEST(MemcachedReconnect, MemcachedRestartIsFollowedByANewAuthentication)
{
    MemcachedServer server;
    Tcouchbaseclient client;
    client.LoadServerList(QStringList{entry(server.port(), "bucket1", "secret1")});
    ASSERT_TRUE(client.LogIn());
    ASSERT_TRUE(client.Auth());
    ASSERT_EQ(client.Set_("k", "before"), 0);
    server.restart();
    // The connection the restart closed is seen before anything is sent on it.
    EXPECT_EQ(client.Set_("k", "after"), 0) << "an unauthenticated write is refused by memcached -S";
    EXPECT_EQ(client.LastFailure(), Tcouchbaseclient::Failure::None);
    QString value;
    ASSERT_EQ(client.Get("k", value), 0);
    EXPECT_EQ(value, "after");
}

// A data connection the server closed after it sat idle (its idle time-out,
// a firewall's) carries no request: each goes out on a new connection, logged
// in and authenticated again, and is never a write that may have landed.
TEST(MemcachedReconnect, AnIdleConnectionTheServerClosedIsOpenedAgainBeforeTheNextRequest)
{
    KvPeer peer({"b1:pw"}, {"--idle-timeout-ms", "200"});
    Tcouchbaseclient client;
    client.LoadServerList(QStringList{entry(peer.port(), "b1", "pw")});
    ASSERT_TRUE(client.LogIn());
    ASSERT_TRUE(client.Auth());
    ASSERT_EQ(client.Set_("k1", "before"), 0);
    for (int closed = 1; closed <= 2; ++closed) {
        ASSERT_TRUE(peer.waitForLog("IDLE-CLOSE", closed));
        const QString key = QStringLiteral("k%1").arg(closed + 1);
        EXPECT_EQ(client.Set_(key, "after an idle close"), 0) << closed;
        EXPECT_EQ(client.LastFailure(), Tcouchbaseclient::Failure::None) << client.LastError().toStdString();
    }
    QString value;
    ASSERT_EQ(client.Get("k3", value), 0);
    EXPECT_EQ(value, "after an idle close");
    // Written into the authenticated bucket, not an anonymous one.
    Tcouchbaseclient b1;
    b1.LoadServerList(QStringList{entry(peer.port(), "b1", "pw")});
    ASSERT_TRUE(b1.LogIn());
    ASSERT_TRUE(b1.Auth());
    ASSERT_EQ(b1.Get("k2", value), 0);
    EXPECT_EQ(value, "after an idle close");
}

TEST(MemcachedReconnect, NoWriteLandsInTheDefaultBucket)
{
    // Reconnected by the next operation itself, or by the caller's own LogIn without Auth.
    for (bool callerLogsIn : {false, true}) {
        KvPeer peer({"default:", "b1:pw"});
        Tcouchbaseclient client;
        client.LoadServerList(QStringList{entry(peer.port(), "b1", "pw")});
        ASSERT_TRUE(client.LogIn());
        ASSERT_TRUE(client.Auth());
        peer.hook("drop");
        if (callerLogsIn) {
            ASSERT_TRUE(client.LogIn());
        }
        ASSERT_EQ(client.Set_("k", "v2"), 0);

        Tcouchbaseclient b1;
        b1.LoadServerList(QStringList{entry(peer.port(), "b1", "pw")});
        ASSERT_TRUE(b1.LogIn());
        ASSERT_TRUE(b1.Auth());
        QString value;
        ASSERT_EQ(b1.Get("k", value), 0) << callerLogsIn;
        EXPECT_EQ(value, "v2");
        Tcouchbaseclient anonymous; // the default bucket
        anonymous.LoadServerList(QStringList{entry(peer.port(), "default", "")});
        ASSERT_TRUE(anonymous.LogIn());
        EXPECT_EQ(anonymous.Get("k", value), 1) << callerLogsIn;
    }
}

TEST(MemcachedReconnect, ARefusedReauthenticationIsReportedAndNothingIsWritten)
{
    MemcachedServer server;
    Tcouchbaseclient client;
    client.LoadServerList(QStringList{entry(server.port(), "bucket1", "secret1")});
    ASSERT_TRUE(client.LogIn());
    ASSERT_TRUE(client.Auth());
    server.setPassword("bucket1", "changed");
    server.restart();
    // The login's refusal, never the status of the request, which was not sent.
    EXPECT_EQ(client.Set_("k", "v"), 256);
    EXPECT_EQ(client.LastFailure(), Tcouchbaseclient::Failure::LoginRefused);
    EXPECT_EQ(client.LastError(), QStringLiteral("The node 127.0.0.1:%1 refused the login to the bucket bucket1 with its "
                                                 "SASL password (Authentication error); the request was not sent.")
                                      .arg(server.port()));
    EXPECT_FALSE(client.LastOutcomeUnknown());
    EXPECT_TRUE(client.AktServer().isEmpty());

    Tcouchbaseclient checker;
    checker.LoadServerList(QStringList{entry(server.port(), "bucket1", "changed")});
    ASSERT_TRUE(checker.LogIn());
    ASSERT_TRUE(checker.Auth());
    QString value;
    EXPECT_EQ(checker.Get("k", value), 1);
}

// --- broken servers --------------------------------------------------------------------

TEST(MemcachedBrokenServer, SilenceAndCutRepliesEndWithNoServerAndTheNextCallRecovers)
{
    KvPeer peer({"b1:pw"});
    Tcouchbaseclient client;
    // Long enough that a busy machine still answers the calls meant to succeed.
    client.setReceiveTimeout(1500);
    client.LoadServerList(QStringList{entry(peer.port(), "b1", "pw")});
    ASSERT_TRUE(client.LogIn());
    ASSERT_TRUE(client.Auth());
    for (const char *hook : {"stall 1", "cut 1"}) {
        peer.hook(hook);
        EXPECT_EQ(client.Set_("k", hook), 256) << hook;
        EXPECT_TRUE(client.AktServer().isEmpty()) << hook;
        EXPECT_EQ(client.Set_("k", "fine"), 0) << hook;
    }
    QString value;
    ASSERT_EQ(client.Get("k", value), 0);
    EXPECT_EQ(value, "fine");
}

// What a client of its own reads under key in the peer's bucket b1 (password
// "pw"); "(none)" when the key is not there, "(no login)" when it cannot log in.
QString storedInB1(const KvPeer &peer, const QString &key)
{
    Tcouchbaseclient checker;
    checker.AddServer("127.0.0.1", peer.port(), "b1", "pw");
    if (!checker.LogIn() || !checker.Auth())
        return QStringLiteral("(no login)");
    QString value;
    return checker.Get(key, value) == 0 ? value : QStringLiteral("(none)");
}

// Cancel: a store that waits for its answer (the server holds it) ends as soon
// as another thread aborts the client, and so does every later call.  The
// abort may come before the store starts or while it waits: both end it.
TEST(MemcachedAbort, AStoreWaitingForItsAnswerEndsAtOnce)
{
    KvPeer peer({"b1:pw"});
    Tcouchbaseclient client;
    client.setReceiveTimeout(30000);
    client.AddServer("127.0.0.1", peer.port(), "b1", "pw");
    ASSERT_TRUE(client.LogIn());
    ASSERT_TRUE(client.Auth());
    peer.hook("stall 1 set");
    std::thread canceller([&client] { client.Abort(); });
    EXPECT_EQ(client.Set_("k", "v"), 256);
    canceller.join();
    EXPECT_TRUE(client.LastError().startsWith("Cancelled")) << client.LastError().toStdString();
    EXPECT_EQ(client.Set_("k", "v"), 256) << "every later call ends too";
    peer.hook("reset");
}

// An abort shuts the connection down, so a call made after it finds the
// connection closed; it must still say it was cancelled.  No other thread and
// no timing: the abort comes first, then each call on the logged-in client.
TEST(MemcachedAbort, EveryCallAfterAnAbortSaysCancelled)
{
    KvPeer peer({"b1:pw"});
    const std::vector<std::pair<const char *, std::function<bool(Tcouchbaseclient &)>>> calls = {
        {"Set_", [](Tcouchbaseclient &c) { return c.Set_("k", "v") == 256; }},
        {"Get", [](Tcouchbaseclient &c) { QString v; return c.Get("k", v) == 256; }},
        {"Delete", [](Tcouchbaseclient &c) { return c.Delete("k") == 256; }},
        {"Noop", [](Tcouchbaseclient &c) { return c.Noop() == 256; }},
        {"Auth", [](Tcouchbaseclient &c) { return !c.Auth(); }},
        {"LogIn", [](Tcouchbaseclient &c) { return !c.LogIn(); }},
    };
    for (const auto &[name, call] : calls) {
        Tcouchbaseclient client;
        client.AddServer("127.0.0.1", peer.port(), "b1", "pw");
        ASSERT_TRUE(client.LogIn()) << name;
        ASSERT_TRUE(client.Auth()) << name;
        ASSERT_EQ(client.Set_("k", "before"), 0) << name;
        client.Abort();
        EXPECT_TRUE(call(client)) << name << " failed";
        EXPECT_EQ(client.LastError().toStdString(), "Cancelled") << name;
        EXPECT_TRUE(call(client)) << name << " again";
        EXPECT_EQ(client.LastError().toStdString(), "Cancelled") << name << " again";

        EXPECT_EQ(storedInB1(peer, "k"), "before") << name << ": nothing was sent after the abort";
    }
}

// An abort shuts the connection down: one that comes after the call's cancel
// checks, logging in again included, and before its last look at the
// connection must not read as a connection the server closed.  The client is
// held at that moment by its hook, which aborts there.
TEST(MemcachedAbort, AnAbortJustBeforeTheRequestLeavesIsACancelAndNothingLeaves)
{
    struct Case {
        const char *name;
        bool serverClosedFirst; // the call opens a new connection, logs in, and then is aborted
        int connections;        // the binary connections the server saw, the checker's apart
    };
    for (const Case &c : {Case{"on the open connection", false, 1}, Case{"on a connection opened again", true, 2}}) {
        SCOPED_TRACE(c.name);
        KvPeer peer({"b1:pw"}, {"--log-requests"});
        Tcouchbaseclient client;
        client.AddServer("127.0.0.1", peer.port(), "b1", "pw");
        ASSERT_TRUE(client.LogIn());
        ASSERT_TRUE(client.Auth());
        ASSERT_EQ(client.Set_("k", "before"), 0);
        if (c.serverClosedFirst)
            peer.hook("drop");
        client.setBeforeLastConnectionCheck([&client] { client.Abort(); });
        EXPECT_EQ(client.Set_("k", "after"), 256);
        EXPECT_EQ(client.LastFailure(), Tcouchbaseclient::Failure::NotSent);
        EXPECT_EQ(client.LastError().toStdString(), "Cancelled");
        EXPECT_FALSE(client.LastOutcomeUnknown());
        EXPECT_EQ(peer.logCount("CONNECT"), c.connections) << "no connection is opened after the abort";

        EXPECT_EQ(storedInB1(peer, "k"), "before") << "nothing was sent after the abort";
    }
}

// A connection the server closed is opened again for the next request; an
// abort while that waits for the server (its mechanism list, its login) ends
// the call as the cancel it is, with nothing sent.
TEST(MemcachedAbort, AnAbortWhileAConnectionIsOpenedAgainIsACancel)
{
    for (const char *step : {"sasl-list", "sasl-auth"}) {
        SCOPED_TRACE(step);
        KvPeer peer({"b1:pw"}, {"--log-requests"});
        Tcouchbaseclient client;
        client.setReceiveTimeout(30000);
        client.AddServer("127.0.0.1", peer.port(), "b1", "pw");
        ASSERT_TRUE(client.LogIn());
        ASSERT_TRUE(client.Auth());
        ASSERT_EQ(client.Set_("k", "before"), 0);
        peer.hook("drop");
        peer.hook(std::string("stall 1 ") + step);
        // Once the new connection is in, the call waits for the server's answer there, whatever the step.
        std::thread canceller([&] {
            if (peer.waitForLog("CONNECT", 2))
                client.Abort();
        });
        EXPECT_EQ(client.Set_("k", "after"), 256);
        canceller.join();
        EXPECT_EQ(client.LastFailure(), Tcouchbaseclient::Failure::NotSent);
        EXPECT_EQ(client.LastError().toStdString(), "Cancelled");
        peer.hook("reset");
        EXPECT_EQ(storedInB1(peer, "k"), "before");
    }
}

// A memcached server of the test's own on 127.0.0.1: it offers PLAIN (unless
// told not to answer the mechanism list itself), then answers the next
// request with what play writes.
class ScriptedMemcached {
public:
    explicit ScriptedMemcached(std::function<void(int)> play, bool offerPlain = true)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::listen(listener_, 1);
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this, play, offerPlain] {
            const int peer = ::accept(listener_, nullptr, nullptr);
            if (offerPlain) {
                readRequest(peer);
                send(peer, packet(0x20, "", "PLAIN"));
            }
            readRequest(peer);
            play(peer);
            ::close(peer);
        });
    }
    ~ScriptedMemcached()
    {
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }

    // A reply packet: magic 0x81, the opcode, key and value, status 0.
    static std::string packet(uint8_t opcode, const std::string &key, const std::string &value, uint32_t claimedBody = 0)
    {
        std::string h(24, '\0');
        h[0] = char(0x81);
        h[1] = char(opcode);
        h[2] = char(key.size() >> 8);
        h[3] = char(key.size() & 0xff);
        const uint32_t body = claimedBody ? claimedBody : uint32_t(key.size() + value.size());
        for (int i = 0; i < 4; ++i) h[8 + i] = char(body >> (24 - 8 * i));
        return h + key + value;
    }
    // False once the client has hung up.
    static bool send(int fd, const std::string &bytes)
    {
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }

private:
    static void readRequest(int fd)
    {
        unsigned char h[24];
        if (::recv(fd, h, sizeof h, MSG_WAITALL) != ssize_t(sizeof h)) return;
        std::string body((size_t(h[8]) << 24) | (size_t(h[9]) << 16) | (size_t(h[10]) << 8) | h[11], '\0');
        if (!body.empty()) (void)::recv(fd, body.data(), body.size(), MSG_WAITALL);
    }
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Replies that trickle in, each byte well within the receive time-out, or Stat
// replies that do not end: the whole reply has the receive time-out, Stat
// replies a cap on their entries, and the client ends with "no server" and
// nothing half read.
TEST(MemcachedBrokenServer, TricklingOrEndlessRepliesAreCutOff)
{
    const auto trickle = [](const std::string &bytes) {
        return [bytes](int fd) {
            for (const char c : bytes) {
                if (!ScriptedMemcached::send(fd, std::string(1, c))) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the trickle itself
            }
        };
    };
    std::string stats;
    for (int i = 0; i < 60; ++i) stats += ScriptedMemcached::packet(0x10, "k", "v");
    std::string tooManyStats;
    for (int i = 0; i <= kelvara::kMaxMemcachedStatEntries; ++i) tooManyStats += ScriptedMemcached::packet(0x10, "k", "v");
    tooManyStats += ScriptedMemcached::packet(0x10, "", "");
    struct Case {
        const char *what;
        std::function<void(int)> play;
        bool stat;
    } cases[] = {
        // 100 bytes, 5 s in all: whole, had nothing cut it off.
        {"a trickled value", trickle(ScriptedMemcached::packet(0x00, "", std::string(4, '\0').append(76, 'x'))), false},
        {"trickled Stat entries", trickle(stats + ScriptedMemcached::packet(0x10, "", "")), true},
        {"more Stat entries than any server has",
         [&tooManyStats](int fd) { ScriptedMemcached::send(fd, tooManyStats); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedMemcached server(c.play);
        Tcouchbaseclient client;
        client.setReceiveTimeout(1000);
        client.LoadServerList(QStringList{entry(server.port(), "b1", "pw")});
        ASSERT_TRUE(client.LogIn());
        QStringList entries;
        QString value;
        EXPECT_EQ(c.stat ? client.Stat(entries) : client.Get("k", value), Tcouchbaseclient::kNoServer);
        EXPECT_TRUE(entries.isEmpty()) << entries.size();
        EXPECT_TRUE(value.isEmpty());
        EXPECT_TRUE(client.AktServer().isEmpty()) << "the connection is dropped";
    }
}

// A server whose first reply claims a body of nearly 4 GB and then hangs up: the
// client ends with "no server" and holds no memory for what never came. Run in a
// child process whose address space is capped well below the claimed length;
// exits 0 when the log-in failed as it should.
[[noreturn]] void logInToAServerClaimingAHugeBody()
{
    const rlim_t cap = rlim_t(1) << 31; // 2 GB
    const rlimit limit{cap, cap};
    ::setrlimit(RLIMIT_AS, &limit);
    const bool loggedIn = [] {
        // The first reply claims a total body length of 0xFFFFFFF0, then the server hangs up.
        ScriptedMemcached server([](int fd) { ScriptedMemcached::send(fd, ScriptedMemcached::packet(0x20, "", "", 0xFFFFFFF0)); },
                                 false);
        Tcouchbaseclient client;
        client.setReceiveTimeout(5000);
        client.LoadServerList(QStringList{entry(server.port(), "b1", "pw")});
        return client.LogIn();
    }();
    std::exit(loggedIn ? 1 : 0);
}

TEST(MemcachedBrokenServer, AClaimedBodyLengthIsNoReasonToSetMemoryAside)
{
    EXPECT_EXIT(logInToAServerClaimingAHugeBody(), ::testing::ExitedWithCode(0), "");
}

} // namespace
