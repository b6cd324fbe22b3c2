#include "mongodb/browser/mongodb_view.h"
#include "mongodb/browser/document_batches.h"

#include "common/core/json_cell.h"
#include "common/core/json_conversion.h"
#include "common/core/password_codec.h"
#include "common/core/prompt.h"
#include "common/core/settings.h"
#include "common/gui/grid_export.h"
#include "common/gui/progress_dialog.h"
#include "common/gui/window_helpers.h"
#include "common/mongo/mongo_client.h"
#include "common/mongo/mongo_shell.h"
#include "common/mongo/shell_output.h"
#include "sqltranslate/sql_to_mongo.h"

#include <QComboBox>
#include <QHash>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextCursor>

#include <algorithm>
#include <cstring>
#include <functional>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

// The MongoDB window's loader: the collection's pages into "View Data", the
// query page's JSON finds, SQL and mongo shell commands into "Query Data".
namespace kelvara {

using gui::DataGrid;
using gui::GridModel;

// ---- query kinds --------------------------------------------------------------------------

QueryKind classifyQuery(const QString &q)
{
    const QString t = q.trimmed();
    if (t.isEmpty()) return QueryKind::Empty;
    Json parsed;
    try {
        parsed = readJsonOrThrow(t.toStdString());
        if (parsed.is_object()) return QueryKind::JsonFind;
    } catch (const std::exception &) {
    }
    const QString l = t.toLower();
    if (!l.contains(QLatin1String("db.")) &&
        ((l.contains(QLatin1String("select")) && l.contains(QLatin1String("from"))) ||
         (l.contains(QLatin1String("update")) && l.contains(QLatin1String("set"))) ||
         (l.contains(QLatin1String("delete")) && l.contains(QLatin1String("from")))))
        return QueryKind::Sql;
    // Only an SQL INSERT statement is refused; shell text may say "insert" and "into".
    static const QRegularExpression sqlInsert(QStringLiteral("^insert\\s+into\\s"), QRegularExpression::CaseInsensitiveOption);
    if (sqlInsert.match(t).hasMatch()) return QueryKind::SqlInsert;
    if (t.contains(QLatin1String("toArray()"))) return QueryKind::ToArray;
    return QueryKind::Shell;
}


// ---- the collection loader ---------------------------------------------------------------

void MongoDBView::load(LoadSender sender)
{
    const LoadMode mode = loadModeFor(sender);
    const bool paging = mode != LoadMode::Refresh;
    // A collection load leaves the administration pages.
    hidePages(adminPages());
    if (sender == LoadSender::Run) activateQueryPage();
    else if (!paging) activateViewPage();
    DataGrid *grid = activeGrid();
    const bool view = grid == viewGrid();

    // After the server could not be reached the old client would skip it for a while; start afresh.
    reconnectIfLost();
    // A refresh that does not reach the server leaves the rows the user had.
    const LoadScope scope = loadScopeFor(sender);
    LoadGuard guard(*this, grid, scope);
    // Pages go on with a skip of the rows shown: rows kept or put back page on
    // with the query and filter they were read with.
    guard.placeFollowsRows = true;
    if (scope == LoadScope::Reread)
        guard.onPutBack = [this, query = viewQuery_, filter = filterRows_] {
            viewQuery_ = query;
            filterRows_ = filter;
            lFilterStatus_->setVisible(!filterRows_.empty());
        };
    showQueryGrid();
    queryPaging()->setEnabled(true);
    setHeaderCaption(headerText(false));
    if (!paging) {
        // A new first page forgets the filter unless the filter started it; paging keeps it.
        if (sender != LoadSender::ApplyFilter) filterRows_.clear();
        lFilterStatus_->setVisible(view && !filterRows_.empty());
    }
    if (!view && cbMongoDB_->currentIndex() < 0) {
        prompt().error(QStringLiteral("MongoDB database is not selected."));
        return;
    }
    // Refresh, filters and paging keep the collection list; only an empty one is listed again.
    if (view && !paging && cbMongoCollection_->count() == 0 && cbMongoDB_->currentIndex() >= 0) databaseChanged();
    if (view && cbMongoCollection_->currentText().trimmed().isEmpty()) return;
    setHeaderCaption(headerText(true));
    if (view) setObjectTitle(cbMongoDB_->currentText().trimmed() + QLatin1Char('.') + cbMongoCollection_->currentText().trimmed());

    try {
        if (view) {
            if (!paging || !viewQuery_) {
                Query q;
                if (!filterRows_.empty()) q.filter = filterRowsToQuery(filterRows_);
                viewQuery_ = std::move(q);
            }
            loadDocuments(grid, mode, *viewQuery_, guard);
            return;
        }
        if (paging) {
            if (pageQuery_) loadDocuments(grid, mode, *pageQuery_, guard);
            return;
        }
        pageQuery_.reset();
        QPlainTextEdit *ed = queryEditor();
        if (ed->toPlainText().trimmed().isEmpty()) return;
        QString q = ed->textCursor().hasSelection() ? ed->textCursor().selectedText() : ed->toPlainText();
        q.replace(QChar(0x2029), QLatin1Char('\n'));
        q = mongo::stripLineComments(q.trimmed()).trimmed();
        switch (classifyQuery(q)) {
        case QueryKind::Empty: return;
        case QueryKind::JsonFind: {
            if (cbMongoCollection_->currentText().trimmed().isEmpty()) {
                prompt().error(QStringLiteral("Collection is not selected."));
                return;
            }
            Json obj = readJsonOrThrow(q.toStdString());
            Query query;
            auto cl = obj.find("column_list");
            if (cl != obj.end() && cl->is_object()) {
                BsonDocument projection = jsonObjToBson(*cl, true);
                if (projection.isEmpty()) {
                    prompt().error(QStringLiteral("The column list names no attribute."));
                    return;
                }
                query.projection = std::move(projection);
                obj.erase(cl);
            }
            query.filter = jsonObjToBson(obj, true);
            pageQuery_ = std::move(query);
            loadDocuments(grid, mode, *pageQuery_, guard);
            return;
        }
        case QueryKind::Sql: {
            if (inLoad_) return;
            convertQuery();
            if (convertButton()->property("converted").toBool()) {
                convertButton()->setProperty("converted", false);
                inLoad_ = true;
                struct Reset {
                    bool &b;
                    ~Reset() { b = false; }
                } reset{inLoad_};
                // The translation is now in the editor (selected when the SQL was); run it.
                load(LoadSender::Run);
            }
            return;
        }
        case QueryKind::SqlInsert: prompt().error(QStringLiteral("Parsing of INSERT SQL statement is not supported.")); return;
        case QueryKind::ToArray: prompt().error(QStringLiteral("toArray() cursor method is not supported.")); return;
        case QueryKind::Shell:
            runShell(q, guard);
            return;
        }
    } catch (const mongo::MongoError &e) {
        prompt().error(QString::fromUtf8(e.what()));
    } catch (const std::exception &e) {
        prompt().error(QString::fromUtf8(e.what()));
    }
}

namespace {
// Columns by exact name: "Name" and "name" are different attributes.  The
// documents of a collection mostly repeat one another's names in one order,
// so the column of each position is remembered and the next document's name
// there is compared as bytes before it is looked up.
class ColumnIndex {
public:
    explicit ColumnIndex(GridModel &m) : m_(m)
    {
        for (int c = 0; c < m.columnTotal(); ++c)
            if (m.isDataColumn(c)) byName_.insert(m.column(c).caption, c);
    }
    int column(const QString &name, bool readOnly)
    {
        auto it = byName_.constFind(name);
        if (it != byName_.constEnd()) return *it;
        const int c = m_.addColumn(name);
        if (readOnly) m_.setColumnReadOnly(c, true);
        byName_.insert(name, c);
        return c;
    }
    // The slot of the attribute at that position of the document.
    int slotAt(size_t position, const char *key, uint32_t keyLength, bool readOnly)
    {
        if (position < known_.size()) {
            const Known &k = known_[position];
            if (k.name.size() == keyLength && std::memcmp(k.name.data(), key, keyLength) == 0) return k.slot;
        } else {
            known_.resize(position + 1);
        }
        const int c = column(QString::fromUtf8(key, qsizetype(keyLength)), readOnly);
        known_[position] = {std::string(key, keyLength), m_.column(c).slot};
        return known_[position].slot;
    }

