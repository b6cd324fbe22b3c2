#pragma once
// Writes one document as one Cassandra row through a prepared INSERT (the
// Cassandra window's JSON import and the transfer's Cassandra target), and
// encodes map, set and list texts as statement parameters (also used when the
// Cassandra window posts edited rows).
#include "common/cassandra/cassandra_connection.h"

#include <QString>
#include <QVariant>
#include <bson/bson.h>
#include <optional>
#include <string>
#include <vector>

namespace kelvara {

// Prepares "insert into ks.cf ( fields ) values ( ?,... )" and binds every
// field whose trimmed name is a variable of the statement, encoded by the
// column's type.  Gives 1 when the row was written, 0 when no field was bound
// (nothing executed).  Errors of the server pass through; a value that does not
// fit its column throws CassandraError naming the column and the value, and
// nothing is written.
int insertCass(CassandraConnection &client, const QString &keyspace, const QString &columnFamily,
               const bson_t *document, int consistencyLevel);

// What insertCass executes for a document: the prepared statement and, in the
// statement's variable order, each bound column's name, CQL type and bytes;
// nothing when no field was bound.
struct CassandraRowWrite {
    int32_t itemId = 0;
    std::vector<QString> columns;
    std::vector<QString> types;
    std::vector<std::string> values;
};
std::optional<CassandraRowWrite> cassandraRowWrite(CassandraConnection &client, const QString &keyspace,
                                                   const QString &columnFamily, const bson_t *document,
                                                   int consistencyLevel);

// A JSON object text ({ "k" : 5 }) as map parameter bytes; a blank text gives an
// empty map.  Text that is no JSON object throws CassandraError.
std::string getMapData(const QString &keyType, const QString &valueType, const QVariant &text,
                       const TextEncoding &encoding, int protocolVersion);
// A set text ({ "a" , "b" }) or list text ([ "a" , "b" ]) as parameter bytes; a
// blank text gives an empty collection.  Text that is no list throws CassandraError.
std::string getSetData(const QString &elementType, const QVariant &text, const TextEncoding &encoding,
                       int protocolVersion);

} // namespace kelvara
