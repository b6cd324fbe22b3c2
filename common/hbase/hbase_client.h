#pragma once
// One connection to an HBase Thrift gateway: socket, transport, binary
// protocol and the generated client over them.  A window or the transfer
// owns one of these and closes it (with its scanners) when it goes.
// Replies are read with bounds and every call has a deadline (ThriftChannel);
// after a call that broke off, the next api() opens a fresh connection.
//
// The gateway speaks the framed or the buffered (unframed) transport, as it
// is configured; HBase's own default is buffered.  The first open asks the
// server on the framed transport, then on the buffered one, and keeps the
// one that answered for every later connection.
#include "Hbase.h"
#include "common/core/connection_config.h"
#include "common/thrift/thrift_channel.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace kelvara::hbase {

// The server answered on neither transport (it is no HBase Thrift gateway,
// or one that speaks another protocol or HTTP), or it is a Thrift2 gateway.
class HBaseTransportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class HBaseConnection {
public:
    static constexpr std::chrono::milliseconds kDefaultConnectTimeout{10000};
    static constexpr std::chrono::milliseconds kDefaultIoTimeout{60000};
    // The wait for an answer on the framed transport when the transport is
    // not known yet: a buffered server takes the frame's length for the start
    // of a longer request and waits for the rest, so it never answers.  The
    // question asked needs nothing of the cluster, so a gateway answers it at once.
    static constexpr std::chrono::milliseconds kDefaultProbeWait{2000};

    HBaseConnection(const std::string &host, int port,
                    std::chrono::milliseconds connectTimeout = kDefaultConnectTimeout,
                    std::chrono::milliseconds ioTimeout = kDefaultIoTimeout);
    ~HBaseConnection();
    HBaseConnection(const HBaseConnection &) = delete;
    HBaseConnection &operator=(const HBaseConnection &) = delete;

    // Reads the trimmed "host" and "port" (a number or a numeric text) of a
    // connection configuration; throws std::invalid_argument when either is missing.
    static std::unique_ptr<HBaseConnection> fromConnConfig(const ConnectionConfig &config);
    // The same from a configuration text; also throws when it is no JSON object.
    static std::unique_ptr<HBaseConnection> fromConnConfig(const QString &connConfig);

    // Connects.  The first time, also finds the server's transport: throws
    // apache::thrift::transport::TTransportException when the server is
    // unreachable, HBaseTransportError when it answers on neither transport
    // or answers as a Thrift2 gateway.
    void open();
    void close() noexcept;
    bool isOpen() const;
    // The last call broke off, or the connection is closed: the next api() connects anew.
    bool broken() const { return channel_->broken(); }
    // Closes and opens the transport again, as after a call that broke the
    // stream; the client is made anew, so take api() again afterwards.
    void reopen();
    // reopen(), a failure left for the next call to meet.
    void reopenQuietly() noexcept;

    // The client; when the last call broke off (or the connection is closed)
    // a fresh connection is opened first, which throws like open().
    HbaseClient &api();
    // Changes with every connection opened.  What the gateway handed out on
    // one (a scanner's id) names nothing of ours on the next: that may reach
    // a restarted gateway, which counts its scanners from 0 again, or another
    // gateway behind a balancer.
    std::uint64_t connectionNumber() const { return connectionNumber_; }
    const std::string &host() const { return host_; }
    int port() const { return port_; }
    // The transport the server answered on; nothing before the first open.
    std::optional<thrift::ThriftTransport> transport() const { return transport_; }
    void setProbeWait(std::chrono::milliseconds wait) { probeWait_ = wait; }

    // Reply bounds, time-outs and the deadline of every call.
    const thrift::ThriftLimits &limits() const { return channel_->limits(); }
    void setLimits(const thrift::ThriftLimits &limits) { channel_->setLimits(limits); }
    // What became of the last call (Unknown: a write may have been executed).
    thrift::CallOutcome lastOutcome() const { return channel_->lastOutcome(); }
    // From any thread: breaks off the call in progress; the next call reconnects.
    void interrupt() noexcept;
    // How many times interrupt() was called: a routine of several calls that
    // notes it first can tell a cancel that came between two of its calls.
    unsigned interrupts() const { return interrupts_.load(); }

    // Forgets which transport each server answered on (tests).
    static void forgetKnownTransports();

private:
    enum class Probe { Answered, Thrift2, Refused, TimedOut };
    // The client on the channel's new connection.
    void newClient();
    void findTransport();
    // Connects on the transport and asks the server a question that needs nothing of the cluster.
    Probe probe(thrift::ThriftTransport transport, std::chrono::milliseconds wait, unsigned interruptsBefore,
                std::string &why);

    std::string host_;
    int port_;
    std::unique_ptr<thrift::ThriftChannel> channel_;
    std::unique_ptr<HbaseClient> client_;
    std::uint64_t connectionNumber_ = 0;
    std::optional<thrift::ThriftTransport> transport_;
    std::chrono::milliseconds probeWait_ = kDefaultProbeWait;
    std::atomic<unsigned> interrupts_{0};
};

// The server's own message for the interface's exceptions (IOError,
// IllegalArgument, AlreadyExists), what() for anything else.  A message that
// holds a Java stack trace (HBase 2 sends one with many errors) gives the
// exception and its message, the lines before the first stack frame; the
// whole text goes to the diagnostic log (logDiagnostic).
QString hbaseErrorMessage(const std::exception &e);
// The whole server text of such an error when hbaseErrorMessage gave only its
// head; empty otherwise.
QString hbaseErrorDetail(const std::exception &e);
// The head of a server text: the lines before the first Java stack frame
// ("\tat package.Class.method(File.java:12)"), or the text itself when it has none.
QString withoutStackTrace(const QString &text);

} // namespace kelvara::hbase
