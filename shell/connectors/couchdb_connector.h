#pragma once
// CouchDB and Couchbase: the tree's HTTP or HTTPS client (proxy and server
// authentication from the configuration), the server probe, the listing of
// databases or buckets, and the first one made on an empty server.  The
// client stays on the database's node for the windows that borrow it.
#include "common/core/connection_config.h"
#include "shell/main/main_window.h"

#include <memory>

namespace kelvara {

class HttpClient;

class CouchDBConnector : public DatabaseConnector {
public:
    bool connectAndList(DatabaseTreeModel &tree, const QModelIndex &db, const QString &config) override;
};

class CouchbaseConnector : public DatabaseConnector {
public:
    bool connectAndList(DatabaseTreeModel &tree, const QModelIndex &db, const QString &config) override;
};

// A client for the tree: plain when "protocol" is "http" (any case), TLS
// otherwise; no-cache, proxy and server authentication with both stored
// passwords decrypted; the client's own default time-out.  Nothing after an
// error box when a password does not decrypt.
std::shared_ptr<HttpClient> makeTreeHttpClient(const ConnectionConfig &config);

} // namespace kelvara
