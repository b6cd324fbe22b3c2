// The HBase connection finds the server's transport (framed or buffered) on
// its first call, says so when the server answers on neither, reads buffered
// replies within the same bounds as framed ones, and shows the head of an
// error that carries a Java stack trace.
#include "common/core/diagnostic_log.h"
#include "common/hbase/hbase_client.h"
#include "common/hbase/tests/hbase_values.h"
#include "tests/peers/hbase/hbase_peer_fixture.h"
#include "tests/peers/thrift/thrift_fault_proxy.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <thrift/transport/TTransportException.h>

using namespace kelvara;
using namespace kelvara::hbase;
using thrift::ThriftTransport;
using kelvara::test::family;

namespace {

TEST(HBaseTransport, BothTransportsConnectAndCarryEveryCall)
{
    HBaseConnection::forgetKnownTransports();
    for (const ThriftTransport t : {ThriftTransport::Framed, ThriftTransport::Buffered}) {
        const std::string name = t == ThriftTransport::Framed ? "framed" : "buffered";
        SCOPED_TRACE(name);
        test::HBasePeer server({"--transport", name});
        HBaseConnection c("127.0.0.1", server.port());
        c.setProbeWait(std::chrono::milliseconds(500));
        c.open();
        EXPECT_EQ(c.transport(), t);
        c.api().createTable("t", {family("cf")});
        Mutation m;
        m.column = "cf:q";
        m.value = std::string("v\0w", 3);
        c.api().mutateRow("t", "r1", {m}, {});
        const ScannerID id = c.api().scannerOpen("t", "", {}, {});
        std::vector<TRowResult> rows;
        c.api().scannerGetList(rows, id, 10);
        c.api().scannerClose(id);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].columns.at("cf:q").value, m.value);

        // A broken call is followed by a fresh connection on the same transport.
        c.close();
        std::vector<std::string> names;
        c.api().getTableNames(names);
        EXPECT_EQ(names, std::vector<std::string>{"t"});
        EXPECT_EQ(c.transport(), t);

        // A second connection to the same server knows its transport.
        HBaseConnection again("127.0.0.1", server.port());
        again.open();
        EXPECT_EQ(again.transport(), t);
    }
}

// A listening socket on 127.0.0.1:port.
int listenOnLocalPort(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0)
        throw std::runtime_error("cannot listen on port " + std::to_string(port));
    return fd;
}

// A plain TCP server that answers every connection with an HTTP error and closes it.
class HttpOnlyServer {
public:
    HttpOnlyServer() : port_(test::freePort())
    {
        listener_ = listenOnLocalPort(port_);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{listener_, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                const int c = ::accept(listener_, nullptr, nullptr);
                if (c < 0) continue;
                char buf[256];
                pollfd r{c, POLLIN, 0};
                if (::poll(&r, 1, 2000) > 0) (void)::recv(c, buf, sizeof buf, 0);
                const std::string reply = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
                ::close(c);
            }
        });
    }
    ~HttpOnlyServer()
    {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    int port_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(HBaseTransport, AServerThatAnswersOnNeitherIsNamedAsSuch)
{
    HttpOnlyServer http;
    HBaseConnection c("127.0.0.1", http.port());
    QStringList logged;
    setDiagnosticSink([&](const QString &t) { logged << t; });
    try {
        c.open();
        ADD_FAILURE() << "an HTTP server was taken for an HBase Thrift server";
    } catch (const HBaseTransportError &e) {
        EXPECT_EQ(std::string(e.what()), "The server 127.0.0.1:" + std::to_string(http.port()) +
                                             " did not answer as an HBase Thrift server on the framed or the buffered "
                                             "transport with the binary protocol; gateways in compact-protocol or "
                                             "HTTP mode are not supported.");
    }
    setDiagnosticSink({});
    EXPECT_FALSE(c.transport().has_value());
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged[0].contains("framed: ") && logged[0].contains("buffered: ")) << logged[0].toStdString();

    // Nothing listening at all is still the transport's own error.
    HBaseConnection none("127.0.0.1", test::freePort(), std::chrono::milliseconds(2000));
    EXPECT_THROW(none.open(), apache::thrift::transport::TTransportException);
}

