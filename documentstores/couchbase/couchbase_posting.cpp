#include "documentstores/couchbase/couchbase_posting.h"

#include "common/core/json_cell.h"
#include "common/core/json_conversion.h"
#include "common/gui/grid_posting.h"
#include "documentstores/couchbase/bucket_writer.h"
#include "documentstores/viewrows/document_rows.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace kelvara {

using gui::GridModel;
using gui::GridRow;
using Outcome = BucketWriter::Outcome;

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
    return w.outcome == Outcome::Unknown ? unknownOutcome(w.reason, done) : w.reason;
}

// Why a write made with the CAS of the document read did not land because of
// another client; empty when it was no such refusal.  A document gone may
// also have reached its expiry time.
QString conflictOf(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Exists: return QStringLiteral("another client changed it while it was posted");
    case Outcome::NotFound: return QStringLiteral("another client deleted it, or it expired");
    case Outcome::Locked: return QStringLiteral("another client holds its lock");
    default: return {};
    }
}

// Whether a stored value is the one a view showed: the view's JavaScript
// holds numbers as doubles (an integer beyond 2^53 rounded, 1.50 as 1.5, one
// beyond the double range as null) and may order an object's members anew.
// Both come from the reader, so the nesting is bounded.
bool sameAsShown(const Json &stored, const Json &shown)
{
    if (isJsonNumber(stored)) {
        const double d = jsonNumberDouble(stored);
        if (isJsonNumber(shown)) return jsonNumberDouble(shown) == d;
        return !std::isfinite(d) && shown.is_null();
    }
    if (stored.is_object()) {
        if (!shown.is_object() || shown.size() != stored.size()) return false;
        for (auto it = stored.begin(); it != stored.end(); ++it) {
            const auto other = shown.find(it.key());
            if (other == shown.end() || !sameAsShown(it.value(), *other)) return false;
        }
        return true;
    }
    if (stored.is_array()) {
        if (!shown.is_array() || shown.size() != stored.size()) return false;
        for (std::size_t i = 0; i < stored.size(); ++i)
            if (!sameAsShown(stored[i], shown[i])) return false;
        return true;
    }
    return stored == shown;
}

// Whether the member name of stored is the one shown (both missing counts).
bool sameMember(const Json &stored, const Json &shown, const std::string &name)
{
    const auto a = stored.find(name), b = shown.find(name);
    if (a == stored.end() || b == shown.end()) return (a == stored.end()) == (b == shown.end());
    return sameAsShown(*a, *b);
}

// Whether the stored document is no longer the one the row was loaded from;
// false for a row that has none to compare.  A query page shows only what
// its map function emitted: only those members are compared.
bool changedSinceLoaded(const gui::GridModel &grid, const gui::GridRow *row, const QByteArray &stored,
                        bool wholeDocuments)
{
    const std::optional<Json> loaded = docrows::loadedDocument(grid, row);
    if (!loaded) return false;
    const Json doc = parseDocumentJson(std::string_view(stored.constData(), size_t(stored.size())));
    if (wholeDocuments || !doc.is_object() || !loaded->is_object()) return !sameAsShown(doc, *loaded);
    for (auto it = loaded->begin(); it != loaded->end(); ++it)
        if (!sameMember(doc, *loaded, it.key())) return true;
    return false;
}

// The edited attributes another client changed since the row was loaded,
// each quoted: those whose stored value is no longer the loaded one and that
// the edit would write over.  On a query page an attribute its map function
// did not emit has no loaded value to compare.
QStringList editsOverOtherChanges(const gui::GridModel &grid, const gui::GridRow *row, const Json &stored,
                                  const Json &changed, bool wholeDocuments, const docrows::ColumnFilter &notAttribute)
{
    QStringList names;
    const std::optional<Json> loaded = docrows::loadedDocument(grid, row);
    if (!loaded || !loaded->is_object()) return names;
    for (int c = 0; c < grid.columnTotal(); ++c) {
        const gui::GridColumn &col = grid.column(c);
        if (!col.visible || notAttribute(c) || !docrows::cellChanged(grid, row, c)) continue;
        const std::string name = docrows::attributeName(col).toStdString();
        if (!wholeDocuments && !loaded->contains(name)) continue;
        if (sameMember(stored, *loaded, name)) continue;
        // The other client wrote what this edit writes: nothing of theirs is lost.
        const auto now = stored.find(name), mine = changed.find(name);
        if ((now == stored.end()) == (mine == changed.end()) && (now == stored.end() || *now == *mine)) continue;
        names << QLatin1Char('"') + docrows::attributeName(col) + QLatin1Char('"');
    }
    return names;
}

