#pragma once
// One table's columns as the server's system tables describe them, read once
// per load: names, CQL types, key kinds and the partition key's order.  Also
// the grid captions built from them, "name (type)" with "(*)" on key columns,
// and the server's release.
#include "common/cassandra/cassandra_connection.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <vector>

namespace kelvara {

struct CassColumn {
    enum class Kind { Partition, Clustering, Regular };
    QString name;
    QString type; // CQL type text: "int", "map<text, int>"
    Kind kind = Kind::Regular;
    int position = 0; // within the partition or clustering key
    bool isKey() const { return kind != Kind::Regular; }
};

class CassandraSchema {
public:
    // Reads the columns from system_schema.columns (3.0 and later) or
    // system.schema_columns, in the order the server lists them.  An unknown
    // table gives no columns.  Server errors pass through.
    static CassandraSchema read(CassandraConnection &conn, int readLevel, const QString &keyspace,
                                const QString &columnFamily);

    QString keyspace() const { return keyspace_; }
    QString columnFamily() const { return columnFamily_; }
    bool isEmpty() const { return columns_.empty(); }
    const std::vector<CassColumn> &columns() const { return columns_; }
    const CassColumn *find(const QString &name) const;
    // Partition key columns in key order.
    std::vector<const CassColumn *> partitionKey() const;
    int keyCount() const;
    bool hasClustering() const;

private:
    QString keyspace_, columnFamily_;
    std::vector<CassColumn> columns_;
    QHash<QString, int> byName_;
};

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

#include "common/gui/grid_model.h"
#include "widecolumn/cassandra/cass_caption.h"

namespace kelvara {

// A grid column's name as the server knows it: the real name the loader kept
// beside the caption, else the name read from the caption.
QString cassColumnName(const gui::GridColumn &column);

} // namespace kelvara
