#pragma once
// A plain blocking socket speaking the memcached protocols by hand, one request
// at a time: the limit of one connection without pipelining, which the
// benchmarks measure the clients beside.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvara::bench {

// A plain blocking socket for the raw loops.
class RawSocket {
public:
    explicit RawSocket(int port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        if (::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            throw std::runtime_error("connect failed");
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~RawSocket() { ::close(fd_); }
    void send(const std::string &bytes)
    {
        for (std::size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                throw std::runtime_error("send failed");
            sent += static_cast<std::size_t>(n);
        }
    }
    void recvExact(char *out, std::size_t n)
    {
        for (std::size_t got = 0; got < n;) {
            const ssize_t r = ::recv(fd_, out + got, n - got, 0);
            if (r <= 0)
                throw std::runtime_error("recv failed");
            got += static_cast<std::size_t>(r);
        }
    }
    // Reads one binary reply and returns its status.
    uint16_t binaryReply()
    {
        unsigned char h[24];
        recvExact(reinterpret_cast<char *>(h), 24);
        const uint32_t body = (uint32_t(h[8]) << 24) | (uint32_t(h[9]) << 16) | (uint32_t(h[10]) << 8) | h[11];
        std::string skip(body, '\0');
        recvExact(skip.data(), body);
        return uint16_t((h[6] << 8) | h[7]);
    }
    // Reads up to LF; one short reply per request, so nothing follows it.
    std::string line()
    {
        std::string out;
        char chunk[256];
        while (out.empty() || out.back() != '\n') {
            const ssize_t r = ::recv(fd_, chunk, sizeof chunk, 0);
            if (r <= 0)
                throw std::runtime_error("recv failed");
            out.append(chunk, static_cast<std::size_t>(r));
        }
        return out;
    }

private:
    int fd_ = -1;
};

inline std::string binaryPacket(uint8_t opcode, const std::string &extras, const std::string &k, const std::string &v)
{
    std::string p(24, '\0');
    const uint32_t total = uint32_t(extras.size() + k.size() + v.size());
    p[0] = char(0x80);
    p[1] = char(opcode);
    p[2] = char(k.size() >> 8);
    p[3] = char(k.size() & 0xFF);
    p[4] = char(extras.size());
    p[8] = char(total >> 24);
    p[9] = char(total >> 16);
    p[10] = char(total >> 8);
    p[11] = char(total);
    return p + extras + k + v;
}

} // namespace kelvara::bench
