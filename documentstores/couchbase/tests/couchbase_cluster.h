#pragma once
// The Couchbase test server as these tests use it: an administrator, the data
// port of each node (binary protocol, SASL; 64 vbuckets split between the
// nodes unless the arguments say otherwise), a SASL bucket "sasl" (password
// "saslpw") and a bucket "proxied" on its own text-protocol port, every
// request logged.
#include "common/http/http_client.h"
#include "common/http/tests/http_peers.h"
#include "documentstores/couchbase/bucket_writer.h"
#include "tests/support/plain_couchbase_client.h"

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
    // nodes: data ports, each a node of the cluster.
    explicit CouchbaseCluster(const std::string &seedJson = {}, const std::vector<std::string> &extraArgs = {},
                              int nodes = 1);

    // The first node's data port, and every node's.
    int dataPort() const { return dataPorts_.front(); }
    const std::vector<int> &dataPorts() const { return dataPorts_; }
    // The buckets' vbuckets (0 with --no-vbucket-map).
    int vbuckets() const { return vbuckets_; }
    int proxyPort() const { return proxyPort_; }
    QString clusterUrl() const { return peer_.restUrl(); }
    QString viewUrl() const { return peer_.viewUrl(); }
    // The connection configuration of this cluster (password in clear).
    QString config() const;
    // The configuration a registered database keeps for it (the password
    // encrypted with the user's codec, as the configuration dialog stores it),
    // logging in as the administrator unless a user is given.
    QString registeredConfig(const QString &user = QStringLiteral("Administrator"),
                             const QString &password = QStringLiteral("password")) const;
    // A client with the administrator's credentials at the cluster URL.
    std::unique_ptr<HttpClient> client() const;
    // A writer of a bucket opened as the window opens one: the bucket's details
    // read first (its port, its vBucketServerMap), the map read again through
    // a client of its own.
    // login: a user tried when the bucket refuses its password (a 5.0 server).
    std::unique_ptr<BucketWriter> writer(const QString &bucket, const QString &password, int timeoutMs = 0,
                                         const ServerLogin &login = {}) const;
    // A separate plain client of a bucket that hashes keys as Couchbase clients
    // do, to read what was written and write as another application would; on
    // a 5.0 server (--rbac) it logs in as the administrator, who selects the bucket.
    std::unique_ptr<PlainCouchbaseClient> plain(const QString &bucket, const QString &password) const;
    // The stored text of a key in its own vbucket through a plain client; empty when none.
    QString stored(const QString &bucket, const QString &password, const QString &key) const;
    // The request lines and bodies the server logged.
    std::string log() const { return peer_.log(); }
    // The view port's request lines ("GET /b/_design/...") logged from the log's offset from on.
    std::vector<std::string> viewRequests(std::size_t from = 0) const;
    // The same for the REST port ("GET /pools/default/buckets/b").
    std::vector<std::string> restRequests(std::size_t from = 0) const;
    // The same for a node's data port: "CONNECT" for each binary connection,
    // "AUTH <bucket>" for each accepted authentication.
    std::vector<std::string> dataPortEvents(int node, std::size_t from = 0) const;
    // The server's process (the REST, view and data ports alike), to stop it for a while (SIGSTOP).
    int pid() const { return peer_.pid(); }
    // "kelvara move <vbucket> other" (kv.js): the vbucket of key becomes active on the next node.
    void moveVBucketOf(const std::string &key) const;
    // Sends "kelvara <words>" to the key-value side (kv.js test hooks); throws unless it says OK.
    void hook(const std::string &words) const;
    // Sends a test hook of the view port ("viewerror ..."); throws unless it says OK.
    void viewHook(const std::string &words) const { peer_.viewHook(words); }
    // The bodies of the logged requests whose request line contains what.
    std::vector<std::string> bodiesOf(const std::string &what) const;

private:
    std::vector<int> dataPorts_;
    int proxyPort_ = 0;
    int vbuckets_ = 64;
    bool rbac_ = false;
    CouchbasePeer peer_;
};

} // namespace kelvara::test
