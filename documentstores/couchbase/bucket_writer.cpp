#include "documentstores/couchbase/bucket_writer.h"

#include "documentstores/memcached/couchbase_client.h"
#include "documentstores/memcached/tcp_client.h"

#include <QStringList>

namespace kelvara {

namespace {

QString connectError(const QString &host, int port)
{
    return QStringLiteral("Unable to connect to Memcached Couchbase server ") + host + QLatin1Char(':') +
           QString::number(port);
}

BucketWriter::Result failed(const QString &reason) { return {BucketWriter::Outcome::Failed, reason}; }

} // namespace

std::unique_ptr<BucketWriter> BucketWriter::open(const QString &host, int port, bool binary, const QString &bucket,
                                                 const QString &password)
{
    std::unique_ptr<BucketWriter> w(new BucketWriter);
    if (binary) {
        w->binary_ = std::make_unique<Tcouchbaseclient>();
        w->binary_->LoadServerList(QStringList{host.trimmed() + QLatin1Char(':') + QString::number(port) +
                                               QLatin1Char(' ') + bucket.trimmed() + QLatin1Char('@') + password});
        if (!w->binary_->LogIn())
            throw CouchbaseStoreError(connectError(host, port));
        if (!w->binary_->Auth())
            throw CouchbaseStoreError(QStringLiteral("Error performing SASL authentication for the bucket ") + bucket);
        return w;
    }
    w->tcp_ = std::make_unique<TcpClient>(host.trimmed().toStdString(), port);
    try {
        w->tcp_->connect();
    } catch (const TcpError &) {
        throw CouchbaseStoreError(connectError(host, port));
    }
    return w;
}

BucketWriter::~BucketWriter() = default;

BucketWriter::Result BucketWriter::binaryResult(uint16_t status) const
{
    const QString text = Tcouchbaseclient::ErrorCodeToString(status);
    switch (status) {
    case 0: return {Outcome::Done, text};
    case 1: return {Outcome::NotFound, text};
    case 2: return {Outcome::Exists, text};
    default: return failed(text);
    }
}

BucketWriter::Result BucketWriter::textStore(const char *verb, const QString &key, const QString &value)
{
    if (const QString problem = checkDocumentKey(key, true); !problem.isEmpty()) return failed(problem);
    try {
        tcp_->write(textStoreCommand(verb, key, value));
        const QString reply = QString::fromUtf8(tcp_->readLine());
        const QString upper = reply.toUpper();
        if (upper == QLatin1String("STORED")) return {Outcome::Done, reply};
        // add refuses a taken key, replace a missing one, both with NOT_STORED.
        if (upper == QLatin1String("NOT_STORED"))
            return {qstrcmp(verb, "add") == 0 ? Outcome::Exists : Outcome::NotFound, reply};
        if (upper.contains(QLatin1String("SERVER_ERROR"))) return failed(QStringLiteral("Encountered server error: ") + reply);
        if (upper.contains(QLatin1String("CLIENT_ERROR"))) return failed(QStringLiteral("Encountered client error: ") + reply);
        return failed(reply);
    } catch (const TcpError &e) {
        return failed(QString::fromUtf8(e.what()));
    }
}

BucketWriter::Result BucketWriter::add(const QString &key, const QString &value)
{
    return binary_ ? binaryResult(binary_->Add(key, value)) : textStore("add", key, value);
}

BucketWriter::Result BucketWriter::replace(const QString &key, const QString &value)
{
    return binary_ ? binaryResult(binary_->Replace(key, value)) : textStore("replace", key, value);
}

BucketWriter::Result BucketWriter::remove(const QString &key)
{
    if (binary_) return binaryResult(binary_->Delete(key));
    if (const QString problem = checkDocumentKey(key, true); !problem.isEmpty()) return failed(problem);
    try {
        tcp_->write("delete " + key.toStdString() + "\r\n");
        const QString reply = QString::fromUtf8(tcp_->readLine());
        const QString upper = reply.toUpper();
        if (upper == QLatin1String("DELETED")) return {Outcome::Done, reply};
        if (upper == QLatin1String("NOT_FOUND") || upper.contains(QLatin1String("COUCHBASE_KEY_ENOENT")))
            return {Outcome::NotFound, reply};
        if (upper == QLatin1String("COUCHBASE_ETMPFAIL")) return failed(QStringLiteral("Temporary failure; try the operation again"));
        if (upper.contains(QLatin1String("COUCHBASE_NOT_MY_VBUCKET")))
            return failed(QStringLiteral("The command was sent to the wrong server; may be triggered during a rebalance "
                                         "or failover operation. Retry the operation"));
        if (upper.contains(QLatin1String("COUCHBASE_NOT_STORED"))) return failed(QStringLiteral("The object was not stored"));
        return failed(reply);
    } catch (const TcpError &e) {
        return failed(QString::fromUtf8(e.what()));
    }
}

BucketWriter::Result BucketWriter::get(const QString &key, QByteArray &value)
{
    value.clear();
    if (binary_) return binaryResult(binary_->Get(key, value));
    if (const QString problem = checkDocumentKey(key, true); !problem.isEmpty()) return failed(problem);
    try {
        tcp_->write("get " + key.toStdString() + "\r\n");
        const std::string line = tcp_->readLine();
        if (line == "END") return {Outcome::NotFound, QStringLiteral("Key not found")};
        // "VALUE <key> <flags> <bytes>", the data and CR LF, then "END".
        const QStringList words = QString::fromUtf8(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        bool ok = false;
        const qlonglong bytes = words.size() >= 4 && words[0] == QLatin1String("VALUE") ? words[3].toLongLong(&ok) : -1;
        if (!ok || bytes < 0) return failed(QString::fromUtf8(line));
        const std::string data = tcp_->readExact(std::size_t(bytes) + 2);
        value = QByteArray(data.data(), qsizetype(bytes));
        const std::string end = tcp_->readLine();
        if (end != "END") return failed(QString::fromUtf8(end));
        return {Outcome::Done, {}};
    } catch (const TcpError &e) {
        return failed(QString::fromUtf8(e.what()));
    }
}

int BucketWriter::store(const QString &key, const QString &value, const CouchbaseStoreOptions &options)
{
    try {
        return importCouchbaseDoc(tcp_.get(), binary_.get(), value, key, options);
    } catch (const TcpError &e) {
        throw CouchbaseStoreError(QString::fromUtf8(e.what()));
    }
}

} // namespace kelvara
