#pragma once
// What one transfer moves: the source (a registered database's object or a
// JSON file), the target object, the attribute mapping and the options the
// transfer window hands the load thread.  Plain values only: the thread makes
// its own connections from the configurations.
#include "common/core/connection_config.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace kelvara {

// The source kind of a JSON file; the other kinds are the database type names.
inline constexpr const char *kJsonFileSource = "JSON File";

struct TransferSide {
    TransferSide() = default;
    TransferSide(QString type, QString name, QString connConfig, QString object, QString container,
                 std::optional<ConnectionConfig> config = std::nullopt)
        : type(std::move(type)), name(std::move(name)), connConfig(std::move(connConfig)), object(std::move(object)),
          container(std::move(container)), config(std::move(config))
    {
    }

    QString type;       // "MongoDB", "Cassandra", "HBase", "CouchDB", "Couchbase" (or kJsonFileSource)
    QString name;       // the registered database's name (the file name for a JSON file)
    QString connConfig; // its configuration text, passwords as stored
    QString object;     // collection, column family, table, database or bucket (the file for a JSON file)
    QString container;  // the MongoDB database or Cassandra keyspace; the object's kind label otherwise
    // connConfig as its registered database already read it; when unset the text is read where it is needed.
    std::optional<ConnectionConfig> config;
};

struct TransferJob {
    TransferSide source;
    TransferSide target;
    // Rows per page of CouchDB and Couchbase view reads (and Cassandra and HBase pages).
    qint64 rowLimit = 100;
    // "Transfer Only Selected Attributes": apply the mapping below.
    bool applyFilter = false;
    // Couchbase target: the port its documents are written on, and whether that is
    // the binary protocol with SASL (a bucket without a proxy port of its own) or
    // the text protocol (the bucket's proxy port).
    int bucketPort = 0;
    bool bucketBinary = false;
    QString saslPassword;
    // Parallel lists, one entry per mapping row: target names and their source names (empty when none).
    QStringList attrList;
    QStringList mapList;
    // Seconds each HTTP request of the CouchDB and Couchbase sides may take.
    int httpTimeout = 30;

    bool sourceIsFile() const { return source.type == QLatin1String(kJsonFileSource); }
    // "(MongoDB) local@test.people -> (CouchDB) couch@people", or for a file
    // "/path/file.jsn -> (CouchDB) couch@people".
    QString description() const;
};

// A mapping row's name as the thread gets it: trimmed, cut before its first "("
// ("name (text)(Primary Key)" gives "name").
QString mappingName(const QString &gridText);

} // namespace kelvara
