#pragma once
// Reading a whole Cassandra table in pages over the Thrift CQL interface, which
// has no paging of its own: each page asks for the rows after the last one
// read, by partition token and, inside a partition longer than a page, by its
// clustering columns, so no page holds more than the page size.
#include "common/cassandra/cassandra_connection.h"

#include <QString>
#include <deque>
#include <vector>

namespace kelvara {

struct CassandraColumn {
    enum class Kind { Partition, Clustering, Regular };
    QString name;
    QString type; // CQL type text: "int", "map<text, int>"
    Kind kind = Kind::Regular;
    int position = 0; // order inside the partition key or the clustering columns
};

// The table's columns from the schema tables of the server's generation, in the
// server's order; partition and clustering columns carry their positions.
std::vector<CassandraColumn> cassandraTableColumns(CassandraConnection &conn, const QString &keyspace,
                                                   const QString &table, int consistencyLevel);

class CassandraTableReader {
public:
    // Reads the table in the connection's current keyspace (keyspace names it in the schema).
    CassandraTableReader(CassandraConnection &conn, const QString &keyspace, const QString &table,
                         int consistencyLevel, int pageSize);

    const std::vector<CassandraColumn> &columns() const { return columns_; }
    // The next row; false after the last.
    bool next(cql::CqlRow &row);

private:
    void fetch();
    std::vector<std::string> keyValues(const cql::CqlRow &row, const std::vector<const CassandraColumn *> &cols) const;

    CassandraConnection &conn_;
    QString table_;
    int level_;
    int pageSize_;
    std::vector<CassandraColumn> columns_;
    std::vector<const CassandraColumn *> partition_, clustering_;
    std::deque<cql::CqlRow> rows_;
    enum class Step { First, AfterPartition, InPartition, Done } step_ = Step::First;
    cql::CqlRow last_; // the last row of the previous page
    int32_t afterPartitionId_ = -1, inPartitionId_ = -1;
};

} // namespace kelvara
