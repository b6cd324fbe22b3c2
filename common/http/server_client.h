#pragma once
// From a registered CouchDB or Couchbase server's configuration to its HTTP
// client: the one way the database tree, the windows and the transfer make one.
#include "common/core/connection_config.h"
#include "common/http/http_client.h"

#include <QString>
#include <memory>

namespace kelvara {

// Plain when "protocol" is "http" in any case, TLS otherwise; no cache, the
// proxy (configureHttpClient) and the server login with password (in clear)
// applied; its URL the scheme, "host" and the port under portKey (throws
// RestError when either is missing).  Nothing is sent; the client keeps its
// default time-out.
std::unique_ptr<HttpClient> makeServerClient(const ConnectionConfig &config, const QString &password,
                                             const char *portKey = "port");

} // namespace kelvara
