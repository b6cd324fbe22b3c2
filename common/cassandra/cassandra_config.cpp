/*
 * Turns a stored configuration into a live Cassandra session: connectCassandra checks the port,
 * sets the text encoding and opens the connection, and loginCassandra, called after it, logs in
 * when there are credentials to send.
 */
#include "common/cassandra/cassandra_config.h"

#include "common/core/client_config.h"
#include "common/core/text_encoding.h"

namespace kelvara {

void connectCassandra(CassandraConnection &conn, const ConnectionConfig &config, int timeoutMs)
{
    const std::optional<int> port = storedPort(config);
    if (!port)
        throw CassandraError("The connection configuration has no valid \"port\".");
    conn.setEncoding(getTextEncoding(config));
    conn.connect(config.host, *port, timeoutMs);
}

void loginCassandra(CassandraConnection &conn, const ConnectionConfig &config, const QString &clearPassword)
{
    if (hasLogin(config.user, clearPassword))
        conn.login(config.user.trimmed(), clearPassword.trimmed());
}

} // namespace kelvara
