#pragma once
// What Kelvara asks a Cassandra server about itself: consistency levels from a
// connection configuration, the server's generation, key columns and column
// types from its system tables, and the statements built from names.
#include "common/cassandra/cassandra_connection.h"
#include "common/core/connection_config.h"

#include <QString>
#include <bson/bson.h>

namespace kelvara {

// "readlevel" / "writelevel" of a connection configuration as Thrift numbers;
// ONE (1) and ALL (5) when missing, not a text or unknown (names are case-sensitive).
int getReadLevel(const ConnectionConfig &config);
int getWriteLevel(const ConnectionConfig &config);
// The same from a configuration text, which counts as having no levels when it is no JSON object.
int getReadLevel(const QString &connConfig);
int getWriteLevel(const QString &connConfig);

// The number before the first "." of system.local's release_version; 2 when there
// is no row.  Throws CassandraError when the release is not a number.
int getCassMajorVersion(CassandraConnection &conn, int consistencyLevel);

// Partition and clustering key look-ups, at the configuration's read level.
bool isCassKeyColumn(CassandraConnection &conn, const QString &keyspace, const QString &table,
                     const ConnectionConfig &config, const QString &column);
int getCassKeyColumnCount(CassandraConnection &conn, const QString &keyspace, const QString &table,
                          const ConnectionConfig &config);
bool isCassKeyColumn(CassandraConnection &conn, const QString &keyspace, const QString &table,
                     const QString &connConfig, const QString &column);
int getCassKeyColumnCount(CassandraConnection &conn, const QString &keyspace, const QString &table,
                          const QString &connConfig);
// CQL type of a column ("text" when unknown, "bigint" for a count column); records
// the server's collection format on the connection.
QString getCassColumnType(CassandraConnection &conn, const QString &keyspace, const QString &table,
                          int consistencyLevel, const QString &column);

// Display text of the named column of a result row ('' when the row has no such column).
QString getCqlColumnValue(const cql::CqlRow &row, const QString &name, const TextEncoding &encoding,
                          const QString &type, int protocolVersion);

// A name as CQL takes it: unquoted when it is lower-case letters, digits and
// underscores (and no keyword), else in double quotes with inner quotes doubled.
QString quoteCqlName(const QString &name);
// A text as a CQL string literal: single quotes, inner ones doubled.
QString cqlStringLiteral(const QString &text);

// "insert into ks.t ( a,b ) values ( ?,? )" with one placeholder per field of the
// document, names trimmed and quoted where they need it.
QString buildCqlInsert(const QString &keyspace, const QString &table, const bson_t *document);

// The column name of a prepared variable description: the text after "name="
// up to the next ",", or the whole text when it holds no "name=".
QString getNameValue(const QString &text);

} // namespace kelvara

namespace kelvara {
// Learns the server's collection format for this connection when no look-up has yet.
void ensureProtocolVersion(CassandraConnection &conn, int consistencyLevel);
} // namespace kelvara
