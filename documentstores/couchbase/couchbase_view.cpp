#include "documentstores/couchbase/couchbase_view.h"

#include "common/core/connection_config.h"
#include "common/core/json_cell.h"
#include "common/core/prompt.h"
#include "common/core/settings.h"
#include "common/gui/flow_layout.h"
#include "common/gui/grid_export.h"
#include "common/gui/progress_dialog.h"
#include "common/gui/window_helpers.h"
#include "common/http/http_client.h"
#include "common/http/rest.h"
#include "common/viewwindow/copy_page.h"
#include "common/viewwindow/object_export_popup.h"
#include "documentstores/couchbase/bucket_writer.h"
#include "documentstores/couchbase/couchbase_posting.h"
#include "documentstores/couchbase/view_pages.h"
#include "documentstores/couchbase/bucket_form_page.h"
#include "documentstores/viewrows/document_rows.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTextCursor>

#include <chrono>
#include <utility>
#include <exception>
#include <thread>

namespace kelvara {

using gui::DataGrid;
using gui::GridModel;
using gui::GridRow;

namespace {

FrameOptions couchbaseFrame()
{
    FrameOptions o;
    o.kindName = QStringLiteral("Couchbase");
    o.rowLimitCaption = QStringLiteral("Fetch Document Limit");
    o.rowsWord = QStringLiteral("documents");
    o.grid.rowWord = QStringLiteral("document");
    o.grid.attributeButtons = true;
    o.query.language = gui::CodeLanguage::JavaScript;
    o.templates = {.takesSelection = true, .useTrims = true, .doubleClickAddsLine = true};
    o.json = {.writesBack = true, .idField = QStringLiteral("id")};
    return o;
}

QPushButton *headerButton(const QString &text, const char *name, const QString &hint)
{
    auto *b = new QPushButton(text);
    b->setObjectName(QString::fromLatin1(name));
    b->setToolTip(hint);
    return b;
}

// The largest page of rows kept until the next page's call frees it.
constexpr qint64 kSpentPageRows = 10000;

bool isKeyColumnName(const QString &caption)
{
    return caption.compare(QLatin1String("id"), Qt::CaseInsensitive) == 0;
}

} // namespace

CouchbaseUrls couchbaseUrls(const ConnectionConfig &config)
{
    // Each member as stored: a port kept as a text goes into the address as it stands.
    const auto member = [&](const char *key) { return config.stored(key).text.trimmed(); };
    const QString base = member("protocol").toLower() + QStringLiteral("://") + member("host") + QLatin1Char(':');
    return {base + member("port"), base + member("restport")};
}

CouchbaseView::CouchbaseView(ChildWindowHost *host, RegisteredDatabases *databases, std::shared_ptr<HttpClient> client,
                             const QString &connConfig, QWidget *parent)
    : ViewWindow(host, parent, couchbaseFrame()), databases_(databases), client_(std::move(client)),
      detailsClient_(std::make_shared<HttpClient>()),
      // Two requests may run at once, one not begun yet when Cancel comes: each is ended as it begins.
      calls_(
          *this, [c = client_, d = detailsClient_] {
              c->abort();
              d->abort();
          },
          {}, true),
      jsonConnection_(connConfig), config_(parseConnConfig(DatabaseType::Couchbase, connConfig))
{
    if (config_) {
        bucketHost_ = config_->stored("host").text;
        const CouchbaseUrls urls = couchbaseUrls(*config_);
        url_ = urls.cluster;
        restUrl_ = urls.views;
    }
    cbCouchBaseList_ = new QComboBox;
    cbCouchBaseList_->setObjectName(QStringLiteral("cbCouchBaseList"));
    cbCouchBaseList_->setMinimumWidth(180);
    eSASLPwd_ = new QLineEdit;
    eSASLPwd_->setObjectName(QStringLiteral("eSASLPwd"));
    eSASLPwd_->setEchoMode(QLineEdit::Password);
    eSASLPwd_->setReadOnly(true);
    eSASLPwd_->setMaximumWidth(160);
    buildFrame();
    auto *row = selectorRow();
    row->insertWidget(0, new QLabel(QStringLiteral("Bucket")));
    row->insertWidget(1, cbCouchBaseList_);
    row->insertWidget(row->count() - 1, new QLabel(QStringLiteral("Bucket SASL Password")));
    row->insertWidget(row->count() - 1, eSASLPwd_);
    connect(cbCouchBaseList_, &QComboBox::activated, this, [this] { load(LoadSender::Selector); });

    queryEditor()->setPlainText(QStringLiteral("function(doc) { emit(doc.id, doc); }"));
    eParam_ = new QLineEdit;
    eParam_->setObjectName(QStringLiteral("eParam"));
    eParam_->setMinimumWidth(240);
    auto *qt = queryToolsRow();
    qt->insertWidget(qt->count() - 1, new QLabel(QStringLiteral("Query Parameters  ")));
    qt->insertWidget(qt->count() - 1, eParam_);

    buildTools();
    setHeaderCaption(QStringLiteral("Couchbase ::") + hostPortText());
    setWindowTitle(QStringLiteral("Couchbase ::"));
}

CouchbaseView::~CouchbaseView() = default;

BucketFormPage *CouchbaseView::bucketForm()
{
    if (!bucketForm_) {
        bucketForm_ = new BucketFormPage;
        addAdminPage(bucketForm_, QStringLiteral("Create Bucket"));
        connect(bucketForm_->applyButton(), &QPushButton::clicked, this, &CouchbaseView::createBucket);
        connect(bucketForm_->cancelButton(), &QPushButton::clicked, this, &ViewWindow::closeAdminPages);
    }
    return bucketForm_;
}

CopyPage *CouchbaseView::copyPage()
{
    if (!copyPage_) {
        copyPage_ = new CopyPage(this, {QStringLiteral("Copy Bucket Data"), QStringLiteral("Target Bucket")});
        eTargetBucketPwd_ = new QLineEdit;
        eTargetBucketPwd_->setObjectName(QStringLiteral("eTargetBucketPwd"));
        eTargetBucketPwd_->setEchoMode(QLineEdit::Password);
        copyPage_->addTargetField(QStringLiteral("Target Bucket SASL Password"), eTargetBucketPwd_);
        connect(copyPage_, &CopyPage::targetConnectionChosen, this, &CouchbaseView::targetConnectionChosen);
        connect(copyPage_, &CopyPage::startRequested, this, &CouchbaseView::startCopy);
    }
    return copyPage_;
}

QLineEdit *CouchbaseView::targetPasswordEdit()
{
    copyPage();
    return eTargetBucketPwd_;
}

ObjectExportPopup *CouchbaseView::exportPopup()
{
    if (!exportPopup_) {
        exportPopup_ = new ObjectExportPopup(this, {QStringLiteral("Export Bucket Data To JSON File")});
        connect(exportPopup_, &ObjectExportPopup::exportRequested, this, &CouchbaseView::exportBucket);
    }
    return exportPopup_;
}

void CouchbaseView::buildTools()
{
    auto *tools = toolsRow();
    auto *bCreate = headerButton(QStringLiteral("Create Bucket"), "bCreateNewBucket", QStringLiteral("Create new bucket"));
    auto *bFlush = headerButton(QStringLiteral("Flush Bucket"), "bClearBucket", QStringLiteral("Flush the bucket"));
    auto *bCompact = headerButton(QStringLiteral("Compact Bucket"), "bCompactDB", QStringLiteral("Compact the bucket"));
    auto *bDrop = headerButton(QStringLiteral("Drop Bucket"), "bDropBucket", QStringLiteral("Drop the bucket"));
    bSaveToJSON_ = headerButton(QStringLiteral("Export Data To JSON File"), "bSaveToJSON",
                                QStringLiteral("Export bucket data to JSON file"));
    auto *bLoad = headerButton(QStringLiteral("Import Data From JSON File"), "bLoadFromJson",
                               QStringLiteral("Import data from JSON file to the bucket"));
    auto *bCopy = headerButton(QStringLiteral("Copy Data"), "bCopy", QStringLiteral("Copy data between buckets"));
    int at = 0;
    for (QPushButton *b : {bCreate, bFlush, bCompact, bDrop, bSaveToJSON_, bLoad, bCopy}) tools->insertWidget(at++, b);
    connect(bCreate, &QPushButton::clicked, this, &CouchbaseView::openBucketForm);
    connect(bFlush, &QPushButton::clicked, this, &CouchbaseView::flushBucket);
    connect(bCompact, &QPushButton::clicked, this, &CouchbaseView::compactBucket);
    connect(bDrop, &QPushButton::clicked, this, &CouchbaseView::dropBucket);
    connect(bSaveToJSON_, &QPushButton::clicked, this, &CouchbaseView::openExportPopup);
    connect(bLoad, &QPushButton::clicked, this, &CouchbaseView::importFromJson);
    connect(bCopy, &QPushButton::clicked, this, &CouchbaseView::openCopyPage);
}

QString CouchbaseView::queryTemplateFile() const { return getAppDataDir() + QStringLiteral("templates/couchbase.tpl"); }

int CouchbaseView::memcachedTimeoutMs() { return std::max(1, settings().couchBaseTimeout) * 1000; }

QString CouchbaseView::hostPortText() const { return config_ ? gui::getHostPortText(*config_) : QString(); }

void CouchbaseView::setBuckets(const QStringList &names)
{
    cbCouchBaseList_->clear();
    cbCouchBaseList_->addItems(names);
    cbCouchBaseList_->setCurrentIndex(-1);
}

bool CouchbaseView::selectBucket(const QString &name)
{
    const int i = cbCouchBaseList_->findText(name, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    cbCouchBaseList_->setCurrentIndex(i);
    return i >= 0;
}

QString CouchbaseView::bucket() const
{
    return cbCouchBaseList_->currentIndex() < 0 ? QString() : cbCouchBaseList_->currentText().trimmed();
}

bool CouchbaseView::rowCommandsAllowed()
{
    if (!bucket().isEmpty()) return true;
    prompt().error(QStringLiteral("Bucket is not selected."));
    return false;
}

// ---- the loader ---------------------------------------------------------------------------

void CouchbaseView::load(LoadSender sender)
{
    const LoadMode mode = loadModeFor(sender);
    if (sender == LoadSender::Run) activateQueryPage();
    else if (mode == LoadMode::Refresh) activateViewPage();
    DataGrid *grid = activeGrid();
    GridModel *m = grid->gridModel();
    const bool queryPage = grid == queryGrid();

    // A refresh that does not reach the server leaves the rows the user had,
    // and the bucket's details and password they are written with.
    const LoadScope scope = loadScopeFor(sender);
    LoadGuard guard(*this, grid, scope);
    if (scope == LoadScope::Reread)
        guard.onPutBack = [this, port = bucketPort_, info = bucketInfo_, password = eSASLPwd_->text(),
                           readOnly = eSASLPwd_->isReadOnly()] {
            bucketPort_ = port;
            bucketInfo_ = info;
            eSASLPwd_->setText(password);
            eSASLPwd_->setReadOnly(readOnly);
        };
    // The password field takes no input unless the details just read say the
    // bucket is written with one.  It is made read-only only when no details
    // come: a Refresh that finds it as it was does not restyle and repaint it.
    eSASLPwd_->clear();
    bool detailsRead = false;
    const auto noDetails = qScopeGuard([&] {
        if (!detailsRead) eSASLPwd_->setReadOnly(true);
    });
    bucketPort_ = 0;
    bucketInfo_ = {};
    setHeaderCaption(QStringLiteral("Couchbase ::") + hostPortText());

    CouchbaseLoad request;
    request.mapFunction = getDefaultMapFunction();
    if (queryPage) {
        const QTextCursor cursor = queryEditor()->textCursor();
        QString map = cursor.hasSelection() ? cursor.selectedText() : queryEditor()->toPlainText();
        // A map function keeps its lines: a "//" comment ends at its line.
        map.replace(QChar(0x2029), QLatin1Char('\n'));
        map = map.trimmed();
        if (!map.isEmpty()) request.mapFunction = map;
        request.params = eParam_->text().trimmed();
    }
    ReadEnd &readEnd = queryPage ? queryEnd_ : viewEnd_;
    request.bucket = bucket();
    // The rows shown came from this map function's view of this bucket: a
    // refresh asks for them at once, and makes sure of the view (then asks
    // again) only when the server says it is not there (the bucket made again
    // since, its design document deleted).
    const bool viewRead =
        !readEnd.bucket.isEmpty() && readEnd.bucket == request.bucket && readEnd.map == request.mapFunction;
    if (mode == LoadMode::Refresh) {
        gui::clearGrid(*m);
        m->removeAllColumns();
        readEnd = {};
        request.viewFound = viewRead;
    }
    // Printed pages of the view grid carry the bucket's name.
    if (!queryPage) setObjectTitle(request.bucket);
    if (request.bucket.isEmpty()) return;

    request.loaded = mode == LoadMode::Refresh ? 0 : gui::getGridRowCount(m);
    request.rowLimit = rowLimit();
    request.all = mode == LoadMode::All;
    // The next page of the same read goes on after its last row.
    if (mode != LoadMode::Refresh && readEnd.bucket == request.bucket && readEnd.map == request.mapFunction &&
        readEnd.params == request.params) {
        request.from = readEnd.position;
        // Those rows came from the map function's view: no request to make sure of it first.
        request.viewFound = true;
    }
    // The next page of a read, and a refresh of the rows shown, ask for the
    // rows beside the bucket's details, which are read afresh for every load
    // (the bucket may have been made again since: its port, its password, its
    // item count); the details are taken first, as they would be if asked first.
    const bool pageBeside = request.viewFound && request.rowLimit > 0 && !request.all;

    // Cancel ends the request the load waits for (both, with the page beside).
    const CallRunner call = calls_.loadRunner(guard);
    // The client whose request failed, when one did.
    HttpClient *failedClient = pageBeside ? detailsClient_.get() : client_.get();
    try {
        CouchbaseBucketInfo info;
        call([&] {
            if (!pageBeside) {
                client_->setUrl(url_);
                info = getCouchbaseBucketInfo(*client_, request.bucket);
                return;
            }
            // The page taken by the load before is freed here, off the GUI thread.
            const Json spent = std::exchange(spentPage_, Json());
            detailsClient_->takeSettingsOf(*client_);
            detailsClient_->setUrl(url_);
            std::exception_ptr failed, pageFailed;
            {
                const std::jthread details([&] {
                    try {
                        info = getCouchbaseBucketInfo(*detailsClient_, request.bucket);
                    } catch (...) {
                        failed = std::current_exception();
                    }
                });
                try {
                    request.page = readCouchbasePage(*client_, restUrl_, request);
                } catch (...) {
                    pageFailed = std::current_exception();
                }
            }
            // The details' failure is told first, as it would be had they been asked first.
            if (failed) std::rethrow_exception(failed);
            failedClient = client_.get();
            if (pageFailed) std::rethrow_exception(pageFailed);
        });
        bucketInfo_ = info;
    } catch (const RestError &e) {
        if (guard.cancelled()) return;
        if (failedClient->lastRequestLost()) guard.serverLost(failedClient->lastFailure());
        else prompt().error(e.message());
        return;
    }
    bucketPort_ = bucketInfo_.port();
    setHeaderCaption(QStringLiteral("Couchbase :: ") + request.bucket + QLatin1Char(':') + QString::number(bucketPort_) +
                     hostPortText());
    eSASLPwd_->setReadOnly(!bucketInfo_.binary());
    detailsRead = true;
    setStatusText(QStringLiteral("Bucket Status :: 0 documents loaded."));
    editPanel(grid)->setEnabled(true);

    CouchbaseRowReader reader(*m, queryPage);
    if (mode == LoadMode::Refresh) reader.addKeyColumns();
    // The details just read carry the item count: no second request for it.
    request.itemCount = bucketInfo_.itemCount;
    const qint64 rowsBefore = request.from ? readEnd.rows : request.loaded;
    guard.beginRows();
    const CouchbaseLoadResult r = loadCouchbaseRows(
        *client_, url_, restUrl_, *m, reader, request,
        [&guard](qint64 done, qint64 total) { return guard.step(done, total); }, call);
    client_->setUrl(url_);
    // A page of up to kSpentPageRows rows is freed by the next page's call.
    if (request.page && request.rowLimit <= kSpentPageRows) spentPage_ = std::move(request.page->rows);
    if (r.end) readEnd = {request.bucket, request.mapFunction, request.params, r.end, rowsBefore + r.added};
    else if (m->rowCount() == 0) readEnd = {};
    if (queryPage) readQueryPageColumns(grid);
    if (r.noData) {
        prompt().information(QStringLiteral("No data found in the bucket."));
        return;
    }
    // A request that Cancel ended is no error: the rows read stay.
    if (!r.error.isEmpty() && !guard.cancelled()) {
        if (!r.lost.isEmpty()) {
            guard.serverLost(r.lost);
            return;
        }
        // The rows read before the error stay; the status tells what the grid holds, not the "0" of the start.
        setStatusText(QStringLiteral("Bucket Status :: %1 documents loaded; the load stopped at an error.")
                          .arg(gui::getGridRowCount(m)));
        prompt().error(r.added > 0 ? r.error + QStringLiteral("\nThe load stopped there, after %1 rows of the view.").arg(r.added)
                                   : r.error);
        return;
    }
    setStatusText(QStringLiteral("Bucket Status :: %1 documents loaded. ").arg(gui::getGridRowCount(m)));
    // Every document of the bucket was asked for: one the view left out is told, not silently missing.
    if ((mode == LoadMode::All || request.rowLimit <= 0) && !queryPage && !r.cancelled && !guard.cancelled())
        if (const QString missing = couchbaseViewShortfall(rowsBefore + r.added, qint64(bucketInfo_.itemCount), request.bucket);
            !missing.isEmpty())
            prompt().warning(missing);
}

QString CouchbaseView::serverAddress() const { return config_ ? gui::getHostPort(*config_) : QString(); }

void CouchbaseView::readQueryPageColumns(DataGrid *grid)
{
    // Rows of a view that emits plain values are no documents: nothing to edit.
    GridModel *m = grid->gridModel();
    if (gui::getColIndexByCaption(*m, QStringLiteral("value")) < 0) return;
    editPanel(grid)->setEnabled(false);
    for (int c = 0; c < m->columnTotal(); ++c) m->setColumnReadOnly(c, true);
}

// ---- rows as documents --------------------------------------------------------------------

QVariant CouchbaseView::jsonValueToCell(const GridModel &, const GridRow *, int, const Json &value) const
{
    return docrows::documentCell(value);
}

Json CouchbaseView::rowDocument(const GridModel &grid, const GridRow *row) const
{
    const int idCol = gui::getColIndexByName(grid, QStringLiteral("id"));
    const int keyCol = &grid == queryModel() ? gui::getColIndexByName(grid, QStringLiteral("key")) : -1;
    const docrows::ColumnFilter notAttribute = [&](int c) {
        return c == idCol || c == keyCol || !grid.isDataColumn(c);
    };
    Json doc = Json::object();
    const std::optional<Json> loaded = docrows::loadedDocument(grid, row);
    if (idCol >= 0) {
        const QVariant id = grid.value(row, idCol);
        if (id.isValid() && !isNullCell(id)) {
            doc["id"] = cellText(id).toStdString();
            // A stored "id" of the same text (the number 7 of the key "7") is shown as stored.
            if (loaded && loaded->contains("id") && cellText(docrows::documentCell((*loaded)["id"])) == cellText(id))
                doc["id"] = (*loaded)["id"];
        }
    }
    if (keyCol >= 0)
        if (const auto key = docrows::editedValue(grid.value(row, keyCol), nullptr)) doc["key"] = *key;
    const Json attributes = loaded ? docrows::changedDocument(grid, row, *loaded, notAttribute)
                                   : docrows::insertedDocument(grid, row, notAttribute);
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
        if (it.key() != "id" && !(keyCol >= 0 && it.key() == "key")) doc[it.key()] = it.value();
    return doc;
}

Json CouchbaseView::exportDocument(const GridModel &grid, const GridRow *row) const
{
    // The key a query emitted belongs to the view, not to the document.
    Json doc = rowDocument(grid, row);
    if (&grid == queryModel()) doc.erase("key");
    return doc;
}

// ---- row commands and posting ---------------------------------------------------------------

void CouchbaseView::addRow(DataGrid *grid)
{
    if (!rowCommandsAllowed()) return;
    GridModel *m = grid->gridModel();
    if (m->columnCount() == 0) {
        prompt().information(QStringLiteral("Add document attributes before inserting new document."));
        openNewAttributePopup(grid);
        return;
    }
    ViewWindow::addRow(grid);
    GridRow *row = grid->focusedRow();
    if (!row) return;
    // A new document needs its key typed into "id".
    for (int c = 0; c < m->columnTotal(); ++c) {
        if (isKeyColumnName(m->column(c).caption)) m->setColumnReadOnly(c, false);
        if (m->column(c).caption.contains(QLatin1String("(boolean)"), Qt::CaseInsensitive))
            m->setValue(row, c, QStringLiteral("False"));
    }
}

void CouchbaseView::clearCell(DataGrid *grid)
{
    if (!rowCommandsAllowed() || !grid->hasFocusedCell()) return;
    const QString caption = grid->focusedColumnCaption();
    if (caption.compare(QLatin1String("_id"), Qt::CaseInsensitive) == 0 ||
        caption.compare(QLatin1String("_rev"), Qt::CaseInsensitive) == 0)
        return;
    ViewWindow::clearCell(grid);
}

bool CouchbaseView::checkNewAttribute(DataGrid *grid, const QString &name)
{
    if (name.isEmpty()) {
        prompt().error(QStringLiteral("Atribute name is not specified."));
        return false;
    }
    if (isKeyColumnName(name)) {
        prompt().error(QStringLiteral("Unable to specify reserved attribute name id."));
        return false;
    }
    return ViewWindow::checkNewAttribute(grid, name);
}

bool CouchbaseView::canWriteToBucket()
{
    if (bucket().isEmpty()) {
        prompt().error(QStringLiteral("Bucket is not selected."));
        return false;
    }
    if (bucketPort_ == 0) {
        prompt().error(QStringLiteral("Unable to determine bucket port."));
        return false;
    }
    const bool userLogin = config_ && !serverLogin(*config_, QString()).user.isEmpty();
    if (eSASLPwd_->text().isEmpty() && bucketInfo_.needsPassword(userLogin)) {
        eSASLPwd_->setFocus();
        prompt().error(QStringLiteral("You must specify SASL password for the bucket."));
        return false;
    }
    return true;
}

std::unique_ptr<BucketWriter> CouchbaseView::openBucketWriter(ServerOperation &op)
{
    // The registered database's user, for a server that refuses the bucket's name and password.
    ServerLogin login;
    if (config_ && !serverLogin(*config_, QString()).user.isEmpty()) {
        const std::optional<ConnectionConfig> clear = withClearPasswords(*config_);
        if (!clear) return nullptr;
        login = serverLogin(*clear, clear->password);
    }
    // The window's own client reads the map again: nothing else uses it while documents are written.
    return openWriter(op, bucketHost_, bucketInfo_, bucket(), eSASLPwd_->text(), login,
                      couchbaseMapReader(client_, url_, bucket()));
}

std::unique_ptr<BucketWriter> CouchbaseView::openWriter(ServerOperation &op, const QString &host,
                                                        const CouchbaseBucketInfo &info, const QString &bucket,
                                                        const QString &password, const ServerLogin &login,
                                                        CouchbaseMapReader reread)
{
    std::unique_ptr<BucketWriter> writer =
        BucketWriter::prepare(host, info, bucket, password, memcachedTimeoutMs(), std::move(reread));
    // Only the bucket's own nodes ever see this password.
    writer->setUserLogin(login);
    // Cancel ends the connecting and logging in (a server that does not answer
    // holds them), and then the writer's call that waits; what was written
    // before stays written.
    op.alsoInterrupt([w = writer.get()] { w->abort(); });
    try {
        op.run([&] { writer->connect(); });
        if (!op.cancelled()) return writer;
    } catch (const CouchbaseStoreError &e) {
        op.alsoInterrupt({});
        op.finish();
        if (!op.cancelled()) prompt().error(e.message());
        return nullptr;
    }
    op.alsoInterrupt({});
    op.finish();
    return nullptr;
}

bool CouchbaseView::writeRows(GridModel &grid)
{
    if (!canWriteToBucket()) return false;
    if (!confirmPost(QStringLiteral("Are you sure to post data changes to the current bucket?"))) return false;
    ServerOperation op(calls_);
    const QString saving = QStringLiteral("Save Progress :: ") + bucket();
    if (op.dialog()) op.dialog()->statusLabel()->setText(saving);
    std::unique_ptr<BucketWriter> writer = openBucketWriter(op);
    if (!writer) return false;
    // A server that asks to be asked again later: the dialog says so while the post waits, and Cancel ends the wait.
    CouchbasePostWaits waits;
    waits.wait = [&](std::chrono::milliseconds time, const QString &text) {
        bool waited = false;
        op.run([&] { waited = writer->pause(time); }, text);
        if (op.dialog()) op.dialog()->statusLabel()->setText(saving);
        return waited && !op.cancelled();
    };
    CouchbasePostResult result;
    {
        grid.beginBulk();
        result = postCouchbaseChanges(grid, *writer, &grid == queryModel(), op.runner(), waits);
        // New documents have their keys now; "id" is read-only again.
        for (int c = 0; c < grid.columnTotal(); ++c)
            if (isKeyColumnName(grid.column(c).caption)) grid.setColumnReadOnly(c, true);
        grid.endBulk();
    }
    op.finish();
    if (!result.ok) {
        updateEditButtons(&grid == queryModel() ? queryGrid() : viewGrid());
        // Documents left as another client wrote them are no failure of the post.
        if (result.stopped) prompt().error(result.error);
        else prompt().warning(result.error);
        return false;
    }
    return true;
}

// ---- the Action menu ------------------------------------------------------------------------

QList<QAction *> CouchbaseView::commands()
{
    QList<QAction *> out;
    auto add = [&](const QString &caption, auto fn) { out << commandAction(caption, fn); return out.back(); };
    add(QStringLiteral("Refresh Bucket"), [this] { load(LoadSender::Menu); });
    add(QStringLiteral("Create Bucket"), [this] { openBucketForm(); });
    add(QStringLiteral("Drop Bucket"), [this] { dropBucket(); });
    add(QStringLiteral("Compact Bucket"), [this] { compactBucket(); });
    add(QStringLiteral("Flush Bucket"), [this] { flushBucket(); });
    add(QStringLiteral("Add Doc Attribute"), [this] { openNewAttributePopup(activeGrid()); });
    add(QStringLiteral("Export Data To JSON File"), [this] { openExportPopup(); });
    add(QStringLiteral("Import Data From JSON File"), [this] { importFromJson(); });
    out << gridCommandActions();
    return out;
}

// ---- opening from the tree ----------------------------------------------------------------

ViewWindowKind couchbaseWindowKind()
{
    ObjectWindowKind<CouchbaseView, HttpClient> kind;
    kind.typeName = QStringLiteral("Couchbase");
    kind.listObjects = [](HttpClient &client, const RegisteredDatabase &db) {
        client.setUrl(couchbaseUrls(db.config).cluster);
        return listCouchbaseBuckets(client);
    };
    kind.interrupt = [](HttpClient &client) { client.abort(); };
    // The window opens with no bucket after the error box.
    kind.listFailed = [](HttpClient &, const RegisteredDatabase &, const std::exception &e) -> std::optional<QStringList> {
        if (const auto *rest = dynamic_cast<const RestError *>(&e)) prompt().error(rest->message());
        else prompt().error(QString::fromUtf8(e.what()));
        return QStringList();
    };
    kind.makeWindow = [](ApplicationHost &app, const RegisteredDatabase &db, std::shared_ptr<HttpClient> client) {
        return new CouchbaseView(&app, &app.registeredDatabases(), std::move(client), db.configText);
    };
    kind.select = [](CouchbaseView &w, const QStringList &names, const OpenedObject &opened) {
        w.setBuckets(names);
        const bool chosen = opened.kind == QLatin1String("Bucket") ? w.selectBucket(opened.name)
                                                                   : !names.isEmpty() && w.selectBucket(names.first());
        if (chosen) w.load(LoadSender::MainWindow);
    };
    return viewWindowKind(kind);
}

} // namespace kelvara
