#pragma once
// Writes each document as one row of a Cassandra column family (insertCass).
// A write whose connection failed is checked on the table (on a new
// connection, by the row's key) before it is written again.
#include "common/cassandra/cassandra_connection.h"
#include "common/cassandra/cassandra_table_schema.h"
#include "transfer/thread/target_writer.h"

namespace kelvara {

class CassandraWriter : public TargetWriter {
public:
    CassandraWriter(const TransferSide &side, int timeoutSeconds);
    ~CassandraWriter() override;
    void write(std::vector<PendingDocument> &batch) override;

private:
    BsonDocument rowDocument(const PendingDocument &p) const;
    void connect();
    void settle(PendingDocument &p);

    TransferSide side_;
    int timeout_;
    std::unique_ptr<CassandraConnection> conn_;
    QString keyspace_, table_;
    int readLevel_, writeLevel_;
    std::vector<CassColumn> keyColumns_;
};

} // namespace kelvara
