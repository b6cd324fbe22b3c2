#pragma once
// What every connector reads from a registered database's configuration:
// the record, a valid port, and stored passwords decrypted.
#include "common/core/connection_config.h"

#include <QString>
#include <optional>

namespace kelvara::connectors {

// The configuration text read once; nothing after an error box when it is no JSON object.
std::optional<ConnectionConfig> readConfig(DatabaseType type, const QString &text);

// A member as text: texts as they are, numbers without decimals, null or missing as "".
QString configText(const ConnectionConfig &config, const char *key);

// The port under key (a number or a numeric text from 1 to 65535); nothing after
// an error box, which quotes the configuration text, when it is missing or not a port.
std::optional<int> configPort(const ConnectionConfig &config, const char *key, const QString &configTextForMessage);

} // namespace kelvara::connectors
