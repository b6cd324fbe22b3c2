#pragma once
// The Couchbase test server as these tests use it: an administrator, the data
// port (binary protocol, SASL), a SASL bucket "sasl" (password "saslpw") and a
// bucket "proxied" on its own text-protocol port, every request logged.
#include "common/http/http_client.h"
#include "common/http/tests/http_peers.h"
#include "documentstores/memcached/couchbase_client.h"

#include <QString>
#include <memory>
#include <string>
#include <vector>

namespace kelvara::test {

// { "<bucket>": { "<key>": <JSON>, ... } } with count documents "doc-NNN" in
// bucket: {"id": key, "n": i, "name": "item i"}.
std::string seedDocuments(const std::string &bucket, int count);

class CouchbaseCluster {
public:
    explicit CouchbaseCluster(const std::string &seedJson = {}, const std::vector<std::string> &extraArgs = {});

    int dataPort() const { return dataPort_; }
    int proxyPort() const { return proxyPort_; }
    QString clusterUrl() const { return peer_.restUrl(); }
    QString viewUrl() const { return peer_.viewUrl(); }
    // The connection configuration of this cluster (password in clear).
    QString config() const;
    // The configuration a registered database keeps for it (the password
    // encrypted with the user's codec, as the configuration dialog stores it).
    QString registeredConfig() const;
    // A client with the administrator's credentials at the cluster URL.
    std::unique_ptr<HttpClient> client() const;
    // A separate binary client logged in to a bucket, to read what was written.
    std::unique_ptr<Tcouchbaseclient> reader(const QString &bucket, const QString &password) const;
    // The stored text of a key through a separate client; empty when none.
    QString stored(const QString &bucket, const QString &password, const QString &key) const;
    // The request lines and bodies the server logged.
    std::string log() const { return peer_.log(); }
    // The view port's request lines ("GET /b/_design/...") logged from the log's offset from on.
    std::vector<std::string> viewRequests(std::size_t from = 0) const;
    // The same for the REST port ("GET /pools/default/buckets/b").
    std::vector<std::string> restRequests(std::size_t from = 0) const;
    // The server's process (the REST, view and data ports alike), to stop it for a while (SIGSTOP).
    int pid() const { return peer_.pid(); }
    // Sends "kelvara <words>" to the key-value side (kv.js test hooks); throws unless it says OK.
    void hook(const std::string &words) const;
    // The bodies of the logged requests whose request line contains what.
    std::vector<std::string> bodiesOf(const std::string &what) const;

private:
    int dataPort_ = 0, proxyPort_ = 0;
    CouchbasePeer peer_;
};

} // namespace kelvara::test
