#include "documentstores/couchbase/couchbase_posting.h"

#include "common/core/json_cell.h"
#include "common/core/json_conversion.h"
#include "common/gui/grid_posting.h"
#include "documentstores/couchbase/bucket_writer.h"
#include "documentstores/viewrows/document_rows.h"

#include <algorithm>

namespace kelvara {

using gui::GridModel;
using gui::GridRow;

namespace {

QString writtenBefore(const CouchbasePostResult &r)
{
    if (r.inserted + r.changed + r.deleted == 0) return QStringLiteral("Nothing was written.");
    return QStringLiteral("Written before it and now posted: %1 inserted, %2 changed, %3 deleted.")
        .arg(r.inserted)
        .arg(r.changed)
        .arg(r.deleted);
}

// The key a row stands for: the loaded key of a stored document, the "id" as typed for a new one.
QString rowKey(const GridModel &grid, const GridRow *row, int idColumn)
{
    if (idColumn < 0) return {};
    const QVariant v = grid.value(row->backup ? row->backup : row, idColumn);
    return !v.isValid() || isNullCell(v) ? QString() : cellText(v);
}

QString failure(const QString &what, const QString &key, const QString &reason)
{
    return what + QStringLiteral(" error for the document with key ") + key + QStringLiteral(": ") + reason;
}

// A write whose answer was lost and whose landing the bucket could not confirm.
QString unknownOutcome(const QString &reason, const char *done)
{
    return QStringLiteral("the server did not answer after the request was sent (") + reason +
           QStringLiteral("), and reading the document back could not tell what happened: it may have been ") +
           QLatin1String(done) + QStringLiteral(". Refresh to see what the bucket holds before posting it again");
}

// The reason a write failed, in words.
QString reasonOf(const BucketWriter::Result &w, const char *done)
{
    return w.outcome == BucketWriter::Outcome::Unknown ? unknownOutcome(w.reason, done) : w.reason;
}

} // namespace

CouchbasePostResult postCouchbaseChanges(GridModel &grid, BucketWriter &writer, bool queryPage, const CallRunner &call)
{
    CouchbasePostResult result;
    const int idCol = getColIndexByName(grid, QStringLiteral("id"));
    const int keyCol = queryPage ? getColIndexByName(grid, QStringLiteral("key")) : -1;
    // The document key and the query's emitted key are no attributes; the status column is hidden.
    const docrows::ColumnFilter notAttribute = [&](int c) {
        return c == idCol || c == keyCol || !grid.isDataColumn(c);
    };

    std::vector<GridRow *> rows = gui::pendingRows(grid);
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const GridRow *r) { return grid.rowStatus(r).isEmpty(); }),
               rows.end());
    auto sendsNothing = [&](const GridRow *r) { return grid.rowStatus(r) == QLatin1String(gui::kStatusDeleted) && !r->backup; };
    // Refused before anything is written: a row that would be skipped would
    // otherwise be marked posted.
    for (const GridRow *r : rows) {
        if (sendsNothing(r)) continue;
        const QString key = rowKey(grid, r, idCol);
        if (key.isEmpty()) {
            result.ok = false;
            result.error = QStringLiteral("A document without an \"id\" cannot be posted. Fill in its \"id\", or delete "
                                          "the row. Nothing was written.");
            return result;
        }
        if (const QString problem = checkDocumentKey(key, !writer.binary()); !problem.isEmpty()) {
            result.ok = false;
            result.error = problem + QStringLiteral(" Nothing was written.");
            return result;
        }
        // A stored document keeps its key: an edited "id" would be written under the old one.
        if (r->backup && idCol >= 0 && grid.value(r, idCol) != grid.value(r->backup, idCol)) {
            result.ok = false;
            result.error = QStringLiteral("Unable to change the \"id\" %1 of a stored document. Undo the change, or add "
                                          "the document as a new one. Nothing was written.")
                               .arg(key);
            return result;
        }
    }

    std::vector<GridRow *> written, ghosts;
    for (GridRow *r : rows) {
        const QString status = grid.rowStatus(r);
        const QString key = rowKey(grid, r, idCol);
        QString error;
        if (sendsNothing(r)) {
            ghosts.push_back(r);
            continue;
        }
        if (status == QLatin1String(gui::kStatusInserted)) {
            Json doc = Json::object();
            doc["id"] = key.toStdString();
            doc.update(docrows::insertedDocument(grid, r, notAttribute));
            const QString text = QString::fromStdString(writeJson(doc));
            BucketWriter::Result w;
            runCall(call, [&] { w = writer.add(key, text); });
            if (w.outcome == BucketWriter::Outcome::Exists) error = failure(QStringLiteral("Insert"), key, QStringLiteral("a document with this key already exists"));
            else if (!w.ok()) error = failure(QStringLiteral("Insert"), key, reasonOf(w, "written"));
            else {
                ++result.inserted;
                docrows::showWrittenRow(grid, r, doc, notAttribute);
            }
        } else if (status == QLatin1String(gui::kStatusChanged)) {
            QByteArray stored;
            BucketWriter::Result w;
            runCall(call, [&] { w = writer.get(key, stored); });
            Json doc;
            if (w.outcome == BucketWriter::Outcome::NotFound) {
                error = failure(QStringLiteral("Data change"), key, QStringLiteral("the document no longer exists"));
            } else if (!w.ok()) {
                error = failure(QStringLiteral("Data change"), key, w.reason);
            } else if (doc = parseDocumentJson(std::string_view(stored.constData(), size_t(stored.size()))); !doc.is_object()) {
                error = failure(QStringLiteral("Data change"), key, QStringLiteral("the stored document is no JSON object"));
            } else {
                const Json changed = docrows::changedDocument(grid, r, doc, notAttribute);
                if (changed != doc) {
                    const QString text = QString::fromStdString(writeJson(changed));
                    runCall(call, [&] { w = writer.replace(key, text); });
                    if (w.outcome == BucketWriter::Outcome::NotFound)
                        error = failure(QStringLiteral("Data change"), key, QStringLiteral("the document no longer exists"));
                    else if (!w.ok()) error = failure(QStringLiteral("Data change"), key, reasonOf(w, "written"));
                }
                if (error.isEmpty()) docrows::showWrittenRow(grid, r, changed, notAttribute);
            }
            if (error.isEmpty()) ++result.changed;
        } else if (status == QLatin1String(gui::kStatusDeleted)) {
            BucketWriter::Result w;
            runCall(call, [&] { w = writer.remove(key); });
            if (w.outcome == BucketWriter::Outcome::NotFound)
                error = failure(QStringLiteral("Data delete"), key, QStringLiteral("the document no longer exists"));
            else if (!w.ok()) error = failure(QStringLiteral("Data delete"), key, reasonOf(w, "deleted"));
            else ++result.deleted;
        }
        if (!error.isEmpty()) {
            result.ok = false;
            result.error = error + QLatin1Char('\n') + writtenBefore(result);
            break;
        }
        written.push_back(r);
    }
    // Written rows are the loaded state now and leave the change list, so a
    // failed post writes only the rest next time.
    gui::finishPost(grid, written);
    // A row added and deleted here never reached the server: it simply goes.
    for (GridRow *g : ghosts) grid.freeNode(g);
    if (result.ok) grid.nodeList().clear();
    return result;
}

} // namespace kelvara
