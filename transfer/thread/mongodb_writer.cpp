#include "transfer/thread/mongodb_writer.h"

#include <mongoc/mongoc.h>

namespace kelvara {

namespace {

QString mongoErrorText(uint32_t code, const QString &message)
{
    return QStringLiteral("Error Code: %1. Error Message: %2").arg(code).arg(message);
}

bool isConnectionFailure(const bson_error_t &e)
{
    return e.domain == MONGOC_ERROR_STREAM || e.domain == MONGOC_ERROR_SERVER_SELECTION;
}

} // namespace

MongoDBWriter::MongoDBWriter(const TransferSide &side, bool batches)
    : client_(connectMongoSide(side, false)), batches_(batches)
{
    collection_.emplace(*client_, side.container.trimmed().toStdString(), side.object.trimmed().toStdString());
}

MongoDBWriter::~MongoDBWriter() { collection_.reset(); }

void MongoDBWriter::write(std::vector<PendingDocument> &batch)
{
    // Documents that become BSON, and where each stands in the batch.
    std::vector<BsonDocument> docs;
    std::vector<size_t> at;
    for (size_t i = 0; i < batch.size(); ++i) {
        const TransferDocument &d = batch[i].document();
        try {
            docs.push_back(d.hasBson() ? d.bson() : importedDocument(d.json()));
            at.push_back(i);
        } catch (const std::exception &e) {
            batch[i].refuse(QString::fromUtf8(e.what()));
        }
    }
    if (docs.empty())
        return;
    std::vector<const bson_t *> ptrs;
    ptrs.reserve(docs.size());
    for (const BsonDocument &d : docs)
        ptrs.push_back(d.get());
    bson_t opts = BSON_INITIALIZER, reply;
    BSON_APPEND_BOOL(&opts, "ordered", false);
    bson_error_t err;
    const bool ok = mongoc_collection_insert_many(collection_->raw(), ptrs.data(), ptrs.size(), &opts, &reply, &err);
    bson_destroy(&opts);
    const BsonDocument result(&reply);
    bson_destroy(&reply);
    if (ok) {
        for (size_t i : at)
            batch[i].outcome = PendingDocument::Outcome::Loaded;
        return;
    }
    // Each refused document is named in writeErrors by its index in the request.
    std::vector<QString> refused(docs.size());
    bool anyWriteError = false;
    bson_iter_t it, errors;
    if (bson_iter_init_find(&it, result.get(), "writeErrors") && BSON_ITER_HOLDS_ARRAY(&it) &&
        bson_iter_recurse(&it, &errors)) {
        while (bson_iter_next(&errors)) {
            bson_iter_t field;
            if (!BSON_ITER_HOLDS_DOCUMENT(&errors) || !bson_iter_recurse(&errors, &field))
                continue;
            int64_t index = -1, code = 0;
            QString message;
            while (bson_iter_next(&field)) {
                const std::string key = bson_iter_key(&field);
                if (key == "index" && BSON_ITER_HOLDS_NUMBER(&field))
                    index = bson_iter_as_int64(&field);
                else if (key == "code" && BSON_ITER_HOLDS_NUMBER(&field))
                    code = bson_iter_as_int64(&field);
                else if (key == "errmsg" && BSON_ITER_HOLDS_UTF8(&field))
                    message = QString::fromUtf8(bson_iter_utf8(&field, nullptr));
            }
            if (index >= 0 && size_t(index) < refused.size()) {
                refused[size_t(index)] = mongoErrorText(uint32_t(code), message);
                anyWriteError = true;
            }
        }
    }
    if (!anyWriteError) {
        // The request as a whole failed: nothing of it is known to be stored.
        if (isConnectionFailure(err))
            throw TargetLost(QString::fromUtf8(err.message));
        for (size_t i : at)
            batch[i].refuse(mongoErrorText(err.code, QString::fromUtf8(err.message)));
        return;
    }
    for (size_t k = 0; k < at.size(); ++k) {
        if (refused[k].isEmpty())
            batch[at[k]].outcome = PendingDocument::Outcome::Loaded;
        else
            batch[at[k]].refuse(refused[k]);
    }
}

} // namespace kelvara
