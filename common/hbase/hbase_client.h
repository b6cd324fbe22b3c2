#pragma once
// One connection to an HBase Thrift gateway: socket, framed transport,
// binary protocol and the generated client over them.  A window or the
// transfer owns one of these and closes it (with its scanners) when it goes.
// Replies are read with bounds and every call has a deadline (ThriftChannel);
// after a call that broke off, the next api() opens a fresh connection.
#include "Hbase.h"
#include "common/core/connection_config.h"
#include "common/thrift/thrift_channel.h"

#include <QString>
#include <chrono>
#include <memory>
#include <string>

namespace kelvara::hbase {

class HBaseConnection {
public:
    static constexpr std::chrono::milliseconds kDefaultConnectTimeout{10000};
    static constexpr std::chrono::milliseconds kDefaultIoTimeout{60000};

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

    // Throws apache::thrift::transport::TTransportException when the server is unreachable.
    void open();
    void close() noexcept;
    bool isOpen() const;
    // Closes and opens the transport again, as after a call that broke the
    // stream; the client is made anew, so take api() again afterwards.
    void reopen();

    // The client; when the last call broke off (or the connection is closed)
    // a fresh connection is opened first, which throws like open().
    HbaseClient &api();
    const std::string &host() const { return host_; }
    int port() const { return port_; }

    // Reply bounds, time-outs and the deadline of every call.
    const thrift::ThriftLimits &limits() const { return channel_->limits(); }
    void setLimits(const thrift::ThriftLimits &limits) { channel_->setLimits(limits); }
    // What became of the last call (Unknown: a write may have been executed).
    thrift::CallOutcome lastOutcome() const { return channel_->lastOutcome(); }
    // From any thread: breaks off the call in progress; the next call reconnects.
    void interrupt() noexcept { channel_->interrupt(); }

private:
    std::string host_;
    int port_;
    std::unique_ptr<thrift::ThriftChannel> channel_;
    std::unique_ptr<HbaseClient> client_;
};

// The server's own message for the interface's exceptions (IOError,
// IllegalArgument, AlreadyExists), what() for anything else.
QString hbaseErrorMessage(const std::exception &e);

} // namespace kelvara::hbase