// Runs write through call, again after each wait while the server asks to come
// back later; false (with error) when it still asks after the last wait, or
// the user cancelled a wait.
bool runWrite(const std::function<BucketWriter::Result()> &write, BucketWriter::Result &w, const QString &key,
              const CallRunner &call, const CouchbasePostWaits &waits, QString &error)
{
    CouchbaseStoreOptions schedule;
    schedule.firstWait = waits.firstWait;
    schedule.maxWait = waits.maxWait;
    const std::vector<std::chrono::milliseconds> pauses = couchbaseRetryWaits(schedule);
    for (std::size_t retry = 0;; ++retry) {
        runCall(call, [&] { w = write(); });
        if (w.outcome != Outcome::ComeBackLater) return true;
        if (retry == pauses.size()) {
            error = QStringLiteral("the server still answered \"%1\" after %2 attempts").arg(w.reason).arg(retry + 1);
            return false;
        }
        const QString text = QStringLiteral("Save Progress :: the server answered \"%1\" for the document with key %2; "
                                            "trying again in %3 s (attempt %4 of %5)")
                                 .arg(w.reason, key)
                                 .arg(double(pauses[retry].count()) / 1000.0)
                                 .arg(retry + 2)
                                 .arg(pauses.size() + 1);
        if (!waits.wait) {
            std::this_thread::sleep_for(pauses[retry]);
        } else if (!waits.wait(pauses[retry], text)) {
            error = QStringLiteral("cancelled while waiting for the server, which answered \"%1\"").arg(w.reason);
            return false;
        }
    }
}

} // namespace

