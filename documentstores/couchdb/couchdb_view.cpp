/*
 * Runs the window for one CouchDB server: it loads documents or a map function's rows into grids,
 * posts edits, and creates, drops, clears, compacts, imports, exports and copies databases.
 * Requests go through runners made from calls_, and their results are read after the runner comes
 * back. load() is the centre: it picks the page, checks the database, counts, and hands a request
 * to CouchGridLoader. Between loads, viewReadAfter_ keeps where the view page goes on and
 * viewsLeftBehind_ the views still to be removed. The current index of the combo box decides the
 * database, so code that changes it calls load() itself.
 */
#include "documentstores/couchdb/couchdb_view.h"

#include "common/core/prompt.h"
#include "common/core/settings.h"
#include "common/gui/button_popup.h"
#include "common/gui/data_grid.h"
#include "common/gui/flow_layout.h"
#include "common/gui/grid_export.h"
#include "common/gui/progress_dialog.h"
#include "common/gui/window_helpers.h"
#include "common/http/couchbase_rest.h"
#include "common/http/couchdb_rest.h"
#include "common/http/rest.h"
#include "common/viewwindow/copy_page.h"
#include "common/viewwindow/object_export_popup.h"
#include "documentstores/couchdb/couchdb_admin.h"
#include "documentstores/couchdb/couchdb_json_io.h"
#include "documentstores/couchdb/couchdb_loader.h"
#include "documentstores/couchdb/couchdb_posting.h"
#include "documentstores/viewrows/document_rows.h"

#include <QAction>
#include <QBoxLayout>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTextCursor>
#include <vector>

