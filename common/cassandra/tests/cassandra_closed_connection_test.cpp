// Connections the server closes: one closed while it sat idle (a firewall's
// time-out, a restart) is noticed before the next call, which goes out on a
// fresh connection with the session restored (unless Cancel came while it was
// made, which ends the call before anything is sent); a request above the
// server's frame limit, which the server closes the connection on before it is
// sent whole, is reported as not carried out.
#include "cassandra_peer.h"
#include "common/cassandra/cql_values.h"
#include "common/core/call_cancel.h"
#include "common/core/server_wait_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

using namespace kelvara;
using kelvara::test::CassandraPeer;
using kelvara::test::ALL;

namespace {

const char kIdleClosed[] = "closed a connection idle for";

// A login the server asks for, a keyspace of its own and a table in it.
std::unique_ptr<CassandraConnection> session(const CassandraPeer &peer, bool makeSchema = true)
{
    auto c = peer.connect();
    c->login(QStringLiteral("cassandra"), QStringLiteral("secret"));
    if (makeSchema) {
        c->execute("create keyspace ks WITH replication = {'class': 'SimpleStrategy', 'replication_factor' : 1}", ALL);
        c->execute("create table ks.t (id int, v text, PRIMARY KEY (id))", ALL);
    }
    c->setKeyspace(QStringLiteral("ks"));
    return c;
}

std::vector<std::string> storedValues(CassandraConnection &c)
{
    std::vector<std::string> out;
    for (const cql::CqlRow &row : c.execute("select v from ks.t", ALL).rows)
        out.push_back(row.columns.at(0).value);
    std::sort(out.begin(), out.end());
    return out;
}

// The insert of a call Cancel was pressed for: the text it failed with.
std::string insertAfterTheCancel(CassandraConnection &c)
{
    try {
        c.execute("insert into t (id, v) values (1, 'after the cancel')", ALL);
    } catch (const std::exception &e) {
        return e.what();
    }
    return "<no error>";
}

// The cancelled call ended before anything left: no new session's login, no insert.
void expectEndedBeforeItsRequest(const std::string &message, const CassandraConnection &c, const CassandraPeer &peer,
                                 int loginsBefore)
{
    EXPECT_EQ(message, "Cancelled");
    EXPECT_EQ(c.lastOutcome(), thrift::CallOutcome::NotSent);
    EXPECT_EQ(peer.logCount("call login"), loginsBefore);
    EXPECT_EQ(peer.logCount("call execute_cql3_query insert"), 0);
}

TEST(CassandraClosedConnection, AnIdleConnectionTheServerClosedCarriesTheNextCallsWithItsSessionRestored)
{
    CassandraPeer peer("2.0.17", "cassandra:secret", {"--idle-timeout-ms", "200"});
    auto c = session(peer);
    // The statement names its table without the keyspace: it runs only on the session's.
    const cql::CqlPreparedResult insert = c->prepare("insert into t (id, v) values (?, ?)");
    c->executePrepared(insert.itemId, {cqlIntToBytes(1), "before"}, ALL);

    ASSERT_TRUE(peer.waitForLog(kIdleClosed, 1)) << peer.log();
    c->executePrepared(insert.itemId, {cqlIntToBytes(2), "after an idle close"}, ALL);
    EXPECT_EQ(c->lastOutcome(), thrift::CallOutcome::Answered);

    ASSERT_TRUE(peer.waitForLog(kIdleClosed, 2)) << peer.log();
    // A plain statement, a new preparation and a keyspace the session is on already.
    EXPECT_FALSE(c->useKeyspace(QStringLiteral("ks")));
    EXPECT_EQ(storedValues(*c), (std::vector<std::string>{"after an idle close", "before"}));
}

// Cancel pressed while the connection the server closed is made anew: the
// call ends "Cancelled" before the session's login or the statement is sent,
// and the next call works with its session restored.
TEST(CassandraClosedConnection, ACancelWhileTheConnectionIsMadeAnewEndsTheCallBeforeItsRequest)
{
    CassandraPeer peer("2.0.17", "cassandra:secret", {"--idle-timeout-ms", "200", "--log-calls"});
    auto c = session(peer);
    ASSERT_TRUE(peer.waitForLog(kIdleClosed, 1)) << peer.log();
    const int logins = peer.logCount("call login");
    std::string message;
    {
        ServerWaitWatch watch;
        watch.onWait([&](const std::string &what) {
            if (what == "Thrift connect") c->interrupt();
        });
        message = insertAfterTheCancel(*c);
    }
    expectEndedBeforeItsRequest(message, *c, peer, logins);
    EXPECT_EQ(storedValues(*c), std::vector<std::string>{});
}

// Cancel pressed for a call before the thread that makes it reached the
// connection: the interrupt shuts the connection on the call's behalf, and the
// call, arriving afterwards, ends "Cancelled" instead of making a connection
// anew and sending its request.  The next call (Cancel not pressed for it)
// reconnects as usual.
TEST(CassandraClosedConnection, ACallCancelledBeforeItReachedTheConnectionMakesNoNewOneAndSendsNothing)
{
    CassandraPeer peer("2.0.17", "cassandra:secret", {"--log-calls"});
    auto c = session(peer);
    const int logins = peer.logCount("call login");
    std::atomic<bool> cancelled{false};
    std::string message;
    {
        const CallCancelScope scope(cancelled);
        // What the window does on Cancel: the flag, then the interrupt.
        cancelled = true;
        c->interrupt();
        message = insertAfterTheCancel(*c);
    }
    expectEndedBeforeItsRequest(message, *c, peer, logins);
    EXPECT_EQ(storedValues(*c), std::vector<std::string>{});
    EXPECT_EQ(peer.logCount("call login"), logins + 1);
}

TEST(CassandraClosedConnection, AfterARestartTheStatementsPreparedBeforeArePreparedAgain)
{
    CassandraPeer peer("2.0.17", "cassandra:secret");
    auto c = session(peer);
    const cql::CqlPreparedResult insert = c->prepare("insert into t (id, v) values (?, ?)");
    c->executePrepared(insert.itemId, {cqlIntToBytes(1), "before"}, ALL);

    // The restarted server has the schema again but knows no prepared statement.
    peer.restart();
    auto other = peer.connect();
    other->login(QStringLiteral("cassandra"), QStringLiteral("secret"));
    other->execute("create keyspace ks WITH replication = {'class': 'SimpleStrategy', 'replication_factor' : 1}", ALL);
    other->execute("create table ks.t (id int, v text, PRIMARY KEY (id))", ALL);

    c->executePrepared(insert.itemId, {cqlIntToBytes(2), "after the restart"}, ALL);
    c->executePrepared(insert.itemId, {cqlIntToBytes(3), "and again"}, ALL);
    EXPECT_EQ(storedValues(*other), (std::vector<std::string>{"after the restart", "and again"}));
}

TEST(CassandraClosedConnection, AfterARestartWithoutTheSessionsKeyspaceTheSessionGoesOnWithoutIt)
{
    CassandraPeer peer("2.0.17", "cassandra:secret");
    auto c = session(peer);
    const QString makeKs = "create keyspace ks WITH replication = {'class': 'SimpleStrategy', 'replication_factor' : 1}";

    // The restarted server has no keyspace: the first call, which makes it again, goes through.
    peer.restart();
    c->execute(makeKs, ALL);
    c->execute("create table ks.t (id int, v text, PRIMARY KEY (id))", ALL);
    EXPECT_TRUE(c->useKeyspace(QStringLiteral("ks"))) << "the keyspace the server lost was taken as set";
    c->execute("insert into t (id, v) values (1, 'made again')", ALL);
    EXPECT_EQ(storedValues(*c), std::vector<std::string>{"made again"});

    // Setting it on a server without it says it is gone, and the next call goes through all the same.
    peer.restart();
    EXPECT_EQ(test::whyOf([&] { c->useKeyspace(QStringLiteral("ks")); }), "Keyspace 'ks' does not exist");
    EXPECT_EQ(test::whyOf([&] { c->execute(makeKs, ALL); }), "<accepted>");
}

TEST(CassandraFrameLimit, ARequestAboveTheServersFrameLimitIsNotCarriedOutAndTheNextCallWorks)
{
    // Cassandra's thrift_framed_transport_size_in_mb, 15 MB by default.
    CassandraPeer peer("2.0.17", "cassandra:secret", {"--max-frame-bytes", std::to_string(15 * 1024 * 1024)});
    auto c = session(peer);
    const cql::CqlPreparedResult insert = c->prepare("insert into t (id, v) values (?, ?)");
    // Too large to leave whole before the server closes the connection.
    const int mb = test::unsendableMegabytes(16);
    const std::string big(size_t(mb) * 1024 * 1024, 'x');
    try {
        c->executePrepared(insert.itemId, {cqlIntToBytes(1), big}, ALL);
        ADD_FAILURE() << "a frame above the server's limit was taken";
    } catch (const thrift::RequestTooLarge &e) {
        EXPECT_EQ(std::string(e.what()),
                  "The request was " + std::to_string(mb) +
                      ".0 MB, more than the 15 MB a Cassandra server takes by default "
                      "(thrift_framed_transport_size_in_mb): the server closed the connection without carrying it out.");
    }
    EXPECT_EQ(c->lastOutcome(), thrift::CallOutcome::NotSent);

    c->executePrepared(insert.itemId, {cqlIntToBytes(2), "small"}, ALL);
    EXPECT_EQ(storedValues(*c), std::vector<std::string>{"small"});
}

} // namespace
