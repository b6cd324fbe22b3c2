// The Cassandra connection against a server that lies about its replies,
// trickles them, or never finishes them: each such reply is an error that
// costs no more memory than the bytes that really came, and the next call on
// the same connection works.
#include "common/cassandra/cassandra_connection.h"
#include "common/cassandra/cql_schema.h"
#include "common/cassandra/cql_values.h"
#include "common/cassandra/tests/cassandra_peer.h"
#include "tests/peers/thrift/thrift_fault_proxy.h"

#include <gtest/gtest.h>
#include <thread>

using namespace kelvara;
using Fault = kelvara::test::ThriftFaultProxy::Fault;
using kelvara::test::ONE;

namespace {

QString releaseOf(CassandraConnection &c)
{
    const cql::CqlResult r = c.execute(QStringLiteral("select release_version from system.local"), ONE);
    return r.rows.empty() ? QString() : getCqlColumnValue(r.rows[0], "release_version", c.encoding(), "text", 2);
}

class CassandraHostileServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { peer_ = new test::CassandraPeer("2.0.17"); }
    static void TearDownTestSuite()
    {
        delete peer_;
        peer_ = nullptr;
    }
    void SetUp() override
    {
        proxy = std::make_unique<test::ThriftFaultProxy>(peer_->port());
        conn.connect(QStringLiteral("127.0.0.1"), proxy->port(), 5000);
        conn.setKeyspace("system");
        ASSERT_EQ(releaseOf(conn), "2.0.17");
    }
    // The message of the call's error, or "<no error>".
    std::string failure(const std::function<void()> &call)
    {
        try {
            call();
        } catch (const std::exception &e) {
            return cassandraErrorText(e).toStdString();
        }
        return "<no error>";
    }

    static test::CassandraPeer *peer_;
    std::unique_ptr<test::ThriftFaultProxy> proxy;
    CassandraConnection conn;
};

test::CassandraPeer *CassandraHostileServer::peer_ = nullptr;

TEST_F(CassandraHostileServer, AHostileReplyIsAnErrorWithinBoundedMemoryAndTheNextCallWorks)
{
    const struct {
        Fault fault;
        const char *message; // part of the error
    } cases[] = {
        {Fault::HugeList, "list of 2147483647 elements, more than the 1000000"},
        {Fault::NegativeList, "list of negative size"},
        {Fault::HugeString, "value of 2147483647 bytes, more than the 64 MB"},
        {Fault::HugeFrame, "reply of 2147483647 bytes is larger than the 128 MB"},
        {Fault::GarbageInFrame, "bytes after its end"},
        {Fault::GarbageAfterFrame, "data after its reply"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        test::resetPeakMemory();
        proxy->arm(c.fault);
        const std::string error = failure([&] { releaseOf(conn); });
        EXPECT_TRUE(proxy->fired());
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_LT(test::peakMemoryMb(), 512);
        // A fresh connection, logged in and in the same keyspace as before.
        const int before = proxy->connections();
        EXPECT_EQ(releaseOf(conn), "2.0.17");
        EXPECT_EQ(proxy->connections(), before + 1);
        EXPECT_NO_THROW(conn.execute("select * from local", ONE)); // keyspace "system" again
    }
}

TEST_F(CassandraHostileServer, ATrickledReplyIsCutOffAtTheCallsDeadline)
{
    thrift::ThriftLimits limits = conn.limits();
    limits.receiveTimeout = std::chrono::seconds(8); // well longer than the gap between two bytes
    limits.callDeadline = std::chrono::seconds(6);
    conn.setLimits(limits);
    proxy->arm(Fault::Trickle, std::chrono::seconds(4));
    const std::string error = failure([&] { releaseOf(conn); });
    EXPECT_NE(error.find("did not answer within 6 seconds"), std::string::npos) << error;
    // The request had left: whether it ran is not known.
    EXPECT_EQ(conn.lastOutcome(), thrift::CallOutcome::Unknown);
    EXPECT_EQ(releaseOf(conn), "2.0.17");
    EXPECT_EQ(conn.lastOutcome(), thrift::CallOutcome::Answered);
}

TEST_F(CassandraHostileServer, InterruptBreaksOffABlockedCallFromAnotherThread)
{
    proxy->arm(Fault::Trickle, std::chrono::seconds(60));
    std::thread canceller([&] {
        while (!proxy->fired()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        conn.interrupt();
    });
    const std::string error = failure([&] { releaseOf(conn); });
    canceller.join();
    EXPECT_NE(error, "<no error>");
    EXPECT_EQ(releaseOf(conn), "2.0.17");
}

// A Cancel that lands after a call has ended still shuts the connection:
// the next call opens a fresh one instead of failing on the shut socket.
TEST_F(CassandraHostileServer, AnInterruptBetweenTwoCallsLeavesTheNextCallWorking)
{
    EXPECT_EQ(releaseOf(conn), "2.0.17");
    const int before = proxy->connections();
    conn.interrupt();
    EXPECT_EQ(releaseOf(conn), "2.0.17");
    EXPECT_EQ(conn.lastOutcome(), thrift::CallOutcome::Answered);
    EXPECT_EQ(proxy->connections(), before + 1);
    EXPECT_NO_THROW(conn.execute("select * from local", ONE)); // logged in and in its keyspace again
}

TEST_F(CassandraHostileServer, ACallThatNeverLeftIsKnownNotToHaveRun)
{
    proxy->arm(Fault::GarbageAfterFrame);
    EXPECT_NE(failure([&] { releaseOf(conn); }), "<no error>");
    proxy.reset(); // the server goes: the fresh connection the next call needs fails
    EXPECT_NE(failure([&] { releaseOf(conn); }).find("Unable to connect to the database host"), std::string::npos);
    EXPECT_EQ(conn.lastOutcome(), thrift::CallOutcome::NotSent);
}

} // namespace
