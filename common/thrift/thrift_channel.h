#pragma once
// One client connection to a Thrift server (socket, framed or buffered
// transport, binary protocol) that never trusts what the server declares:
//  - a reply, a string and a list, set or map are read only up to the limits
//    below; on the framed transport only as far as the bytes the frame really
//    holds, so a declared size costs nothing before its bytes have arrived; on
//    the buffered transport (no frame tells the reply's length) a value is
//    taken in pieces as its bytes arrive, and the whole reply is bounded like
//    a frame;
//  - every call has an overall deadline besides the time-out of each receive,
//    so a server that trickles its reply is cut off;
//  - a call that did not end with a whole reply (an error, a time-out, a
//    cancel) leaves the channel "broken": the rest of that reply may still
//    come, so the next call opens a fresh connection first (reopenIfBroken);
//  - it tells whether a broken call's request had left for the server, so a
//    write whose outcome is unknown can be told from one that never went;
//  - a connection the server closed between two calls (an idle time-out, a
//    restart) counts as broken, so the next call goes out on a fresh one;
//  - a framed server closes the connection without a reply on a request
//    above its frame limit: a call whose send failed so ends with
//    RequestTooLarge, which says the request was not carried out and names the
//    server's setting (a request that left whole is an unknown outcome).
// The generated clients sit on protocol(); they are made anew after a reopen.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace apache::thrift::protocol {
class TProtocol;
}
namespace apache::thrift::transport {
class TTransportException;
}

namespace kelvara::thrift {

struct ThriftLimits {
    // One reply frame, or one reply on the buffered transport (and the
    // transport's message size).  A page of rows of either window is a few
    // megabytes; a whole table read in one reply of a hundred megabytes is
    // still taken.
    int maxFrameBytes = 128 * 1024 * 1024;
    // One string or binary value: well above the largest cell either server
    // stores by default (Cassandra 16 MB per mutation, HBase 10 MB per cell).
    int maxStringBytes = 64 * 1024 * 1024;
    // Elements of one list, set or map: a reply is never more than a page of
    // rows (10,000) or the cells of a row, while a list the server only
    // declares is allocated whole by the generated code before it is read.
    int maxContainerElements = 1000000;
    std::chrono::milliseconds connectTimeout{10000};
    // Silence between two receives of one reply.
    std::chrono::milliseconds receiveTimeout{30000};
    // A whole call, request and reply: longer than the servers' own request
    // time-outs (Cassandra's longest, truncate, is 60 s; HBase's RPC time-out
    // is 60 s), so a slow server reports its own time-out first.
    std::chrono::milliseconds callDeadline{120000};
};

// How requests and replies are laid on the socket: each in a frame that
// starts with its length, or plain (the buffered transport).
enum class ThriftTransport { Framed, Buffered };

// What became of the last call.
enum class CallOutcome {
    Answered,  // a whole reply was read (a server error included)
    NotSent,   // it broke off before its request had left: certainly not executed
    Unknown,   // the request had left but no whole reply came: it may have been executed
};

// The largest request frame a kind of server takes unless its setting is
// raised, and that setting, for the message of a refused request.
struct ServerFrameLimit {
    uint32_t bytes = 0;
    std::string server;  // "a framed HBase Thrift server"
    std::string setting; // "hbase.regionserver.thrift.framed.max_frame_size_in_mb"
};

// The server closed the connection on a request whose frame was above its
// limit before the request could be sent whole: it was not carried out.
// what() says how large the request was and names the setting; the next call
// opens a fresh connection.
class RequestTooLarge : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ReplyTransport;
template <class Base>
class ChannelTransport;
class FrameTransport;
class DeadlineSocket;
class BoundedProtocol;

class ThriftChannel {
public:
    ThriftChannel(std::string host, int port, ThriftLimits limits = {},
                  ThriftTransport transport = ThriftTransport::Framed);
    ~ThriftChannel();
    ThriftChannel(const ThriftChannel &) = delete;
    ThriftChannel &operator=(const ThriftChannel &) = delete;