// A Thrift2 gateway says so when asked its type; one before HBase 2.2 knows
// neither that question nor any call of the Thrift1 interface, and is named
// the same.  A Thrift1 gateway before 2.2, which does not know the question
// either, is taken.
TEST(HBaseTransport, AThrift2GatewayIsNamedAsSuchOnEitherTransportWhateverItsAge)
{
    struct Case {
        std::vector<std::string> args;
        bool thrift2;
    };
    const Case cases[] = {
        {{"--thrift2"}, true},
        {{"--thrift2", "--before-2.2"}, true},
        {{"--before-2.2"}, false},
    };
    for (const Case &k : cases)
        for (const char *transport : {"framed", "buffered"}) {
            std::vector<std::string> args = k.args;
            args.insert(args.end(), {"--transport", transport});
            std::string trace;
            for (const std::string &a : args) trace += a + ' ';
            SCOPED_TRACE(trace);
            test::HBasePeer server(args);
            HBaseConnection c("127.0.0.1", server.port());
            c.setProbeWait(std::chrono::milliseconds(500));
            if (!k.thrift2) {
                ASSERT_NO_THROW(c.open());
                EXPECT_EQ(c.transport(), std::string(transport) == "framed" ? ThriftTransport::Framed : ThriftTransport::Buffered);
                std::vector<std::string> names;
                c.api().getTableNames(names);
                EXPECT_TRUE(names.empty());
                continue;
            }
            try {
                c.open();
                ADD_FAILURE() << "a Thrift2 gateway was taken for a Thrift1 one";
            } catch (const HBaseTransportError &e) {
                EXPECT_EQ(std::string(e.what()), "This HBase Thrift server speaks the Thrift2 interface; Kelvara needs the "
                                                 "Thrift1 gateway (hbase thrift start).");
            }
            EXPECT_FALSE(c.transport().has_value());
            // Every later use says the same, and no call of the Thrift1 interface is sent.
            EXPECT_THROW(c.api(), HBaseTransportError);
        }
}

TEST(HBaseErrorText, AJavaStackTraceIsCutToTheExceptionAndItsMessage)
{
    const struct {
        const char *text, *head;
    } cases[] = {
        {"org.apache.hadoop.hbase.TableNotFoundException: t", "org.apache.hadoop.hbase.TableNotFoundException: t"},
        {"java.io.IOException: first\n\tat a.b.C.d(C.java:1)\n\tat e.F.g(Unknown Source)\nCaused by: x.Y: z\n\tat h.I.j(I.java:2)",
         "java.io.IOException: first"},
        // A message of several lines keeps them all; only the frames go.
        {"org.apache.hadoop.hbase.UnknownScannerException: Unknown scanner '7'.\nIf the issue is due to reason (b), ...\n"
         "        at org.apache.hadoop.hbase.regionserver.RSRpcServices.scan(RSRpcServices.java:3297)",
         "org.apache.hadoop.hbase.UnknownScannerException: Unknown scanner '7'.\nIf the issue is due to reason (b), ..."},
        // "at" inside a message is no stack frame.
        {"Region is not online: look at the master\n at noon", "Region is not online: look at the master\n at noon"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(withoutStackTrace(QString::fromUtf8(c.text)).toStdString(), c.head);
}

TEST(HBaseErrorText, AServerErrorWithAStackTraceShowsItsHeadAndLogsTheWhole)
{
    test::HBasePeer server({"--stack-traces"});
    auto c = server.connect();
    QStringList logged;
    setDiagnosticSink([&](const QString &t) { logged << t; });
    try {
        std::map<std::string, ColumnDescriptor> out;
        c->api().getColumnDescriptors(out, "NoSuchTable");
        ADD_FAILURE() << "no error for a missing table";
    } catch (const IOError &e) {
        EXPECT_EQ(hbaseErrorMessage(e), "org.apache.hadoop.hbase.TableNotFoundException: NoSuchTable");
        EXPECT_EQ(hbaseErrorDetail(e), QString::fromStdString(e.message));
        EXPECT_TRUE(hbaseErrorDetail(e).contains("\tat org.apache.thrift.ProcessFunction.process"));
    }
    setDiagnosticSink({});
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged[0].contains("\tat java.lang.Thread.run")) << logged[0].toStdString();

    // An error without a trace is shown whole and logs nothing.
    IOError plain;
    plain.message = "org.apache.hadoop.hbase.TableNotDisabledException: t";
    EXPECT_EQ(hbaseErrorMessage(plain), QString::fromStdString(plain.message));
    EXPECT_TRUE(hbaseErrorDetail(plain).isEmpty());
}

// A buffered HBase Thrift server of the test's own for the two calls it
// answers (getThriftServerType, getTableNames ["hostile"]) that, once armed,
// answers the next getTableNames the way a misbehaving server would, then
// closes the connection.  It takes no framed request: a frame's length is no
// strict message header, so it closes the connection at once.
class HostileBufferedServer {
public:
    enum class Fault { None, LongList, LongString, DataAfterReply };

    HostileBufferedServer() : port_(test::freePort())
    {
        listener_ = listenOnLocalPort(port_);
        acceptor_ = std::thread([this] {
            while (!stop_) {
                pollfd p{listener_, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                const int c = ::accept(listener_, nullptr, nullptr);
                if (c < 0) continue;
                std::lock_guard lock(mutex_);
                workers_.emplace_back([this, c] { serve(c); });
            }
        });
    }
    ~HostileBufferedServer()
    {
        stop_ = true;
        acceptor_.join();
        for (std::thread &t : workers_) t.join();
        ::close(listener_);
    }
    int port() const { return port_; }
    void arm(Fault f) { armed_ = f; }

private:
    bool readExactly(int fd, std::string &out, size_t n)
    {
        out.clear();
        while (out.size() < n) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) {
                if (stop_) return false;
                continue;
            }
            char buf[256];
            const ssize_t r = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
            if (r <= 0) return false;
            out.append(buf, size_t(r));
        }
        return true;
    }
    static uint32_t i32(const std::string &b, size_t at)
    {
        return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
               uint8_t(b[at + 3]);
    }
    static void putI32(std::string &out, uint32_t v)
    {
        for (int shift = 24; shift >= 0; shift -= 8) out += char((v >> shift) & 0xff);
    }
    static bool sendAll(int fd, const std::string &bytes)
    {
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    void serve(int fd)
    {
        std::string head, name, tail;
        // version and name length, the name, the sequence id and the empty arguments' stop byte
        while (readExactly(fd, head, 8) && (i32(head, 0) & 0xffff0000u) == 0x80010000u &&
               readExactly(fd, name, i32(head, 4)) && readExactly(fd, tail, 5)) {
            std::string reply;
            putI32(reply, 0x80010002u);
            putI32(reply, uint32_t(name.size()));
            reply += name + tail.substr(0, 4);
            if (name == "getThriftServerType") {
                reply += std::string("\x08\x00\x00", 3); // field 0, an i32
                putI32(reply, 1);
                reply += '\0';
                if (!sendAll(fd, reply)) break;
                continue;
            }
            const Fault f = armed_.exchange(Fault::None);
            reply += std::string("\x0f\x00\x00\x0b", 4); // field 0, a list of strings
            if (f == Fault::LongList) {
                putI32(reply, 900000); // within the element limit, far beyond what comes
                reply += std::string(64, 'x');
                sendAll(fd, reply);
                break;
            }
            putI32(reply, 1);
            if (f == Fault::LongString) {
                putI32(reply, 60 * 1024 * 1024); // within the value limit, far beyond what comes
                reply += std::string(64, 'x');
                sendAll(fd, reply);
                break;
            }
            putI32(reply, 7);
            reply += "hostile";
            reply += '\0';
            if (f == Fault::DataAfterReply) reply += std::string("\x80\x01\x00\x02more", 8);
            if (!sendAll(fd, reply) || f != Fault::None) break;
        }
        ::close(fd);
    }

    int port_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<Fault> armed_{Fault::None};
    std::mutex mutex_;
    std::thread acceptor_;
    std::vector<std::thread> workers_;
};

// Resident memory now, in MB.
long residentMb()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kb = 0;
            status >> kb;
            return kb / 1024;
        }
        std::getline(status, key);
    }
    return -1;
}