    // The row's attribute order as column slots; rows of one order share one list.
    const gui::KeyOrder &keyOrder(const std::vector<int> &order)
    {
        if (order.size() != size_t(lastOrder_.size()) || !std::equal(order.begin(), order.end(), lastOrder_.begin()))
            lastOrder_ = gui::KeyOrder(QList<int>(order.begin(), order.end()));
        return lastOrder_;
    }

private:
    struct Known {
        std::string name;
        int slot = -1;
    };
    GridModel &m_;
    QHash<QString, int> byName_;
    std::vector<Known> known_;
    gui::KeyOrder lastOrder_;
};

// One document as one row: every value goes into the row's cells in its own
// form (no QVariant on the way), the row is made in one piece.
void addDocumentRow(GridModel &m, ColumnIndex &cols, const bson_t *doc, bool readOnly)
{
    thread_local gui::CellRowBuilder cells;
    thread_local std::vector<int> order;
    bson_iter_t it;
    if (!bson_iter_init(&it, doc)) return;
    order.clear();
    while (bson_iter_next(&it)) {
        const int slot = cols.slotAt(order.size(), bson_iter_key(&it), bson_iter_key_len(&it), readOnly);
        cells.setBsonValue(slot, *bson_iter_value(&it));
        order.push_back(slot);
    }
    gui::GridRow *row = m.appendRowCells(cells.take());
    // Posting writes the document back in its own order, whatever the columns' order.
    row->keyOrder = cols.keyOrder(order);
    gui::backupGridRow(m, row);
}
} // namespace

void MongoDBView::loadDocuments(DataGrid *grid, LoadMode mode, const Query &query, LoadGuard &guard)
{
    GridModel *m = grid->gridModel();
    const bool view = grid == viewGrid();
    const std::string db = cbMongoDB_->currentText().trimmed().toStdString();
    const std::string collName = cbMongoCollection_->currentText().trimmed().toStdString();
    mongo::MongoCollection coll = client_->database(db).collection(collName);
    int64_t count = 0;
    std::optional<BsonDocument> first;
    const bool firstDecides = view && mode == LoadMode::Refresh;
    const qint64 loaded = mode == LoadMode::Refresh ? 0 : gui::storedRowCount(m);
    const qint64 limit = rowLimit();
    qint64 toLoad = 0, done = 0;
    std::optional<mongo::MongoCursor> cursor;
    // Documents come in batches off the GUI thread, so a slow server shows the
    // progress dialog: the first one with the first trip, the second once the
    // grid has taken the first, the next ones on a thread of their own that
    // keeps reading while the grid takes the batches before (DocumentBatches).
    // The first reply is the server's own size; the requests after it ask for
    // 1,000 documents each.
    bool sizedUp = false;
    // Made after the cursor and what its thread reads, so it stops before they go.
    std::optional<DocumentBatches> reader;
    // A cursor the server still holds is closed off the GUI thread (closing it
    // sends killCursors); after a Cancel the client is cut off first, so the
    // close sends nothing and the next operation starts on a fresh client.
    struct CursorCloser {
        std::function<void()> close;
        ~CursorCloser() { close(); }
    } closer{[&] {
        if (reader) reader->stop();
        if (cursor && cursor->openOnServer()) {
            bool closed = false;
            if (!guard.cancelled() && std::uncaught_exceptions() == 0) {
                try {
                    closed = guard.wait([&] { cursor.reset(); }, serverCallOptions());
                } catch (...) {
                }
            }
            if (!closed) client_->interrupt();
        }
        reader.reset();
        cursor.reset();
    }};
    DocumentBatches::Batch batch;
    const auto nextDocument = [&]() -> const bson_t * {
        const bson_t *doc = cursor->next();
        if (doc && !sizedUp) {
            cursor->setBatchSize(1000);
            sizedUp = true;
        }
        return doc;
    };
    // The count, the first document and the first batch share one trip off the
    // GUI thread; a failure of the find is reported as one of reading rows.
    std::exception_ptr findFailure;
    bool answered = false;
    try {
        answered = guard.wait([&] {
            // Without a filter the whole collection is counted from its own figure, not by reading it.
            count = query.filter.isEmpty() ? coll.estimatedCount() : coll.count(query.filter.get());
            toLoad = rowsToLoad(mode, count, loaded, limit);
            // The first document decides whether the grid can be edited and orders the first columns.
            // A find of the whole collection from its start begins with it: no request of its own.
            const bool findGivesFirst = toLoad > 0 && loaded == 0 && query.filter.isEmpty() && !query.projection;
            if (firstDecides && !findGivesFirst) {
                bson_t empty = BSON_INITIALIZER;
                first = coll.findOne(&empty);
            }
            if (toLoad <= 0) return;
            try {
                BsonDocument opts;
                if (loaded > 0) opts.putInt64("skip", loaded);
                opts.putInt64("limit", toLoad);
                if (query.projection) opts.put("projection", *query.projection);
                cursor.emplace(coll.find(query.filter.get(), opts.get()));
                reader.emplace(nextDocument, toLoad);
                reader->read(batch);
                if (firstDecides && findGivesFirst) {
                    size_t at = 0;
                    if (bson_t d; batch.next(at, d)) first.emplace(&d);
                }
            } catch (...) {
                findFailure = std::current_exception();
            }
        }, serverCallOptions());
    } catch (const mongo::MongoError &e) {
        if (mongo::isUnreachable(e)) {
            serverLost(guard, e);
            return;
        }
        if (view) setStatusText(QStringLiteral("Collection Status :: 0 documents loaded."));
        prompt().error(QString::fromUtf8(e.what()) + QStringLiteral(" You might be not authorized to perform this operation."));
        return;
    }
    // Cancelled before the server answered: the grid keeps what it had (LoadGuard).
    if (!answered) return;
    if (view) {
        setStatusText(QStringLiteral("Collection Status :: 0 documents loaded."));
        editPanel(grid)->setEnabled(true);
    }
    if (firstDecides) {
        bool hasId = false;
        if (first) {
            ColumnIndex cols(*m);
            bson_iter_t it;
            bson_iter_init(&it, first->get());
            while (bson_iter_next(&it)) {
                const QString name = QString::fromUtf8(bson_iter_key(&it));
                if (name.compare(QLatin1String("_id"), Qt::CaseInsensitive) == 0) hasId = true;
                cols.column(name, false);
            }
        }
        // An empty collection stays editable: its first document is added in the grid.
        const bool editable = (!first || hasId) && !QString::fromStdString(collName).contains(QLatin1String("system."));
        editPanel(grid)->setEnabled(editable);
        grid->setHeaderEnabled(editable);
    }
    if (count == 0) {
        if (view) setStatusText(QStringLiteral("Collection Status :: 0 documents loaded."));
        return;
    }
    const bool readOnly = view && !gridEditable(grid);
    if (readOnly)
        for (int c = 0; c < m->columnTotal(); ++c) m->setColumnReadOnly(c, true);
    if (toLoad > 0) {
        guard.beginRows();
        ColumnIndex cols(*m);
        int batches = 0;
        while (true) {
            try {
                if (findFailure) std::rethrow_exception(std::exchange(findFailure, nullptr));
                // Cancelled while the server was asked: what was read stays.
                if (batches == 1) {
                    if (!guard.wait([&] { reader->read(batch); }, serverCallOptions())) break;
                } else if (batches > 1 && !reader->take(batch)) {
                    if (!guard.wait([&] { reader->waitForBatch(); }, serverCallOptions())) break;
                    if (!reader->take(batch)) break;
                }
            } catch (const mongo::MongoError &e) {
                // What was read stays in the grid, and the status line says how much.
                setStatusText(QStringLiteral("Collection Status :: %1 of total %2 documents loaded. ")
                                  .arg(m->rowCount())
                                  .arg(count));
                if (!mongo::isUnreachable(e)) throw;
                serverLost(guard, e);
                return;
            }
            ++batches;
            // From the third batch on, the batches are read ahead of the grid.  A
            // load that stops with a read still out (Cancel, an error document)
            // interrupts it: the cursor is not left to another thread.
            if (batches == 2 && reader->more()) reader->readAhead([this] { serverCallOptions().interrupt(); });
            bool stop = false;
            bson_t d;
            for (size_t at = 0; batch.next(at, d);) {
                bson_iter_t err;
                if (bson_iter_init_find(&err, &d, "$err") && BSON_ITER_HOLDS_UTF8(&err)) {
                    prompt().error(QStringLiteral("Error: ") + QString::fromUtf8(bson_iter_utf8(&err, nullptr)));
                    stop = true;
                    break;
                }
                addDocumentRow(*m, cols, &d, readOnly);
                ++done;
                if (!guard.step(done, toLoad)) {
                    stop = true;
                    break;
                }
            }
            if (stop || batch.last || done >= toLoad) break;
        }
    }
    const int errCol = gui::getColIndexByCaption(*m, QStringLiteral("$err"));
    if (errCol >= 0) m->removeColumn(errCol);
    setStatusText(QStringLiteral("Collection Status :: %1 of total %2 documents loaded. ")
                      .arg(m->rowCount())
                      .arg(count));
}

void MongoDBView::serverLost(LoadGuard &guard, const BsonError &e)
{
    // The next operation starts on a fresh client: the old one would skip the server for a while.
    connectionLost_ = true;
    guard.serverLost(QString::fromUtf8(e.what()));
}

QString MongoDBView::serverAddress() const
{
    const mongo::ConnectOptions &o = client_->options();
    return QStringLiteral("%1:%2").arg(QString::fromStdString(o.host)).arg(o.port);
}

// ---- shell queries ----------------------------------------------------------------------

void MongoDBView::runShell(const QString &q, LoadGuard &guard)
{
    // Cancelling the file dialog stops the run with one error box.
    const std::optional<QString> shell = mongo::ensureMongoShell(
        QStringLiteral("Unable to parse command. Please specify MongoDB shell executable file ") + QLatin1String(mongo::kMongoShellName));
    if (!shell) return;
    QString error;
    // A text that is no JSON object gets the text form's own error.
    auto conn = config_ ? mongo::ShellConnection::fromConfig(*config_, &ds(), &error)
                        : mongo::ShellConnection::fromConfig(jsonConnection_, &ds(), &error);
    if (!conn) {
        prompt().error(error.isEmpty() ? QStringLiteral("Unable to parse MongoDB connection string.") : error);
        return;
    }
    QString database = cbMongoDB_->currentText().trimmed();
    static const QRegularExpression useWord(QStringLiteral("(?:^|\\s|;)use\\s+([^\\s;]+)"), QRegularExpression::CaseInsensitiveOption);
    if (auto m = useWord.match(q); m.hasMatch()) {
        const QString word = m.captured(1).trimmed();
        if (cbMongoDB_->findText(word, Qt::MatchFixedString | Qt::MatchCaseSensitive) >= 0) {
            selectDatabase(word);
            databaseChanged();
            database = word;
        }
    }
    const qint64 limit = rowLimit();
    const int batch = limit > 0 ? int(std::min<qint64>(limit, 1000000000)) : std::max(1, settings().maxfetchSize);
    conn->readPreference = client_ ? QString::fromStdString(client_->readPreferenceName()) : conn->readPreference;
    const QString script = mongo::buildShellScript(*conn, database, batch, q);
    queryPaging()->setEnabled(false);
    guard.beginRows();
    // The shell runs off the GUI thread like any server call; Cancel ends its process.
    mongo::ProcessStopper stopper;
    mongo::ShellRunResult run;
    const QString dataDir = getAppDataDir() + QStringLiteral("data");
    const bool ran = guard.wait([&] { run = mongo::runShellScript(*shell, *conn, script, dataDir, &stopper); },
                                {QStringLiteral("Load Progress :: 0 documents retrieved."), [&] { stopper.stop(); }});
    if (!ran || run.cancelled) {
        setStatusText(QStringLiteral("Collection Status :: 0 documents loaded. "));
        return;
    }
    if (!run.ok) {
        prompt().error(run.errorText);
        return;
    }
    GridModel *m = queryModel();
    // The shell's echo of a "use" in the query is no answer (the runner's own
    // set-up lines print nothing).
    QStringList lines = run.output.split(QLatin1Char('\n'));
    static const QRegularExpression switched(QStringLiteral("^\\s*switched to db \\S+\\s*$"), QRegularExpression::CaseInsensitiveOption);
    lines.removeIf([](const QString &l) { return switched.match(l).hasMatch(); });
    while (!lines.isEmpty() && lines.first().trimmed().isEmpty()) lines.removeFirst();
    const QString out = lines.join(QLatin1Char('\n')).trimmed();
    auto finishShell = [&] {
        static const QRegularExpression coll(QStringLiteral("db\\.([^.\\s(]+)\\."));
        if (auto mm = coll.match(q); mm.hasMatch()) {
            const int i = cbMongoCollection_->findText(mm.captured(1), Qt::MatchFixedString | Qt::MatchCaseSensitive);
            if (i >= 0) cbMongoCollection_->setCurrentIndex(i);
        }
        setHeaderCaption(headerText(!cbMongoCollection_->currentText().isEmpty()));
        queryPaging()->setEnabled(false);
        setStatusText(QStringLiteral("Collection Status :: %1 documents loaded. ").arg(m->rowCount()));
    };
    if (out.isEmpty()) {
        showOutputText(QStringLiteral("No output data."));
        return finishShell();
    }
    // The shell's own word decides what is an error (its exit status was judged by
    // the runner): its error stream and the error lines it prints.  What the values
    // hold is data, whatever their text says.
    if (!run.errorOutput.trimmed().isEmpty() || mongo::shellOutputReportsError(out)) {
        showOutputText((out + QLatin1Char('\n') + run.errorOutput).trimmed());
        return finishShell();
    }
    ColumnIndex cols(*m);
    qsizetype pos = 0;
    int values = 0;
    qint64 done = 0;
    while (true) {
        const QString v = mongo::nextShellValue(out, &pos);
        if (v.isEmpty()) break;
        ++values;
        QString err;
        auto docs = mongo::shellOutputToBson(v, &err);
        if (!docs) {
            showOutputText(out);
            return finishShell();
        }
        // A failed command's reply printed on its own (the old shell's way of
        // saying a command failed) is the shell's error, not a document.
        if (docs->size() == 1 && v.trimmed().startsWith(QLatin1Char('{')) && mongo::isFailedCommandReply(docs->front().get())) {
            showOutputText(out);
            return finishShell();
        }
        for (const auto &d : *docs) {
            bson_iter_t probe;
            if (bson_iter_init_find(&probe, d.get(), "Value") && BSON_ITER_HOLDS_ARRAY(&probe) && d.get()->len > 0 &&
                bson_count_keys(d.get()) == 1 && v.trimmed().startsWith(QLatin1Char('['))) {
                prompt().error(QStringLiteral("Parsing nested JSON arrays is not yet supported."));
                return;
            }
            addDocumentRow(*m, cols, d.get(), false);
            ++done;
            if (limit > 0 && m->rowCount() >= limit) break;
        }
        guard.step(done, std::max<qint64>(done, 1));
        if (guard.cancelled()) break;
    }
    if (values == 0) {
        // A number, a string or a message: the text itself is the answer.
        showOutputText(out);
        queryPaging()->setEnabled(false);
        return;
    }
    if (m->rowCount() == 0) showOutputText(QStringLiteral("No data selected."));
    finishShell();
}

void MongoDBView::convertQuery()
{
    QPushButton *b = convertButton();
    b->setProperty("converted", false);
    QPlainTextEdit *ed = queryEditor();
    QTextCursor cur = ed->textCursor();
    const bool selection = cur.hasSelection();
    QString text = selection ? cur.selectedText() : ed->toPlainText();
    text.replace(QChar(0x2029), QLatin1Char('\n'));
    text = text.trimmed();
    if (text.isEmpty()) return;
    const QString result = convertSQLToMongo(text).trimmed();
    if (result.isEmpty()) return;
    if (!selection) {
        ed->setPlainText(result);
    } else {
        const int start = cur.selectionStart();
        cur.insertText(result);
        cur.setPosition(start);
        cur.setPosition(start + int(result.size()), QTextCursor::KeepAnchor);
        ed->setTextCursor(cur);
    }
    b->setProperty("converted", true);
}

void MongoDBView::formatQuery()
{
    const QString t = queryEditor()->toPlainText().trimmed();
    if (t.isEmpty()) return;
    try {
        const Json j = readJsonOrThrow(t.toStdString());
        if (j.is_object() || j.is_array()) {
            QString text = QString::fromStdString(writeJsonIndented(j, 2));
            static const QRegularExpression colon(QStringLiteral("\": "));
            text.replace(colon, QStringLiteral("\":"));
            queryEditor()->setPlainText(text);
            return;
        }
    } catch (const std::exception &) {
    }
    prompt().error(QStringLiteral("Invalid JSON query document."));
}

} // namespace kelvara
