/*
 * Supplies the MongoDB C driver with socket streams whose waits another thread can cut short. The
 * driver calls initiate() for a connection; it takes the current epoch, connects the socket and
 * wraps it in a table of callbacks. Reads and writes try the socket without blocking first and,
 * when it is not ready, wait on the socket and the epoch's event together. interrupt() signals the
 * epoch in force and puts a fresh one in its place, so existing streams fail with ECANCELED while
 * new ones can connect. close() does the same and also has later initiate() calls hand out streams
 * that are already cut.
 */
#include "common/mongo/mongo_stream.h"

#include "common/core/server_wait_watch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kelvara::mongo {

// Every stream holds the epoch it was made in; interrupt() signals the epoch's
// event, which every wait of those streams watches beside its socket.
struct StreamInterrupter::Epoch {
    int event = -1;
    Epoch() : event(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~Epoch()
    {
        if (event >= 0) ::close(event);
    }
    // Nothing here reads the event back down, so once signalled it stays readable: waits under way
    // and later ones in this epoch both end at once.
    void signal() const
    {
        const uint64_t one = 1;
        if (event >= 0 && ::write(event, &one, sizeof one) < 0) {
            // A full counter is signalled already.
        }
    }
};

namespace {

using Clock = std::chrono::steady_clock;
using Epoch = StreamInterrupter::Epoch;

// A stream type number the driver's own streams do not use.
constexpr int kInterruptibleStream = 0x4b56;

// The stream owns fd but shares the epoch, which keeps the event open for it even after
// interrupt() has replaced that epoch in the interrupter.
struct SocketStream {
    mongoc_stream_t vtable; // first: the driver sees only this part
    int fd = -1;
    std::shared_ptr<Epoch> epoch;
    // lastErrno and timedOut describe the latest read or write only: both are reset at its start
    // and set by failWith(), for the driver to query afterwards.
    int lastErrno = 0;
    bool timedOut = false;
};

SocketStream *self(mongoc_stream_t *s) { return reinterpret_cast<SocketStream *>(s); }

// The moment a wait of timeoutMs ends: none for a negative time-out (no limit).
struct Deadline {
    bool unlimited = false;
    bool noWait = false;
    Clock::time_point at;
    // Fixes the end moment once, so the repeated waits of one operation share a single limit: with
    // 500 ms given and 200 ms gone, the next wait gets 300 ms.
    static Deadline after(int32_t timeoutMs)
    {
        Deadline d;
        d.unlimited = timeoutMs < 0;
        d.noWait = timeoutMs == 0;
        d.at = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
        return d;
    }
    int remainingMs() const
    {
        // poll takes -1 as "wait without limit".
        if (unlimited) return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at - Clock::now()).count();
        return left > 0 ? int(std::min<long long>(left, 1 << 30)) : 0;
    }
};

// Waits until fd is ready for events: 1 ready, 0 time-out (errno ETIMEDOUT,
// or EAGAIN for a wait of no time), -1 failure or interruption (errno ECANCELED).
int waitReady(int fd, const Epoch *epoch, short events, const Deadline &deadline)
{
    while (true) {
        // poll skips an entry whose descriptor is negative, so without an epoch the socket alone
        // is watched.
        pollfd fds[2] = {{fd, events, 0}, {epoch ? epoch->event : -1, POLLIN, 0}};
        const int left = deadline.remainingMs();
        const int n = ::poll(fds, 2, left);
        if (n < 0) {
            // A signal handler ran; going round again recomputes the time left, so signals do not
            // lengthen the wait.
            if (errno == EINTR) continue;
            return -1;
        }
        // Looked at before the socket's result, so an interruption wins even when data has arrived
        // as well.
        if (fds[1].revents) {
            errno = ECANCELED;
            return -1;
        }
        if (n == 0) {
            errno = deadline.noWait ? EAGAIN : ETIMEDOUT;
            return 0;
        }
        // Also reached when poll reports an error or hang-up on fd; the caller's next socket call
        // then brings out the actual error.
        return 1;
    }
}

// Asks without waiting. Reads and writes check this first, because a socket that is ready at once
// would never bring them to waitReady(), where the event is watched.
bool interrupted(const SocketStream *s)
{
    if (!s->epoch) return false;
    pollfd p{s->epoch->event, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// Setting fd to -1 makes a second close harmless: streamDestroy() closes again, and by then the
// old number may belong to another descriptor.
int streamClose(mongoc_stream_t *stream)
{
    SocketStream *s = self(stream);
    if (s->fd >= 0) ::close(s->fd);
    s->fd = -1;
    return 0;
}

void streamDestroy(mongoc_stream_t *stream)
{
    streamClose(stream);
    delete self(stream);
}

// This layer holds back no data: streamWritev() hands bytes straight to the socket.
int streamFlush(mongoc_stream_t *) { return 0; }

// Moves the vector past n bytes; false once every entry is used up.
void advance(std::vector<iovec> &v, size_t &at, size_t n)
{
    // For entries of 10 and 20 bytes and n = 15, the first is used up, at becomes 1, and the
    // second starts 5 bytes further on with 15 left.
    while (n > 0 && at < v.size()) {
        const size_t take = std::min(n, v[at].iov_len);
        v[at].iov_base = static_cast<char *>(v[at].iov_base) + take;
        v[at].iov_len -= take;
        n -= take;
        if (v[at].iov_len == 0) ++at;
    }
    while (at < v.size() && v[at].iov_len == 0) ++at;
}

// Records the error for the driver's later questions, then returns either the bytes done or -1
// with errno set. Writers pass total + 1 as enough, a count they cannot reach, so 60 of 100 bytes
// sent is still a failure.
ssize_t failWith(SocketStream *s, int err, ssize_t done, size_t enough)
{
    s->lastErrno = err;
    // EAGAIN from a wait of no time does not count as a time-out; streamShouldRetry() reports that
    // case instead.
    s->timedOut = err == ETIMEDOUT;
    if (done > 0 && size_t(done) >= enough && err != ECANCELED) return done;
    errno = err;
    return -1;
}

ssize_t streamWritev(mongoc_stream_t *stream, mongoc_iovec_t *iov, size_t iovcnt, int32_t timeoutMs)
{
    SocketStream *s = self(stream);
    s->timedOut = false;
    s->lastErrno = 0;
    if (s->fd < 0 || interrupted(s)) return failWith(s, ECANCELED, 0, 1);
    noteServerWait("MongoDB send");
    // A copy, because advance() moves the entries' start and length and the driver's own array
    // must stay as it was.
    std::vector<iovec> v(iov, iov + iovcnt);
    size_t at = 0;
    advance(v, at, 0);
    size_t total = 0;
    for (const iovec &e : v) total += e.iov_len;
    const Deadline deadline = Deadline::after(timeoutMs);
    ssize_t written = 0;
    while (at < v.size()) {
        msghdr msg{};
        msg.msg_iov = v.data() + at;
        msg.msg_iovlen = v.size() - at;
        // MSG_NOSIGNAL turns a connection closed by the server into an EPIPE error; otherwise
        // SIGPIPE could end the whole process.
        const ssize_t n = ::sendmsg(s->fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            written += n;
            advance(v, at, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return failWith(s, errno, written, total + 1);
        const int w = waitReady(s->fd, s->epoch.get(), POLLOUT, deadline);
        if (w <= 0) return failWith(s, errno, written, total + 1);
    }
    return written;
}

// Returns as soon as minBytes have arrived, even with room left: for minBytes 16, a first piece of
// 10 bytes leads to another round, and a second of 30 ends the call with 40.
ssize_t streamReadv(mongoc_stream_t *stream, mongoc_iovec_t *iov, size_t iovcnt, size_t minBytes, int32_t timeoutMs)
{
    SocketStream *s = self(stream);
    s->timedOut = false;
    s->lastErrno = 0;
    if (s->fd < 0 || interrupted(s)) return failWith(s, ECANCELED, 0, 1);
    noteServerWait("MongoDB receive");
    std::vector<iovec> v(iov, iov + iovcnt);
    size_t at = 0;
    // Steps over leading empty entries. Receiving into empty entries alone would return 0, which
    // is taken below for a closed connection.
    advance(v, at, 0);
    const Deadline deadline = Deadline::after(timeoutMs);
    ssize_t got = 0;
    while (at < v.size()) {
        msghdr msg{};
        msg.msg_iov = v.data() + at;
        msg.msg_iovlen = v.size() - at;
        const ssize_t n = ::recvmsg(s->fd, &msg, MSG_DONTWAIT);
        if (n > 0) {
            got += n;
            advance(v, at, size_t(n));
            if (size_t(got) >= minBytes) return got;
            continue;
        }
        if (n == 0) return failWith(s, ECONNRESET, got, std::max<size_t>(minBytes, 1)); // the server closed it
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return failWith(s, errno, got, std::max<size_t>(minBytes, 1));
        const int w = waitReady(s->fd, s->epoch.get(), POLLIN, deadline);
        if (w <= 0) return failWith(s, errno, got, std::max<size_t>(minBytes, 1));
    }
    return got;
}

int streamSetsockopt(mongoc_stream_t *stream, int level, int name, void *value, mongoc_socklen_t length)
{
    return ::setsockopt(self(stream)->fd, level, name, value, length);
}

bool streamCheckClosed(mongoc_stream_t *stream)
{
    SocketStream *s = self(stream);
    if (s->fd < 0 || interrupted(s)) return true;
    // Readable can mean either data or the end of the stream. Peeking at one byte tells them
    // apart, since 0 means the end, and leaves the data in place for the next read.
    pollfd p{s->fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
    char c;
    return ::recv(s->fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// Several streams at once (the driver's server checks); an interrupted one
// reports an error.
ssize_t streamPoll(mongoc_stream_poll_t *streams, size_t count, int32_t timeoutMs)
{
    // Two entries for each stream: the socket at 2i and its epoch's event at 2i + 1, so stream 3
    // uses entries 6 and 7.
    std::vector<pollfd> fds(count * 2);
    bool waits = false;
    for (size_t i = 0; i < count; ++i) {
        SocketStream *s = self(streams[i].stream);
        waits = waits || (s->fd >= 0 && !interrupted(s));
        fds[2 * i] = {s->fd, short(streams[i].events), 0};
        fds[2 * i + 1] = {s->epoch ? s->epoch->event : -1, POLLIN, 0};
    }
    // Streams that are cut off answer at once: only a live one waits for the server.
    if (waits) noteServerWait("MongoDB poll");
    int n;
    do {
        n = ::poll(fds.data(), nfds_t(fds.size()), timeoutMs);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    ssize_t ready = 0;
    for (size_t i = 0; i < count; ++i) {
        streams[i].revents = fds[2 * i].revents;
        // A stream made with fd -1 gets its answer here: poll skips the socket entry, but the
        // signalled event marks it as failed and it counts as ready.
        if (fds[2 * i + 1].revents) streams[i].revents |= POLLERR | POLLHUP;
        if (streams[i].revents) ++ready;
    }
    return ready;
}

// Frees the stream as destroy does, so the pointer must not be used afterwards.
void streamFailed(mongoc_stream_t *stream) { streamDestroy(stream); }

bool streamTimedOut(mongoc_stream_t *stream) { return self(stream)->timedOut; }

bool streamShouldRetry(mongoc_stream_t *stream)
{
    const int e = self(stream)->lastErrno;
    return e == EAGAIN || e == EWOULDBLOCK || e == EINPROGRESS;
}

// A connected socket to one address of the host, or -1 with errno set.
int connectTo(const sockaddr *address, socklen_t length, int family, const Epoch *epoch, int32_t timeoutMs)
{
    // Non-blocking from the start, so connect returns at once and the waiting happens in
    // waitReady(), where an interruption can end it.
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, address, length) != 0) {
        // After EINTR the connection attempt goes on in the background, so it is waited for like
        // EINPROGRESS rather than started again.
        if (errno != EINPROGRESS && errno != EINTR) {
            // Kept aside because close may overwrite errno, which the caller reads.
            const int e = errno;
            ::close(fd);
            errno = e;
            return -1;
        }
        const int w = waitReady(fd, epoch, POLLOUT, Deadline::after(timeoutMs));
        int soError = 0;
        socklen_t len = sizeof soError;
        // Writable only means that the attempt has ended; SO_ERROR tells how, for example with
        // ECONNREFUSED.
        if (w <= 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) {
            const int e = w <= 0 ? (errno ? errno : ETIMEDOUT) : (soError ? soError : errno);
            ::close(fd);
            errno = e;
            return -1;
        }
    }
    // TCP_NODELAY belongs to TCP, so sockets of the UNIX family skip these options.
    if (family != AF_UNIX) {
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    }
    return fd;
}

// The driver's stream over a connected socket (fd -1: one that fails at once).
mongoc_stream_t *makeStream(int fd, std::shared_ptr<Epoch> epoch)
{
    // The new object takes over fd and frees both in streamDestroy(), which the buffered stream
    // around it calls when it is destroyed itself.
    auto *s = new SocketStream;
    s->vtable = {};
    s->vtable.type = kInterruptibleStream;
    s->vtable.destroy = streamDestroy;
    s->vtable.close = streamClose;
    s->vtable.flush = streamFlush;
    s->vtable.writev = streamWritev;
    s->vtable.readv = streamReadv;
    s->vtable.setsockopt = streamSetsockopt;
    // No base stream: this is the root the driver's polls reach.
    s->vtable.get_base_stream = nullptr;
    s->vtable.check_closed = streamCheckClosed;
    s->vtable.poll = streamPoll;
    s->vtable.failed = streamFailed;
    s->vtable.timed_out = streamTimedOut;
    s->vtable.should_retry = streamShouldRetry;
    s->fd = fd;
    s->epoch = std::move(epoch);
    // The driver reads replies through a buffer, as it does over its own sockets.
    return mongoc_stream_buffered_new(&s->vtable, 1024);
}

} // namespace

StreamInterrupter::StreamInterrupter() : epoch_(std::make_shared<Epoch>()) {}

StreamInterrupter::~StreamInterrupter() = default;

// Null means closed. Otherwise the caller's share keeps the epoch alive even if interrupt()
// replaces it straight afterwards.
std::shared_ptr<StreamInterrupter::Epoch> StreamInterrupter::current()
{
    std::lock_guard<std::mutex> g(lock_);
    return closed_ ? nullptr : epoch_;
}

void StreamInterrupter::close()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        // Set before interrupt(): in the other order, a connection begun in between could take the
        // fresh epoch, which nothing would then signal. The lock is released first because
        // interrupt() takes the same mutex.
        closed_ = true;
    }
    interrupt();
}

void StreamInterrupter::interrupt()
{
    std::shared_ptr<Epoch> old;
    {
        std::lock_guard<std::mutex> g(lock_);
        // Swapped under the lock, so a concurrent initiate() gets either the old epoch, signalled
        // below, or the new one, which stays usable.
        old = std::exchange(epoch_, std::make_shared<Epoch>());
    }
    old->signal();
}

mongoc_stream_t *StreamInterrupter::initiate(const mongoc_uri_t *uri, const mongoc_host_list_t *host, void *user,
                                             bson_error_t *error)
{
    auto *owner = static_cast<StreamInterrupter *>(user);
    // Taken once, before the name is resolved. An interruption during the lookup, which cannot
    // itself be cut short, still takes effect: the connect wait or the stream's first read finds
    // the event signalled.
    const std::shared_ptr<Epoch> epoch = owner->current();
    if (!epoch) {
        // A closed client gets a stream that fails at once rather than none: the
        // driver's server check, when it finds no stream while the client is
        // being destroyed, waits for good on a lock it holds itself.
        auto cut = std::make_shared<Epoch>();
        cut->signal();
        return makeStream(-1, std::move(cut));
    }
    noteServerWait("MongoDB connect");
    const int32_t timeoutMs = mongoc_uri_get_option_as_int32(uri, MONGOC_URI_CONNECTTIMEOUTMS, 10000);
    int fd = -1;
    int lastError = 0;
    if (host->family == AF_UNIX) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Leaves at least the last byte of the zeroed sun_path untouched, so the path stays
        // terminated.
        const size_t length = std::min(std::strlen(host->host), sizeof address.sun_path - 1);
        std::memcpy(address.sun_path, host->host, length);
        fd = connectTo(reinterpret_cast<const sockaddr *>(&address), sizeof address, AF_UNIX, epoch.get(), timeoutMs);
        lastError = errno;
    } else {
        addrinfo hints{};
        hints.ai_family = host->family == AF_INET || host->family == AF_INET6 ? host->family : AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        const std::string port = std::to_string(host->port);
        if (::getaddrinfo(host->host, port.c_str(), &hints, &found) != 0) {
            bson_set_error(error, MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_NAME_RESOLUTION,
                           "Failed to resolve '%s'", host->host);
            return nullptr;
        }
        // Tries the addresses in turn until one connects. Each attempt gets the full time-out, so
        // two silent addresses at 10000 ms can take 20 seconds.
        for (addrinfo *a = found; a && fd < 0; a = a->ai_next) {
            fd = connectTo(a->ai_addr, a->ai_addrlen, a->ai_family, epoch.get(), timeoutMs);
            // Saved at once, since freeaddrinfo may change errno; after several failures the
            // message gives the last address's error.
            lastError = errno;
            // The epoch is spent, so waits for the remaining addresses would be cut off too.
            if (lastError == ECANCELED) break;
        }
        ::freeaddrinfo(found);
    }
    if (fd < 0) {
        bson_set_error(error, MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_CONNECT, "Failed to connect to target host: %s (%s)",
                       host->host_and_port, std::strerror(lastError));
        return nullptr;
    }
    return makeStream(fd, epoch);
}

} // namespace kelvara::mongo
