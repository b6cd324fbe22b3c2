/*
 * Reads a port from a stored setting whether it was saved as an integer, real or text, and tells
 * from user and password whether to log in.
 */
#include "common/core/client_config.h"

#include <cmath>

namespace kelvara {

std::optional<int> storedPort(const ConnectionConfig &config, const char *key)
{
    const StoredMember m = config.stored(key);
    long long port = 0;
    bool ok = false;
    if (m.kind == StoredMember::Kind::Integer) {
        port = m.text.toLongLong(&ok);
    } else if (m.kind == StoredMember::Kind::Real) {
        const double d = m.text.toDouble();
        // The size limit keeps the cast below within range. 9042.0 passes as 9042, while 9042.5 is
        // refused.
        ok = std::floor(d) == d && std::fabs(d) < 1e9;
        port = ok ? static_cast<long long>(d) : 0;
    } else if (m.kind == StoredMember::Kind::Text) {
        port = m.text.trimmed().toLongLong(&ok);
    }
    if (!ok || port < 1 || port > 65535)
        return std::nullopt;
    return static_cast<int>(port);
}

bool hasLogin(const QString &user, const QString &clearPassword)
{
    return !user.trimmed().isEmpty() && !clearPassword.trimmed().isEmpty();
}

} // namespace kelvara
