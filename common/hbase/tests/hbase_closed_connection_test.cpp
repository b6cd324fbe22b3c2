// Connections an HBase gateway closes: one left idle past the gateway's read
// time-out is noticed before the next call, which goes out on a fresh
// connection (a scan goes on after its last row read, from a scanner of the
// new connection), unless Cancel came while it was made, which ends the call
// before its request; a request above a framed gateway's frame limit, which
// the gateway closes the connection on before it is sent whole, is reported as
// not carried out and the next call works, while one that left whole for a
// gateway whose limit was raised and lost its answer may have been carried
// out.  A connection is not closed for the amount it has carried.
#include "common/core/server_wait_watch.h"
#include "common/hbase/hbase_scanner.h"
#include "common/hbase/tests/hbase_values.h"
#include "tests/peers/hbase/hbase_peer_fixture.h"

#include <gtest/gtest.h>
#include <thrift/transport/TTransportException.h>

using namespace kelvara;
using namespace kelvara::hbase;
using thrift::ThriftTransport;
using kelvara::test::keysOf;

namespace {

const char kIdleClosed[] = "closed a connection idle for";

Mutation cell(const std::string &column, const std::string &value)
{
    Mutation m;
    m.column = column;
    m.value = value;
    return m;
}

class IdleClosed : public ::testing::TestWithParam<ThriftTransport> {};

TEST_P(IdleClosed, TheNextPageAndTheNextWriteGoOutOnAFreshConnection)
{
    const std::string transport = GetParam() == ThriftTransport::Framed ? "framed" : "buffered";
    test::HBasePeer server({"--transport", transport, "--idle-timeout-ms", "200"});
    // A first connection finds the server's transport, so the next asks no other question on a connection of its own.
    HBaseConnection::forgetKnownTransports();
    QStringList keys;
    {
        HBaseConnection first("127.0.0.1", server.port());
        first.setProbeWait(std::chrono::milliseconds(500));
        keys = test::keyedHBaseTable(first, 12);
    }
    // Counted from before the connection: each wait ends once the connection last used is closed.
    int closed = server.logCount(kIdleClosed);
    HBaseConnection c("127.0.0.1", server.port());
    c.open();
    ColumnDescriptor cf;
    cf.name = "cf";
    c.api().createTable("w", {cf});
    HBaseScanner scanner(c);
    scanner.start("t");
    std::vector<std::string> read = keysOf(scanner.next(5));
    ASSERT_EQ(read.size(), 5u);

    ASSERT_TRUE(server.waitForLog(kIdleClosed, ++closed)) << server.log();
    const std::vector<std::string> page = keysOf(scanner.next(5));
    read.insert(read.end(), page.begin(), page.end());
    // The new connection may have reached another gateway, whose ids are its own.
    EXPECT_EQ(scanner.reopened(), 1) << "the scanner of the closed connection was asked on the new one";

    ASSERT_TRUE(server.waitForLog(kIdleClosed, ++closed)) << server.log();
    c.api().mutateRow("w", "r", {cell("cf:q", "written once")}, {});
    EXPECT_EQ(c.lastOutcome(), thrift::CallOutcome::Answered);
    EXPECT_EQ(readHBaseRow(c.api(), "w", "r")->columns.at("cf:q").value, "written once");

    const std::vector<std::string> rest = keysOf(scanner.next(5));
    read.insert(read.end(), rest.begin(), rest.end());
    std::vector<std::string> expected;
    for (const QString &k : keys) expected.push_back(k.toStdString());
    EXPECT_EQ(read, expected);
}

INSTANTIATE_TEST_SUITE_P(Transports, IdleClosed, ::testing::Values(ThriftTransport::Framed, ThriftTransport::Buffered),
                         [](const auto &info) { return info.param == ThriftTransport::Framed ? "Framed" : "Buffered"; });

// Cancel pressed while the connection the gateway closed is made anew: the
// call ends "Cancelled" before its request is sent, and the next call works.
TEST(HBaseIdleClosedCancel, ACancelWhileTheConnectionIsMadeAnewEndsTheCallBeforeItsRequest)
{
    test::HBasePeer server({"--idle-timeout-ms", "200", "--log-calls"});
    auto c = server.connect();
    ColumnDescriptor cf;
    cf.name = "cf";
    c->api().createTable("t", {cf});
    ASSERT_TRUE(server.waitForLog(kIdleClosed)) << server.log();
    std::string message = "<no error>";
    {
        ServerWaitWatch watch;
        watch.onWait([&](const std::string &what) {
            if (what == "Thrift connect") c->interrupt();
        });
        try {
            c->api().mutateRow("t", "r", {cell("cf:q", "after the cancel")}, {});
        } catch (const std::exception &e) {
            message = e.what();
        }
    }
    EXPECT_EQ(message, "Cancelled");
    EXPECT_EQ(c->lastOutcome(), thrift::CallOutcome::NotSent);
    EXPECT_FALSE(readHBaseRow(c->api(), "t", "r"));
    EXPECT_EQ(server.logCount("call mutateRow"), 0);
}

TEST(HBaseFrameLimit, ARowAboveTheGatewaysFrameLimitIsNotWrittenAndTheNextCallWorks)
{
    // HBase's hbase.regionserver.thrift.framed.max_frame_size_in_mb, 2 MB by default.
    test::HBasePeer server({"--max-frame-bytes", std::to_string(2 * 1024 * 1024)});
    auto c = server.connect();
    ColumnDescriptor cf;
    cf.name = "cf";
    c->api().createTable("t", {cf});
    // Too large to leave whole before the gateway closes the connection.
    const int mb = test::unsendableMegabytes(3);
    try {
        c->api().mutateRow("t", "big", {cell("cf:q", std::string(size_t(mb) * 1024 * 1024, 'x'))}, {});
        ADD_FAILURE() << "a frame above the gateway's limit was taken";
    } catch (const thrift::RequestTooLarge &e) {
        EXPECT_EQ(std::string(e.what()),
                  "The request was " + std::to_string(mb) +
                      ".0 MB, more than the 2 MB a framed HBase Thrift server takes by default "
                  "(hbase.regionserver.thrift.framed.max_frame_size_in_mb): the server closed the connection without "
                  "carrying it out.");
    }
    EXPECT_EQ(c->lastOutcome(), thrift::CallOutcome::NotSent);

    c->api().mutateRow("t", "small", {cell("cf:q", std::string(1024 * 1024, 'y'))}, {});
    EXPECT_FALSE(readHBaseRow(c->api(), "t", "big"));
    EXPECT_TRUE(readHBaseRow(c->api(), "t", "small"));
}

TEST(HBaseFrameLimit, ARowAboveTheDefaultLimitWhoseAnswerIsLostOnARaisedLimitMayHaveBeenWritten)
{
    // The gateway's limit raised to 4 MB; the write is carried out and its answer lost.
    test::HBasePeer server({"--max-frame-bytes", std::to_string(4 * 1024 * 1024), "--drop-connection-at", "mutateRow:1"});
    auto c = server.connect();
    ColumnDescriptor cf;
    cf.name = "cf";
    c->api().createTable("t", {cf});
    const std::string big(3 * 1024 * 1024, 'x');
    try {
        c->api().mutateRow("t", "big", {cell("cf:q", big)}, {});
        ADD_FAILURE() << "a call whose connection was dropped was answered";
    } catch (const thrift::RequestTooLarge &e) {
        ADD_FAILURE() << "taken for a refused frame: " << e.what();
    } catch (const apache::thrift::transport::TTransportException &) {
    }
    EXPECT_EQ(c->lastOutcome(), thrift::CallOutcome::Unknown);
    ASSERT_TRUE(server.waitForLog("dropped the connection at mutateRow 1")) << server.log();
    const auto stored = readHBaseRow(c->api(), "t", "big");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->columns.at("cf:q").value, big);
}