    // Throws apache::thrift::transport::TTransportException when the server is unreachable.
    void open();
    void close() noexcept;
    bool isOpen() const;
    // Closes and opens a fresh connection (new socket, transport and protocol).
    void reopen();
    // The last call broke off, the connection was never opened or is closed,
    // or the server closed it since the last call (a look at the socket that
    // does not wait).
    bool broken() const;
    // Opens a fresh connection when broken(); true when it did (the caller
    // makes its client anew and restores its session).  Throws like open().
    bool reopenIfBroken();

    std::shared_ptr<apache::thrift::protocol::TProtocol> protocol() const;

    const ThriftLimits &limits() const { return limits_; }
    // Time-outs and the deadline apply from the next call, sizes from the next connection.
    void setLimits(const ThriftLimits &limits);

    CallOutcome lastOutcome() const { return lastOutcome_.load(); }

    // On the framed transport, a request above this that the server closes the
    // connection on before it is sent whole throws RequestTooLarge.
    void setServerFrameLimit(ServerFrameLimit limit) { frameLimit_ = std::move(limit); }

    ThriftTransport transport() const { return transport_; }
    // Takes effect from the next reopen().
    void setTransport(ThriftTransport transport) { transport_ = transport; }

    // From any thread: breaks off the call in progress (its connection is shut
    // down, so a blocked receive returns at once) with a TTransportException
    // "Cancelled", also while reopen() makes a connection anew (nothing is sent
    // after it); the next call reopens, also when the interrupt came between
    // two calls.
    void interrupt() noexcept;

    const std::string &host() const { return host_; }
    int port() const { return port_; }

private:
    friend class BoundedProtocol;
    template <class Base>
    friend class ChannelTransport;
    friend class FrameTransport;
    void build();
    // reopen(), given up ("Cancelled") once the new connection is made when
    // interrupt() was called since the count was interruptsBefore.
    void reopenAfter(unsigned interruptsBefore);
    // Called by the protocol around each call.
    void callStarting();
    void requestSent();
    void callAnswered();
    // Called by the framed transport with the size of the request it sends.
    void requestFrame(uint64_t bytes) { requestBytes_ = bytes; }
    // A failed send of the call in progress: throws RequestTooLarge when it was
    // the server closing the connection on a frame above its limit.
    void checkRefusedFrame(const std::exception &failure);

    std::string host_;
    int port_;
    ThriftLimits limits_;
    ThriftTransport transport_;
    std::shared_ptr<DeadlineSocket> socket_;
    std::shared_ptr<ReplyTransport> replies_;
    std::shared_ptr<BoundedProtocol> protocol_;
    bool inCall_ = false;
    bool sent_ = false;
    bool broken_ = true;
    uint64_t requestBytes_ = 0; // the frame of the call in progress (framed transport)
    std::optional<ServerFrameLimit> frameLimit_;
    // The connection was shut down by interrupt(); cleared by the next connection.
    std::atomic<bool> shutDown_{false};
    std::atomic<unsigned> interrupts_{0};
    std::atomic<CallOutcome> lastOutcome_{CallOutcome::Answered};
    // Guards socket_ against interrupt() from another thread while it is replaced.
    mutable std::mutex socketMutex_;
};

// Whether a call's exception says the server could not be reached, broke
// the connection off or stopped answering (a transport failure), rather than
// what the server answered, a reply that could not be read or a cancel.
bool serverLost(const std::exception &e);

// The exception of a call interrupt() broke off: "Cancelled".
apache::thrift::transport::TTransportException cancelledCall();
// Whether a call's exception is that one.
bool callCancelled(const std::exception &e);

// Whether a failed open() was refused by the host: it answered, but nothing
// listens on the port (as opposed to a host that never answered).
bool connectionRefused(const std::exception &openFailure);

} // namespace kelvara::thrift
