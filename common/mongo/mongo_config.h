#pragma once
// From a registered MongoDB database's configuration to the driver's options:
// the one reading the database tree, the windows and the transfer share.
#include "common/core/connection_config.h"
#include "common/mongo/mongo_client.h"

#include <QString>

namespace kelvara::mongo {

// The options for config (its password given in clear): the trimmed "host"
// and the port (storedPort; throws std::invalid_argument when it is none); a
// login with "mechanism" against "authdb", else "database", when user and
// password are both not blank; "readpref" when readPreference.  The time-outs
// stay the defaults.
ConnectOptions connectOptions(const ConnectionConfig &config, const QString &clearPassword, bool readPreference);

} // namespace kelvara::mongo
