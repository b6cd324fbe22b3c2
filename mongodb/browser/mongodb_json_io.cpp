#include "mongodb/browser/mongodb_json_io.h"

#include "common/core/document_file.h"
#include "common/core/json_cell.h"
#include "common/core/json_conversion.h"
#include "common/mongo/mongo_client.h"
#include "mongodb/browser/mongodb_posting.h"

#include <QFile>
#include <mongoc/mongoc.h>
#include <QSet>
#include <cctype>

namespace kelvara {

namespace {

bool isHexOid(const std::string &s)
{
    if (s.size() != 24) return false;
    for (char ch : s)
        if (!std::isxdigit(static_cast<unsigned char>(ch))) return false;
    return true;
}

int percentOf(qint64 done, qint64 total) { return total > 0 ? int(done * 100 / total) : 0; }

QString writeFailure(const mongo::MongoError &e) { return mongoWriteErrorText(e); }

} // namespace

BsonDocument importedDocument(const Json &object)
{
    std::optional<std::string> oidHex;
    auto id = object.find("_id");
    if (id != object.end()) {
        if (id->is_string() && isHexOid(id->get<std::string>())) oidHex = id->get<std::string>();
        else if (id->is_object() && id->size() == 1 && id->contains("$oid") && (*id)["$oid"].is_string() &&
                 isHexOid((*id)["$oid"].get<std::string>()))
            oidHex = (*id)["$oid"].get<std::string>();
    }
    // Refuses JSON nested deeper than MongoDB stores (JsonNestingError).
    BsonDocument doc = jsonObjToBson(object, true);
    if (oidHex) {
        bson_oid_t oid;
        bson_oid_init_from_string(&oid, oidHex->c_str());
        doc.putObjectId("_id", oid);
    }
    return doc;
}

JsonTransferResult importJsonFile(mongo::MongoCollection &coll, const QString &path, const JsonProgress &progress)
{
    JsonTransferResult r;
    // A file holding one JSON array of objects is read whole; document files stream.
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            r.error = QStringLiteral("Unable to open file %1.").arg(path);
            return r;
        }
        char ch = 0;
        while (f.getChar(&ch) && (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\xEF' || ch == '\xBB' || ch == '\xBF')) {
        }
        if (ch == '[') {
            f.seek(0);
            QByteArray bytes = f.readAll();
            if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
            Json list = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
            if (list.is_discarded() || !list.is_array()) {
                r.error = unableToParseMessage(QString::fromUtf8(bytes.left(1000)));
                return r;
            }
            const qint64 total = qint64(list.size());
            for (const Json &o : list) {
                if (!o.is_object()) {
                    const std::string text = jsonNestedTooDeep(o) ? std::string() : o.dump();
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
        std::vector<const bson_t *> ptrs;
        ptrs.reserve(batch.size());
        for (const BsonDocument &d : batch) ptrs.push_back(d.get());
        bson_t opts = BSON_INITIALIZER, reply;
        BSON_APPEND_BOOL(&opts, "ordered", true);
        bson_error_t err;
        const bool ok = mongoc_collection_insert_many(coll.raw(), ptrs.data(), ptrs.size(), &opts, &reply, &err);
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
            BsonDocument prepared = prepareBsonForJson(BsonDocument::copyOf(doc), true);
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
    BsonDocument doc;
    for (int vc = 0; vc < grid.columnCount(); ++vc) {
        const int c = grid.columnOfView(vc);
        if (grid.column(c).caption.compare(QLatin1String(gui::kChangeStatusCaption), Qt::CaseInsensitive) == 0) continue;
        const QVariant v = grid.value(row, c);
        if (!v.isValid() || isNullCell(v) || (isGridText(v) && v.toString().isEmpty())) continue;
        const std::string name = gui::columnAttributeName(grid.column(c)).toStdString();
        if (name.empty()) continue;
        if (v.metaType().id() == QMetaType::QString) {
            if (auto d = readNumber(v.toString().trimmed())) {
                doc.putDouble(name, *d);
                continue;
            }
            Json parsed;
            if (isJsonText(v, &parsed)) {
                if (!parsed.empty()) doc.put(name, parsed.is_object() ? jsonObjToBson(parsed, true) : jsonListToBsonArray(parsed, true));
                continue;
            }
        }
        putVariantToBson(doc, name, v, true);
    }
    return doc;
}

namespace {
template <typename Sink>
JsonTransferResult eachGridDocument(const gui::GridModel &grid, bool keepId, const JsonProgress &progress, Sink sink)
{
    JsonTransferResult r;
    const qint64 total = grid.rowCount();
    for (int vr = 0; vr < grid.rowCount(); ++vr) {
        BsonDocument doc = prepareBsonForJson(gridExportDocument(grid, grid.rowOfView(vr)), true);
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
    return eachGridDocument(grid, keepId, progress, [&](const BsonDocument &doc) -> QString {
        try {
            coll.insert(doc.get());
        } catch (const mongo::MongoError &e) {
            return mongoWriteErrorText(e);
        }
        return {};
    });
}

} // namespace kelvara
