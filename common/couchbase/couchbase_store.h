#pragma once
// importCouchbaseDoc: stores one document under its key in a Couchbase bucket,
// over the binary client or the memcached text protocol, retrying temporary failures.
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvara {

class TcpClient;
class Tcouchbaseclient;
class VBucketRouter;

// A document that could not be stored; what() is the message shown to the user (UTF-8).
class CouchbaseStoreError : public std::runtime_error {
public:
    explicit CouchbaseStoreError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// The caller cancelled while the store waited to retry; nothing was stored.
class CouchbaseStoreCancelled : public CouchbaseStoreError {
public:
    using CouchbaseStoreError::CouchbaseStoreError;
};

// A write whose outcome is unknown: the request went out and no answer came,
// and reading the key afterwards could not tell whether it landed.  The
// document may have been written; it must be checked before it is written
// again or given up.
class CouchbaseStoreOutcomeUnknown : public CouchbaseStoreError {
public:
    using CouchbaseStoreError::CouchbaseStoreError;
};

// "The server did not answer after the document with key <key> was sent (<why>);
// it may have been written."
QString mayHaveBeenWritten(const QString &key, const QString &why);

// Waits the given time; returns false when the caller cancelled meanwhile.
using RetryWait = std::function<bool(std::chrono::milliseconds)>;

struct CouchbaseStoreOptions {
    // Empty: a plain sleep that cannot be cancelled.
    RetryWait wait;
    std::chrono::milliseconds firstWait{1000};
    // No single wait is longer, however many retries came before.
    std::chrono::milliseconds maxWait{30000};
};

// A wait that sleeps in short steps and ends as soon as cancelled() turns true
// (the progress dialog's Cancel, the transfer's stop flag).
RetryWait cancellableWait(std::function<bool()> cancelled,
                          std::chrono::milliseconds step = std::chrono::milliseconds(20));

// The waits before the retries 1..10: each the one before times the retry count
// before it, starting from firstWait, none above maxWait.
std::vector<std::chrono::milliseconds> couchbaseRetryWaits(const CouchbaseStoreOptions &options = {});

// Why a key cannot be stored, or an empty text when it can. The text protocol also
// refuses blanks and control characters, which would end or split its command line.
QString checkDocumentKey(const QString &key, bool textProtocol);

// "<verb> <key> <flags> <expiration> <bytes>\r\n<value>\r\n" with the value's
// UTF-8 bytes; with a CAS other than 0 it follows the byte count (the verb "cas").
std::string textStoreCommand(const char *verb, const QString &key, const QString &value, uint64_t cas = 0,
                             uint32_t flags = 0, uint32_t expiration = 0);

// Whether a text-protocol reply asks the client to come back later: a
// SERVER_ERROR of a temporary failure or of a downstream (node) that is not there.
bool textReplyAsksToComeBack(const QString &reply);

// Reads a key over the memcached text protocol ("get", within the client's read
// time-out): true with its bytes (and its flags in *flags), false when the
// bucket has no such key.  With cas, "gets", and the document's CAS in *cas.
// Throws TcpError, or CouchbaseStoreError with the reply when it is no answer
// to the command.
bool textProtocolGet(TcpClient &tcp, const QString &key, QByteArray &value, uint64_t *cas = nullptr,
                     uint32_t *flags = nullptr);

// Stores value under key: through binary (logged in and authenticated) when given,
// else with "set" over tcp, already connected to the bucket's proxy port. Returns 1
// when stored; throws CouchbaseStoreError with the message to show otherwise.  A
// server that asks to be asked again later (binary: out of memory, busy, a
// temporary failure; text: textReplyAsksToComeBack) gets the set again after
// each of the waits of couchbaseRetryWaits.
// TcpError of the text way that ends the connection before the command went out
// passes through.  When the command went out and no answer came (a time-out, a
// cut or refused reply), the key is read back first: the document counts as
// stored when it holds the value, is written once more when it does not, and
// CouchbaseStoreOutcomeUnknown is thrown when that cannot be told.
int importCouchbaseDoc(TcpClient *tcp, Tcouchbaseclient *binary, const QString &value, const QString &key,
                       const CouchbaseStoreOptions &options = {});
// The same over the binary protocol through a bucket's router: the document
// goes to the node and vbucket of its key.
int importCouchbaseDoc(VBucketRouter &bucket, const QString &value, const QString &key,
                       const CouchbaseStoreOptions &options = {});

} // namespace kelvara
