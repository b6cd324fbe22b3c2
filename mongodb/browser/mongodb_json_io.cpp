#include "mongodb/browser/mongodb_json_io.h"

#include "common/core/document_file.h"
#include "common/core/json_cell.h"
#include "common/core/json_conversion.h"
#include "common/mongo/mongo_client.h"
#include "mongodb/browser/mongodb_posting.h"

#include <QFile>
#include <mongoc/mongoc.h>
#include <QSet>

namespace kelvara {

namespace {

int percentOf(qint64 done, qint64 total) { return total > 0 ? int(done * 100 / total) : 0; }

QString writeFailure(const mongo::MongoError &e) { return mongoWriteErrorText(e); }

} // namespace

JsonTransferResult importJsonFile(mongo::MongoCollection &coll, const QString &path, const JsonProgress &progress)
{
    JsonTransferResult r;
    // A file holding one JSON array of objects is read whole; document files stream.
    {
        const JsonArrayFile file = readJsonArrayFile(path);
        if (!file.error.isEmpty()) {
            r.error = file.error;
            return r;
        }
        if (file.isArray) {
            const Json &list = file.list;
            const qint64 total = qint64(list.size());
            for (const Json &o : list) {
                if (!o.is_object()) {
                    const std::string text = jsonNestedTooDeep(o) ? std::string() : writeJson(o);
                    r.error = unableToParseMessage(QString::fromStdString(text)) +
                              QStringLiteral("\nElement %1 of the array is not a JSON object.").arg(r.count + 1);
                    return r;
                }
                try {
                    coll.insert(importedDocument(o).get());
                } catch (const mongo::MongoError &e) {
                    r.error = writeFailure(e) + QStringLiteral("\nElement %1 of the array.").arg(r.count + 1);
                    return r;
                } catch (const std::exception &e) {
                    r.error = QString::fromUtf8(e.what()) + QStringLiteral("\nElement %1 of the array.").arg(r.count + 1);
                    return r;
                }
                ++r.count;
                if (progress && !progress(r.count, total, percentOf(r.count, total))) {
                    r.cancelled = true;
                    return r;
                }
            }
            return r;
        }
    }
    JsonDocumentReader reader(path);
    reader.setNumbers(JsonNumbers::Exact);  // a number beyond int64 or a double becomes a decimal128
    if (!reader.open()) {
        r.error = reader.errorMessage();
        return r;
    }
    // Documents go to the server in ordered batches: one request per thousand, or per
    // 16 MB of documents when they are large (so memory stays bounded and a cancel is
    // heard soon), and a refused document still stops the import exactly there.
    constexpr std::size_t kBatchDocuments = 1000;
    constexpr std::size_t kBatchBytes = std::size_t(16) << 20;
    std::vector<BsonDocument> batch;
    std::size_t batchBytes = 0;
    auto flush = [&]() -> bool {
        if (batch.empty()) return true;
        std::vector<const void *> ptrs;
        ptrs.reserve(batch.size());
        for (const BsonDocument &d : batch) ptrs.push_back(d.get());
        bson_t opts = BSON_INITIALIZER, reply;
        BSON_APPEND_BOOL(&opts, "ordered", true);
        bson_error_t err;
        const bool ok = mongoc_collection_insert_many(coll.raw(), reinterpret_cast<const bson_t **>(ptrs.data()), ptrs.size(), &opts, &reply, &err);
        bson_iter_t it;
        qint64 inserted = ok ? qint64(batch.size()) : 0;
        if (!ok && bson_iter_init_find(&it, &reply, "insertedCount") && BSON_ITER_HOLDS_NUMBER(&it)) inserted = bson_iter_as_int64(&it);
        bson_destroy(&opts);
        bson_destroy(&reply);
        r.count += inserted;
        batch.clear();
        batchBytes = 0;
        if (!ok) {
            r.error = writeFailure(mongo::MongoError(err)) + QStringLiteral("\nObject %1 of the file.").arg(r.count + 1);
            return false;
        }
        return true;
    };
    Json object;
    for (;;) {
        const auto status = reader.next(object);
        if (status == JsonDocumentReader::Status::End) break;
        if (status == JsonDocumentReader::Status::Error) {
            if (!flush()) break;
            r.error = reader.errorMessage() + QStringLiteral("\nObject %1 of the file.").arg(r.count + 1);
            break;
        }
        try {
            batch.push_back(importedDocument(object));
            batchBytes += batch.back().get()->len;
        } catch (const std::exception &e) {
            if (!flush()) break;
            r.error = QString::fromUtf8(e.what()) + QStringLiteral("\nObject %1 of the file.").arg(r.count + 1);
            break;
        }
        if (batch.size() >= kBatchDocuments || batchBytes >= kBatchBytes) {
            if (!flush()) break;
            if (progress && !progress(r.count, 0, reader.percent())) {
                r.cancelled = true;
                break;
            }
        }
    }
    if (r.error.isEmpty() && !r.cancelled) flush();
    if (r.error.isEmpty() && !r.cancelled && progress) progress(r.count, 0, 100);
    return r;
}

QString cutOffNote()
{
    return QStringLiteral("\nThe request on its way when Cancel was pressed was cut off: "
                          "whether the server stored its documents is not known.");
}

QString importClosingMessage(const JsonTransferResult &r, const QString &collection)
{
    if (r.ok()) return QStringLiteral("%1 objects have been imported to the collection %2").arg(r.count).arg(collection);
    if (r.cancelled)
        return QStringLiteral("The import was cancelled: %1 objects have been imported to the collection %2 before it stopped.")
            .arg(r.count)
            .arg(collection);
    return QStringLiteral("The import stopped on an error: %1 objects have been imported to the collection %2 before it.\n%3")
        .arg(r.count)
        .arg(collection, r.error);
}

JsonTransferResult exportCollectionJson(mongo::MongoCollection &coll, qint64 stored, const QString &path,
                                        const std::optional<QStringList> &attributes, qint64 limit, const JsonProgress &progress)
{
    JsonTransferResult r;
    bson_t all = BSON_INITIALIZER;
    const qint64 total = limit > 0 ? std::min(limit, stored) : stored;
    JsonDocumentWriter out(path);
    if (!out.open()) {
        r.error = out.errorMessage();
        return r;
    }
    QSet<QString> keep;
    if (attributes)
        for (const QString &a : *attributes) keep.insert(a.toLower());
    try {
        mongo::MongoCursor cursor = coll.find(&all);
        qint64 seen = 0;
        while (const bson_t *doc = cursor.next()) {
            // Written as stored: empty strings and nulls too, strings as they stand.
            BsonDocument prepared = BsonDocument::copyOf(doc);
            if (attributes) {
                QStringList drop;
                bson_iter_t it;
                bson_iter_init(&it, prepared.get());
                while (bson_iter_next(&it)) {
                    const QString name = QString::fromUtf8(bson_iter_key(&it));
                    if (!keep.contains(name.toLower())) drop << name;
                }
                for (const QString &n : drop) prepared.remove(n.toStdString());
            }
            if (!prepared.isEmpty()) {
                if (!out.write(prepared)) {
                    r.error = out.errorMessage();
                    break;
                }
                ++r.count;
            }
            ++seen;
            if (progress && !progress(seen, total, percentOf(seen, total))) {
                r.cancelled = true;
                break;
            }
            if (limit > 0 && seen >= limit) break;
        }
    } catch (const mongo::MongoError &e) {
        r.error = QString::fromUtf8(e.what());
    }
    out.close();
    return r;
}

BsonDocument gridExportDocument(const gui::GridModel &grid, const gui::GridRow *row)
{
    return rowDocument(grid, row, true);
}

namespace {
template <typename Sink>
JsonTransferResult eachGridDocument(const gui::GridModel &grid, bool keepId, const JsonProgress &progress, Sink sink)
{
    JsonTransferResult r;
    const qint64 total = grid.rowCount();
    for (int vr = 0; vr < grid.rowCount(); ++vr) {
        BsonDocument doc = gridExportDocument(grid, grid.rowOfView(vr));
        if (!keepId) doc.remove("_id");
        QString err = sink(doc);
        if (!err.isEmpty()) {
            r.error = err;
            break;
        }
        ++r.count;
        if (progress && !progress(vr + 1, total, percentOf(vr + 1, total))) {
            r.cancelled = true;
            break;
        }
    }
    return r;
}
} // namespace

JsonTransferResult exportGridJson(const gui::GridModel &grid, const QString &path, bool keepId, const JsonProgress &progress)
{
    JsonDocumentWriter out(path);
    if (!out.open()) {
        JsonTransferResult r;
        r.error = out.errorMessage();
        return r;
    }
    qint64 written = 0;
    JsonTransferResult r = eachGridDocument(grid, keepId, progress, [&](const BsonDocument &doc) -> QString {
        if (doc.isEmpty()) return {};
        if (!out.write(doc)) return out.errorMessage();
        ++written;
        return {};
    });
    r.count = written;
    out.close();
    return r;
}

JsonTransferResult saveGridAsCollection(const gui::GridModel &grid, mongo::MongoCollection &coll, bool keepId,
                                        const JsonProgress &progress)
{
    return insertDocuments(gridDocuments(grid, keepId), coll, progress);
}

std::vector<BsonDocument> gridDocuments(const gui::GridModel &grid, bool keepId)
{
    std::vector<BsonDocument> docs;
    docs.reserve(size_t(grid.rowCount()));
    for (int vr = 0; vr < grid.rowCount(); ++vr) {
        docs.push_back(gridExportDocument(grid, grid.rowOfView(vr)));
        if (!keepId) docs.back().remove("_id");
    }
    return docs;
}

JsonTransferResult insertDocuments(const std::vector<BsonDocument> &docs, mongo::MongoCollection &coll, const JsonProgress &progress)
{
    JsonTransferResult r;
    const qint64 total = qint64(docs.size());
    for (const BsonDocument &doc : docs) {
        try {
            coll.insert(doc.get());
        } catch (const mongo::MongoError &e) {
            r.error = mongoWriteErrorText(e);
            break;
        }
        ++r.count;
        if (progress && !progress(r.count, total, percentOf(r.count, total))) {
            r.cancelled = true;
            break;
        }
    }
    return r;
}

} // namespace kelvara
