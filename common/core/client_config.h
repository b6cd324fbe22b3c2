#pragma once
// What every client reads alike from a registered database's configuration
// on its way to a live connection: the ports and whether it logs in.
#include "common/core/connection_config.h"

#include <QString>
#include <optional>

namespace kelvara {

// The port under key: an integer, a whole real or a numeric text, from 1 to
// 65535; nothing when it is missing or none of these.
std::optional<int> storedPort(const ConnectionConfig &config, const char *key = "port");

// Whether a client logs in: both the user and the (clear) password are not blank.
bool hasLogin(const QString &user, const QString &clearPassword);

} // namespace kelvara
