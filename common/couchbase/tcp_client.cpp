/*
 * Speaks TCP to one host and port with time-outs, a deadline over several calls and an abort from
 * another thread. connect() tries the host's addresses in turn; write() and the reads then go
 * through waitReady(), which limits each wait. The reads take their bytes from buffer_, which
 * fill() tops up, so what arrives beyond one reply stays for the next read. A failed read or write
 * closes the connection before it throws, and connect() has to be called again. abort() sets
 * aborted_, which connect() does not clear, and shuts the socket down; fdMutex_ guards fd_ between
 * the threads.
 */
#include "common/couchbase/tcp_client.h"

#include "common/core/server_wait_watch.h"

#include <algorithm>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvara {

namespace {

int effective(int ms, int fallback) { return ms > 0 ? ms : fallback; }

std::string errnoText(int err) { return std::strerror(err); }

constexpr const char *kCancelled = "Cancelled";

// Connects one address without blocking longer than timeoutMs, nor past an
// abort; returns the socket or -1 with err set.
int connectOne(const addrinfo *ai, int timeoutMs, int &err, const std::atomic<bool> &aborted)
{
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
        // In short steps, so that an abort ends the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            pollfd p{fd, POLLOUT, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // abort() cannot wake this poll, as the socket is not in fd_ yet, so the flag is
            // looked at every 50 ms or sooner. A time-out of 120 ms polls for 50, 50 and about 20
            // ms.
            rc = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, 50)));
            if (rc < 0 && errno == EINTR)
                continue;
            if (aborted || (rc == 0 && left.count() <= 0)) {
                err = aborted ? ECANCELED : ETIMEDOUT;
                ::close(fd);
                return -1;
            }
            if (rc != 0)
                break;
        }
        // poll also reports a refused connect as ready; SO_ERROR holds the real result. It is put
        // into errno so that the check below also serves connects that ended at once.
        int soErr = 0;
        socklen_t len = sizeof soErr;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len);
        rc = soErr == 0 ? 0 : -1;
        errno = soErr;
    }
    if (rc != 0) {
        err = errno;
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, flags);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

} // namespace

TcpClient::~TcpClient() { disconnect(); }

void TcpClient::connect()
{
    noteServerWait("TCP connect");
    disconnect();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    const std::string portText = std::to_string(port_);
    const std::string where = host_ + ":" + portText;
    if (int rc = ::getaddrinfo(host_.c_str(), portText.c_str(), &hints, &list); rc != 0)
        throw TcpError("Unable to connect to " + where + ": " + ::gai_strerror(rc));
    int err = 0;
    int fd = -1;
    // The first address that accepts wins. The time-out counts for each address, so a name with
    // three of them can take three times as long; err keeps the last failure.
    for (addrinfo *ai = list; ai && fd < 0 && !aborted_; ai = ai->ai_next)
        fd = connectOne(ai, effective(connectTimeoutMs_, kDefaultConnectTimeoutMs), err, aborted_);
    ::freeaddrinfo(list);
    // A socket connected by now is not in fd_ yet, so disconnect() would not close it.
    if (aborted_) {
        if (fd >= 0)
            ::close(fd);
        throw TcpError(std::string(kCancelled) + " (" + where + ")");
    }
    if (fd < 0)
        throw TcpError("Unable to connect to " + where + ": " + errnoText(err));
    {
        const std::lock_guard lock(fdMutex_);
        fd_ = fd;
    }
    // An abort that came while fd_ was not yet set finds it now.
    if (aborted_)
        fail(kCancelled);
    buffer_.clear();
    bufferPos_ = 0;
    applyTimeouts();
}

// Blocking reads and writes that the kernel ends after the time-out: one system call per read.
void TcpClient::applyTimeouts()
{
    if (fd_ < 0)
        return;
    const int ms = effective(readTimeoutMs_, kDefaultReadTimeoutMs);
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void TcpClient::setReadTimeout(int ms)
{
    readTimeoutMs_ = ms;
    applyTimeouts();
}

void TcpClient::setDeadline(int ms)
{
    // A deadlineMs_ above zero also marks the deadline as set, which effective() ensures here;
    // disconnect() puts it back to 0.
    deadlineMs_ = effective(ms, kDefaultReadTimeoutMs);
    deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs_);
}

