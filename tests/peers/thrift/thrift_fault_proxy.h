#pragma once
// A hostile Thrift server for tests: a proxy on 127.0.0.1 in front of a test
// server (framed transport) that passes requests and replies through, and,
// once armed, answers the next call itself the way a misbehaving or
// compromised server would.  Later calls pass through again, so a client that
// recovers is seen to work.
#include "tests/support/test_support.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kelvara::test {

class ThriftFaultProxy {
public:
    enum class Fault {
        None,
        HugeList,          // the reply declares a list of 2^31 - 1 strings
        NegativeList,      // a list of 2^31 elements: its size reads as negative
        HugeString,        // the reply declares a string of 2^31 - 1 bytes (2 GB)
        HugeFrame,         // a frame header of 2^31 - 1 bytes
        GarbageInFrame,    // the real reply with garbage after it in the same frame
        GarbageAfterFrame, // the real reply, then garbage bytes on the stream
        Trickle,           // the real reply, one byte at a time with a pause between
    };

    explicit ThriftFaultProxy(int upstreamPort) : upstream_(upstreamPort)
    {
        port_ = freePort();
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = address(port_);
        if (::bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(listener_, 16) != 0)
            throw std::runtime_error("the fault proxy cannot listen on port " + std::to_string(port_));
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    ~ThriftFaultProxy()
    {
        stop_ = true;
        if (acceptor_.joinable()) acceptor_.join();
        if (listener_ >= 0) ::close(listener_);
        {
            std::lock_guard lock(mutex_);
            for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
        }
        for (std::thread &t : workers_) t.join();
        for (int fd : open_) ::close(fd);
    }

    int port() const { return port_; }

    // The next reply, on whichever connection, is replaced by the fault.
    void arm(Fault f, std::chrono::milliseconds trickleGap = std::chrono::seconds(4))
    {
        trickleGap_ = trickleGap;
        armed_ = f;
    }
    bool fired() const { return armed_ == Fault::None; }
    int connections() const { return connections_; }
    // Requests passed to the server so far, on every connection.
    int requests() const { return requests_; }

    // From now on a connection to the proxy is refused (nothing listens on
    // its port any more); the connections made stay.
    void refuseNewConnections()
    {
        refusing_ = true;
        if (acceptor_.joinable()) acceptor_.join();
        ::close(listener_);
        listener_ = -1;
    }
    // Breaks off the nth connection made (from 0), both ways, as a server or a
    // network that drops it does; false when there is none such.
    bool dropConnection(int n)
    {
        std::lock_guard lock(mutex_);
        if (n < 0 || size_t(n) >= clients_.size()) return false;
        ::shutdown(clients_[size_t(n)], SHUT_RDWR);
        return true;
    }

private:
    static sockaddr_in address(int port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

    void acceptLoop()
    {
        while (!stop_ && !refusing_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            ++connections_;
            std::lock_guard lock(mutex_);
            open_.push_back(client);
            clients_.push_back(client);
            workers_.emplace_back([this, client] { serve(client); });
        }
    }

    bool readExactly(int fd, char *buf, size_t n)
    {
        size_t got = 0;
        while (got < n) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                if (stop_) return false;
                continue;
            }
            const ssize_t r = ::recv(fd, buf + got, n - got, 0);
            if (r <= 0) return false;
            got += size_t(r);
        }
        return true;
    }

    bool readFrame(int fd, std::string &frame)
    {
        char head[4];
        if (!readExactly(fd, head, 4)) return false;
        const uint32_t size = uint32_t(uint8_t(head[0])) << 24 | uint32_t(uint8_t(head[1])) << 16 |
                              uint32_t(uint8_t(head[2])) << 8 | uint8_t(head[3]);
        frame.assign(head, 4);
        frame.resize(4 + size_t(size));
        return readExactly(fd, frame.data() + 4, size);
    }

    static bool sendAll(int fd, const std::string &bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t r = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (r <= 0) return false;
            sent += size_t(r);
        }
        return true;
    }

    static void putI32(std::string &out, uint32_t v)
    {
        const uint32_t n = htonl(v);
        out.append(reinterpret_cast<const char *>(&n), 4);
    }

    // A reply message header echoing the request's method name and sequence id.
    static std::string replyHeader(const std::string &request)
    {
        // request: frame size, version|type, name length, name, seqid
        uint32_t nameLen = 0;
        std::memcpy(&nameLen, request.data() + 8, 4);
        nameLen = ntohl(nameLen);
        std::string out;
        putI32(out, 0x80010002u); // strict version, T_REPLY
        putI32(out, nameLen);
        out += request.substr(12, nameLen);
        out += request.substr(12 + nameLen, 4); // seqid
        return out;
    }

    static std::string framed(const std::string &body)
    {
        std::string out;
        putI32(out, uint32_t(body.size()));
        return out + body;
    }

    std::string hostileReply(Fault f, const std::string &request, const std::string &reply)
    {
        std::string body = replyHeader(request);
        switch (f) {
        case Fault::HugeList:
        case Fault::NegativeList:
            body += char(15); // T_LIST
            body += std::string("\0\0", 2);
            body += char(11); // of T_STRING
            putI32(body, f == Fault::HugeList ? 0x7FFFFFFFu : 0x80000000u);
            body += std::string(64, 'x');
            return framed(body);
        case Fault::HugeString:
            body += char(11); // T_STRING
            body += std::string("\0\0", 2);
            putI32(body, 0x7FFFFFFFu);
            body += std::string(64, 'x');
            return framed(body);
        case Fault::HugeFrame: {
            std::string out;
            putI32(out, 0x7FFFFFFFu);
            return out + body;
        }
        case Fault::GarbageInFrame: return framed(reply.substr(4) + std::string("\x0b\x00\x07garbage!", 11));
        case Fault::GarbageAfterFrame: return reply + std::string("\x80\x01\x00\x02garbage after the frame", 27);
        case Fault::Trickle:
        case Fault::None: break;
        }
        return reply;
    }

    void serve(int client)
    {
        const int up = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = address(upstream_);
        if (::connect(up, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            {
                std::lock_guard lock(mutex_);
                open_.push_back(up);
            }
            std::string request, reply;
            while (!stop_ && readFrame(client, request) && sendAll(up, request) && (++requests_, readFrame(up, reply))) {
                const Fault f = armed_.exchange(Fault::None);
                if (f == Fault::Trickle) {
                    // Each byte arrives well within the receive time-out; the whole never within the deadline.
                    for (char c : reply) {
                        if (stop_ || !sendAll(client, std::string(1, c))) break;
                        for (auto waited = std::chrono::milliseconds(0); waited < trickleGap_ && !stop_;
                             waited += std::chrono::milliseconds(20))
                            std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    }
                    break;
                }
                if (!sendAll(client, f == Fault::None ? reply : hostileReply(f, request, reply))) break;
            }
        }
        ::shutdown(client, SHUT_RDWR);
        ::shutdown(up, SHUT_RDWR);
    }

    int upstream_;
    int port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<Fault> armed_{Fault::None};
    std::atomic<int> connections_{0};
    std::atomic<int> requests_{0};
    std::atomic<bool> refusing_{false};
    std::chrono::milliseconds trickleGap_{4000};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<int> open_;
    std::vector<int> clients_; // the connections made to the proxy, in order
    std::vector<std::thread> workers_;
};

// The most resident memory this process has used since the last resetPeakMemory(), in MB.
inline long peakMemoryMb()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            long kb = 0;
            status >> kb;
            return kb / 1024;
        }
        std::getline(status, key);
    }
    return -1;
}

inline void resetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace kelvara::test
