// The HBase connection against a server that lies about its replies or
// trickles them: each such reply is an error that costs no more memory than
// the bytes that really came, and the next call through api() works.
#include "common/hbase/hbase_client.h"
#include "tests/peers/hbase/hbase_peer_fixture.h"
#include "tests/peers/thrift/thrift_fault_proxy.h"

#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::hbase;
using Fault = kelvara::test::ThriftFaultProxy::Fault;

namespace {

// One peer serves the whole suite, while each test gets its own proxy and a connection that passes
// through it. The table is created over a direct connection, so no fault can touch the setup.
class HBaseHostileServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        peer_ = new test::HBasePeer();
        auto c = peer_->connect();
        ColumnDescriptor cf;
        cf.name = "cf:";
        c->api().createTable("hostile", {cf});
    }
    static void TearDownTestSuite()
    {
        delete peer_;
        peer_ = nullptr;
    }
    void SetUp() override
    {
        // The proxy comes first because the connection dials the proxy's port, not the peer's.
        proxy = std::make_unique<test::ThriftFaultProxy>(peer_->port());
        conn = std::make_unique<HBaseConnection>("127.0.0.1", proxy->port());
        conn->open();
    }
    std::vector<std::string> tables()
    {
        std::vector<std::string> names;
        conn->api().getTableNames(names);
        return names;
    }
    std::string failure(const std::function<void()> &call)
    {
        try {
            call();
        } catch (const std::exception &e) {
            return hbaseErrorMessage(e).toStdString();
        }
        // A marker instead of an exception: a call that wrongly succeeds fails the message check
        // and shows up in its output.
        return "<no error>";
    }

    static test::HBasePeer *peer_;
    std::unique_ptr<test::ThriftFaultProxy> proxy;
    std::unique_ptr<HBaseConnection> conn;
};

test::HBasePeer *HBaseHostileServer::peer_ = nullptr;

TEST_F(HBaseHostileServer, AHostileReplyIsAnErrorWithinBoundedMemoryAndTheNextCallWorks)
{
    const struct {
        Fault fault;
        const char *message;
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
        // Reset for each case, so that an earlier case's peak does not count against this one.
        test::resetPeakMemory();
        proxy->arm(c.fault);
        const std::string error = failure([&] { tables(); });
        // Shows that the error came with the fault really played, not from some other trouble.
        EXPECT_TRUE(proxy->fired());
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_LT(test::peakMemoryMb(), 512);
        // Same connection, with no reopen here: api() is asked again and has to give a client that
        // works.
        EXPECT_EQ(tables(), std::vector<std::string>{"hostile"});
    }
}

TEST_F(HBaseHostileServer, ATrickledReplyIsCutOffAtTheCallsDeadline)
{
    thrift::ThriftLimits limits = conn->limits();
    limits.receiveTimeout = std::chrono::seconds(8); // well longer than the gap between two bytes
    // With 4 seconds between bytes no single wait reaches 8 seconds, so only the 6 second deadline
    // can end the call.
    limits.callDeadline = std::chrono::seconds(6);
    conn->setLimits(limits);
    proxy->arm(Fault::Trickle, std::chrono::seconds(4));
    const std::string error = failure([&] { tables(); });
    EXPECT_NE(error.find("did not answer within 6 seconds"), std::string::npos) << error;
    // The request had gone out, so the client cannot tell whether the server carried it out.
    EXPECT_EQ(conn->lastOutcome(), thrift::CallOutcome::Unknown);
    EXPECT_EQ(tables(), std::vector<std::string>{"hostile"});
}

} // namespace
