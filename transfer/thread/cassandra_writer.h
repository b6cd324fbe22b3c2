#pragma once
// Writes each document as one row of a Cassandra column family (insertCass).
#include "common/cassandra/cassandra_connection.h"
#include "transfer/thread/target_writer.h"

namespace kelvara {

class CassandraWriter : public TargetWriter {
public:
    explicit CassandraWriter(const TransferSide &side);
    ~CassandraWriter() override;
    void write(std::vector<PendingDocument> &batch) override;

private:
    std::unique_ptr<CassandraConnection> conn_;
    QString keyspace_, table_;
    int writeLevel_;
};

} // namespace kelvara