void TcpClient::waitReady(short events, const char *what)
{
    noteServerWait(events == POLLIN ? "TCP receive" : "TCP send");
    const int timeout = effective(readTimeoutMs_, kDefaultReadTimeoutMs);
    for (;;) {
        int wait = timeout;
        bool deadlineFirst = false;
        if (deadlineMs_ > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                fail(std::string(what) + " did not complete within " + std::to_string(deadlineMs_) + " ms");
            // With a time-out of 5000 ms and 2000 ms left, poll waits 2000 and the next round
            // fails with the deadline's message, not the time-out's.
            deadlineFirst = left.count() < timeout;
            wait = static_cast<int>(std::min<long long>(wait, left.count()));
        }
        pollfd p{fd_, events, 0};
        const int rc = ::poll(&p, 1, wait);
        if (rc > 0)
            return;
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0)
            fail(std::string(what) + " failed: " + errnoText(errno));
        if (!deadlineFirst)
            fail(timedOut(what));
        // The deadline came first: the next round reports it.
    }
}

bool TcpClient::connected() const
{
    if (fd_ < 0)
        return false;
    if (bufferPos_ < buffer_.size())
        return true;
    char c;
    // Looks without taking the byte. A result of 0 means that the peer closed; an open connection
    // with no data gives EAGAIN and counts as connected.
    const ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

void TcpClient::abort()
{
    // Set before the lock is taken: either connect() has stored fd_ and it is shut down here, or
    // connect() sees the flag right after storing it. The woken owner then reports a cancel, not a
    // closed connection.
    aborted_ = true;
    const std::lock_guard lock(fdMutex_);
    // A waiting poll, read or write wakes up; the owner closes the socket.
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_RDWR);
}

void TcpClient::disconnect()
{
    deadlineMs_ = 0;
    const std::lock_guard lock(fdMutex_);
    // Closed under the lock, so that abort() cannot shut down a descriptor number that was closed
    // and given out again.
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    buffer_.clear();
    bufferPos_ = 0;
}

void TcpClient::fail(const std::string &what)
{
    // After a half-done exchange the stream is out of step with the protocol, so the connection is
    // not kept.
    disconnect();
    throw TcpError((aborted_ ? std::string(kCancelled) : what) + " (" + host_ + ":" + std::to_string(port_) + ")");
}

std::string TcpClient::timedOut(const char *what) const
{
    return std::string(what) + " timed out after " + std::to_string(effective(readTimeoutMs_, kDefaultReadTimeoutMs))
           + " ms";
}

void TcpClient::write(std::string_view bytes)
{
    if (fd_ < 0)
        throw TcpError("Not connected");
    if (aborted_)
        fail(kCancelled);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        waitReady(POLLOUT, "Write");
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE, which by default
        // ends the process. MSG_DONTWAIT sends what fits now, so the rest waits in waitReady()
        // under its limits.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            sent += static_cast<std::size_t>(n);
        else if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        else
            fail("Write failed: " + errnoText(errno));
    }
}

void TcpClient::fill()
{
    if (bufferPos_ >= buffer_.size()) {
        buffer_.clear();
        bufferPos_ = 0;
    }
    char chunk[65536];
    for (;;) {
        waitReady(POLLIN, "Read");
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(n));
            return;
        }
        if (n == 0)
            fail("Connection closed by the server");
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            continue;
        fail("Read failed: " + errnoText(errno));
    }
}

std::string TcpClient::readExact(std::size_t n)
{
    if (fd_ < 0)
        throw TcpError("Not connected");
    if (aborted_)
        fail(kCancelled);
    std::string out;
    // The length comes from the peer: memory grows with what really arrives.
    out.reserve(std::min<std::size_t>(n, std::size_t(1) << 20));
    while (out.size() < n) {
        if (bufferPos_ >= buffer_.size())
            fill();
        // For n = 7 with 4 bytes buffered and 10 arriving next, this takes 4, then 3, and leaves 7
        // for the next read.
        const std::size_t take = std::min(n - out.size(), buffer_.size() - bufferPos_);
        out.append(buffer_, bufferPos_, take);
        bufferPos_ += take;
    }
    return out;
}

std::string TcpClient::readLine(std::size_t maxLength)
{
    if (fd_ < 0)
        throw TcpError("Not connected");
    if (aborted_)
        fail(kCancelled);
    std::string line;
    for (;;) {
        if (bufferPos_ >= buffer_.size())
            fill();
        const std::size_t lf = buffer_.find('\n', bufferPos_);
        const std::size_t end = lf == std::string::npos ? buffer_.size() : lf;
        const std::size_t take = std::min(end - bufferPos_, maxLength - line.size());
        line.append(buffer_, bufferPos_, take);
        bufferPos_ += take;
        // False when maxLength cut the line first: the rest and its LF then stay in the buffer for
        // the next read.
        if (lf != std::string::npos && bufferPos_ == lf) {
            ++bufferPos_;
            // Looked up in line, not in buffer_, since the CR may have come in an earlier chunk
            // than the LF.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        if (line.size() >= maxLength)
            return line;
    }
}

} // namespace kelvara
