#pragma once
// One client connection to a Cassandra server over Thrift (framed transport,
// binary protocol).  It carries what belongs to this server alone: its text
// encoding and the collection format of its generation.
#include "cassandra_api/Cassandra.h"
#include "common/cassandra/cassandra_error.h"
#include "common/core/text_encoding.h"

#include <QString>
#include <memory>
#include <stdexcept>
#include <string>

namespace apache::thrift::transport {
class TTransport;
}

namespace kelvara {

namespace cql = kelvara::cassandra_api;


class CassandraConnection {
public:
    CassandraConnection();
    ~CassandraConnection();
    CassandraConnection(const CassandraConnection &) = delete;
    CassandraConnection &operator=(const CassandraConnection &) = delete;

    // Throws CassandraError "Unable to connect to the database host: host:port".
    void connect(const QString &host, int port, int timeoutMs = 10000);
    // Logs in with "username" and "password"; the server's AuthenticationException passes through.
    void login(const QString &user, const QString &password);
    void close();
    bool isOpen() const;

    QString host() const { return host_; }
    int port() const { return port_; }

    // The generated Thrift client; valid while open.
    cql::CassandraClient &rawApi();

    // Texts this connection sends and receives go through this encoding.
    const TextEncoding &encoding() const { return encoding_; }
    void setEncoding(const TextEncoding &e) { encoding_ = e; }

    // Width of collection counts and lengths: 3 or more means 4 bytes, else 2.
    // Set by the schema look-up of column types for this server only.
    int protocolVersion() const { return protocolVersion_; }
    void setProtocolVersion(int v) { protocolVersion_ = v; }

    void setKeyspace(const QString &keyspace);
    // Runs one CQL statement, compression NONE.
    cql::CqlResult execute(const QString &statement, int consistencyLevel);
    cql::CqlPreparedResult prepare(const QString &statement);
    cql::CqlResult executePrepared(int32_t itemId, const std::vector<std::string> &values, int consistencyLevel);

private:
    std::shared_ptr<apache::thrift::transport::TTransport> transport_;
    std::unique_ptr<cql::CassandraClient> client_;
    TextEncoding encoding_;
    QString host_;
    int port_ = 0;
    int protocolVersion_ = 0;
};

// The message of any exception a Cassandra call may raise, for error boxes and logs.
QString cassandraErrorText(const std::exception &e);

} // namespace kelvara
