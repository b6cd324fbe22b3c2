// Replies a client must not trust: bodies larger than any document page (or
// endless), bodies cut off before their declared length, replies that stall
// halfway, and bodies that are no JSON.  The client refuses them with a
// message that says why; nothing of a broken reply is taken as the reply.
#include "common/http/http_client.h"
#include "common/http/rest.h"
#include "scripted_http_server.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

using namespace kelvara;

namespace {

// A peer on 127.0.0.1 that answers one request at a time with whatever the
// test tells it to send, however wrong.
class HostilePeer {
public:
    enum class Mode {
        Declared300MB,   // Content-Length of 300 MB, then as much of it as the client takes
        Endless,         // chunked, never ending
        Truncated,       // Content-Length 1000, 500 bytes, then the connection closes
        Stalled,         // Content-Length 1000, 500 bytes, then nothing until released
    };

    explicit HostilePeer(Mode mode) : mode_(mode)
    {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listenFd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 4) != 0)
            throw std::runtime_error("hostile peer cannot listen");
        socklen_t len = sizeof addr;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr *>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~HostilePeer()
    {
        release();
        stop_ = true;
        thread_.join();
        ::close(listenFd_);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    qint64 bytesSent() const { return sent_.load(); }
    void release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        wake_.notify_all();
    }

private:
    bool sendAll(int fd, const std::string &data)
    {
        size_t at = 0;
        while (at < data.size()) {
            const ssize_t n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return false;
            at += size_t(n);
            sent_ += n;
        }
        return true;
    }