namespace kelvara {

using gui::DataGrid;
using gui::GridModel;
using gui::GridRow;

namespace {

// Passed to the base class while the window is still being constructed, so it must not depend on a
// connection or on any member of the window.
FrameOptions couchOptions()
{
    FrameOptions o;
    o.kindName = QStringLiteral("CouchDB");
    o.rowLimitCaption = QStringLiteral("Fetch Document Limit");
    o.rowsWord = QStringLiteral("documents");
    o.grid.rowWord = QStringLiteral("document");
    o.grid.attributeButtons = true;
    o.query.saveFilter = QStringLiteral("Text Files (*.txt);;All Files (*.*)");
    o.query.loadFilter = o.query.saveFilter;
    o.query.language = gui::CodeLanguage::JavaScript;
    // "+Template" takes the whole text, "Use" and a double click put the template as stored.
    o.json = {.writesBack = true, .idField = QStringLiteral("_id")};
    return o;
}

// A target's configuration with its stored passwords in clear, for the client
// factory; nothing when the text is no JSON object, or after an error box when
// a password does not decrypt.
std::optional<ConnectionConfig> clearConfig(const QString &configText)
{
    std::optional<ConnectionConfig> config = parseConnConfig(DatabaseType::CouchDB, configText);
    if (!config)
        return std::nullopt;
    return withClearPasswords(std::move(*config));
}

// A temporary view waits as long as the server builds its index: the user
// ends the wait with Cancel, never the whole-request time-out.
class IndexWait {
public:
    // The old time-out is read in the initialiser list, before the body replaces it.
    explicit IndexWait(HttpClient &client) : client_(client), before_(client.timeout())
    {
        client_.setTimeout(kIndexWaitSeconds);
    }
    // Puts the old time-out back on every way out of the scope. The client is held by reference
    // and must outlive this object.
    ~IndexWait() { client_.setTimeout(before_); }
    // A copy would put the time-out back a second time, possibly while the first object still
    // needs the long one.
    IndexWait(const IndexWait &) = delete;
    IndexWait &operator=(const IndexWait &) = delete;

private:
    // 7 * 24 * 3600 is 604800 seconds, one week.
    static constexpr int kIndexWaitSeconds = 7 * 24 * 3600;
    HttpClient &client_;
    int before_;
};

// Progress of a long operation; false once the user cancelled.  The dialog
// repaints at most every 40 ms (and at the end): a repaint per document
// would cost more than the document.
CouchProgress progressOf(gui::LongOperation &op, const QString &format)
{
    // The import text has only "%1", so it gets the number done; the export and copy texts also
    // have "%2" and get the total. A second arg() on a text without "%2" would find no place to
    // fill.
    const bool withTotal = format.contains(QLatin1String("%2"));
    // Shared, so that copies of the returned function measure the 40 ms with one timer.
    auto shown = std::make_shared<QElapsedTimer>();
    // The operation is captured by reference: the returned function must not be called after op is
    // gone. The callers below make both in the same block.
    return [&op, format, withTotal, shown](qint64 done, qint64 total, int percent) {
        auto *d = op.dialog();
        // The first call finds the timer not started and paints at once. The test total > 0
        // matters for an unknown total of 0, where done >= total would hold at every step and
        // defeat the 40 ms pause.
        if (d && (!shown->isValid() || shown->elapsed() >= 40 || (total > 0 && done >= total) || percent >= 100)) {
            shown->start();
            d->showProgress(percent, 100, withTotal ? format.arg(done).arg(total) : format.arg(done));
        }
        // Answered on each call, painted or not, so a cancel does not wait for the next repaint.
        return !op.cancelled();
    };
}

} // namespace

// The abort function given to calls_ copies client_, so client_ must be declared before calls_ in
// the class; the copy also keeps the client alive as long as calls_ may abort it. The
// configuration is kept twice: as text, to compare with a copy target, and parsed, which may be
// empty when the text cannot be read.
CouchDBView::CouchDBView(ChildWindowHost *host, RegisteredDatabases *databases, std::shared_ptr<HttpClient> client,
                         const QString &connConfig, QWidget *parent)
    : ViewWindow(host, parent, couchOptions()), databases_(databases), client_(std::move(client)),
      calls_(*this, [c = client_] { c->abort(); }, {}, true),
      jsonConnection_(connConfig), config_(parseConnConfig(DatabaseType::CouchDB, connConfig))
{
    cbCouchDBList_ = new QComboBox;
    cbCouchDBList_->setObjectName(QStringLiteral("cbCouchDBList"));
    cbCouchDBList_->setMinimumWidth(200);
    buildFrame();
    selectorRow()->insertWidget(0, new QLabel(QStringLiteral("Database")));
    selectorRow()->insertWidget(1, cbCouchDBList_);
    // activated comes from the user's own choice and not from setCurrentIndex(), so filling the
    // box or selecting a name in code starts no load.
    connect(cbCouchDBList_, &QComboBox::activated, this, [this] { load(LoadSender::Selector); });

    eParam_ = new QLineEdit;
    eParam_->setObjectName(QStringLiteral("eParam"));
    eParam_->setToolTip(QStringLiteral("View query parameters, such as descending=true&limit=10"));
    gui::FlowLayout *queryTools = queryToolsRow();
    // Position count() - 1 is just before the row's last item. The count is taken again for the
    // edit field, which therefore lands after its label and still before that last item.
    queryTools->insertWidget(queryTools->count() - 1, new QLabel(QStringLiteral("Query Parameters")));
    queryTools->insertWidget(queryTools->count() - 1, eParam_, 1);
    queryEditor()->setPlainText(getDefaultMapFunction());

    buildTools();
    setHeaderCaption(headerText(false));
}

CouchDBView::~CouchDBView() = default;

QString CouchDBView::queryTemplateFile() const { return getAppDataDir() + QStringLiteral("templates/couchdb.tpl"); }

QPushButton *CouchDBView::headerButton(const QString &caption, const QString &name, const QString &hint)
{
    auto *b = new QPushButton(caption);
    b->setObjectName(name);
    b->setToolTip(hint);
    return b;
}

void CouchDBView::buildTools()
{
    bCreateNewDB_ = headerButton(QStringLiteral("Create Database"), QStringLiteral("bCreateNewDB"),
                                 QStringLiteral("Create new database"));
    auto *bDrop = headerButton(QStringLiteral("Drop Database"), QStringLiteral("bDropCouchDB"),
                               QStringLiteral("Drop selected database"));
    auto *bClear = headerButton(QStringLiteral("Clear Database"), QStringLiteral("bClearCouchDB"),
                                QStringLiteral("Clear selected database"));
    auto *bCompact = headerButton(QStringLiteral("Compact Database"), QStringLiteral("bCompactDB"),
                                  QStringLiteral("Compact selected database"));
    bSaveToJSON_ = headerButton(QStringLiteral("Export Data To JSON File"), QStringLiteral("bSaveToJSON"),
                                QStringLiteral("Export database data to JSON file"));
    auto *bExportData = headerButton(QStringLiteral("Export Grid Data"), QStringLiteral("bExportData"),
                                     QStringLiteral("Export Grid Data"));
    bExportData->setMenu(exportGridMenu(bExportData));
    auto *bLoadFromJson = headerButton(QStringLiteral("Import Data From JSON File"), QStringLiteral("bLoadFromJson"),
                                       QStringLiteral("Import data from JSON file to current database"));
    auto *bCopy = headerButton(QStringLiteral("Copy Data"), QStringLiteral("bCopy"),
                               QStringLiteral("Copy data between databases"));
    // Counting from 0 puts the buttons ahead of whatever the row already holds, in the order of
    // this list.
    int at = 0;
    for (QPushButton *b : {bCreateNewDB_, bDrop, bClear, bCompact, bSaveToJSON_, bExportData, bLoadFromJson, bCopy})
        toolsRow()->insertWidget(at++, b);
    connect(bCreateNewDB_, &QPushButton::clicked, this, &CouchDBView::openCreateDatabase);
    connect(bDrop, &QPushButton::clicked, this, &CouchDBView::dropDatabase);
    connect(bClear, &QPushButton::clicked, this, &CouchDBView::clearDatabase);
    connect(bCompact, &QPushButton::clicked, this, &CouchDBView::compactDatabase);
    connect(bSaveToJSON_, &QPushButton::clicked, this, &CouchDBView::openExportPopup);
    connect(bLoadFromJson, &QPushButton::clicked, this, &CouchDBView::importFromJson);
    connect(bCopy, &QPushButton::clicked, this, &CouchDBView::openCopyPage);

    // The order of the captions matters: Cancel is button 0 and Create is button 1, the index that
    // createDatabaseButton() tests and that Enter in the name field clicks.
    popupCreateDB_ = new gui::ButtonPopup(this, QStringLiteral("popupCreateDB"), QStringLiteral("Create New Database"),
                                          {QStringLiteral("Cancel"), QStringLiteral("Create")});
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Database")));
    eDBName_ = new QLineEdit;
    eDBName_->setObjectName(QStringLiteral("eDBName"));
    eDBName_->setMinimumWidth(220);
    row->addWidget(eDBName_, 1);
    popupCreateDB_->content()->addLayout(row);
    connect(popupCreateDB_, &gui::ButtonPopup::buttonClicked, this, &CouchDBView::createDatabaseButton);
    connect(eDBName_, &QLineEdit::returnPressed, popupCreateDB_, [this] { popupCreateDB_->click(1); });
}

// Makes the popup at its first use and returns the same one afterwards. The signal is connected
// inside the test, so one request cannot start several exports.
ObjectExportPopup *CouchDBView::exportPopup()
{
    if (!popupSaveToJSON_) {
        popupSaveToJSON_ = new ObjectExportPopup(this, {QStringLiteral("Export Database Data To JSON File")});
        connect(popupSaveToJSON_, &ObjectExportPopup::exportRequested, this, &CouchDBView::exportDatabase);
    }
    return popupSaveToJSON_;
}

// Built at first use like the export popup and then kept, which is why openCopyPage() has to reset
// it before showing it again.
CopyPage *CouchDBView::copyPage()
{
    if (!copyPage_) {
        copyPage_ = new CopyPage(this, {QStringLiteral("Copy Database Data"), QStringLiteral("Target Database")});
        connect(copyPage_, &CopyPage::targetConnectionChosen, this, &CouchDBView::copyTargetChosen);
        connect(copyPage_, &CopyPage::startRequested, this, [this] { startCopy(); });
    }
    return copyPage_;
}

QString CouchDBView::headerText(bool withDatabase) const
{
    // Without a readable configuration the header shows no host.
    const QString hostPort = config_ ? gui::getHostPortText(*config_) : QString();
    return withDatabase ? QStringLiteral("CouchDB :: ") + database() + hostPort : QStringLiteral("CouchDB ::") + hostPort;
}

void CouchDBView::setDatabases(const QStringList &names)
{
    cbCouchDBList_->clear();
    cbCouchDBList_->addItems(names);
    // The first name becomes the choice; an empty list gives -1, which database() reports as an
    // empty name.
    cbCouchDBList_->setCurrentIndex(names.isEmpty() ? -1 : 0);
}

// Matches the whole name with its case. An unknown name leaves the current choice as it is, and
// the caller decides what to do then.
bool CouchDBView::selectDatabase(const QString &name)
{
    const int i = cbCouchDBList_->findText(name);
    if (i < 0)
        return false;
    cbCouchDBList_->setCurrentIndex(i);
    return true;
}

// The empty string stands for "no database chosen", and the commands test for it before they send
// anything.
QString CouchDBView::database() const
{
    return cbCouchDBList_->currentIndex() < 0 ? QString() : cbCouchDBList_->currentText().trimmed();
}

// The model's address tells the two pages apart: a view's key column is treated differently on the
// query page than on the view page.
int CouchDBView::keyColumn(const GridModel &grid) const { return CouchGridLoader::keyColumn(grid, &grid == queryModel()); }

// ---- loading ---------------------------------------------------------------------

void CouchDBView::load(LoadSender sender)
{
    // Run goes to the query page, and NextPage and Last stay on the page the user is on, since
    // they extend its rows. The other senders go to the view page. The active grid must be read
    // after this switch.
    const LoadMode mode = loadModeFor(sender);
    if (sender == LoadSender::Run)
        activateQueryPage();
    else if (sender != LoadSender::NextPage && sender != LoadSender::Last)
        activateViewPage();
    DataGrid *grid = activeGrid();
    GridModel *m = grid->gridModel();
    const bool onQuery = grid == queryGrid();
    QString map = getDefaultMapFunction(), params;
    if (onQuery) {
        const QTextCursor cursor = queryEditor()->textCursor();
        // Selected text runs in place of the whole editor, so one of several map functions can be
        // tried alone.
        map = mapFunctionFromText(cursor.hasSelection() ? cursor.selectedText() : queryEditor()->toPlainText());
        params = eParam_->text().trimmed();
    }
    setHeaderCaption(headerText(false));

    // A refresh that does not reach the server leaves the rows the user had.
    LoadGuard guard(*this, grid, loadScopeFor(sender));
    if (mode == LoadMode::Refresh) {
        gui::clearGrid(*m);
        m->removeAllColumns();
    }
    const QString db = database();
    if (db.isEmpty())
        return;
    if (auto *cmds = viewGrid()->findChild<gui::GridCommands *>())
        cmds->setTitle(db);
    setHeaderCaption(headerText(true));
    // Only a refresh of the view page forgets its place; a query run in between must not send the
    // view page back to its first documents.
    if (!onQuery && mode == LoadMode::Refresh)
        viewReadAfter_.clear();
    // Every request runs off the GUI thread behind the progress dialog.
    const CallRunner run = calls_.loadRunner(guard);
    // The temporary views an earlier load left behind (cancelled before the
    // server answered) go first, each once the server says it is gone.
    for (auto left = viewsLeftBehind_.begin(); left != viewsLeftBehind_.end() && !guard.cancelled();) {
        bool gone = false;
        run([&] { gone = removeLeftDesignDocument(*client_, *left); });
        // erase() returns the entry after the removed one, so the loop moves on by one either way.
        // A view not confirmed as gone stays listed for the next load.
        left = gone ? viewsLeftBehind_.erase(left) : std::next(left);
    }
    if (guard.cancelled())
        return;
    QString error, serverError;
    bool found = false;
    run([&] { found = checkCouchDB(*client_, db, error, false, &serverError); });
    if (guard.cancelled())
        return;
    // A lost connection says nothing about whether the database exists, so it is handed to the
    // guard before the "not found" messages below.
    if (!found && client_->lastRequestLost()) {
        guard.serverLost(client_->lastFailure());
        return;
    }
    // Up to two boxes: first the server's own words if it gave some, then the message that names
    // the database.
    if (!found) {
        if (!serverError.isEmpty())
            prompt().error(serverError);
        prompt().error(QStringLiteral("Error for the database ") + db + QStringLiteral(": ") + error);
        return;
    }
    setStatusText(QStringLiteral("Database Status :: 0 documents loaded."));
    // The rows already in the grid. With 100 rows loaded, the next page of a query skips 100; a
    // refresh starts from 0.
    const qint64 loaded = mode == LoadMode::Refresh ? 0 : gui::getGridRowCount(m);
    CouchLoadRequest request;
    request.database = db;
    // The query page's map function runs as one temporary view that serves
    // the load's count and batches, so the server builds its index once; the
    // view waits for its index until the user cancels.  It goes on every way
    // out, or is kept to go with the next load when Cancel ended its removal.
    std::optional<IndexWait> waitForIndex;
    std::optional<CouchTempView> view;
    // Locals are destroyed in reverse order, so this guard must stay declared after the view and
    // the time-out. It runs first, while both still exist and the removal can go through run; then
    // the view goes, and the old time-out comes back last.
    const auto removeView = qScopeGuard([&] {
        if (!view)
            return;
        if (view->stored())
            run([&] { view->remove(); });
        // Read after the removal, because a removal that was cancelled is what leaves a name here.
        if (!view->leftBehind().isEmpty())
            viewsLeftBehind_.append(view->leftBehind());
    });
    qint64 total = 0;
    if (onQuery) {
        waitForIndex.emplace(*client_);
        view.emplace(*client_, db, CouchViewPager::mapJson(map));
        // A limit in the parameters answers this without a request, and other parameters are
        // counted through a "_count" reduce. The kept view is queried here when no parameter is
        // left to count with.
        run([&] { total = qint64(getCoachRecCount(*client_, db, map, params, &*view)); });
        request.mapFunction = map;
        request.parameters = params;
        request.skip = loaded;
        request.view = &*view;
    } else {
        // The documents themselves, without a view: nothing is written into
        // the database and no index is built.
        CouchDocumentCount count;
        run([&] { count = countCouchDocuments(*client_, db); });
        // A cancel or a lost connection has its own way out below, so neither is shown as a count
        // error. Any other failed count is shown, but the load goes on with a total of 0.
        if (!guard.cancelled() && !count.error.isEmpty() && !client_->lastRequestLost())
            prompt().error(count.error);
        total = count.documents;
        request.documents = true;
        // The next page goes on after the last id read instead of skipping a number of rows, so
        // rows added to or deleted from the grid do not shift it.
        request.after = viewReadAfter_;
    }
    if (guard.cancelled())
        return;
    // Asked once for both branches: getCoachRecCount() returns 0 after a failure, so the number
    // alone would not show that the server went away.
    if (client_->lastRequestLost()) {
        guard.serverLost(client_->lastFailure());
        return;
    }
    const qint64 wanted = rowsToLoad(mode, total, loaded, rowLimit());
    guard.beginRows();
    CouchGridLoader loader(*client_, *m, onQuery);
    // The loader gets the same runner and the same cancel test as the requests above, so one
    // Cancel ends the whole load.
    loader.setServerCalls(run, [&guard] { return guard.cancelled(); });
    if (mode == LoadMode::Refresh)
        loader.makeFixedColumns();
    request.toLoad = wanted;
    // The row limit has 64 bits and the batch size is an int, so a larger limit is cut: 5000000000
    // becomes 2147483647. Loading everything takes its batch size from bulkBatchSize() instead.
    request.batchSize = mode == LoadMode::All ? bulkBatchSize(rowLimit())
                                              : int(std::min<qint64>(rowLimit(), std::numeric_limits<int>::max()));
    const CouchLoadResult r = loader.load(request, [&guard](qint64 done, qint64 of) { return guard.step(done, of); });
    if (!r.lost.isEmpty())
        guard.serverLost(r.lost);
    // An empty grid starts again from the first document. A load that read no id keeps the earlier
    // place, so a failed next page can be repeated; otherwise the last id read becomes the new
    // place.
    if (!onQuery)
        viewReadAfter_ = gui::getGridRowCount(m) == 0 ? QString() : r.lastId.isEmpty() ? viewReadAfter_ : r.lastId;
    // The total is what the database (or the query) holds, not what this page asked for;
    // a count that failed (0) says at least what the grid shows.
    if (r.completed)
        setStatusText(QStringLiteral("Database Status :: %1 of total %2 documents loaded. ")
                          .arg(gui::getGridRowCount(m))
                          .arg(std::max<qint64>(total, gui::getGridRowCount(m))));
    else if (r.lost.isEmpty())
        // The error has been shown; the status tells what the grid holds now
        // (the rows of earlier pages stay), not the "0" set when the load began.
        setStatusText(QStringLiteral("Database Status :: %1 documents loaded; the load stopped at an error.")
                          .arg(gui::getGridRowCount(m)));
}

QString CouchDBView::serverAddress() const { return config_ ? gui::getHostPort(*config_) : QString(); }

// ---- menus ----------------------------------------------------------------------

QList<QAction *> CouchDBView::commands()
{
    QList<QAction *> out;
    // The functions run when the command is chosen, so activeGrid() means the page in front at
    // that moment, not the one when the menu was built.
    auto add = [&](const QString &caption, auto fn) { out << commandAction(caption, fn); return out.back(); };
    add(QStringLiteral("Refresh Database"), [this] { load(LoadSender::Menu); });
    add(QStringLiteral("Create Database"), [this] { openCreateDatabase(); });
    add(QStringLiteral("Drop Database"), [this] { dropDatabase(); });
    add(QStringLiteral("Compact Database"), [this] { compactDatabase(); });
    add(QStringLiteral("Clear Database"), [this] { clearDatabase(); });
    add(QStringLiteral("Add Doc Attribute"), [this] { openNewAttributePopup(activeGrid()); });
    add(QStringLiteral("Export Data To JSON File"), [this] { openExportPopup(); });
    add(QStringLiteral("Import Data From JSON File"), [this] { importFromJson(); });
    out << gridCommandActions();
    return out;
}

// ---- editing --------------------------------------------------------------------

bool CouchDBView::rowCommandsAllowed()
{
    // The gate for commands that change rows. It shows the error itself, so a caller just returns
    // on false.
    if (!database().isEmpty())
        return true;
    prompt().error(QStringLiteral("Database is not selected."));
    return false;
}

bool CouchDBView::checkNewAttribute(DataGrid *grid, const QString &name)
{
    if (!rowCommandsAllowed())
        return false;
    // The tests for an empty and for a reserved name look at what cutCaption() leaves, not at the
    // caption as typed.
    const QString attribute = gui::cutCaption(name);
    if (attribute.isEmpty()) {
        prompt().error(QStringLiteral("Atribute name is not specified."));
        return false;
    }
    // Refused in any case, so "ID" and "_Id" are turned away too: the document's own id must not
    // be shadowed by a second column.
    if (attribute.compare(QLatin1String("_id"), Qt::CaseInsensitive) == 0 ||
        attribute.compare(QLatin1String("id"), Qt::CaseInsensitive) == 0) {
        prompt().error(QStringLiteral("Unable to specify reserved attribute name _id."));
        return false;
    }
    const GridModel *m = grid->gridModel();
    for (int c = 0; c < m->columnTotal(); ++c)
        if (m->column(c).visible && m->column(c).caption.compare(name, Qt::CaseInsensitive) == 0) {
            prompt().error(QStringLiteral("Attrubute already exists."));
            return false;
        }
    return true;
}

void CouchDBView::addRow(DataGrid *grid)
{
    if (!rowCommandsAllowed())
        return;
    GridModel *m = grid->gridModel();
    // columnCount() covers the columns in view, columnTotal() the hidden ones as well. Without a
    // column to type into, the attribute popup opens instead and no row is added; the user adds
    // the row again afterwards.
    if (m->columnCount() == 0) {
        prompt().information(QStringLiteral("Add document attributes before inserting new document."));
        openNewAttributePopup(grid);
        return;
    }
    ViewWindow::addRow(grid);
    // The base class has added the row, and the focused row is taken to be the new one. Without a
    // focus there is nothing to fill in.
    GridRow *row = grid->focusedRow();
    if (!row)
        return;
    // A column captioned like "active (boolean)" starts as False, so a new row holds a definite
    // value there before the user touches it.
    for (int c = 0; c < m->columnTotal(); ++c)
        if (m->column(c).visible && m->column(c).caption.contains(QLatin1String("(boolean)"), Qt::CaseInsensitive))
            m->setValue(row, c, QStringLiteral("False"));
}

void CouchDBView::clearCell(DataGrid *grid)
{
    if (!rowCommandsAllowed() || !grid->hasFocusedCell())
        return;
    // The id and the revision are left alone without a message: a post needs both to tell the
    // server which document, in which state, it changes.
    const QString caption = grid->focusedColumnCaption();
    if (caption.compare(QLatin1String("_id"), Qt::CaseInsensitive) == 0 ||
        caption.compare(QLatin1String("_rev"), Qt::CaseInsensitive) == 0)
        return;
    ViewWindow::clearCell(grid);
}

bool CouchDBView::writeRows(GridModel &grid)
{
    if (!rowCommandsAllowed())
        return false;
    if (!confirmPost(QStringLiteral("Are you sure to post data changes to the current database?")))
        return false;
    CouchPostResult result;
    {
        // The inner block ends the operation before any message box opens; result is declared
        // outside it to survive.
        ServerOperation op(calls_);
        const CallRunner run = op.runner();
        grid.beginBulk();
        result = postCouchChanges(*client_, grid, database(), &grid == queryModel(), run,
                                  [&op] { return op.cancelled(); });
        grid.endBulk();
    }
    // False does not mean that nothing was written: the rows before the refusal are already in the
    // database.
    if (!result.ok) {
        prompt().error(result.error);
        return false;
    }
    return true;
}

// Builds the JSON document of one row from the columns in view, in their order. Each cell gives
// either the value as it was loaded or, once edited, a value typed anew; a cell for which
// editedValue() returns nothing leaves its attribute out.
Json CouchDBView::rowDocument(const GridModel &grid, const GridRow *row) const
{
    const std::optional<Json> loaded = docrows::loadedDocument(grid, row);
    const int key = keyColumn(grid);
    Json doc = Json::object();
    for (int vc = 0; vc < grid.columnCount(); ++vc) {
        const int c = grid.columnOfView(vc);
        if (c == key)
            continue;
        const std::string name = docrows::attributeName(grid.column(c)).toStdString();
        // Points into loaded, which must therefore live as long as this loop.
        const Json *before = nullptr;
        if (loaded && loaded->contains(name))
            before = &(*loaded)[name];
        // An untouched cell takes the loaded JSON value, not the cell's text, so a nested object
        // or a number comes out as it went in. For an edited cell, editedValue() gets the old
        // value; the column's kind is passed only where there was no old value or it was null.
        if (before && !docrows::cellChanged(grid, row, c)) {
            doc[name] = *before;
        } else if (const auto value = docrows::editedValue(grid.value(row, c), before,
                                                            before && !before->is_null() ? docrows::ColumnKind::None
                                                                                         : docrows::columnKind(grid, c))) {
            // A new value as a post writes it: typed by its column's kind.
            doc[name] = *value;
        }
    }
    // Set only while exportGridToJson() runs. Erasing a key the document does not have does
    // nothing.
    if (exportWithoutIds_) {
        doc.erase("_id");
        doc.erase("_rev");
    }
    return doc;
}

// A document store keeps each value as it reads it: strings untrimmed, booleans as booleans, null as null.
QVariant CouchDBView::jsonValueToCell(const GridModel &, const GridRow *, int, const Json &value) const
{
    return docrows::documentCell(value);
}

void CouchDBView::exportGridToJson(GridModel &grid, bool ownGrid)
{
    if (grid.rowCount() == 0)
        return;
    // The question is asked for the window's own grid only; for another grid the test ends at
    // !ownGrid and both attributes are dropped unasked.
    exportWithoutIds_ =
        !ownGrid || prompt().question(QStringLiteral("Would you like to save _id and _rev attributes?")) != Answer::Yes;
    // Clears the flag however the export ends, by an exception too. Left set, it would strip the
    // id and revision from documents built later for other purposes.
    struct Reset {
        bool &flag;
        ~Reset() { flag = false; }
    } reset{exportWithoutIds_};
    ViewWindow::exportGridToJson(grid, ownGrid);
}

// ---- database administration -----------------------------------------------------

void CouchDBView::openCreateDatabase()
{
    eDBName_->clear();
    // The header is opened first, because the popup is placed below one of its buttons.
    setHeaderExpanded(true);
    popupCreateDB_->showBelow(bCreateNewDB_);
    eDBName_->setFocus();
}

void CouchDBView::createDatabaseButton(int index)
{
    if (index != 1) {
        popupCreateDB_->hide();
        return;
    }
    QStringList listed;
    for (int i = 0; i < cbCouchDBList_->count(); ++i)
        listed << cbCouchDBList_->itemText(i);
    const QString typed = eDBName_->text();
    // After a refusal the popup stays open with the typed name, so the user can change it and try
    // again.
    if (!CouchDBAdmin(*client_, calls_.runner()).createDatabase(typed, listed))
        return;
    cbCouchDBList_->addItem(typed);
    // The new name is the last entry: with three databases listed before, its index is 3. Setting
    // the index does not emit activated, hence the load that follows.
    cbCouchDBList_->setCurrentIndex(cbCouchDBList_->count() - 1);
    load(LoadSender::Selector);
    popupCreateDB_->hide();
}

void CouchDBView::dropDatabase()
{
    if (!CouchDBAdmin(*client_, calls_.runner()).dropDatabase(cbCouchDBList_->currentText()))
        return;
    cbCouchDBList_->removeItem(cbCouchDBList_->currentIndex());
    // Removing the current entry can move the choice to a neighbour, and its documents would then
    // be loaded unasked. With -1, load() finds no database and stops before any request.
    cbCouchDBList_->setCurrentIndex(-1);
    load(LoadSender::MainWindow);
}

void CouchDBView::clearDatabase()
{
    if (cbCouchDBList_->currentIndex() < 0)
        return;
    // Reloaded only after a success, since the grid would otherwise show documents that are gone.
    if (CouchDBAdmin(*client_, calls_.runner()).clearDatabase(cbCouchDBList_->currentText()))
        load(LoadSender::Selector);
}

void CouchDBView::compactDatabase()
{
    // No reload follows: compaction drops old revisions and leaves the current documents as they
    // are.
    if (cbCouchDBList_->currentIndex() >= 0)
        CouchDBAdmin(*client_, calls_.runner()).compactDatabase(cbCouchDBList_->currentText());
}

// ---- JSON files -------------------------------------------------------------------

void CouchDBView::importFromJson()
{
    // Read once, so the question, the import and the closing message speak of the same database.
    const QString db = database();
    if (db.isEmpty()) {
        prompt().error(QStringLiteral("Database is not specified."));
        return;
    }
    if (prompt().question(QStringLiteral("Are you sure to import data to the database ") + db + QStringLiteral(" ?")) !=
        Answer::Yes)
        return;
    const auto file = askJsonOpenFile();
    if (!file)
        return;
    // Declared outside the block, so the closing message comes after the operation has ended and
    // can still read the result. Export and copy below are built the same way.
    CouchTransferResult r;
    {
        ServerOperation op(calls_, true);
        const CallRunner run = op.runner();
        r = importCouchJsonFile(*client_, db, *file,
                                progressOf(op.operation(), QStringLiteral("Import Progress :: %1 documents imported.")), run);
        op.finish();
    }
    if (r.error.isEmpty())
        prompt().information(importClosingMessage(r, db));
    else
        prompt().error(importClosingMessage(r, db));
}

void CouchDBView::openExportPopup()
{
    // A second click while the popup is open must not open it afresh over the user's choices. The
    // pointer is tested directly because exportPopup() would create the popup just to ask.
    if (popupSaveToJSON_ && popupSaveToJSON_->isVisible())
        return;
    if (database().isEmpty()) {
        prompt().error(QStringLiteral("Database is not specified."));
        return;
    }
    activateViewPage();
    setHeaderExpanded(true);
    QStringList names;
    const GridModel *m = viewModel();
    // The names offered are the columns of the view page's grid; the server is not asked for them.
    for (int v = 0; v < m->columnCount(); ++v)
        names << docrows::attributeName(m->column(m->columnOfView(v)));
    exportPopup()->open(bSaveToJSON_, names);
}

void CouchDBView::exportDatabase()
{
    const QString db = database();
    if (!db.isEmpty()) {
        QString error, serverError;
        bool found = false;
        // The check comes before the file name is looked at, so a database that has vanished is
        // reported first.
        calls_.runner()([&] { found = checkCouchDB(*client_, db, error, false, &serverError); });
        if (!found) {
            if (!serverError.isEmpty())
                prompt().error(serverError);
            prompt().error(QStringLiteral("Error for the database ") + db + QStringLiteral(": ") + error);
            return;
        }
    }
    if (db.isEmpty()) {
        prompt().error(QStringLiteral("Database is not specified."));
        return;
    }
    const QString file = exportPopup()->file().trimmed();
    if (file.isEmpty()) {
        prompt().error(QStringLiteral("JSON file name is not specified."));
        return;
    }
    CouchDocumentCount count;
    // Counted before the export for two reasons: 0 documents end it here, before the export is
    // started, and the number is the total for the progress.
    calls_.runner()([&] { count = countCouchDocuments(*client_, db); });
    if (!count.error.isEmpty()) {
        prompt().error(count.error);
        return;
    }
    if (count.documents == 0) {
        prompt().information(QStringLiteral("There is nothing to export because no documents loaded from the database ") + db);
        return;
    }
    // This limit is the popup's own and says how many documents to export; the window's rowLimit()
    // below only sets the batch size.
    const qint64 limit = exportPopup()->rowLimit();
    CouchTransferResult r;
    {
        ServerOperation op(calls_, true);
        const CallRunner run = op.runner();
        r = exportCouchDatabase(*client_, db, file, exportPopup()->chosenNames(), limit, count.documents,
                                bulkBatchSize(rowLimit()),
                                progressOf(op.operation(), QStringLiteral("Export Progress :: %1 of %2 documents exported.")), run);
        op.finish();
    }
    // After an error the popup stays open with the file and the attributes chosen, ready for
    // another try; it is hidden after a success.
    if (!r.error.isEmpty()) {
        prompt().error(exportClosingMessage(r, db, file));
        return;
    }
    exportPopup()->hide();
    prompt().information(exportClosingMessage(r, db, file));
}

// ---- copy ------------------------------------------------------------------------

void CouchDBView::openCopyPage()
{
    // Reset before the checks, so that a refusal below leaves no choices of an earlier copy on the
    // page.
    copyPage()->reset();
    const QString db = database();
    if (db.isEmpty()) {
        prompt().error(QStringLiteral("CouchDB database name is not specified."));
        return;
    }
    copyPage()->setSource(QStringLiteral("Source Database :: ") + db);
    std::vector<std::pair<QString, QString>> targets;
    // Without a list of registered databases the page simply offers no target.
    if (databases_)
        for (const RegisteredDatabase &r : databases_->list(DatabaseType::CouchDB))
            targets.emplace_back(r.name, r.configText);
    copyPage()->setTargetConnections(targets);
    // This looks at the rows of the view page's grid, not at the server: startCopy() counts the
    // documents themselves later.
    if (viewModel()->rowCount() == 0) {
        prompt().error(QStringLiteral("No data to copy"));
        return;
    }
    QStringList names;
    {
        // A batch of one document is enough here, as only its attribute names are wanted. Errors
        // are kept quiet: the page then opens with an empty list of attributes.
        CouchViewPager pager(*client_, db, CouchDocuments::Data, 1);
        pager.setShowErrors(false);
        CouchViewPager::Batch batch = CouchViewPager::Batch::End;
        calls_.runner()([&] { batch = pager.next(); });
        // The rows are touched only after a batch with rows, and the value only when it is an
        // object, so an empty database falls through with no names.
        if (batch == CouchViewPager::Batch::Rows && pager.rows()[0].contains("value") &&
            pager.rows()[0]["value"].is_object()) {
            // A reference into the pager's rows, so the names are collected before the pager goes
            // out of scope.
            const Json &first = pager.rows()[0]["value"];
            for (auto it = first.begin(); it != first.end(); ++it) {
                const QString name = QString::fromStdString(it.key());
                if (name.compare(QLatin1String("_id"), Qt::CaseInsensitive) != 0 &&
                    name.compare(QLatin1String("_rev"), Qt::CaseInsensitive) != 0)
                    names << name;
            }
        }
    }
    copyPage()->setAttributes(names);
    copyPage()->showPage();
}

void CouchDBView::copyTargetChosen()
{
    // Emptied first, so that a target that cannot be reached does not leave the databases of the
    // one chosen before.
    copyPage()->setTargetObjects({});
    const auto config = clearConfig(copyPage()->targetConfig());
    if (!config)
        return;
    QString failure;
    QStringList names;
    // The client lives only inside this call: it is created, asked for its names and destroyed
    // there. The failure text is carried out, to be shown once the call is over.
    calls_.runner()([&] {
        if (const std::unique_ptr<HttpClient> target = createCouchDBClient(*config, &failure))
            names = listCouchDatabases(*target, *config).names;
    });
    if (!failure.isEmpty()) {
        prompt().error(failure);
        return;
    }
    copyPage()->setTargetObjects(names);
}

// Checks the choices, asks the user, connects to the target, counts the source and then copies.
// Each step that fails shows its reason, where there is one, and ends with false before anything
// is written to the target.
bool CouchDBView::startCopy()
{
    const QString db = database();
    const QString targetDb = copyPage()->targetObject().trimmed();
    QString refusal;
    // The chain stops at the first thing missing, so the user sees one message at a time. The last
    // test needs both the same connection text and the same name: "orders" may be copied to
    // "orders" on another connection.
    if (!copyPage()->anyAttributeChosen())
        refusal = QStringLiteral("No document attributes specified to copy.");
    else if (db.isEmpty())
        refusal = QStringLiteral("Source CouchDB database name is not specified.");
    else if (copyPage()->targetConnection() < 0)
        refusal = QStringLiteral("Target CouchDB connection is not specified.");
    else if (targetDb.isEmpty())
        refusal = QStringLiteral("Target CouchDB database name is not specified.");
    else if (copyPage()->targetConfig() == jsonConnection_ && targetDb == db)
        refusal = QStringLiteral("Source and target databases must be different.");
    if (!refusal.isEmpty()) {
        prompt().error(refusal);
        return false;
    }
    if (prompt().question(QStringLiteral("Are you sure to start data copy?")) != Answer::Yes)
        return false;
    const auto config = clearConfig(copyPage()->targetConfig());
    if (!config)
        return false;
    // Shared, because the interrupt function below holds the client as well.
    std::shared_ptr<HttpClient> target;
    QString failure;
    calls_.runner()([&] { target = createCouchDBClient(*config, &failure); });
    // No client and no failure text is possible, and then the copy ends without a box.
    if (!target) {
        if (!failure.isEmpty())
            prompt().error(failure);
        return false;
    }
    CouchDocumentCount count;
    calls_.runner()([&] { count = countCouchDocuments(*client_, db); });
    if (!count.error.isEmpty()) {
        prompt().error(count.error);
        return false;
    }
    if (count.documents == 0) {
        prompt().information(QStringLiteral("There is nothing to copy because no documents loaded from the database ") + db);
        return false;
    }
    CouchTransferResult r;
    {
        ServerOperation op(calls_, true);
        // The copy talks to two servers. The window's own client is aborted through calls_; the
        // target's client must be added here, or a cancel would leave its request waiting.
        op.alsoInterrupt([target] { target->abort(); });
        const CallRunner run = op.runner();
        // The copy is told which attributes to drop, not which to take, since the page listed the
        // names of a single document.
        r = copyCouchDatabase(*client_, db, *target, targetDb, copyPage()->droppedAttributes(), count.documents,
                              bulkBatchSize(rowLimit()),
                              progressOf(op.operation(), QStringLiteral("Copy Progress :: %1 of %2 documents copied.")), run);
        op.finish();
    }
    if (r.error.isEmpty())
        prompt().information(copyClosingMessage(r, targetDb));
    else
        prompt().error(copyClosingMessage(r, targetDb));
    return r.ok();
}

// ---- opening from the tree --------------------------------------------------------

ViewWindowKind couchDBWindowKind()
{
    // Ties this window to the code that opens it from the tree, as a set of functions that capture
    // nothing: what they need comes in as arguments, so the returned value can be kept and used
    // for several connections.
    ObjectWindowKind<CouchDBView, HttpClient> kind;
    kind.typeName = QStringLiteral("CouchDB");
    kind.listObjects = [](HttpClient &client, const RegisteredDatabase &db) {
        return listCouchDatabases(client, db.config).names;
    };
    kind.interrupt = [](HttpClient &client) { client.abort(); };
    // The window opens with no database after the error box.
    kind.listFailed = [](HttpClient &, const RegisteredDatabase &, const std::exception &e) -> std::optional<QStringList> {
        prompt().error(QString::fromUtf8(e.what()));
        return QStringList();
    };
    // The window keeps the address of the registered databases and reads it each time the copy
    // page opens, so the list must outlive the window.
    kind.makeWindow = [](ApplicationHost &app, const RegisteredDatabase &db, std::shared_ptr<HttpClient> client) {
        return new CouchDBView(&app, &app.registeredDatabases(), std::move(client), db.configText);
    };
    kind.select = [](CouchDBView &w, const QStringList &names, const OpenedObject &opened) {
        // The list is filled before a name is looked up in it. Opening something other than a
        // database keeps the first name, which setDatabases() chose.
        w.setDatabases(names);
        if (opened.kind == QLatin1String("Database") && !w.selectDatabase(opened.name))
            w.databaseBox()->setCurrentIndex(-1); // gone from the server: none is chosen
        // Runs in each case: with no database chosen it ends early and leaves the header without a
        // name.
        w.load(LoadSender::MainWindow);
    };
    return viewWindowKind(kind);
}

} // namespace kelvara
