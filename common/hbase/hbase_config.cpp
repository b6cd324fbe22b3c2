/*
 * Checks the host before the port, so a configuration lacking both reports the host, and a host of
 * blanks counts as missing. The caller becomes sole owner of the connection, whose first open() or
 * api() reaches the server.
 */
#include "common/hbase/hbase_config.h"

#include "common/core/client_config.h"

#include <stdexcept>

namespace kelvara::hbase {

std::unique_ptr<HBaseConnection> connectionFor(const ConnectionConfig &config, std::chrono::milliseconds connectTimeout,
                                               std::chrono::milliseconds ioTimeout)
{
    const QString host = config.host.trimmed();
    if (host.isEmpty())
        throw std::invalid_argument("The connection configuration has no host.");
    const std::optional<int> port = storedPort(config);
    if (!port)
        throw std::invalid_argument("The connection configuration has no valid port.");
    return std::make_unique<HBaseConnection>(host.toStdString(), *port, connectTimeout, ioTimeout);
}

} // namespace kelvara::hbase