    void readRequest(int fd)
    {
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) return;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return;
            request.append(buf, size_t(n));
        }
    }

    void serve(int fd)
    {
        readRequest(fd);
        const std::string megabyte(1024 * 1024, ' ');
        switch (mode_) {
        case Mode::Declared300MB:
            if (sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 314572800\r\n\r\n"))
                for (int i = 0; i < 300 && !stop_ && sendAll(fd, megabyte); ++i) {
                }
            break;
        case Mode::Endless: {
            if (!sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n")) break;
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", megabyte.size());
            const std::string chunk = size + megabyte + "\r\n";
            while (!stop_ && sendAll(fd, chunk)) {
            }
            break;
        }
        case Mode::Truncated:
        case Mode::Stalled:
            if (sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n") &&
                sendAll(fd, "{\"rows\":[" + std::string(491, ' '))) {
                if (mode_ == Mode::Stalled) {
                    std::unique_lock lock(mutex_);
                    wake_.wait(lock, [this] { return released_; });
                }
            }
            break;
        }
        ::close(fd);
    }

    void run()
    {
        while (!stop_) {
            pollfd p{listenFd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept(listenFd_, nullptr, nullptr);
            if (fd >= 0) serve(fd);
        }
    }

    Mode mode_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<qint64> sent_{0};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool released_ = false;
};

// The most memory the process has held, in bytes.
qint64 peakResidentBytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}

constexpr qint64 kProcessBudget = 512LL * 1024 * 1024;

TEST(HostileReplies, BodiesAboveTheLimitAreRefusedWithTheLimitNamedAndLittleMemory)
{
    const QString message =
        QStringLiteral("The reply is larger than 256 MB (268435456 bytes), the limit for one HTTP reply; it was not read.");
    // 300 MB declared: refused by its Content-Length, before its body is read.
    HostilePeer declared(HostilePeer::Mode::Declared300MB);
    HttpClient client;  // the default limit: 256 MB
    ASSERT_EQ(client.maxBodySize(), kDefaultMaxHttpBody);
    client.setUrl(declared.url());
    const HttpResult r = client.send(HttpMethod::Get, QStringLiteral("/db/_all_docs"));
    EXPECT_FALSE(r.completed);
    EXPECT_TRUE(r.tooLarge);
    EXPECT_TRUE(r.body.isEmpty());
    EXPECT_TRUE(r.mayHaveReachedServer);
    EXPECT_EQ(r.error, message);

    // A body that never ends: read up to the limit, then refused; the REST
    // layer reports it once (a refused reply is no empty one to ask again for).
    HostilePeer endless(HostilePeer::Mode::Endless);
    client.setUrl(endless.url());
    const QString text = restGet(client, QStringLiteral("/db/_all_docs"));
    EXPECT_EQ(text, QStringLiteral("Error: ") + message);
    EXPECT_EQ(getRestError(text), text);
    EXPECT_GE(endless.bytesSent(), kDefaultMaxHttpBody);
    EXPECT_LT(peakResidentBytes(), kProcessBudget);
}

TEST(HostileReplies, ALimitOfItsOwnIsKeptPerClient)
{
    HostilePeer peer(HostilePeer::Mode::Endless);
    HttpClient client;
    client.setMaxBodySize(4 * 1024 * 1024);
    client.setUrl(peer.url());
    const HttpResult r = client.send(HttpMethod::Get, QStringLiteral("/"));
    EXPECT_TRUE(r.tooLarge);
    EXPECT_TRUE(r.error.contains("4 MB (4194304 bytes)")) << r.error.toStdString();
    client.setMaxBodySize(0);
    EXPECT_EQ(client.maxBodySize(), kDefaultMaxHttpBody);

    HttpClient::setDefaultMaxBodySize(1000);
    EXPECT_EQ(HttpClient().maxBodySize(), 1000);
    HttpClient::setDefaultMaxBodySize(0);
    EXPECT_EQ(HttpClient().maxBodySize(), kDefaultMaxHttpBody);
}

TEST(HostileReplies, ABodyCutOffBeforeItsLengthIsAnErrorNeverAReply)
{
    HostilePeer peer(HostilePeer::Mode::Truncated);
    HttpClient client;
    client.setUrl(peer.url());
    const HttpResult r = client.send(HttpMethod::Get, QStringLiteral("/db/_all_docs"));
    EXPECT_FALSE(r.completed);
    EXPECT_TRUE(r.cutOff);
    EXPECT_TRUE(r.mayHaveReachedServer);
    EXPECT_TRUE(r.error.startsWith("the reply was cut off after 500 of 1000 bytes")) << r.error.toStdString();
    const QString text = restGet(client, QStringLiteral("/db/_all_docs"));
    EXPECT_TRUE(text.startsWith("Error: the reply was cut off after 500 of 1000 bytes")) << text.toStdString();
    EXPECT_FALSE(text.contains("rows"));
    EXPECT_EQ(getRestError(text), text);
}

TEST(HostileReplies, AReplyThatStallsHalfwayTimesOutAsAnError)
{
    HostilePeer peer(HostilePeer::Mode::Stalled);
    HttpClient client;
    client.setTimeout(1);
    client.setUrl(peer.url());
    const QString text = restGet(client, QStringLiteral("/db/_all_docs"));
    peer.release();
    EXPECT_TRUE(text.startsWith("Error: the reply was cut off after 500 of 1000 bytes (Request aborted on timeout)"))
        << text.toStdString();
    EXPECT_EQ(getRestError(text), text);
}

TEST(HostileReplies, InvalidJsonNamesTheRequestAndThePlace)
{
    Json out;
    QString error;
    EXPECT_FALSE(readReplyJson(QStringLiteral("{\"rows\": [1, 2,]}"), restRequestText(HttpMethod::Get, "/db/_all_docs"),
                               out, &error));
    EXPECT_EQ(error, "The reply to GET /db/_all_docs is no valid JSON: Invalid JSON at byte 15: unexpected ']'; a value "
                     "was expected\n{\"rows\": [1, 2,]}");
    const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
    EXPECT_FALSE(readReplyJson(QString::fromStdString(deep), restRequestText(HttpMethod::Post, "/db/_find"), out, &error));
    EXPECT_TRUE(error.startsWith("The reply to POST /db/_find is no valid JSON: " + QString::fromStdString(jsonNestingMessage())))
        << error.left(200).toStdString();
    ASSERT_TRUE(readReplyJson(QStringLiteral(R"({"n": 123456789012345678901})"), "GET /", out, &error));
    EXPECT_EQ(writeJson(out), R"({"n":123456789012345678901})");
}

// A server whose error reply nests a million levels deep: read with the
// nesting limit everywhere, so the client gives an error text, never a crash.
TEST(HostileReplies, AReplyNestedAMillionLevelsIsAnErrorText)
{
    kelvara::test::ScriptedHttpServer server;
    const std::string deep = R"({"error":"x","reason":)" + std::string(1'000'000, '[') + std::string(1'000'000, ']') +
                             R"(,"rev":"1-a"})";
    server.setHandler([&](const auto &) { return kelvara::test::ScriptedResponse{200, "OK", deep}; });
    HttpClient client;
    client.setUrl(QString::fromStdString(server.url()));
    const QString reply = restGet(client, QStringLiteral("/db/doc"));
    EXPECT_EQ(reply.size(), qsizetype(deep.size()));
    // No JSON the shared reader takes: the reply itself is the error text and the revision.
    EXPECT_EQ(getRestError(reply), reply);
    EXPECT_EQ(getRestRev(reply), reply);
    Json out;
    QString error;
    EXPECT_FALSE(readReplyJson(reply, restRequestText(HttpMethod::Get, QStringLiteral("/db/doc")), out, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("The reply to GET /db/doc is no valid JSON: ") +
                                 QString::fromStdString(jsonNestingMessage()) + " (at byte 221)"))
        << error.left(200).toStdString();
}

} // namespace

