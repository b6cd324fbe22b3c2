// The blocking TCP client's time-outs and line reads, against sockets the test holds.
#include "common/core/server_wait_watch.h"
#include "common/couchbase/couchbase_client.h"
#include "common/couchbase/tcp_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using kelvara::TcpClient;
using kelvara::TcpError;

namespace {

// A listening socket that never accepts; backlog 0 takes one connection, then drops SYNs.
struct Listener {
    int fd = -1;
    int port = 0;
    explicit Listener(int backlog)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::listen(fd, backlog);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    ~Listener() { ::close(fd); }
    int accept() const { return ::accept(fd, nullptr, nullptr); }
};

std::string messageOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const TcpError &e) {
        return e.what();
    }
    return "no error";
}

TEST(TcpClientTimeouts, ConnectAndReadEndAfterTheirTimeouts)
{
    Listener full(0);
    TcpClient first("127.0.0.1", full.port);
    first.connect(); // fills the accept queue
    TcpClient second("127.0.0.1", full.port);
    second.setConnectTimeout(200);
    EXPECT_EQ(messageOf([&] { second.connect(); }).rfind("Unable to connect to 127.0.0.1:", 0), 0u);
    EXPECT_FALSE(second.connected());

    first.setReadTimeout(200);
    EXPECT_NE(messageOf([&] { first.readExact(1); }).find("Read timed out after 200 ms"), std::string::npos);
    EXPECT_FALSE(first.connected()) << "a timed-out connection is closed";

    // The binary client turns the same silence into "no server".
    kelvara::Tcouchbaseclient client;
    client.setConnectTimeout(200);
    client.LoadServerList(QStringList{QStringLiteral("127.0.0.1:%1 b@p").arg(full.port)});
    EXPECT_FALSE(client.LogIn());
}

TEST(TcpClientLines, LinesLoseTheirEndAndLongLinesComeInPieces)
{
    Listener listener(4);
    TcpClient tcp("127.0.0.1", listener.port);
    tcp.setReadTimeout(2000);
    tcp.connect();
    const int peer = listener.accept();
    const std::string sent = "STORED\r\nbare\nabcdefghij\r\nEND";
    ASSERT_EQ(::send(peer, sent.data(), sent.size(), 0), static_cast<ssize_t>(sent.size()));
    ::shutdown(peer, SHUT_WR);
    EXPECT_EQ(tcp.readLine(), "STORED");
    EXPECT_EQ(tcp.readLine(), "bare");
    EXPECT_EQ(tcp.readLine(4), "abcd");
    EXPECT_EQ(tcp.readLine(4), "efgh");
    EXPECT_EQ(tcp.readLine(4), "ij");
    EXPECT_EQ(tcp.readExact(3), "END");
    EXPECT_NE(messageOf([&] { tcp.readExact(1); }).find("Connection closed by the server"), std::string::npos);
    ::close(peer);
}

// A test can tell which thread waited for the server: the connect, each send
// and each receive are noted on the thread that made them.
TEST(TcpClientWaits, AreNotedOnTheThreadThatMadeThem)
{
    Listener listener(4);
    TcpClient tcp("127.0.0.1", listener.port);
    tcp.setReadTimeout(2000);
    std::vector<std::string> waits;
    {
        const kelvara::ServerWaitWatch watch;
        tcp.connect();
        const int peer = listener.accept();
        tcp.write("get k\r\n");
        ASSERT_EQ(::send(peer, "END\r\n", 5, 0), 5);
        EXPECT_EQ(tcp.readLine(), "END");
        ::close(peer);
        waits = watch.waits();
    }
    EXPECT_EQ(waits, (std::vector<std::string>{"TCP connect", "TCP send", "TCP receive"}));
}

// Cancel from another thread: a connect or read that waits ends at once, and so
// does every later call, whether the abort comes before the wait or during it.
TEST(TcpClientAbort, AWaitingConnectOrReadEndsAtOnce)
{
    Listener full(0);
    TcpClient first("127.0.0.1", full.port);
    first.setReadTimeout(30000);
    first.connect(); // fills the accept queue
    TcpClient second("127.0.0.1", full.port);
    second.setConnectTimeout(30000);
    for (TcpClient *tcp : {&first, &second}) {
        std::thread canceller([tcp] { tcp->abort(); });
        const std::string message =
            messageOf([&] { tcp == &first ? (void)tcp->readExact(1) : tcp->connect(); });
        canceller.join();
        EXPECT_EQ(message.rfind("Cancelled (127.0.0.1:", 0), 0u) << message;
        EXPECT_FALSE(tcp->connected());
        EXPECT_EQ(messageOf([&] { tcp->connect(); }).rfind("Cancelled", 0), 0u) << "until the abort is cleared";
    }
    // The binary client ends the same way: a store whose request went out may have been carried out.
    kelvara::Tcouchbaseclient client;
    client.setReceiveTimeout(30000);
    client.AddServer("127.0.0.1", full.port, "b", "p");
    client.Abort();
    EXPECT_FALSE(client.LogIn());
    EXPECT_EQ(client.LastError(), "Cancelled");
    EXPECT_EQ(client.Set_("k", "v"), 256);
}

} // namespace
