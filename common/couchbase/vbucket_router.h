#pragma once
// VBucketRouter: the keyed memcached requests of one Couchbase bucket, each
// sent to the node that holds the active copy of its key's vbucket, with that
// vbucket in its header, as Couchbase clients do.  Every writer and reader of
// documents by key (the window's post and its read-back, the store routine of
// the import and the copy, the transfer's writer) goes through it.
#include "common/http/couchbase_rest.h"
#include "common/couchbase/couchbase_client.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kelvara {

// The vbucket of a key among count vbuckets: the CRC-32 of its bytes, its
// bits 16 to 30, modulo count (Couchbase's "CRC" hash).  0 when count is 0.
uint16_t couchbaseVBucketOf(const QByteArray &key, int count);

class VBucketRouter {
public:
    // map: the bucket's vBucketServerMap.  Without one, every request goes to
    // host:port with vbucket 0, as to a server without vbuckets.  reread reads
    // the map again when a node answers that a vbucket is not its own.
    VBucketRouter(const QString &host, int port, const QString &bucket, const QString &password,
                  std::optional<CouchbaseVBucketMap> map = std::nullopt, CouchbaseMapReader reread = {});
    ~VBucketRouter();
    VBucketRouter(const VBucketRouter &) = delete;
    VBucketRouter &operator=(const VBucketRouter &) = delete;

    // Why a map cannot be used (a hash other than CRC, no vbuckets, a server
    // index outside its list, a server that is no host:port); empty when it can.
    static QString mapProblem(const CouchbaseVBucketMap &map);
    // The problem of the map given (empty without one): nothing may be sent then.
    QString problem() const;
    bool routed() const { return map_.has_value(); }

    // The registered database's user and password (the ones its REST calls
    // use): when a node refuses the bucket's name and password, each node is
    // logged in as that user, who selects the bucket (Couchbase 5.0 and
    // later, where a bucket has no password of its own).  Empty: none.
    void setUserLogin(const QString &user, const QString &password);

    // Connects the first node (the one of the first vbucket that has an
    // active copy, or host:port without a map) and authenticates on it with
    // the bucket's name and password, as Tcouchbaseclient's LogIn and Auth do,
    // and, when the node refuses them, as the user of setUserLogin.  The
    // other nodes are connected and authenticated when first needed, the way
    // the first one took.
    bool LogIn();
    bool Auth();
    // Why Auth failed, naming each way tried ("Error performing SASL
    // authentication for the bucket <bucket>" and more); for a failure of
    // the server's own (it refused) rather than of the connection.
    QString authenticationError() const;
    // "host:port" of that first node.
    QString firstServer() const;

    // Each as Tcouchbaseclient's, on the node and vbucket of the key.  A node
    // that answers NOT_MY_VBUCKET (7) makes the map read again and the request
    // go once more to the vbucket's owner now; a second 7 is returned as it
    // comes.  So does a node that refuses to log in a connection opened for
    // the request (its bucket gone or not ready there, no access): that gives
    // 256 with Failure::LoginRefused and the refusal in LastError, never the
    // refusal's status.  A vbucket without an active copy gives 256 with
    // Failure::NoActiveCopy and a LastError naming the key.
    uint16_t Set_(const QString &Key, const QString &Value);
    uint16_t Add(const QString &Key, const QString &Value);
    uint16_t Replace(const QString &Key, const QString &Value, uint64_t Cas = 0);
    uint16_t Replace(const QString &Key, const QString &Value, uint64_t Cas, uint32_t Flags, uint32_t Expiration);
    uint16_t Append(const QString &Key, const QString &Value);
    uint16_t Prepend(const QString &Key, const QString &Value);
    uint16_t Get(const QString &Key, QByteArray &Value, uint64_t *Cas = nullptr, uint32_t *Flags = nullptr);
    uint16_t Get(const QString &Key, QString &Value);
    uint16_t GetMeta(const QString &Key, Tcbmeta &Meta);
    uint16_t GetK(QString &Key, QString &Value);
    uint16_t Delete(const QString &Key, uint64_t Cas = 0);

    // The status in words: the router's own failures (no active copy, a refused
    // reply) by their text, the others as Tcouchbaseclient::ErrorCodeToString.
    QString statusText(uint16_t status) const;

    // Ends the call another thread waits in (every node's connection, and a
    // read of the map); it and every later call fail.  Safe from any thread.
    void Abort();
    bool Aborted() const { return aborted_; }

    Tcouchbaseclient::Failure LastFailure() const { return failure_; }
    QString LastError() const { return error_; }
    bool LastOutcomeUnknown() const
    {
        return failure_ == Tcouchbaseclient::Failure::NoAnswer || failure_ == Tcouchbaseclient::Failure::ReplyRefused;
    }

    // Milliseconds handed to each node's client (Tcouchbaseclient's meaning).
    void setConnectTimeout(int ms) { connectTimeout_ = ms; }
    void setReceiveTimeout(int ms);

private:
    struct Node {
        QString host;
        int port = 0;
        std::unique_ptr<Tcouchbaseclient> client;
        bool authenticated = false;
    };

    // The node of a "host:port" text, made (not connected) when new.
    Node *node(const QString &host, int port);
    Node *firstNode();
    // Where the first node is: its place in the map's server list, or the fallback's.
    bool firstHostPort(QString &host, int &port) const;
    // The node's client, made when it has none (not connected).
    Tcouchbaseclient &clientOf(Node &node);
    // The client of the node, connected and authenticated; nullptr with 256
    // in *status when it cannot be (Failure::LoginRefused when the node refused).
    Tcouchbaseclient *open(Node &node, uint16_t *status);
    // Authenticates a node's connected client the way that worked, or tries
    // the bucket's password and then the user; the server's status (0 when
    // authenticated, 256 for a connection that failed).
    uint16_t authenticate(Tcouchbaseclient &client);
    uint16_t keyed(const QString &key, const std::function<uint16_t(Tcouchbaseclient &)> &request);
    void takeFailure(const Tcouchbaseclient &client);

    QString bucket_, password_;
    QString user_, userPassword_;
    // How the nodes authenticate, once one did; what each way got when one was refused.
    enum class Way { Unknown, Bucket, User } way_ = Way::Unknown;
    uint16_t bucketRefusal_ = 0, userRefusal_ = 0;
    Node *fallback_ = nullptr; // host:port of a bucket without a map
    std::optional<CouchbaseVBucketMap> map_;
    CouchbaseMapReader reread_;
    int connectTimeout_ = -1, receiveTimeout_ = 0;
    Tcouchbaseclient::Failure failure_ = Tcouchbaseclient::Failure::None;
    QString error_;
    std::atomic<bool> aborted_{false};
    mutable std::mutex nodesMutex_; // Abort walks the nodes from another thread
    std::vector<std::unique_ptr<Node>> nodes_;
};

} // namespace kelvara
