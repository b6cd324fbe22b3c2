#pragma once
// From a registered Cassandra database's configuration to a live connection:
// the one way the database tree, the windows and the transfer connect.  Two
// steps, so a caller can tell an unreachable host from a refused login.
#include "common/cassandra/cassandra_connection.h"
#include "common/core/connection_config.h"

#include <QString>

namespace kelvara {

// Connects conn with config's text encoding to its "host" and port
// (storedPort; CassandraError when it is none).  An unreachable host throws
// CassandraError.  timeoutMs as CassandraConnection::connect takes it.
void connectCassandra(CassandraConnection &conn, const ConnectionConfig &config, int timeoutMs = 10000);
// Logs in with config's user when the user and clearPassword are both not blank.
void loginCassandra(CassandraConnection &conn, const ConnectionConfig &config, const QString &clearPassword);

} // namespace kelvara
