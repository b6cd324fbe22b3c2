#pragma once
// Writes documents into one Couchbase bucket over the memcached protocols: the
// binary protocol after SASL PLAIN, each key on the node and vbucket its
// bucket's vBucketServerMap gives it (VBucketRouter), or the bucket's data port
// when it has no map; or the text protocol on the bucket's own proxy port.
// Made for one post, import or copy and closed when it goes.
#include "common/http/couchbase_rest.h"
#include "common/http/couchdb_rest.h"
#include "common/couchbase/couchbase_store.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kelvara {

class TcpClient;
class VBucketRouter;

// What a stored document carries beside its bytes, sent back with it when
// it is written over so that it keeps them.
struct CouchbaseDocumentMeta {
    uint32_t flags = 0;
    // The absolute Unix time it expires at, 0 for never; nothing where the
    // protocol cannot read it (the text protocol).
    std::optional<uint32_t> expiry = 0;
};

class BucketWriter {
public:
    // How a single write ended.  Exists: the key is taken (an add), or the
    // document changed since the CAS given was read; Locked: another client
    // holds its lock; ComeBackLater: the server asked to be asked again later
    // (out of memory, busy, a temporary failure), nothing was done.  Unknown:
    // the request went out, no answer came, and reading the key afterwards
    // could not tell whether it landed.
    enum class Outcome { Done, Exists, NotFound, Locked, ComeBackLater, Failed, Unknown };
    struct Result {
        Outcome outcome = Outcome::Done;
        QString reason; // what the server said, for Failed (and the others)
        bool ok() const { return outcome == Outcome::Done; }
    };
    using DocumentMeta = CouchbaseDocumentMeta;

    // Connects to host:port: binary with the bucket's name and password (as
    // values: any character may stand in them), else the text protocol.
    // With map (the bucket's vBucketServerMap) the binary requests go to the
    // nodes it names instead of host:port, each key to its own; reread reads
    // the map again when a node says it moved.  timeoutMs bounds each exchange
    // (0: the TCP client's default).  Throws CouchbaseStoreError: "Unable to
    // connect to Memcached Couchbase server host:port" when nothing answers
    // there, "Error performing SASL authentication for the bucket <bucket>"
    // when the server offers no PLAIN mechanism or refuses the password, and
    // the map's problem when it cannot be followed.
    static std::unique_ptr<BucketWriter> open(const QString &host, int port, bool binary, const QString &bucket,
                                              const QString &password, int timeoutMs = 0,
                                              std::optional<CouchbaseVBucketMap> map = std::nullopt,
                                              CouchbaseMapReader reread = {});
    // open in two steps, so that abort() can end the connecting and logging in
    // another thread waits in: prepare makes the client without a word to the
    // server, connect connects (and logs in) and throws as open does.
    static std::unique_ptr<BucketWriter> prepare(const QString &host, int port, bool binary, const QString &bucket,
                                                 const QString &password, int timeoutMs = 0,
                                                 std::optional<CouchbaseVBucketMap> map = std::nullopt,
                                                 CouchbaseMapReader reread = {});
    // The same for a bucket as its details describe it (where its documents
    // go, its map), on the cluster's host; reread as above.
    static std::unique_ptr<BucketWriter> prepare(const QString &host, const CouchbaseBucketInfo &info,
                                                 const QString &bucket, const QString &password, int timeoutMs,
                                                 CouchbaseMapReader reread = {});
    // The registered database's login (Couchbase 5.0 and later), tried on the
    // binary port when the bucket's name and password are refused; before connect.
    void setUserLogin(const ServerLogin &login);
    // Throws CouchbaseStoreError as open says; a refused authentication names
    // each way tried (VBucketRouter::authenticationError).
    void connect();
    ~BucketWriter();

    bool binary() const { return binary_ != nullptr; }
    // Ends the write or read another thread waits in by shutting its connection
    // down (the Cancel of a post, import or copy); it and every later call fail.
    // Safe to call from any thread.
    void abort();

    // A write whose answer was lost (a time-out, a cut or refused reply) is
    // checked by reading the key: it is Done when the bucket shows it landed,
    // sent once more when it shows it did not, and Unknown when it cannot tell.
    // Stores a new document; Exists when the key is taken.
    Result add(const QString &key, const QString &value);
    // Stores over an existing document; NotFound when there is none.  With a
    // CAS other than 0 only over the document that holds it: Exists when it
    // changed since.  Over the text protocol that is its "cas" command.  The
    // document takes meta's flags and expiry (none known: no expiry).
    Result replace(const QString &key, const QString &value, uint64_t cas = 0, const DocumentMeta &meta = {});
    // Deletes a document; NotFound when there is none.  A CAS as replace's,
    // on the binary protocol (the text protocol's delete takes none).
    Result remove(const QString &key, uint64_t cas = 0);
    // The stored bytes of a document and, when asked, its CAS ("gets" over
    // the text protocol) and what it carries besides: its flags, and on the
    // binary protocol its expiry (GET_META, after the get); NotFound when
    // there is none, or GET_META finds it deleted or expired.  A server that
    // will not give the expiry fails the read.
    Result get(const QString &key, QByteArray &value, uint64_t *cas = nullptr, DocumentMeta *meta = nullptr);
    // Waits the time unless abort() comes first; false then.
    bool pause(std::chrono::milliseconds time) const;
    // importCouchbaseDoc: set with the retries of temporary failures; 1, or
    // CouchbaseStoreError (TcpError of a broken connection is turned into one).
    int store(const QString &key, const QString &value, const CouchbaseStoreOptions &options = {});

private:
    BucketWriter() = default;
    Result textStore(const char *verb, const QString &key, const QString &value, uint64_t cas = 0,
                     uint32_t flags = 0);
    Result textRemove(const QString &key);
    Result binaryResult(uint16_t status) const;
    // expected: the value a store left, or none for a delete.
    Result checked(const std::function<Result()> &write, const QString &key, const std::optional<QByteArray> &expected,
                   bool add);

    std::unique_ptr<VBucketRouter> binary_;
    std::unique_ptr<TcpClient> tcp_;
    std::atomic<bool> aborted_{false};
    QString host_, bucket_; // for the messages of connect()
    int port_ = 0;
};

} // namespace kelvara
