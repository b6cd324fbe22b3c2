#include "documentstores/memcached/couchbase_store.h"

#include "documentstores/memcached/couchbase_client.h"
#include "documentstores/memcached/tcp_client.h"

#include <thread>

namespace kelvara {

namespace {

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

int storeBinary(Tcouchbaseclient &client, const QString &value, const QString &key,
                const CouchbaseStoreOptions &options)
{
    std::chrono::milliseconds wait = std::min(options.firstWait, options.maxWait);
    for (int retry = 0;;) {
        const uint16_t status = client.Set_(key, value);
        if (status == 0)
            return 1;
        const QString text = Tcouchbaseclient::ErrorCodeToString(status);
        if (status != Tcouchbaseclient::kTemporaryFailure)
            throw CouchbaseStoreError(text);
        if (++retry > kMaxRetries)
            throw CouchbaseStoreError(QStringLiteral("Encountered server error: ") + text + kAfterRetries);
        waitOrCancel(options, wait, key);
        wait = nextWait(wait, retry, options);
    }
}

int storeText(TcpClient &tcp, const QString &value, const QString &key, const CouchbaseStoreOptions &options)
{
    const std::string command = textStoreCommand("set", key, value);
    std::chrono::milliseconds wait = std::min(options.firstWait, options.maxWait);
    for (int retry = 0;;) {
        QString reply;
        {
            // The whole reply line within the read time-out, however it trickles in.
            const TcpClient::Deadline deadline(tcp, tcp.readTimeout());
            tcp.write(command);
            reply = QString::fromUtf8(tcp.readLine());
        }
        const QString upper = reply.toUpper();
        if (upper == QLatin1String("STORED"))
            return 1;
        if (upper == QLatin1String("NOT_STORED"))
            throw CouchbaseStoreError(QStringLiteral("Value with key: ") + key + QStringLiteral(" already exists."));
        if (upper.contains(QLatin1String("SERVER_ERROR"))) {
            if (!upper.contains(QLatin1String("TEMPORARY FAILURE")) && !upper.contains(QLatin1String("DOWNSTREAM")))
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

RetryWait cancellableWait(std::function<bool()> cancelled, std::chrono::milliseconds step)
{
    return [cancelled = std::move(cancelled), step](std::chrono::milliseconds total) {
        const auto deadline = std::chrono::steady_clock::now() + total;
        for (;;) {
            if (cancelled && cancelled())
                return false;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                return true;
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(step, deadline - now));
        }
    };
}

std::vector<std::chrono::milliseconds> couchbaseRetryWaits(const CouchbaseStoreOptions &options)
{
    std::vector<std::chrono::milliseconds> waits;
    std::chrono::milliseconds wait = std::min(options.firstWait, options.maxWait);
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
    if (bytes.size() > Tcouchbaseclient::kMaxKeyBytes)
        return QStringLiteral("Document key is longer than %1 bytes: ").arg(Tcouchbaseclient::kMaxKeyBytes) + key;
    if (textProtocol) {
        for (char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            if (b <= 0x20 || b == 0x7F)
                return QStringLiteral("Document key contains a blank or control character: ") + key;
        }
    }
    return {};
}

std::string textStoreCommand(const char *verb, const QString &key, const QString &value)
{
    const QByteArray v = value.toUtf8();
    std::string command = std::string(verb) + ' ' + key.toStdString() + " 0 0 " + std::to_string(v.size()) + "\r\n";
    command.append(v.constData(), static_cast<std::size_t>(v.size()));
    command += "\r\n";
    return command;
}

int importCouchbaseDoc(TcpClient *tcp, Tcouchbaseclient *binary, const QString &value, const QString &key,
                       const CouchbaseStoreOptions &options)
{
    if (const QString problem = checkDocumentKey(key, binary == nullptr); !problem.isEmpty())
        throw CouchbaseStoreError(problem);
    if (binary)
        return storeBinary(*binary, value, key, options);
    if (!tcp)
        throw CouchbaseStoreError(QStringLiteral("No connection to the bucket."));
    return storeText(*tcp, value, key, options);
}

} // namespace kelvara
