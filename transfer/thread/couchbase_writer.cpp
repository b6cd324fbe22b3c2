#include "transfer/thread/couchbase_writer.h"

#include "common/couchbase/couchbase_client.h"
#include "common/couchbase/couchbase_store.h"
#include "common/couchbase/tcp_client.h"
#include "common/couchbase/vbucket_router.h"

namespace kelvara {

namespace {

// What a broken connection looks like from each protocol.
class ConnectionBroke : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace

CouchbaseWriter::CouchbaseWriter(const TransferJob &job, const AttributeMapping &mapping)
    : job_(job), mapping_(mapping)
{
    connect();
}

CouchbaseWriter::~CouchbaseWriter() = default;

void CouchbaseWriter::connect()
{
    data_.reset();
    // A bucket that stops answering ends the run within the time-out.
    data_.emplace(
        connectCouchbaseData(job_.target, job_.bucketPort, job_.bucketBinary, job_.saslPassword, job_.httpTimeout));
}

QString CouchbaseWriter::keyText(const Json &id)
{
    if (id.is_string())
        return QString::fromStdString(id.get<std::string>());
    return QString::fromStdString(writeJson(id));
}

void CouchbaseWriter::store(const QString &key, const QString &value)
{
    CouchbaseStoreOptions options;
    options.wait = cancellableWait([this] { return cancelled(); });
    try {
        if (data_->binary)
            importCouchbaseDoc(*data_->binary, value, key, options);
        else
            importCouchbaseDoc(data_->text.get(), nullptr, value, key, options);
    } catch (const TcpError &e) {
        throw ConnectionBroke(e.what());
    } catch (const CouchbaseStoreOutcomeUnknown &e) {
        // The store went out and neither its answer nor a read of the key came
        // back: a new connection asks the bucket, as after any broken request.
        throw ConnectionBroke(e.what());
    } catch (const CouchbaseStoreError &e) {
        if (data_->binary && e.message() == Tcouchbaseclient::ErrorCodeToString(Tcouchbaseclient::kNoServer))
            throw ConnectionBroke(e.what());
        throw;
    }
}

std::optional<QByteArray> CouchbaseWriter::stored(const QString &key)
{
    if (data_->binary) {
        QByteArray value;
        const uint16_t status = data_->binary->Get(key, value);
        if (status == 0)
            return value;
        if (status == 1) // key not found
            return std::nullopt;
        throw ConnectionBroke(data_->binary->statusText(status).toStdString());
    }
    // "VALUE <key> <flags> <bytes>", the value, then "END"; only "END" when there is none.
    data_->text->write("get " + key.toStdString() + "\r\n");
    const std::string line = data_->text->readLine();
    if (line == "END")
        return std::nullopt;
    const QList<QByteArray> parts = QByteArray::fromStdString(line).split(' ');
    if (parts.size() < 4 || parts[0] != "VALUE")
        throw ConnectionBroke("unexpected reply to get: " + line);
    const QByteArray value = QByteArray::fromStdString(data_->text->readExact(parts[3].toULongLong()));
    data_->text->readLine();
    data_->text->readLine(); // END
    return value;
}

void CouchbaseWriter::write(std::vector<PendingDocument> &batch)
{
    for (PendingDocument &p : batch) {
        Json value = p.document().json();
        if (!value.contains("id")) {
            if (auto id = mapping_.idFromRows(p.source.json()))
                value["id"] = std::move(*id);
        }
        // A document read from Couchbase keeps the key it was stored under, its value unchanged.
        const QString key = value.contains("id") ? keyText(value["id"]) : p.source.key;
        if (key.isEmpty() && !value.contains("id")) {
            p.refuse(QStringLiteral("Unable to find value for id attribute."));
            continue;
        }
        const QString text = QString::fromStdString(writeJson(value));
        try {
            store(key, text);
            p.outcome = PendingDocument::Outcome::Loaded;
        } catch (const ConnectionBroke &e) {
            // The store may have reached the bucket: a new connection asks it.
            const QString why = QString::fromUtf8(e.what());
            if (cancelled()) {
                p.mayHaveBeenWritten(why);
                throw TargetLost(why);
            }
            note(unansweredNote(why));
            try {
                connect();
                if (stored(key) != text.toUtf8())
                    store(key, text);
                p.outcome = PendingDocument::Outcome::Loaded;
            } catch (const std::exception &again) {
                p.mayHaveBeenWritten(why);
                throw TargetLost(transferErrorText(again));
            }
        } catch (const CouchbaseStoreError &e) {
            p.refuse(e.message());
        }
    }
}

} // namespace kelvara
