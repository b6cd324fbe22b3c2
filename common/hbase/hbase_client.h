#pragma once
// One connection to an HBase Thrift gateway: socket, framed transport,
// binary protocol and the generated client over them.  A window or the
// transfer owns one of these and closes it (with its scanners) when it goes.
#include "Hbase.h"
#include "common/core/connection_config.h"

#include <QString>
#include <chrono>
#include <memory>
#include <string>

namespace apache::thrift::transport {
class TSocket;
class TTransport;
} // namespace apache::thrift::transport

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

    HbaseClient &api() { return *client_; }
    std::shared_ptr<apache::thrift::transport::TTransport> transport() const { return transport_; }
    const std::string &host() const { return host_; }
    int port() const { return port_; }

private:
    std::string host_;
    int port_;
    std::shared_ptr<apache::thrift::transport::TSocket> socket_;
    std::shared_ptr<apache::thrift::transport::TTransport> transport_;
    std::unique_ptr<HbaseClient> client_;
};

// The server's own message for the interface's exceptions (IOError,
// IllegalArgument, AlreadyExists), what() for anything else.
QString hbaseErrorMessage(const std::exception &e);

} // namespace kelvara::hbase
