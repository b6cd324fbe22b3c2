#pragma once
// What a Thrift test server does with its clients' connections, as a real
// server's settings make it do (the HBase and the Cassandra test servers):
//   --idle-timeout-ms N   a connection that sends nothing for N ms is closed
//                         and "closed a connection idle for N ms: #3; open: #4 #5"
//                         is printed (the connection, numbered as accepted, and
//                         those still open, or "open: none"): an HBase gateway's
//                         hbase.thrift.server.socket.read.timeout (60 s by
//                         default), or for Cassandra a firewall or a load
//                         balancer on the way.  Off unless given.  With it, each
//                         connection accepted prints "connection #N opened", and
//                         one that ends otherwise "a connection ended: #N; open: ...".
//   --max-frame-bytes N   on the framed transport, a request whose frame is
//                         above N bytes closes the connection without a reply,
//                         as libthrift's framed servers do on reading the
//                         frame's length (HBase's
//                         hbase.regionserver.thrift.framed.max_frame_size_in_mb,
//                         2 MB by default; Cassandra's
//                         thrift_framed_transport_size_in_mb, 15 MB).  Unless
//                         given, libthrift's own limit of about 16 MB.
//   --drop-connection-at OPERATION:N
//                         the Nth call of the operation (counted over all
//                         connections, "mutateRow:3") is carried out but not
//                         answered: its connection is closed instead, as when
//                         a server goes down or the network fails midway, and
//                         "dropped the connection at OPERATION N" is printed.
//                         Once only.
// A connection carries any number of requests: libthrift's 100 MB message
// limit holds for each request, as in the Java servers of both gateways, not
// for all the requests of a connection together.
#include <thrift/TConfiguration.h>
#include <thrift/TProcessor.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TServerSocket.h>
#include <thrift/transport/TTransportException.h>
#include <thrift/transport/TVirtualTransport.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace kelvara::peer {

struct ConnectionOptions {
    long idleTimeoutMs = 0;
    long maxFrameBytes = 0;
    std::string dropOperation;
    int dropAt = 0;
};

inline const char *connectionOptionsUsage()
{
    return "[--idle-timeout-ms N] [--max-frame-bytes N] [--drop-connection-at OPERATION:N]";
}

// Takes the option at argv[i] and its value into options, moving i past them;
// false when argv[i] is none of these (or its value is not a positive number).
inline bool parseConnectionOption(int argc, char **argv, int &i, ConnectionOptions &options)
{
    const std::string arg = argv[i];
    if (arg == "--drop-connection-at") {
        const std::string value = i + 1 < argc ? argv[i + 1] : "";
        const size_t colon = value.find(':');
        if (colon == std::string::npos || colon == 0 || std::atoi(value.c_str() + colon + 1) <= 0)
            return false;
        options.dropOperation = value.substr(0, colon);
        options.dropAt = std::atoi(value.c_str() + colon + 1);
        ++i;
        return true;
    }
    long *target = arg == "--idle-timeout-ms" ? &options.idleTimeoutMs
                   : arg == "--max-frame-bytes" ? &options.maxFrameBytes
                                                : nullptr;
    if (!target || i + 1 >= argc || std::atol(argv[i + 1]) <= 0)
        return false;
    *target = std::atol(argv[++i]);
    return true;
}

// The connections open now, numbered in the order they were accepted, so a
// test can tell which calls went out on a connection opened after others ended.
class OpenConnections {
public:
    static OpenConnections &instance()
    {
        static OpenConnections connections;
        return connections;
    }
    // The connection on this socket is open (its input and output transports
    // each say so; it is numbered once).
    void opened(const void *socket)
    {
        std::lock_guard lock(mutex_);
        const auto [at, added] = open_.try_emplace(socket, next_);
        if (!added) return;
        ++next_;
        print("connection #" + std::to_string(at->second) + " opened\n");
    }
    // The connection on this socket ended: "what: #N; open: #M ..." (once).
    void ended(const void *socket, const std::string &what)
    {
        std::lock_guard lock(mutex_);
        const auto at = open_.find(socket);
        if (at == open_.end()) return;
        std::string line = what + ": #" + std::to_string(at->second) + "; open:";
        open_.erase(at);
        std::set<int> numbers;
        for (const auto &[other, number] : open_) numbers.insert(number);
        for (const int number : numbers) line += " #" + std::to_string(number);
        print(line + (numbers.empty() ? " none\n" : "\n"));
    }

private:
    // One write per line, so lines of other threads do not cut into it.
    static void print(const std::string &line) { std::cout << line << std::flush; }

    std::mutex mutex_;
    std::map<const void *, int> open_;
    int next_ = 1;
};

// A connection's socket that says so when the server closes it for being idle.
class IdleWatchedSocket : public apache::thrift::transport::TVirtualTransport<IdleWatchedSocket> {
public:
    IdleWatchedSocket(std::shared_ptr<apache::thrift::transport::TTransport> socket, long idleMs)
        : socket_(std::move(socket)), idleMs_(idleMs)
    {
        OpenConnections::instance().opened(socket_.get());
    }
    ~IdleWatchedSocket() override { OpenConnections::instance().ended(socket_.get(), "a connection ended"); }

