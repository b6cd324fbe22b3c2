/*
 * Sends single reads, writes and deletes to one bucket through whichever client prepare() made:
 * the routing binary client or a plain TCP connection speaking the text protocol. Exactly one of
 * binary_ and tcp_ is set from then on, and later calls branch on which it is. connect() belongs
 * between prepare() and the first document call. Both protocols' answers are turned into the same
 * Outcome values, and add, replace and remove run through checked(), which settles a lost answer
 * by reading the key back with get(). store() takes neither path: it hands the document to
 * importCouchbaseDoc and throws on failure.
 */
#include "documentstores/couchbase/bucket_writer.h"

#include "common/couchbase/couchbase_client.h"
#include "common/couchbase/tcp_client.h"
#include "common/couchbase/vbucket_router.h"


namespace kelvara {

namespace {

// Used for the text connection only: it names the host and port given to prepare, while the binary
// branch of connect() names firstServer(), since a map can lead it to other nodes.
QString connectError(const QString &host, int port)
{
    return QStringLiteral("Unable to connect to Memcached Couchbase server ") + host + QLatin1Char(':') +
           QString::number(port);
}

BucketWriter::Result failed(const QString &reason) { return {BucketWriter::Outcome::Failed, reason}; }

} // namespace

std::unique_ptr<BucketWriter> BucketWriter::open(const QString &host, int port, bool binary, const QString &bucket,
                                                 const QString &password, int timeoutMs,
                                                 std::optional<CouchbaseVBucketMap> map, CouchbaseMapReader reread)
{
    std::unique_ptr<BucketWriter> w =
        prepare(host, port, binary, bucket, password, timeoutMs, std::move(map), std::move(reread));
    // If this throws, w frees the half-made client, so the caller gets either a connected writer
    // or an exception.
    w->connect();
    return w;
}

std::unique_ptr<BucketWriter> BucketWriter::prepare(const QString &host, const CouchbaseBucketInfo &info,
                                                    const QString &bucket, const QString &password, int timeoutMs,
                                                    CouchbaseMapReader reread)
{
    return prepare(host, info.port(), info.binary(), bucket, password, timeoutMs, info.vbuckets, std::move(reread));
}

std::unique_ptr<BucketWriter> BucketWriter::prepare(const QString &host, int port, bool binary, const QString &bucket,
                                                    const QString &password, int timeoutMs,
                                                    std::optional<CouchbaseVBucketMap> map, CouchbaseMapReader reread)
{
    // make_unique cannot reach the private constructor, hence the plain new.
    std::unique_ptr<BucketWriter> w(new BucketWriter);
    w->host_ = host.trimmed();
    w->port_ = port;
    // Kept as given for the messages of connect(); the binary client gets the trimmed name.
    w->bucket_ = bucket;
    if (binary) {
        // The values as they are: a password is never read as server-list text.
        w->binary_ = std::make_unique<VBucketRouter>(host.trimmed(), port, bucket.trimmed(), password, std::move(map),
                                                     std::move(reread));
        w->binary_->setConnectTimeout(timeoutMs);
        w->binary_->setReceiveTimeout(timeoutMs);
        return w;
    }
    w->tcp_ = std::make_unique<TcpClient>(host.trimmed().toStdString(), port);
    w->tcp_->setConnectTimeout(timeoutMs);
    w->tcp_->setReadTimeout(timeoutMs);
    return w;
}

void BucketWriter::setUserLogin(const ServerLogin &login)
{
    // The text connection sends no login, so this has no effect there. On the binary one it must
    // come before connect(), whose Auth() makes use of it.
    if (binary_) binary_->setUserLogin(login.user, login.password);
}

void BucketWriter::connect()
{
    if (binary_) {
        // A map that cannot be followed is reported first, before any login is tried.
        if (const QString problem = binary_->problem(); !problem.isEmpty()) throw CouchbaseStoreError(problem);
        // Two different failures end here: a server that offers no PLAIN, and one that could not
        // be reached. Credentials the server refuses show up in the next step.
        if (!binary_->LogIn())
            throw CouchbaseStoreError(binary_->LastFailure() == Tcouchbaseclient::Failure::NoPlain
                                          ? QStringLiteral("Error performing SASL authentication for the bucket ") + bucket_
                                          : QStringLiteral("Unable to connect to Memcached Couchbase server ") +
                                                binary_->firstServer());
        if (!binary_->Auth()) throw CouchbaseStoreError(binary_->authenticationError());
        return;
    }
    try {
        tcp_->connect();
    } catch (const TcpError &) {
        throw CouchbaseStoreError(connectError(host_, port_));
    }
}

// Defined here, where VBucketRouter and TcpClient are complete types; the header only declares
// them, and unique_ptr could not delete them there.
BucketWriter::~BucketWriter() = default;

void BucketWriter::abort()
{
    // Set before the connections go down, so that a thread whose call fails because of it and then
    // enters pause() finds the flag already up. It is not lowered again: a writer once aborted
    // stays so.
    aborted_ = true;
    if (binary_) binary_->Abort();
    if (tcp_) tcp_->abort();
}

bool BucketWriter::pause(std::chrono::milliseconds time) const
{
    return cancellableWait([this] { return aborted_.load(); })(time);
}

BucketWriter::Result BucketWriter::binaryResult(uint16_t status) const
{
    // Must come before the other tests: as an ordinary status this would end as Failed, and
    // checked() would not read the key back to see whether the write landed.
    if (status == Tcouchbaseclient::kNoServer && binary_->LastOutcomeUnknown())
        return {Outcome::Unknown, binary_->LastError()};
    const QString text = binary_->statusText(status);
    if (Tcouchbaseclient::ComeBackLater(status)) return {Outcome::ComeBackLater, text};
    switch (status) {
    case 0: return {Outcome::Done, text};
    case Tcouchbaseclient::kKeyNotFound: return {Outcome::NotFound, text};
    case Tcouchbaseclient::kKeyExists: return {Outcome::Exists, text};
    case Tcouchbaseclient::kLocked: return {Outcome::Locked, text};
    default: return failed(text);
    }
}

BucketWriter::Result BucketWriter::checked(const std::function<Result()> &write, const QString &key,
                                           const std::optional<QByteArray> &expected, bool add)
{
    // At most two sends. For example, an add times out (Unknown) and get finds no key, so it is
    // sent again; if that times out too and the key is still missing, written is 2 and the result
    // is Failed. An answer to the second send ends the loop with that answer.
    Result r = write();
    for (int written = 1; r.outcome == Outcome::Unknown; ++written) {
        // The text protocol's connection went with the lost answer; the binary client logs in again by itself.
        if (tcp_ && !tcp_->connected()) {
            try {
                tcp_->connect();
            } catch (const TcpError &) {
                // Without a connection the key cannot be read, so the write stays Unknown with its
                // own reason.
                return r;
            }
        }
        QByteArray now;
        const Result g = get(key, now);
        if (!g.ok() && g.outcome != Outcome::NotFound) return r; // the bucket cannot tell
        // A store landed when the key holds exactly the expected bytes; a delete, which has none,
        // when the key is gone.
        const bool landed = expected ? g.ok() && now == *expected : g.outcome == Outcome::NotFound;
        if (landed) return {Outcome::Done, {}};
        // Another document holds the key now: this add did not land.
        if (add && g.ok()) return {Outcome::Exists, {}};
        // Written twice without an answer, and the bucket shows neither write.
        if (written == 2) return failed(r.reason);
        // The same request again, CAS included: if another client changed the document meanwhile,
        // a replace with a CAS is answered with Exists.
        r = write();
    }
    return r;
}

BucketWriter::Result BucketWriter::textStore(const char *verb, const QString &key, const QString &value, uint64_t cas,
                                             uint32_t flags)
{
    // In the text protocol the key is part of the command line, which blanks and line breaks
    // delimit, so it is checked before a byte is sent.
    if (const QString problem = checkDocumentKey(key, true); !problem.isEmpty()) return failed(problem);
    // Tells the catch below how far the request got: an error before the write returned is Failed,
    // one after it is Unknown, which makes checked() read the key.
    bool sent = false;
    try {
        // One deadline for the command and its reply together, lasting until the end of the try
        // block.
        const TcpClient::Deadline deadline(*tcp_, tcp_->readTimeout());
        // A CAS overrides the verb: replace with CAS 77 goes out as "cas", with 0 as "replace".
        tcp_->write(textStoreCommand(cas ? "cas" : verb, key, value, cas, flags));
        sent = true;
        const QString reply = QString::fromUtf8(tcp_->readLine());
        const QString upper = reply.toUpper();
        if (upper == QLatin1String("STORED")) return {Outcome::Done, reply};
        // add refuses a taken key, replace a missing one, both with NOT_STORED; cas answers EXISTS or NOT_FOUND.
        if (upper == QLatin1String("NOT_STORED"))
            return {qstrcmp(verb, "add") == 0 ? Outcome::Exists : Outcome::NotFound, reply};
        if (upper == QLatin1String("EXISTS")) return {Outcome::Exists, reply};
        if (upper == QLatin1String("NOT_FOUND")) return {Outcome::NotFound, reply};
        // Stands before the SERVER_ERROR test, so that a reply counted as temporary reaches the
        // caller as one to retry.
        if (textReplyAsksToComeBack(reply)) return {Outcome::ComeBackLater, reply};
        if (upper.contains(QLatin1String("SERVER_ERROR"))) return failed(QStringLiteral("Encountered server error: ") + reply);
        if (upper.contains(QLatin1String("CLIENT_ERROR"))) return failed(QStringLiteral("Encountered client error: ") + reply);
        return failed(reply);
    } catch (const TcpError &e) {
        return {sent ? Outcome::Unknown : Outcome::Failed, QString::fromUtf8(e.what())};
    }
}

BucketWriter::Result BucketWriter::add(const QString &key, const QString &value)
{
    return checked([&] { return binary_ ? binaryResult(binary_->Add(key, value)) : textStore("add", key, value); }, key,
                   value.toUtf8(), true);
}

BucketWriter::Result BucketWriter::replace(const QString &key, const QString &value, uint64_t cas,
                                           const DocumentMeta &meta)
{
    // An expiry that could not be read becomes 0, which means the document never expires; a known
    // one is an absolute time and goes back unchanged.
    const uint32_t expiry = meta.expiry.value_or(0);
    return checked(
        [&] {
            return binary_ ? binaryResult(binary_->Replace(key, value, cas, meta.flags, expiry))
                           : textStore("replace", key, value, cas, meta.flags);
        },
        key, value.toUtf8(), false);
}

BucketWriter::Result BucketWriter::remove(const QString &key, uint64_t cas)
{
    return checked([&] { return binary_ ? binaryResult(binary_->Delete(key, cas)) : textRemove(key); }, key,
                   std::nullopt, false);
}

BucketWriter::Result BucketWriter::textRemove(const QString &key)
{
    if (const QString problem = checkDocumentKey(key, true); !problem.isEmpty()) return failed(problem);
    bool sent = false;
    try {
        const TcpClient::Deadline deadline(*tcp_, tcp_->readTimeout());
        tcp_->write("delete " + key.toStdString() + "\r\n");
        // As in textStore: from here on a lost connection leaves the delete Unknown.
        sent = true;
        const QString reply = QString::fromUtf8(tcp_->readLine());
        const QString upper = reply.toUpper();
        if (upper == QLatin1String("DELETED")) return {Outcome::Done, reply};
        if (upper == QLatin1String("NOT_FOUND") || upper.contains(QLatin1String("COUCHBASE_KEY_ENOENT")))
            return {Outcome::NotFound, reply};
        if (upper == QLatin1String("COUCHBASE_ETMPFAIL"))
            return {Outcome::ComeBackLater, QStringLiteral("Temporary failure; try the operation again")};
        if (textReplyAsksToComeBack(reply)) return {Outcome::ComeBackLater, reply};
        // Failed rather than ComeBackLater, so a caller that repeats temporary failures does not
        // repeat this one by itself.
        if (upper.contains(QLatin1String("COUCHBASE_NOT_MY_VBUCKET")))
            return failed(QStringLiteral("The command was sent to the wrong server; may be triggered during a rebalance "
                                         "or failover operation. Retry the operation"));
        if (upper.contains(QLatin1String("COUCHBASE_NOT_STORED"))) return failed(QStringLiteral("The object was not stored"));
        return failed(reply);
    } catch (const TcpError &e) {
        return {sent ? Outcome::Unknown : Outcome::Failed, QString::fromUtf8(e.what())};
    }
}

BucketWriter::Result BucketWriter::get(const QString &key, QByteArray &value, uint64_t *cas, DocumentMeta *meta)
{
    // Emptied first, so that a caller who reuses its buffer is not left with an earlier document
    // after a miss.
    value.clear();
    // A fresh meta says expiry 0, never; the text branch below resets it to unknown.
    if (meta) *meta = {};
    if (binary_) {
        // A read that got no answer is simply a failed read.
        const auto readFailure = [&](uint16_t status) {
            // Keeps binaryResult from answering Unknown, an outcome meant for writes. A request
            // that was never sent passes on and is reported by its status.
            return status == Tcouchbaseclient::kNoServer &&
                   binary_->LastFailure() != Tcouchbaseclient::Failure::NotSent && !binary_->LastError().isEmpty();
        };
        uint16_t status = binary_->Get(key, value, cas, meta ? &meta->flags : nullptr);
        if (readFailure(status)) return failed(binary_->LastError());
        // Callers that want no meta, such as checked(), are done after this one request.
        if (status != 0 || !meta) return binaryResult(status);
        // The get tells no expiry; GET_META does.  A change between the two
        // shows as a CAS the write no longer matches.
        Tcbmeta stored;
        status = binary_->GetMeta(key, stored);
        if (readFailure(status)) return failed(binary_->LastError());
        // GET_META also answers for deleted documents, so status 0 alone does not prove that the
        // document exists.
        if (status == 0 && stored.Deleted) return {Outcome::NotFound, QStringLiteral("Key not found")};
        if (status == 0) {
            meta->expiry = stored.Expiration;
            return {Outcome::Done, {}};
        }
        const Result r = binaryResult(status);
        // Missing, locked and temporary answers pass through, so the caller can report or retry
        // them. Anything else fails the read and drops the value: written back without its expiry,
        // the document would become permanent.
        if (r.outcome != Outcome::Failed) return r;
        value.clear();
        return failed(QStringLiteral("the server would not tell the document's expiry, which a change must keep "
                                     "(GET_META answered \"%1\")")
                          .arg(r.reason));
    }
    if (const QString problem = checkDocumentKey(key, true); !problem.isEmpty()) return failed(problem);
    try {
        if (!textProtocolGet(*tcp_, key, value, cas, meta ? &meta->flags : nullptr))
            return {Outcome::NotFound, QStringLiteral("Key not found")};
        // The text protocol has no way to read an expiry.
        if (meta) meta->expiry.reset();
        return {Outcome::Done, {}};
    } catch (const TcpError &e) {
        // Both exceptions become a Result, because checked() calls get without a try of its own
        // and still has the write's outcome to return.
        return failed(QString::fromUtf8(e.what()));
    } catch (const CouchbaseStoreError &e) {
        return failed(e.message());
    }
}

int BucketWriter::store(const QString &key, const QString &value, const CouchbaseStoreOptions &options)
{
    try {
        if (binary_) return importCouchbaseDoc(*binary_, value, key, options);
        return importCouchbaseDoc(tcp_.get(), nullptr, value, key, options);
    } catch (const TcpError &e) {
        // Callers of store() then have a single exception type to catch, whichever protocol is in
        // use.
        throw CouchbaseStoreError(QString::fromUtf8(e.what()));
    }
}

} // namespace kelvara
