/*
 * Turns a stored connection configuration into trimmed driver options, refusing one without a
 * valid port; without a login, the credential fields stay empty and the client skips
 * authentication.
 */
#include "common/mongo/mongo_config.h"

#include "common/core/client_config.h"

#include <stdexcept>

namespace kelvara::mongo {

ConnectOptions connectOptions(const ConnectionConfig &config, const QString &clearPassword, bool readPreference)
{
    const std::optional<int> port = storedPort(config);
    if (!port)
        throw std::invalid_argument("The connection configuration has no valid \"port\".");
    ConnectOptions o;
    o.host = config.host.trimmed().toStdString();
    o.port = *port;
    if (hasLogin(config.user, clearPassword)) {
        o.user = config.user.trimmed().toStdString();
        o.password = clearPassword.trimmed().toStdString();
        o.mechanism = config.mechanism.trimmed().toStdString();
        // A blank authdb gives way to database; if that is blank too, makeDriver() falls back to
        // "admin".
        o.authDb = (config.authdb.trimmed().isEmpty() ? config.database : config.authdb).trimmed().toStdString();
    }
    if (readPreference)
        o.readPreference = config.readpref.trimmed().toStdString();
    return o;
}

} // namespace kelvara::mongo
