#include "mongodb/browser/mongodb_posting.h"

#include "common/core/json_cell.h"
#include "common/core/json_conversion.h"
#include "common/gui/grid_posting.h"
#include "common/mongo/mongo_client.h"
#include "mongodb/browser/document_writes.h"
#include "mongodb/browser/mongodb_values.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>


namespace kelvara {

using gui::GridModel;
using gui::GridRow;

QString mongoWriteErrorText(const BsonError &e)
{
    return QStringLiteral("Error Code: ") + QString::number(e.code()) + QChar(13) + QStringLiteral("Error Message: ") +
           QString::fromUtf8(e.what());
}

int get_IdCol(const GridModel &grid)
{
    for (int c = 0; c < grid.columnTotal(); ++c)
        if (grid.column(c).caption.toLower() == QLatin1String("_id")) return c;
    return -1;
}

namespace {

QString idText(const BsonValue &id) { return id.isValid() ? bsonValueCellText(id) : QString(); }

// A stored attribute may have "(" in its name: only a column added with a note is cut.
QString attributeName(const GridModel &grid, int c) { return gui::columnAttributeName(grid.column(c)); }

} // namespace

BsonDocument rowDocument(const GridModel &grid, const GridRow *row, bool withId, std::vector<int> *columns)
{
    BsonDocument doc;
    for (const int c : gui::columnsInRowOrder(grid, row)) {
        if (!grid.isDataColumn(c)) continue;
        const QString name = attributeName(grid, c);
        if (name.isEmpty() || (!withId && name.compare(QLatin1String("_id"), Qt::CaseInsensitive) == 0)) continue;
        const BsonValue v = cellBsonValue(grid, row, c);
        if (!v.isValid()) continue;
        doc.put(name.toStdString(), v.raw());
        if (columns) columns->push_back(c);
    }
    return doc;
}

BsonValue originalId(const GridModel &grid, const GridRow *row)
{
    const int idCol = get_IdCol(grid);
    if (idCol < 0 || !row->backup) return {};
    const QVariant v = grid.value(row->backup, idCol);
    if (!v.isValid() || isNullCell(v) || isBlankCell(v)) return {};
    return loadedCellValue(v);
}

namespace {

// The written cells as a load of the stored document makes them: a number
// typed as text shows, copies and exports as the number the server holds.
void showWritten(GridModel &grid, GridRow *row, const std::vector<int> &columns, const BsonDocument &written)
{
    for (const int c : columns) {
        const std::string name = attributeName(grid, c).toStdString();
        if (written.contains(name)) grid.setValue(row, c, bsonValueToCell(written.value(name).raw()));
    }
}

} // namespace

PostOptions PostOptions::forProjection(const BsonDocument &projection)
{
    PostOptions o;
    o.rows = Rows::Projection;
    bson_iter_t it;
    bson_iter_init(&it, projection.get());
    while (bson_iter_next(&it)) {
        const std::string key(bson_iter_key(&it), bson_iter_key_len(&it));
        const size_t dot = key.find('.');
        // "a.b" shows a part of "a"; $slice, $elemMatch and the like a part of the array they name.
        if (dot != std::string::npos) o.partialAttributes.insert(key.substr(0, dot));
        else if (BSON_ITER_HOLDS_DOCUMENT(&it)) o.partialAttributes.insert(key);
    }
    return o;
}

namespace {

// "a", "a" and "b", "a", "b" and "c": the names quoted.
QString quotedNames(const QStringList &names)
{
    QStringList q;
    for (const QString &n : names) q << QLatin1Char('"') + n + QLatin1Char('"');
    if (q.size() <= 1) return q.join(QString());
    const QString last = q.takeLast();
    return q.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

// The edited attributes of a loaded row, in its order: each cell whose value
// is no longer the one loaded.
std::vector<AttributeChange> editedAttributes(const GridModel &grid, const GridRow *row, std::vector<int> *columns)
{
    std::vector<AttributeChange> out;
    for (const int c : gui::columnsInRowOrder(grid, row)) {
        if (!grid.isDataColumn(c)) continue;
        const QString name = attributeName(grid, c);
        if (name.isEmpty() || name.compare(QLatin1String("_id"), Qt::CaseInsensitive) == 0) continue;
        const BsonValue loaded = loadedCellValue(grid.value(row->backup, c));
        BsonValue now = cellBsonValue(grid, row, c);
        if (now == loaded) continue;
        out.push_back({name.toStdString(), std::move(now), !loaded.isValid()});
        if (columns) columns->push_back(c);
    }
    return out;
}

// The attributes a loaded row holds, as loaded, in its order; with the names
// to leave out (those a projection shows only in part).
std::vector<LoadedAttribute> loadedAttributes(const GridModel &grid, const GridRow *row, const std::set<std::string> &leftOut)
{
    std::vector<LoadedAttribute> out;
    std::vector<char> taken(size_t(grid.columnTotal()), 0);
    std::vector<int> columns = gui::columnsInRowOrder(grid, row);
    // Hidden columns hold attributes of the document too.
    for (int c = 0; c < grid.columnTotal(); ++c)
        if (std::find(columns.begin(), columns.end(), c) == columns.end()) columns.push_back(c);
    for (const int c : columns) {
        if (!grid.isDataColumn(c) || taken[size_t(c)]) continue;
        taken[size_t(c)] = 1;
        const std::string name = attributeName(grid, c).toStdString();
        BsonValue v = loadedCellValue(grid.value(row->backup, c));
        if (name.empty() || !v.isValid() || leftOut.count(name)) continue;
        out.push_back({name, std::move(v)});
    }
    return out;
}

} // namespace

PostResult postGridChanges(GridModel &grid, mongo::MongoCollection &coll, const PostOptions &options, const WriteCall &call)
{
    PostResult result;
    const auto run = [&](const std::function<void()> &write) {
        if (call) return call(write);
        write();
        return true;
    };
    // The server may or may not have done what it was asked when the user stopped it.
    const auto cancelledAt = [&](const QString &what, const BsonValue &id) {
        result.ok = false;
        result.cancelled = true;
        result.error = QStringLiteral("The post was cancelled while the document with _id %1 was being %2: whether the "
                                      "server %2 it is not known, so it stays marked. Refresh to see what the collection holds.")
                           .arg(idText(id), what);
    };
    const bool partialView = options.rows != PostOptions::Rows::WholeDocuments;
    const LoadedValues kind = options.rows == PostOptions::Rows::ShellText ? LoadedValues::PrintedByShell : LoadedValues::Exact;
    const std::vector<GridRow *> rows = gui::pendingRows(grid);
    // Refuse before writing anything: an empty selector would match any document.
    for (GridRow *r : rows) {
        const QString status = grid.rowStatus(r);
        const bool loaded = r->backup != nullptr;
        if ((status == QLatin1String(gui::kStatusChanged) || (status == QLatin1String(gui::kStatusDeleted) && loaded)) &&
            !originalId(grid, r).isValid()) {
            result.ok = false;
            result.error = QStringLiteral("Unable to post a changed or deleted document without an \"_id\" value.");
            return result;
        }
    }
    const int idCol = get_IdCol(grid);
    for (GridRow *r : rows) {
        if (idCol < 0 || !r->backup || r->hidden || grid.rowStatus(r) != QLatin1String(gui::kStatusChanged)) continue;
        // A stored document keeps its _id: an edited one would be written back under
        // the old id while the grid showed the new one.
        const QString before = cellText(grid.value(r->backup, idCol)).trimmed();
        if (cellText(grid.value(r, idCol)).trimmed() != before) {
            result.ok = false;
            result.error = QStringLiteral("Unable to change \"_id\" %1 of a stored document. Undo the change, "
                                          "or add the document as a new one.")
                               .arg(before);
            return result;
        }
        // An attribute the query shows only in part would be written over whole.
        for (const AttributeChange &c : editedAttributes(grid, r, nullptr)) {
            if (!options.partialAttributes.count(c.name)) continue;
            result.ok = false;
            result.error = QStringLiteral("Unable to change \"%1\" of the document with _id %2: the query shows only part "
                                          "of it. Undo the change, or change it where the whole attribute is shown.")
                               .arg(QString::fromStdString(c.name), before);
            return result;
        }
    }
    // Why a write that found no document did not: the document as stored now
    // against the values the write required; nothing when the user stopped
    // the post while it was read again.
    const auto conflictOf = [&](const BsonValue &id, const std::vector<LoadedAttribute> &required, bool wholeDocument,
                                bool deleting) -> std::optional<QString> {
        BsonDocument byId;
        byId.put("_id", id.raw());
        std::optional<BsonDocument> stored;
        if (!run([&] { stored = coll.findOne(byId.get()); })) return std::nullopt;
        if (!stored) return QStringLiteral("it was not found (another client deleted it)");
        QStringList changed, shownInPart, added;
        std::set<std::string> names;
        for (const LoadedAttribute &a : required) {
            names.insert(a.name);
            const BsonValue now = stored->value(a.name);
            if (stillAsLoaded(now, a.value, kind)) continue;
            const QString name = QString::fromStdString(a.name);
            if (partialView && partOfStored(a.value, now, kind)) shownInPart << name;
            else changed << name;
        }
        if (wholeDocument) {
            bson_iter_t it;
            bson_iter_init(&it, stored->get());
            while (bson_iter_next(&it))
                if (!names.count(bson_iter_key(&it))) added << QString::fromUtf8(bson_iter_key(&it));
        }
        QStringList why;
        if (!changed.isEmpty()) why << QStringLiteral("another client changed ") + quotedNames(changed);
        if (!added.isEmpty()) why << QStringLiteral("another client added ") + quotedNames(added);
        if (!shownInPart.isEmpty())
            why << QStringLiteral("the query shows only part of %1, so it is not %2 from this view")
                       .arg(quotedNames(shownInPart), deleting ? QStringLiteral("deleted") : QStringLiteral("written"));
        if (why.isEmpty()) return QStringLiteral("another client changed it while it was posted");
        return why.join(QStringLiteral("; "));
    };
    // A write that found no document: its row is a conflict, named with why.
    // False when the post was cancelled while the document was read again.
    const auto noteConflict = [&](const BsonValue &id, const std::vector<LoadedAttribute> &required, bool wholeDocument,
                                  bool deleting) {
        const std::optional<QString> why = conflictOf(id, required, wholeDocument, deleting);
        if (!why) {
            result.conflicts << QStringLiteral("_id %1: another client changed or deleted it (the post was cancelled "
                                               "before it was read again)")
                                    .arg(idText(id));
            result.ok = false;
            result.cancelled = true;
            result.error = QStringLiteral("The post was cancelled; the rows after it were not written.");
            return false;
        }
        result.conflicts << QStringLiteral("_id %1: %2").arg(idText(id), *why);
        return true;
    };
    // The options of every conditional write: strings compared by their bytes,
    // whatever collation the collection has.
    BsonDocument writeOptions;
    {
        BsonDocument simple;
        simple.putString("locale", "simple");
        writeOptions.put("collation", simple);
    }
    std::vector<GridRow *> written;
    for (GridRow *r : rows) {
        const QString status = grid.rowStatus(r);
        try {
            if (status == QLatin1String(gui::kStatusInserted) && !r->hidden) {
                BsonDocument doc;
                const QVariant idCell = idCol >= 0 ? grid.value(r, idCol) : QVariant();
                if (idCol >= 0 && !isBlankCell(idCell) && !isBinaryText(idCell, true)) {
                    if (idCell.metaType().id() == qMetaTypeId<BsonValue>()) doc.put("_id", idCell.value<BsonValue>().raw());
                    else doc.putString("_id", cellText(idCell).trimmed().toStdString());
                } else {
                    // The id is made here so the grid knows the document it inserted.
                    bson_oid_t oid;
                    bson_oid_init(&oid, nullptr);
                    doc.putObjectId("_id", oid);
                }
                std::vector<int> order;
                if (idCol >= 0) order.push_back(idCol);
                const BsonDocument body = rowDocument(grid, r, false, &order);
                bson_iter_t it;
                bson_iter_init(&it, body.get());
                while (bson_iter_next(&it)) doc.appendField(bson_iter_key(&it), *bson_iter_value(&it));
                mongo::WriteResult wr;
                if (!run([&] { wr = coll.insert(doc.get()); })) {
                    cancelledAt(QStringLiteral("inserted"), doc.value("_id"));
                    break;
                }
                if (wr.unconfirmed) result.unconfirmed.add(*wr.unconfirmed);
                if (idCol >= 0) grid.setValue(r, idCol, bsonValueToCell(doc.value("_id").raw()));
                showWritten(grid, r, order, doc);
                // A cleared cell was not written: the document lacks the attribute, as a loaded row shows it.
                for (int c = 0; c < grid.columnTotal(); ++c)
                    if (grid.isDataColumn(c) && isNullCell(grid.value(r, c)) &&
                        std::find(order.begin(), order.end(), c) == order.end())
                        grid.setValue(r, c, QVariant());
                // The row keeps the stored document's order from now on.
                grid.setKeyOrder(r, order);
                ++result.inserted;
                written.push_back(r);
            } else if (status == QLatin1String(gui::kStatusChanged) && !r->hidden) {
                const BsonValue id = originalId(grid, r);
                std::vector<int> changedColumns;
                const std::vector<AttributeChange> changes = editedAttributes(grid, r, &changedColumns);
                // Written only while every edited attribute still holds its loaded value.
                std::vector<LoadedAttribute> required;
                for (size_t i = 0; i < changes.size(); ++i)
                    required.push_back({changes[i].name, loadedCellValue(grid.value(r->backup, changedColumns[i]))});
                const BsonDocument filter = stillAsLoadedFilter(id, required, std::nullopt, kind);
                mongo::WriteResult wr;
                AttributeUpdate update;
                if (!changes.empty()) update = attributeUpdate(changes, options.pipelineUpdates);
                if (!run([&] {
                        if (changes.empty()) wr.matched = coll.count(filter.get()) > 0 ? 1 : 0;
                        else wr = coll.updateOne(filter.get(), update.update.get(), false, writeOptions.get());
                    })) {
                    cancelledAt(QStringLiteral("updated"), id);
                    break;
                }
                if (wr.matched == 0) {
                    if (!noteConflict(id, required, false, false)) break;
                    continue;
                }
                if (wr.unconfirmed) result.unconfirmed.add(*wr.unconfirmed);
                // The written cells as a load shows them; a removed attribute is
                // missing, as in a loaded row, and the added ones follow the
                // stored ones in the order the server appended them.
                std::vector<int> setColumns, order;
                BsonDocument set;
                std::set<int> removed;
                for (size_t i = 0; i < changes.size(); ++i) {
                    if (changes[i].value.isValid()) {
                        set.appendField(changes[i].name, changes[i].value.raw());
                        setColumns.push_back(changedColumns[i]);
                    } else {
                        removed.insert(changedColumns[i]);
                        grid.setValue(r, changedColumns[i], QVariant());
                    }
                }
                showWritten(grid, r, setColumns, set);
                if (!r->keyOrder.isEmpty()) {
                    std::map<int, int> columnOfSlot;
                    for (int c = 0; c < grid.columnTotal(); ++c) columnOfSlot[grid.column(c).slot] = c;
                    for (const int slot : r->keyOrder) {
                        const auto c = columnOfSlot.find(slot);
                        if (c != columnOfSlot.end() && !removed.count(c->second)) order.push_back(c->second);
                    }
                    for (const std::string &name : update.addedOrder)
                        for (size_t i = 0; i < changes.size(); ++i)
                            if (changes[i].name == name) order.push_back(changedColumns[i]);
                    grid.setKeyOrder(r, order);
                }
                ++result.updated;
                written.push_back(r);
            } else if (status == QLatin1String(gui::kStatusDeleted)) {
                if (!r->backup) { // added and deleted here: nothing on the server
                    written.push_back(r);
                    continue;
                }
                const BsonValue id = originalId(grid, r);
                // Deleted only while the document holds what was loaded: all of it,
                // or what a query showed of it.
                const std::vector<LoadedAttribute> required = loadedAttributes(grid, r, options.partialAttributes);
                std::optional<int> count;
                if (!partialView) count = int(required.size());
                const BsonDocument filter = stillAsLoadedFilter(id, required, count, kind);
                mongo::WriteResult wr;
                if (!run([&] { wr = coll.deleteOne(filter.get(), writeOptions.get()); })) {
                    cancelledAt(QStringLiteral("deleted"), id);
                    break;
                }
                if (wr.deleted == 0) {
                    if (!noteConflict(id, required, !partialView, true)) break;
                    continue;
                }
                if (wr.unconfirmed) result.unconfirmed.add(*wr.unconfirmed);
                ++result.deleted;
                written.push_back(r);
            }
        } catch (const mongo::MongoError &e) {
            result.ok = false;
            result.error = mongoWriteErrorText(e);
            break;
        } catch (const std::exception &e) {
            result.ok = false;
            result.error = QString::fromUtf8(e.what());
            break;
        }
    }
    if (!result.conflicts.isEmpty()) {
        result.error = gui::conflictReport(
            QStringLiteral("These documents were not written; their rows keep your edits and deletions "
                           "(Refresh shows what the collection holds now):"),
            result.conflicts, result.error, result.inserted, result.updated, result.deleted);
        result.ok = false;
    }
    // Rows written before a failure are accepted, so the next post writes only the rest.
    gui::finishPost(grid, written);
    if (result.ok) grid.nodeList().clear();
    return result;
}

} // namespace kelvara

// ---- the window's post --------------------------------------------------------------

#include "common/core/prompt.h"
#include "common/gui/data_grid.h"
#include "mongodb/browser/mongodb_view.h"

#include <QApplication>
#include <QComboBox>

namespace kelvara {

namespace {
// Updates given as a pipeline came with MongoDB 4.2; a version not known is taken for a current one.
bool takesPipelineUpdates(const QString &version)
{
    const QStringList parts = version.split(QLatin1Char('.'));
    bool majorOk = false, minorOk = false;
    const int major = parts.value(0).toInt(&majorOk), minor = parts.value(1).toInt(&minorOk);
    return !majorOk || !minorOk || major > 4 || (major == 4 && minor >= 2);
}

// Query results may lack "_id" (a projection); rows without it cannot be found again.
bool hasExactIdColumn(const gui::GridModel &grid)
{
    for (int c = 0; c < grid.columnTotal(); ++c)
        if (grid.column(c).caption == QLatin1String("_id")) return true;
    return false;
}
} // namespace

Json MongoDBView::rowDocument(const gui::GridModel &grid, const gui::GridRow *row) const
{
    Json out = Json::object();
    for (const int c : gui::columnsInRowOrder(grid, row)) {
        if (!grid.isDataColumn(c)) continue;
        const std::string name = attributeName(grid, c).toStdString();
        const BsonValue v = cellBsonValue(grid, row, c);
        if (name.empty() || !v.isValid() || out.contains(name)) continue;
        out[name] = viewJson(v);
    }
    return out;
}

QVariant MongoDBView::jsonValueToCell(const gui::GridModel &grid, const gui::GridRow *row, int column, const Json &value) const
{
    const BsonValue replaced = cellBsonValue(grid, row, column);
    const BsonValue v = editedJsonValue(value, replaced.isValid() ? &replaced : nullptr);
    if (replaced.isValid() && v == replaced) return grid.value(row, column);
    // Held as the BSON value itself: a JSON string stays a string, whatever it reads like.
    return QVariant::fromValue(v);
}

bool MongoDBView::rowCommandsAllowed()
{
    if (cbMongoCollection_->currentIndex() >= 0 && !cbMongoCollection_->currentText().trimmed().isEmpty()) return true;
    prompt().error(QStringLiteral("MongoDB collection is not selected."));
    return false;
}

void MongoDBView::addRow(gui::DataGrid *grid)
{
    if (!rowCommandsAllowed()) return;
    gui::GridModel *m = grid->gridModel();
    if (m->columnCount() == 0) {
        prompt().information(QStringLiteral("Add document attributes before inserting new document."));
        openNewAttributePopup(grid);
        return;
    }
    if (m == queryModel() && !hasExactIdColumn(*m)) {
        prompt().error(QStringLiteral("Unable to add new document because \"_id\" field is not present in the data set."));
        return;
    }
    ViewWindow::addRow(grid);
    gui::GridRow *row = grid->focusedRow();
    if (!row) return;
    for (int c = 0; c < m->columnTotal(); ++c)
        if (m->column(c).caption.toLower().contains(QLatin1String("(boolean)"))) m->setValue(row, c, QStringLiteral("False"));
}

void MongoDBView::deleteRows(gui::DataGrid *grid)
{
    if (!rowCommandsAllowed() || !grid->focusedRow()) return;
    if (grid->gridModel() == queryModel() && !hasExactIdColumn(*grid->gridModel())) {
        prompt().error(QStringLiteral("Unable to delete document because \"_id\" field is not present in the data set."));
        return;
    }
    ViewWindow::deleteRows(grid);
}

void MongoDBView::clearCell(gui::DataGrid *grid)
{
    if (!rowCommandsAllowed() || !grid->hasFocusedCell()) return;
    if (grid->focusedColumnCaption().toLower() == QLatin1String("_id")) return;
    ViewWindow::clearCell(grid);
}

bool MongoDBView::checkNewAttribute(gui::DataGrid *grid, const QString &name)
{
    // A note in parentheses ("(boolean)") is not part of the attribute's name,
    // which is what the documents are written with.
    const QString attribute = gui::cutCaption(name);
    if (attribute.isEmpty()) {
        prompt().error(QStringLiteral("Atribute name is not specified."));
        return false;
    }
    if (attribute.compare(QLatin1String("_id"), Qt::CaseInsensitive) == 0) {
        prompt().error(QStringLiteral("Unable to specify reserved attribute name _id."));
        return false;
    }
    const gui::GridModel *m = grid->gridModel();
    for (int c = 0; c < m->columnTotal(); ++c)
        if (m->isDataColumn(c) && (m->column(c).caption.compare(name, Qt::CaseInsensitive) == 0 ||
                                   attributeName(*m, c).compare(attribute, Qt::CaseInsensitive) == 0)) {
            prompt().error(QStringLiteral("Attrubute already exists in collection ") + cbMongoCollection_->currentText());
            return false;
        }
    return true;
}

bool MongoDBView::writeRows(gui::GridModel &grid)
{
    if (!rowCommandsAllowed()) return false;
    const QString collName = cbMongoCollection_->currentText().trimmed();
    const bool onQueryPage = &grid == queryModel();
    if (onQueryPage && !hasExactIdColumn(grid)) {
        prompt().error(QStringLiteral("Unable to post data changes because \"_id\" field is not present in the data set."));
        return false;
    }
    if (!confirmPost(QStringLiteral("Are you sure to post data changes to the current collection?"))) return false;
    PostResult result;
    try {
        // Each write waits off the GUI thread; a slow server shows the progress dialog.
        gui::LongOperation op(this, busyWidget(), false);
        const WriteCall call = [&](const std::function<void()> &write) {
            return op.waitFor(write, serverCallOptions(QStringLiteral("Save Progress :: ") + collName));
        };
        mongo::MongoCollection coll =
            client()->database(cbMongoDB_->currentText().trimmed().toStdString()).collection(collName.toStdString());
        // Only a JSON find without a column list loads whole documents.  Rows of a
        // column list, a shell command or SQL hold what the query chose to show
        // (a projection, shell text read back): the attributes they lack must stay.
        PostOptions options;
        if (onQueryPage && !pageQuery_) options.rows = PostOptions::Rows::ShellText;
        else if (onQueryPage && pageQuery_->projection) options = PostOptions::forProjection(*pageQuery_->projection);
        options.pipelineUpdates = takesPipelineUpdates(mongoDBVersion_);
        struct Bulk {
            gui::GridModel &g;
            ~Bulk() { g.endBulk(); }
        } bulk{grid};
        grid.beginBulk();
        result = postGridChanges(grid, coll, options, call);
    } catch (const std::exception &e) {
        result.ok = false;
        result.error = QString::fromUtf8(e.what());
    }
    // One message for the post: its error, and the writes the server did not confirm.
    const QString things = QStringLiteral("posted documents"), done = QStringLiteral("posted");
    if (!result.ok) {
        prompt().error(result.error + result.unconfirmed.line(things, done));
        return false;
    }
    if (result.unconfirmed.count > 0) prompt().warning(result.unconfirmed.sentence(things, done));
    return true;
}

} // namespace kelvara
