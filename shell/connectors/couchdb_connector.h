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

// A client for the tree (makeServerClient) with both stored passwords
// decrypted.  Nothing after an error box when a password does not decrypt;
// throws RestError when "host" or "port" is missing.
std::shared_ptr<HttpClient> makeTreeHttpClient(const ConnectionConfig &config);

} // namespace kelvara
