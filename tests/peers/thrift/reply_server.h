#pragma once
// A framed Thrift server on 127.0.0.1 for tests of reply readers: it answers
// each request frame with the next reply a test gave it, whatever the request,
// one connection at a time (a client that reopens is served on its new one).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace kelvara::test {

// A message as a server writes it on the binary protocol (strict): its head
// (the message type: 2 a reply, 3 an exception; the method's name; sequence
// id 0), then body as it is.
inline std::string thriftMessage(int type, const std::string &name, const std::string &body)
{
    std::string m;
    const auto i32 = [&m](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) m += char(v >> shift);
    };
    i32(0x80010000u | uint32_t(type));
    i32(uint32_t(name.size()));
    m += name;
    i32(0);
    return m + body;
}

// The next reply's frame is sent in two writes cut where asked.
class ReplyServer {
public:
    ReplyServer()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr *>(&a), len) != 0 || ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            throw std::runtime_error("no listening socket");
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ReplyServer()
    {
        ::shutdown(listener_, SHUT_RDWR);
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
            if (connection_ >= 0) ::shutdown(connection_, SHUT_RDWR);
        }
        ready_.notify_all();
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }

    // The next reply: the message's bytes in a frame; its first `cut` bytes (frame head included)
    // go in a write of their own.
    void push(const std::string &message, size_t cut = 0)
    {
        const auto n = uint32_t(message.size());
        std::string frame{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
        frame += message;
        std::lock_guard lock(mutex_);
        replies_.push_back({std::move(frame), cut});
        ready_.notify_all();
    }

private:
    static bool readAll(int fd, char *to, size_t n)
    {
        while (n > 0) {
            const ssize_t got = ::recv(fd, to, n, 0);
            if (got <= 0) return false;
            to += got;
            n -= size_t(got);
        }
        return true;
    }
    static void writeAll(int fd, const char *from, size_t n)
    {
        while (n > 0) {
            const ssize_t sent = ::send(fd, from, n, MSG_NOSIGNAL);
            if (sent <= 0) return;
            from += sent;
            n -= size_t(sent);
        }
    }

    void serve()
    {
        for (;;) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            {
                std::lock_guard lock(mutex_);
                connection_ = fd;
                if (stopped_) ::shutdown(fd, SHUT_RDWR);
            }
            char head[4];
            while (readAll(fd, head, 4)) {
                const uint32_t n = uint32_t(uint8_t(head[0])) << 24 | uint32_t(uint8_t(head[1])) << 16 |
                                   uint32_t(uint8_t(head[2])) << 8 | uint8_t(head[3]);
                std::string request(n, '\0');
                if (!readAll(fd, request.data(), n)) break;
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return stopped_ || !replies_.empty(); });
                if (stopped_) break;
                auto [frame, cut] = std::move(replies_.front());
                replies_.pop_front();
                lock.unlock();
                cut = std::min(cut, frame.size());
                writeAll(fd, frame.data(), cut);
                writeAll(fd, frame.data() + cut, frame.size() - cut);
            }
            {
                std::lock_guard lock(mutex_);
                connection_ = -1;
            }
            ::close(fd);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::pair<std::string, size_t>> replies_;
    int connection_ = -1;
    bool stopped_ = false;
};

} // namespace kelvara::test
