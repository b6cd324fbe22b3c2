#include "common/hbase/hbase_client.h"

#include "common/core/connection_config.h"

#include <stdexcept>

namespace kelvara::hbase {

HBaseConnection::HBaseConnection(const std::string &host, int port, std::chrono::milliseconds connectTimeout,
                                 std::chrono::milliseconds ioTimeout)
    : host_(host), port_(port)
{
    thrift::ThriftLimits limits;
    limits.connectTimeout = connectTimeout;
    limits.receiveTimeout = ioTimeout;
    channel_ = std::make_unique<thrift::ThriftChannel>(host, port, limits);
    client_ = std::make_unique<HbaseClient>(channel_->protocol());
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
    if (channel_->isOpen()) return;
    channel_->reopen();
    client_ = std::make_unique<HbaseClient>(channel_->protocol());
}

void HBaseConnection::close() noexcept { channel_->close(); }

bool HBaseConnection::isOpen() const { return channel_->isOpen(); }

void HBaseConnection::reopen()
{
    channel_->reopen();
    client_ = std::make_unique<HbaseClient>(channel_->protocol());
}

HbaseClient &HBaseConnection::api()
{
    if (channel_->reopenIfBroken()) client_ = std::make_unique<HbaseClient>(channel_->protocol());
    return *client_;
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
