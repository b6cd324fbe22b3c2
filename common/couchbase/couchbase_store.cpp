/*
 * Stores one document under its key in a Couchbase bucket; success returns 1 and anything else is
 * thrown. importCouchbaseDoc checks the key, then hands over to a loop for the binary protocol or
 * one for the text protocol. Both loops send a set and sort the answer: stored, refused for good,
 * come back later, or lost. A come-back-later answer is waited out and the set repeated; after a
 * lost answer the key is read back before anything is written again. The growing waits come from
 * nextWait, which couchbaseRetryWaits also uses to list them.
 */
#include "common/couchbase/couchbase_store.h"

#include "common/couchbase/couchbase_client.h"
#include "common/couchbase/tcp_client.h"
#include "common/couchbase/vbucket_router.h"

#include <QStringList>

#include <thread>

namespace kelvara {

namespace {

// Counts the repeats after a come-back-later answer, not the first set. kAfterRetries spells the
// number out, so the two have to change together.
constexpr int kMaxRetries = 10;

const QString kAfterRetries = QStringLiteral(" failed to insert data after 10 attempts.");

void waitOrCancel(const CouchbaseStoreOptions &options, std::chrono::milliseconds wait, const QString &key)
{
    if (!options.wait) {
        std::this_thread::sleep_for(wait);
        return;
    }
    if (!options.wait(wait))
        throw CouchbaseStoreCancelled(QStringLiteral("Storing the document with key: ") + key
                                      + QStringLiteral(" was cancelled."));
}

// The wait before retry n is the one before retry n-1 times n-1.
std::chrono::milliseconds nextWait(std::chrono::milliseconds wait, int retry, const CouchbaseStoreOptions &o)
{
    return std::min(wait * retry, o.maxWait);
}

// A status in words: a refused reply or login by what refused it, a router's own failure by its text.
QString statusText(const Tcouchbaseclient &client, uint16_t status)
{
    const Tcouchbaseclient::Failure failure = client.LastFailure();
    return status == Tcouchbaseclient::kNoServer &&
                   (failure == Tcouchbaseclient::Failure::ReplyRefused || failure == Tcouchbaseclient::Failure::LoginRefused)
               ? client.LastError()
               : Tcouchbaseclient::ErrorCodeToString(status);
}
QString statusText(const VBucketRouter &router, uint16_t status) { return router.statusText(status); }

// Client: Tcouchbaseclient (one server) or VBucketRouter (each key on its own node).
template <class Client>
int storeBinary(Client &client, const QString &value, const QString &key, const CouchbaseStoreOptions &options)
{
    std::chrono::milliseconds wait = std::min(options.firstWait, options.maxWait);
    // Allows one extra set per call after a lost answer. Temporary failures do not reset it, so a
    // second lost answer that the read back cannot settle ends in CouchbaseStoreOutcomeUnknown.
    bool writtenAgain = false;
    for (int retry = 0;;) {
        const uint16_t status = client.Set_(key, value);
        if (status == 0)
            return 1;
        if (status == Tcouchbaseclient::kNoServer && client.LastOutcomeUnknown()) {
            // The set went out and no answer came: what the bucket holds tells whether it landed.
            const QString why = client.LastError();
            QByteArray stored;
            // The text in why was taken before this read, so the message names the failure of the
            // set and not that of the read. Status 0 means the key was found, 1 is the protocol's
            // key-not-found.
            const uint16_t found = client.Get(key, stored);
            if (found == 0 && stored == value.toUtf8())
                return 1;
            // Found with other bytes, or not found: the set is sent once more, at once and without
            // using up a retry. Any other status means the read told nothing, so the outcome stays
            // unknown.
            if ((found == 0 || found == 1) && !writtenAgain) {
                writtenAgain = true;
                continue;
            }
            throw CouchbaseStoreOutcomeUnknown(mayHaveBeenWritten(key, why));
        }
        const QString text = statusText(client, status);
        if (!Tcouchbaseclient::ComeBackLater(status))
            throw CouchbaseStoreError(text);
        if (++retry > kMaxRetries)
            throw CouchbaseStoreError(QStringLiteral("Encountered server error: ") + text + kAfterRetries);
        waitOrCancel(options, wait, key);
        wait = nextWait(wait, retry, options);
    }
}

// Whether the text way's set landed after its answer was lost: the key read
// on a new connection holds the value.  Throws CouchbaseStoreOutcomeUnknown
// when the key cannot be read.
bool landedAfterLostReply(TcpClient &tcp, const QString &key, const QByteArray &value, const QString &why)
{
    try {
        // connect() drops the old connection first, so a late answer to the set cannot be taken
        // for the answer to this get. On a false return tcp is left connected, and storeText sends
        // its second set over that connection.
        tcp.connect();
        QByteArray stored;
        return textProtocolGet(tcp, key, stored) && stored == value;
    } catch (const TcpError &) {
        throw CouchbaseStoreOutcomeUnknown(mayHaveBeenWritten(key, why));
    } catch (const CouchbaseStoreError &) {
        throw CouchbaseStoreOutcomeUnknown(mayHaveBeenWritten(key, why));
    }
}

int storeText(TcpClient &tcp, const QString &value, const QString &key, const CouchbaseStoreOptions &options)
{
    const std::string command = textStoreCommand("set", key, value);
    std::chrono::milliseconds wait = std::min(options.firstWait, options.maxWait);
    bool writtenAgain = false;
    for (int retry = 0;;) {
        QString reply;
        // Turns true once write() has handed over every byte. A failure before that leaves the
        // command incomplete at the server, so the TcpError goes on to the caller and no read back
        // is needed.
        bool sent = false;
        try {
            // The whole reply line within the read time-out, however it trickles in.
            const TcpClient::Deadline deadline(tcp, tcp.readTimeout());
            tcp.write(command);
            sent = true;
            reply = QString::fromUtf8(tcp.readLine());
        } catch (const TcpError &e) {
            if (!sent)
                throw;
            const QString why = QString::fromUtf8(e.what());
            if (landedAfterLostReply(tcp, key, value.toUtf8(), why))
                return 1;
            if (writtenAgain)
                throw CouchbaseStoreOutcomeUnknown(mayHaveBeenWritten(key, why));
            writtenAgain = true;
            continue;
        }
        const QString upper = reply.toUpper();
        if (upper == QLatin1String("STORED"))
            return 1;
        if (upper == QLatin1String("NOT_STORED"))
            throw CouchbaseStoreError(QStringLiteral("Value with key: ") + key + QStringLiteral(" already exists."));
        if (upper.contains(QLatin1String("SERVER_ERROR"))) {
            if (!textReplyAsksToComeBack(reply))
                throw CouchbaseStoreError(QStringLiteral("Encountered server error: ") + reply);
            if (++retry > kMaxRetries)
                throw CouchbaseStoreError(QStringLiteral("Encountered server error: ") + reply + kAfterRetries);
            waitOrCancel(options, wait, key);
            wait = nextWait(wait, retry, options);
            continue;
        }
        if (upper.contains(QLatin1String("CLIENT_ERROR")))
            throw CouchbaseStoreError(QStringLiteral("Encountered client error: ") + reply);
        throw CouchbaseStoreError(reply);
    }
}

} // namespace

QString mayHaveBeenWritten(const QString &key, const QString &why)
{
    return QStringLiteral("The server did not answer after the document with key ") + key
           + QStringLiteral(" was sent (") + why + QStringLiteral("); it may have been written.");
}

bool textReplyAsksToComeBack(const QString &reply)
{
    const QString upper = reply.toUpper();
    if (!upper.contains(QLatin1String("SERVER_ERROR")))
        return false;
    // Not "out of memory": memcached says so of an item too large for its slabs, too, which no wait mends.
    for (const char *why : {"TEMPORARY FAILURE", "DOWNSTREAM"})
        if (upper.contains(QLatin1String(why)))
            return true;
    return false;
}

bool textProtocolGet(TcpClient &tcp, const QString &key, QByteArray &value, uint64_t *cas, uint32_t *flags)
{
    value.clear();
    const TcpClient::Deadline deadline(tcp, tcp.readTimeout());
    // The key goes into the line as it is, so it must have passed checkDocumentKey with
    // textProtocol set: a blank or line end in it would change the command.
    tcp.write((cas ? "gets " : "get ") + key.toStdString() + "\r\n");
    const std::string line = tcp.readLine();
    if (line == "END")
        return false;
    // "VALUE <key> <flags> <bytes>" (and "<cas>" for gets), the data and CR LF, then "END".
    const QStringList words = QString::fromUtf8(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    bool ok = false;
    // For "VALUE k 0 5" this gives 5. A line of another form leaves ok false and gives -1, so an
    // error reply ends up as the exception text below.
    const qlonglong bytes = words.size() >= 4 && words[0] == QLatin1String("VALUE") ? words[3].toLongLong(&ok) : -1;
    if (ok && cas)
        *cas = words.value(4).toULongLong(&ok);
    if (ok && flags)
        *flags = words[2].toUInt(&ok);
    if (!ok || bytes < 0)
        throw CouchbaseStoreError(QString::fromUtf8(line));
    if (bytes > qlonglong(kMaxMemcachedReplyBody))
        throw CouchbaseStoreError(QStringLiteral("The server's reply announces %1 bytes, more than the %2 MB a reply "
                                                 "may hold; it was refused")
                                      .arg(bytes)
                                      .arg(kMaxMemcachedReplyBody >> 20));
    // The two extra bytes are the CR LF after the data: for 5 announced bytes, 7 are read and 5
    // are kept.
    const std::string data = tcp.readExact(std::size_t(bytes) + 2);
    value = QByteArray(data.data(), qsizetype(bytes));
    // The END line must be taken off the connection too, or the next command would read it as its
    // own reply.
    const std::string end = tcp.readLine();
    if (end != "END")
        throw CouchbaseStoreError(QString::fromUtf8(end));
    return true;
}

RetryWait cancellableWait(std::function<bool()> cancelled, std::chrono::milliseconds step)
{
    return [cancelled = std::move(cancelled), step](std::chrono::milliseconds total) {
        const auto deadline = std::chrono::steady_clock::now() + total;
        for (;;) {
            // Asked before the clock, so a cancel is noticed even with a wait of zero or one that
            // has just run out.
            if (cancelled && cancelled())
                return false;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                return true;
            // The last step is cut to what remains: a wait of 50 ms in steps of 20 sleeps about
            // 20, 20 and 10.
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(step, deadline - now));
        }
    };
}

std::vector<std::chrono::milliseconds> couchbaseRetryWaits(const CouchbaseStoreOptions &options)
{
    std::vector<std::chrono::milliseconds> waits;
    std::chrono::milliseconds wait = std::min(options.firstWait, options.maxWait);
    // With the default options the list is 1000, 1000, 2000, 6000 and 24000 ms, then five times
    // 30000: the sixth would be 24000 * 5 = 120000, which maxWait cuts. The store loops go through
    // the same sequence, as they too use a wait before they work out the next.
    for (int retry = 1; retry <= kMaxRetries; ++retry) {
        waits.push_back(wait);
        wait = nextWait(wait, retry, options);
    }
    return waits;
}

QString checkDocumentKey(const QString &key, bool textProtocol)
{
    if (key.isEmpty())
        return QStringLiteral("Document key is empty.");
    const QByteArray bytes = key.toUtf8();
    // The limit counts UTF-8 bytes, not characters, so a key of two-byte letters reaches it with
    // half as many characters.
    if (bytes.size() > Tcouchbaseclient::kMaxKeyBytes)
        return QStringLiteral("Document key is longer than %1 bytes: ").arg(Tcouchbaseclient::kMaxKeyBytes) + key;
    if (textProtocol) {
        for (char c : bytes) {
            // Without the cast a signed char would make the bytes of a non-ASCII letter negative,
            // and the test below would refuse them as control characters.
            const auto b = static_cast<unsigned char>(c);
            if (b <= 0x20 || b == 0x7F)
                return QStringLiteral("Document key contains a blank or control character: ") + key;
        }
    }
    return {};
}

std::string textStoreCommand(const char *verb, const QString &key, const QString &value, uint64_t cas,
                             uint32_t flags, uint32_t expiration)
{
    // The count on the command line must be that of the encoded bytes, since the server takes that
    // many as the value before it expects CR LF.
    const QByteArray v = value.toUtf8();
    std::string command = std::string(verb) + ' ' + key.toStdString() + ' ' + std::to_string(flags) + ' ' +
                          std::to_string(expiration) + ' ' + std::to_string(v.size());
    if (cas != 0)
        command += ' ' + std::to_string(cas);
    command += "\r\n";
    command.append(v.constData(), static_cast<std::size_t>(v.size()));
    command += "\r\n";
    return command;
}

int importCouchbaseDoc(TcpClient *tcp, Tcouchbaseclient *binary, const QString &value, const QString &key,
                       const CouchbaseStoreOptions &options)
{
    // Without a binary client the text protocol is used, so the stricter key rules apply.
    if (const QString problem = checkDocumentKey(key, binary == nullptr); !problem.isEmpty())
        throw CouchbaseStoreError(problem);
    // The binary client wins when both are given; tcp is then not touched.
    if (binary)
        return storeBinary(*binary, value, key, options);
    if (!tcp)
        throw CouchbaseStoreError(QStringLiteral("No connection to the bucket."));
    return storeText(*tcp, value, key, options);
}

int importCouchbaseDoc(VBucketRouter &bucket, const QString &value, const QString &key,
                       const CouchbaseStoreOptions &options)
{
    if (const QString problem = checkDocumentKey(key, false); !problem.isEmpty())
        throw CouchbaseStoreError(problem);
    return storeBinary(bucket, value, key, options);
}

} // namespace kelvara
