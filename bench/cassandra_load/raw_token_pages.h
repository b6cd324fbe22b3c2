#pragma once
// The raw client's read of a whole Cassandra table that the load benchmarks
// set beside the window: Thrift execute_cql3_query statements of pageRows
// rows, each continuing after the last row's token (a table whose partition
// key is its first column and which has no clustering columns).
#include "common/cassandra/cassandra_connection.h"

#include <QString>
#include <chrono>
#include <string>
#include <utility>

namespace kelvara::bench {

// Seconds to read every row of the table; -1 when it read another number of rows than rows.
inline double rawTokenPages(CassandraConnection &conn, const std::string &table, qint64 rows, int pageRows, int readLevel)
{
    const auto start = std::chrono::steady_clock::now();
    const QString name = QString::fromStdString(table);
    const auto next = conn.prepare(QStringLiteral("select * from %1 where token(id) > token(?) limit %2").arg(name).arg(pageRows));
    qint64 read = 0;
    cql::CqlResult r = conn.execute(QStringLiteral("select * from %1 limit %2").arg(name).arg(pageRows), readLevel);
    while (!r.rows.empty()) {
        read += qint64(r.rows.size());
        if (r.rows.size() < size_t(pageRows)) break;
        const std::string last = r.rows.back().columns.front().value; // the partition key comes first
        cql::CqlResult page = conn.executePrepared(next.itemId, {last}, readLevel);
        std::swap(r, page);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return read == rows ? seconds : -1;
}

} // namespace kelvara::bench
