#include "common/hbase/hbase_client.h"

#include "common/core/connection_config.h"

#include <stdexcept>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>

namespace kelvara::hbase {

using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TFramedTransport;
using apache::thrift::transport::TSocket;

HBaseConnection::HBaseConnection(const std::string &host, int port, std::chrono::milliseconds connectTimeout,
                                 std::chrono::milliseconds ioTimeout)
    : host_(host), port_(port)
{
    socket_ = std::make_shared<TSocket>(host, port);
    socket_->setConnTimeout(static_cast<int>(connectTimeout.count()));
    socket_->setRecvTimeout(static_cast<int>(ioTimeout.count()));
    socket_->setSendTimeout(static_cast<int>(ioTimeout.count()));
    transport_ = std::make_shared<TFramedTransport>(socket_);
    client_ = std::make_unique<HbaseClient>(std::make_shared<TBinaryProtocol>(transport_));
}

HBaseConnection::~HBaseConnection() { close(); }

std::unique_ptr<HBaseConnection> HBaseConnection::fromConnConfig(const QString &connConfig)
{
    QString error;
    const auto cfg = parseConnConfig(DatabaseType::HBase, connConfig, &error);
    if (!cfg)
        throw std::invalid_argument(error.toStdString());
    return fromConnConfig(*cfg);
}

std::unique_ptr<HBaseConnection> HBaseConnection::fromConnConfig(const ConnectionConfig &config)
{
    const QString host = config.host.trimmed();
    if (host.isEmpty())
        throw std::invalid_argument("The connection configuration has no host.");
    if (config.port <= 0 || config.port > 65535)
        throw std::invalid_argument("The connection configuration has no valid port.");
    return std::make_unique<HBaseConnection>(host.toStdString(), config.port);
}

void HBaseConnection::open()
{
    if (!transport_->isOpen())
        transport_->open();
}

void HBaseConnection::close() noexcept
{
    try {
        if (transport_ && transport_->isOpen())
            transport_->close();
    } catch (...) {
        // A transport that is already broken has nothing left to close.
    }
}

bool HBaseConnection::isOpen() const { return transport_ && transport_->isOpen(); }

void HBaseConnection::reopen()
{
    close();
    // A framed transport keeps half-read frames of the broken stream; start clean.
    transport_ = std::make_shared<TFramedTransport>(socket_);
    client_ = std::make_unique<HbaseClient>(std::make_shared<TBinaryProtocol>(transport_));
    open();
}

QString hbaseErrorMessage(const std::exception &e)
{
    if (const auto *io = dynamic_cast<const IOError *>(&e))
        return QString::fromStdString(io->message);
    if (const auto *ia = dynamic_cast<const IllegalArgument *>(&e))
        return QString::fromStdString(ia->message);
    if (const auto *ae = dynamic_cast<const AlreadyExists *>(&e))
        return QString::fromStdString(ae->message);
    return QString::fromUtf8(e.what());
}

} // namespace kelvara::hbase
