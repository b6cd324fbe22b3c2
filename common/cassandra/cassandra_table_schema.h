#pragma once
// One table's columns as the server's system tables describe them: names, CQL
// types, key kinds, the key columns' order and each clustering column's
// declared order (CLUSTERING ORDER BY).  Also the server's release.
#include "common/cassandra/cassandra_connection.h"
#include "common/cassandra/cql_type.h"

#include <QHash>
#include <QString>
#include <vector>

namespace kelvara {

struct CassColumn {
    // Static: one value per partition, shared by all its rows.
    enum class Kind { Partition, Clustering, Regular, Static };
    QString name;
    QString type; // canonical type text (cql_type.h): "int", "map<text, int>", "frozen<address{street text}>"
    Kind kind = Kind::Regular;
    int position = 0;        // within the partition or clustering key
    bool descending = false; // a clustering column stored in descending order
    bool isKey() const { return kind == Kind::Partition || kind == Kind::Clustering; }
    bool isStatic() const { return kind == Kind::Static; }
};

class CassandraSchema {
public:
    // Reads the columns from system_schema.columns (3.0 and later) or
    // system.schema_columns, in the order the server lists them.  An unknown
    // table gives no columns.  Server errors pass through.
    static CassandraSchema read(CassandraConnection &conn, int readLevel, const QString &keyspace,
                                const QString &columnFamily);
    // read() in parts, for a caller that runs the statement itself: the
    // statement for a server of that schema generation (isSchemaV3), and the
    // schema its result gives (a user type's fields are read through conn).
    static QString statement(bool v3, const QString &keyspace, const QString &columnFamily);
    static CassandraSchema fromResult(const cql::CqlResult &result, bool v3, CassandraConnection &conn, int readLevel,
                                      const QString &keyspace, const QString &columnFamily);

    QString keyspace() const { return keyspace_; }
    QString columnFamily() const { return columnFamily_; }
    bool isEmpty() const { return columns_.empty(); }
    const std::vector<CassColumn> &columns() const { return columns_; }
    const CassColumn *find(const QString &name) const;
    // Partition key columns in key order.
    std::vector<const CassColumn *> partitionKey() const { return keyColumns(CassColumn::Kind::Partition); }
    // Clustering columns in key order.
    std::vector<const CassColumn *> clusteringKey() const { return keyColumns(CassColumn::Kind::Clustering); }
    int keyCount() const;
    bool hasClustering() const;
    bool hasStaticColumns() const;

private:
    std::vector<const CassColumn *> keyColumns(CassColumn::Kind kind) const;

    QString keyspace_, columnFamily_;
    std::vector<CassColumn> columns_;
    QHash<QString, int> byName_;
};

// The user types a keyspace defines (system_schema.types, servers from 3.0),
// each with its fields' types resolved.  Server errors pass through.
CqlUserTypes readCassUserTypes(CassandraConnection &conn, int readLevel, const QString &keyspace);

// The major and minor number of the server's release (system.local); 2.0 when
// it has no row.  Throws CassandraError when the release is not a number.
struct CassRelease {
    int major = 2, minor = 0;
    bool atLeast(int ma, int mi) const { return major > ma || (major == ma && minor >= mi); }
};
CassRelease cassandraRelease(CassandraConnection &conn, int readLevel);
// True for 3.0 and later, remembered on the connection as its protocol version.
bool isSchemaV3(CassandraConnection &conn, int readLevel);

} // namespace kelvara