// libthrift's 100 MB message limit holds for one request or one reply, not
// for all of a connection's: a gateway does not close a connection that has
// carried more, in either direction.
class LongConnection : public ::testing::TestWithParam<ThriftTransport> {};

TEST_P(LongConnection, RequestsAndRepliesPastOneHundredMegabytesGoOnOneConnection)
{
    test::HBasePeer server({"--transport", GetParam() == ThriftTransport::Framed ? "framed" : "buffered"});
    auto c = server.connect();
    ColumnDescriptor cf;
    cf.name = "cf";
    c->api().createTable("t", {cf});
    // A row of 10,000 small cells (about 1.2 MB a request) written over 100
    // times: small values, as most cells are, are what libthrift counts on
    // either transport.
    const int cells = 10000, times = 120;
    const auto row = [&](int round) {
        std::vector<Mutation> out;
        for (int i = 0; i < cells; ++i)
            out.push_back(cell("cf:q" + std::to_string(i), std::string(100, char('a' + round % 26))));
        return out;
    };
    for (int round = 0; round < times; ++round) {
        c->api().mutateRow("t", "r", row(round), {});
        ASSERT_EQ(c->lastOutcome(), thrift::CallOutcome::Answered) << "request " << round;
    }
    // As many replies of the row back.
    const std::string last(100, char('a' + (times - 1) % 26));
    for (int round = 0; round < times; ++round) {
        const auto read = readHBaseRow(c->api(), "t", "r");
        ASSERT_TRUE(read) << "reply " << round;
        ASSERT_EQ(read->columns.size(), size_t(cells)) << "reply " << round;
        ASSERT_EQ(read->columns.at("cf:q9999").value, last) << "reply " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, LongConnection, ::testing::Values(ThriftTransport::Framed, ThriftTransport::Buffered),
                         [](const auto &info) { return info.param == ThriftTransport::Framed ? "Framed" : "Buffered"; });

} // namespace