CouchbasePostResult postCouchbaseChanges(GridModel &grid, BucketWriter &writer, bool queryPage, const CallRunner &call,
                                         const CouchbasePostWaits &waits)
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
            result.stopped = true;
            result.error = QStringLiteral("A document without an \"id\" cannot be posted. Fill in its \"id\", or delete "
                                          "the row. Nothing was written.");
            return result;
        }
        if (const QString problem = checkDocumentKey(key, !writer.binary()); !problem.isEmpty()) {
            result.ok = false;
            result.stopped = true;
            result.error = problem + QStringLiteral(" Nothing was written.");
            return result;
        }
        // A stored document keeps its key: an edited "id" would be written under the old one.
        if (r->backup && idCol >= 0 && grid.value(r, idCol) != grid.value(r->backup, idCol)) {
            result.ok = false;
            result.stopped = true;
            result.error = QStringLiteral("Unable to change the \"id\" %1 of a stored document. Undo the change, or add "
                                          "the document as a new one. Nothing was written.")
                               .arg(key);
            return result;
        }
    }

    auto run = [&](const std::function<BucketWriter::Result()> &write, BucketWriter::Result &w, const QString &key,
                   QString &error) { return runWrite(write, w, key, call, waits, error); };
    // Another client's document stands where this row would write: it stays as that client wrote it.
    auto conflict = [&](const QString &key, const QString &why) {
        result.conflicts << QStringLiteral("key %1: %2").arg(key, why);
    };
    std::vector<GridRow *> written, ghosts;
    for (GridRow *r : rows) {
        const QString status = grid.rowStatus(r);
        const QString key = rowKey(grid, r, idCol);
        QString error;
        bool done = false;
        if (sendsNothing(r)) {
            ghosts.push_back(r);
            continue;
        }
        BucketWriter::Result w;
        if (status == QLatin1String(gui::kStatusInserted)) {
            Json doc = Json::object();
            doc["id"] = key.toStdString();
            doc.update(docrows::insertedDocument(grid, r, notAttribute));
            const QString text = QString::fromStdString(writeJson(doc));
            if (!run([&] { return writer.add(key, text); }, w, key, error)) error = failure(QStringLiteral("Insert"), key, error);
            else if (w.outcome == Outcome::Exists) conflict(key, QStringLiteral("a document with this key already exists"));
            else if (!w.ok()) error = failure(QStringLiteral("Insert"), key, reasonOf(w, "written"));
            else {
                ++result.inserted;
                docrows::showWrittenRow(grid, r, doc, notAttribute);
                done = true;
            }
        } else if (status == QLatin1String(gui::kStatusChanged)) {
            QByteArray stored;
            uint64_t cas = 0;
            BucketWriter::DocumentMeta meta;
            Json doc;
            QStringList overwritten;
            if (!run([&] { return writer.get(key, stored, &cas, &meta); }, w, key, error)) {
                error = failure(QStringLiteral("Data change"), key, error);
            } else if (w.outcome == Outcome::NotFound) {
                conflict(key, conflictOf(w.outcome));
            } else if (!w.ok()) {
                error = failure(QStringLiteral("Data change"), key, w.reason);
            } else if (doc = parseDocumentJson(std::string_view(stored.constData(), size_t(stored.size()))); !doc.is_object()) {
                error = failure(QStringLiteral("Data change"), key, QStringLiteral("the stored document is no JSON object"));
            } else if (const Json changed = docrows::changedDocument(grid, r, doc, notAttribute);
                       !(overwritten = editsOverOtherChanges(grid, r, doc, changed, !queryPage, notAttribute)).isEmpty()) {
                conflict(key, QStringLiteral("another client changed %1 since it was read").arg(overwritten.join(QStringLiteral(", "))));
            } else {
                w = {};
                // Written only over the document just read, with the flags and
                // expiry it carries: a change of another client meanwhile stays.
                if (changed != doc &&
                    !run([&] { return writer.replace(key, QString::fromStdString(writeJson(changed)), cas, meta); }, w, key,
                         error))
                    error = failure(QStringLiteral("Data change"), key, error);
                else if (!conflictOf(w.outcome).isEmpty()) conflict(key, conflictOf(w.outcome));
                else if (!w.ok()) error = failure(QStringLiteral("Data change"), key, reasonOf(w, "written"));
                else {
                    ++result.changed;
                    docrows::showWrittenRow(grid, r, changed, notAttribute);
                    done = true;
                }
            }
        } else if (status == QLatin1String(gui::kStatusDeleted)) {
            QByteArray stored;
            uint64_t cas = 0;
            if (!run([&] { return writer.get(key, stored, &cas); }, w, key, error))
                error = failure(QStringLiteral("Data delete"), key, error);
            else if (w.outcome == Outcome::NotFound) conflict(key, conflictOf(w.outcome));
            else if (!w.ok()) error = failure(QStringLiteral("Data delete"), key, w.reason);
            // The CAS guards the delete only from this read on (and the text
            // protocol's delete takes none): a document that is no longer the
            // one its row was loaded from stays.
            else if (changedSinceLoaded(grid, r, stored, !queryPage))
                conflict(key, QStringLiteral("another client changed it since it was read"));
            else if (!run([&] { return writer.remove(key, cas); }, w, key, error))
                error = failure(QStringLiteral("Data delete"), key, error);
            else if (!conflictOf(w.outcome).isEmpty()) conflict(key, conflictOf(w.outcome));
            else if (!w.ok()) error = failure(QStringLiteral("Data delete"), key, reasonOf(w, "deleted"));
            else {
                ++result.deleted;
                done = true;
            }
        }
        if (!error.isEmpty()) {
            result.ok = false;
            result.stopped = true;
            result.error = error + QLatin1Char('\n') + writtenBefore(result);
            break;
        }
        if (done) written.push_back(r);
    }
    if (!result.conflicts.isEmpty()) {
        result.ok = false;
        result.error = gui::conflictReport(
            QStringLiteral("These documents were left as another client wrote them; their rows keep your "
                           "edits (Refresh shows what the bucket holds now):"),
            result.conflicts, result.error, result.inserted, result.changed, result.deleted);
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