namespace {

// What the windows tell as a lost server: a request that got no whole reply
// because nobody listened, the connection broke off or the server stopped
// answering; never a reply the server gave, one too large to take, or an abort.
TEST(HostileReplies, AServerThatIsGoneIsToldFromAReplyTheClientRefused)
{
    HttpClient client;
    client.setTimeout(1);
    struct Case {
        const char *what;
        std::function<void()> send;
        bool lost;
    };
    std::optional<HostilePeer> peer;
    kelvara::test::ScriptedHttpServer scripted;
    scripted.setHandler([](const auto &) { return kelvara::test::ScriptedResponse{500, "Internal Server Error", R"({"error":"x"})"}; });
    const auto sendTo = [&](const QString &url) {
        client.setUrl(url);
        (void)client.send(HttpMethod::Get, QStringLiteral("/db/_all_docs"));
    };
    const Case cases[] = {
        {"nobody listens", [&] { sendTo(QStringLiteral("http://127.0.0.1:%1").arg(kelvara::test::freePort())); }, true},
        {"the reply breaks off", [&] { peer.emplace(HostilePeer::Mode::Truncated); sendTo(peer->url()); }, true},
        {"the server stops answering", [&] { peer.emplace(HostilePeer::Mode::Stalled); sendTo(peer->url()); peer->release(); }, true},
        {"the server's error", [&] { sendTo(QString::fromStdString(scripted.url())); }, false},
        {"a reply too large", [&] { peer.emplace(HostilePeer::Mode::Declared300MB); sendTo(peer->url()); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.send();
        EXPECT_EQ(client.lastRequestLost(), c.lost);
        if (c.lost) {
            EXPECT_FALSE(client.lastFailure().isEmpty());
        }
        peer.reset();
    }
    // Cancel's abort is no lost server.
    peer.emplace(HostilePeer::Mode::Stalled);
    client.setTimeout(30);
    client.setUrl(peer->url());
    std::thread aborter([&] {
        while (!client.busy()) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        client.abort();
    });
    const HttpResult r = client.send(HttpMethod::Get, QStringLiteral("/db/_all_docs"));
    aborter.join();
    EXPECT_TRUE(r.aborted);
    EXPECT_FALSE(client.lastRequestLost());
}

} // namespace
