#pragma once
// The registered configuration of a test server of any kind on 127.0.0.1:
// plain HTTP without a proxy, UTF-8 text, reads and writes at ONE.
#include "common/core/connection_config.h"

#include <QString>

namespace kelvara::testing {

inline QString localServerConfig(DatabaseType type, int port)
{
    ConnectionConfig c;
    c.type = type;
    c.host = QStringLiteral("127.0.0.1");
    c.port = port;
    c.protocol = QStringLiteral("http");
    c.proxyauthtype = QStringLiteral("None");
    c.encoding = QStringLiteral("UTF8");
    c.readlevel = QStringLiteral("ONE");
    c.writelevel = QStringLiteral("ONE");
    return buildConnConfig(c);
}

} // namespace kelvara::testing
