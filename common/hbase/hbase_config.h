#pragma once
// From a registered HBase database's configuration to its connection: the one
// way the database tree, the windows and the transfer make one.
#include "common/core/connection_config.h"
#include "common/hbase/hbase_client.h"

#include <chrono>
#include <memory>

namespace kelvara::hbase {

// The connection of a registered database, not opened: its trimmed "host"
// and its port (storedPort); throws std::invalid_argument when either is missing.
std::unique_ptr<HBaseConnection> connectionFor(
    const ConnectionConfig &config, std::chrono::milliseconds connectTimeout = HBaseConnection::kDefaultConnectTimeout,
    std::chrono::milliseconds ioTimeout = HBaseConnection::kDefaultIoTimeout);

} // namespace kelvara::hbase