TEST(HBaseTransport, ABufferedReplyIsReadWithinBoundsAndTheNextCallWorks)
{
    using Fault = HostileBufferedServer::Fault;
    HostileBufferedServer server;
    HBaseConnection c("127.0.0.1", server.port(), std::chrono::seconds(5), std::chrono::seconds(5));
    c.open();
    ASSERT_EQ(c.transport(), ThriftTransport::Buffered);
    const auto tables = [&] {
        std::vector<std::string> names;
        c.api().getTableNames(names);
        return names;
    };
    const struct {
        Fault fault;
        const char *message;
        long growthMb; // what reading the reply may cost at most
    } cases[] = {
        // The list's elements are taken as they come; the server closed after 64 bytes.
        {Fault::LongList, "", 64},
        // A declared value is taken in pieces as its bytes arrive, not all at once.
        {Fault::LongString, "", 16},
        {Fault::DataAfterReply, "data after its reply", 16},
    };
    for (const auto &f : cases) {
        SCOPED_TRACE(int(f.fault));
        test::resetPeakMemory();
        const long before = residentMb();
        server.arm(f.fault);
        try {
            tables();
            ADD_FAILURE() << "a hostile reply was taken";
        } catch (const std::exception &e) {
            EXPECT_NE(std::string(e.what()).find(f.message), std::string::npos) << e.what();
        }
        EXPECT_LT(test::peakMemoryMb() - before, f.growthMb);
        EXPECT_EQ(tables(), std::vector<std::string>{"hostile"});
    }
}

} // namespace
