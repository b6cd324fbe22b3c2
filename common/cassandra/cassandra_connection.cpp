#include "common/cassandra/cassandra_connection.h"

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>

namespace kelvara {

using namespace apache::thrift;

CassandraConnection::CassandraConnection() = default;

CassandraConnection::~CassandraConnection() { close(); }

void CassandraConnection::connect(const QString &host, int port, int timeoutMs)
{
    close();
    host_ = host.trimmed();
    port_ = port;
    // A select of a whole table comes back as one frame; Thrift's default 16 MB
    // would refuse a large one.  256 MB still stops a garbled length early.
    constexpr int kMaxReply = 256 * 1024 * 1024;
    auto config = std::make_shared<TConfiguration>(kMaxReply, kMaxReply);
    auto socket = std::make_shared<transport::TSocket>(host_.toStdString(), port, config);
    socket->setConnTimeout(timeoutMs);
    socket->setRecvTimeout(timeoutMs);
    socket->setSendTimeout(timeoutMs);
    auto framed = std::make_shared<transport::TFramedTransport>(socket, config);
    try {
        framed->open();
    } catch (const std::exception &) {
        throw CassandraError(QStringLiteral("Unable to connect to the database host: %1:%2")
                                 .arg(host_).arg(port).toStdString());
    }
    if (!framed->isOpen())
        throw CassandraError(QStringLiteral("Unable to connect to the database host: %1:%2")
                                 .arg(host_).arg(port).toStdString());
    transport_ = framed;
    client_ = std::make_unique<cql::CassandraClient>(std::make_shared<protocol::TBinaryProtocol>(framed));
}

void CassandraConnection::login(const QString &user, const QString &password)
{
    cql::AuthenticationRequest req;
    req.credentials["username"] = encoding_.encode(user.trimmed());
    req.credentials["password"] = encoding_.encode(password.trimmed());
    rawApi().login(req);
}

void CassandraConnection::close()
{
    client_.reset();
    if (transport_) {
        try {
            transport_->close();
        } catch (const std::exception &) {
        }
        transport_.reset();
    }
}

bool CassandraConnection::isOpen() const { return transport_ && transport_->isOpen(); }

cql::CassandraClient &CassandraConnection::rawApi()
{
    if (!client_)
        throw CassandraError("The Cassandra connection is not open.");
    return *client_;
}

void CassandraConnection::setKeyspace(const QString &keyspace)
{
    rawApi().set_keyspace(encoding_.encode(keyspace));
}

cql::CqlResult CassandraConnection::execute(const QString &statement, int consistencyLevel)
{
    cql::CqlResult result;
    rawApi().execute_cql3_query(result, encoding_.encode(statement), cql::Compression::NONE,
                                static_cast<cql::ConsistencyLevel::type>(consistencyLevel));
    return result;
}

cql::CqlPreparedResult CassandraConnection::prepare(const QString &statement)
{
    cql::CqlPreparedResult result;
    rawApi().prepare_cql3_query(result, encoding_.encode(statement), cql::Compression::NONE);
    return result;
}

cql::CqlResult CassandraConnection::executePrepared(int32_t itemId, const std::vector<std::string> &values,
                                                   int consistencyLevel)
{
    cql::CqlResult result;
    rawApi().execute_prepared_cql3_query(result, itemId, values,
                                         static_cast<cql::ConsistencyLevel::type>(consistencyLevel));
    return result;
}

QString cassandraErrorText(const std::exception &e)
{
    if (auto *ire = dynamic_cast<const cql::InvalidRequestException *>(&e))
        return QString::fromStdString(ire->why);
    if (auto *ae = dynamic_cast<const cql::AuthenticationException *>(&e))
        return QString::fromStdString(ae->why);
    if (auto *ze = dynamic_cast<const cql::AuthorizationException *>(&e))
        return QString::fromStdString(ze->why);
    if (dynamic_cast<const cql::UnavailableException *>(&e))
        return QStringLiteral("Cassandra server is unavailable.");
    if (dynamic_cast<const cql::TimedOutException *>(&e))
        return QStringLiteral("Cassandra request timed out.");
    if (dynamic_cast<const cql::SchemaDisagreementException *>(&e))
        return QStringLiteral("Cassandra schema versions disagree.");
    if (dynamic_cast<const transport::TTransportException *>(&e))
        return QStringLiteral("The connection to the Cassandra server failed: ") + QString::fromUtf8(e.what());
    return QString::fromUtf8(e.what());
}

} // namespace kelvara