    uint32_t read(uint8_t *buf, uint32_t len)
    {
        using apache::thrift::transport::TTransportException;
        try {
            return socket_->read(buf, len);
        } catch (const TTransportException &e) {
            // The socket's receive time-out: the server ends the connection.
            // It is closed here, before it is said, so a test that waits for
            // the line finds the connection closed and not about to be
            // (libthrift would close it only once this exception is handled).
            if (e.getType() == TTransportException::TIMED_OUT) {
                socket_->close();
                OpenConnections::instance().ended(socket_.get(),
                                                  "closed a connection idle for " + std::to_string(idleMs_) + " ms");
            }
            throw;
        }
    }
    void write(const uint8_t *buf, uint32_t len) { socket_->write(buf, len); }
    void flush() override { socket_->flush(); }
    void open() override { socket_->open(); }
    void close() override
    {
        socket_->close();
        OpenConnections::instance().ended(socket_.get(), "a connection ended");
    }
    bool isOpen() const override { return socket_->isOpen(); }
    bool peek() override { return socket_->peek(); }
    const std::string getOrigin() const override { return socket_->getOrigin(); }

private:
    std::shared_ptr<apache::thrift::transport::TTransport> socket_;
    long idleMs_;
};

// A server's transport that reads one request after another: libthrift's
// C++ servers read requests on a transport of their own and write replies on
// another, so the count of bytes read against the message limit (reset on a
// flush) would never be reset, and a connection would be closed once its
// requests together had passed 100 MB.  It is reset as each request ends.
template <class Transport>
class RequestTransport : public Transport {
public:
    using Transport::Transport;

    uint32_t readEnd() override
    {
        const uint32_t n = Transport::readEnd();
        this->resetConsumedMessageSize();
        return n;
    }
};

// The framed or buffered transport of each connection, with the options' idle
// watch under it and their frame limit.
class ConnectionTransports : public apache::thrift::transport::TTransportFactory {
public:
    ConnectionTransports(const ConnectionOptions &options, bool framed) : options_(options), framed_(framed) {}

    std::shared_ptr<apache::thrift::transport::TTransport>
    getTransport(std::shared_ptr<apache::thrift::transport::TTransport> socket) override
    {
        using namespace apache::thrift::transport;
        if (options_.idleTimeoutMs > 0)
            socket = std::make_shared<IdleWatchedSocket>(std::move(socket), options_.idleTimeoutMs);
        if (!framed_)
            return std::make_shared<RequestTransport<TBufferedTransport>>(std::move(socket));
        auto config = std::make_shared<apache::thrift::TConfiguration>();
        if (options_.maxFrameBytes > 0)
            config->setMaxFrameSize(int(options_.maxFrameBytes));
        return std::make_shared<RequestTransport<TFramedTransport>>(std::move(socket), config);
    }

private:
    ConnectionOptions options_;
    bool framed_;
};

// Prints each call's operation as the server takes it up (logCalls), and
// closes the connection of the call the options name instead of answering it.
class CallEvents : public apache::thrift::TProcessorEventHandler {
public:
    CallEvents(bool logCalls, const ConnectionOptions &options)
        : logCalls_(logCalls), dropOperation_(options.dropOperation), dropAt_(options.dropAt)
    {
    }
    // Whether a server with these options needs its calls' events.
    static bool wanted(bool logCalls, const ConnectionOptions &options) { return logCalls || options.dropAt > 0; }

    void *getContext(const char *fnName, void *) override
    {
        if (logCalls_) {
            std::lock_guard lock(mutex_);
            std::cout << "call " << operation(fnName) << std::endl;
        }
        return nullptr;
    }

    // After the handler carried the call out, before its reply is written.
    void preWrite(void *, const char *fnName) override
    {
        if (dropAt_ <= 0 || operation(fnName) != dropOperation_) return;
        std::lock_guard lock(mutex_);
        if (++seen_ != dropAt_) return;
        std::cout << "dropped the connection at " << dropOperation_ << " " << dropAt_ << std::endl;
        // Out of the processor: the server closes the connection without a reply.
        throw apache::thrift::transport::TTransportException(apache::thrift::transport::TTransportException::END_OF_FILE,
                                                             "connection dropped");
    }

private:
    // The processor names it "<service>.<operation>".
    static std::string operation(const char *fnName)
    {
        const char *dot = std::strrchr(fnName, '.');
        return dot ? dot + 1 : fnName;
    }

    bool logCalls_;
    std::string dropOperation_;
    int dropAt_;
    int seen_ = 0;
    std::mutex mutex_;
};

// The listening socket: every connection it accepts has the options' receive time-out.
inline std::shared_ptr<apache::thrift::transport::TServerSocket> listeningSocket(const std::string &host, int port,
                                                                                 const ConnectionOptions &options)
{
    auto socket = std::make_shared<apache::thrift::transport::TServerSocket>(host, port);
    if (options.idleTimeoutMs > 0)
        socket->setRecvTimeout(int(options.idleTimeoutMs));
    return socket;
}

} // namespace kelvara::peer
