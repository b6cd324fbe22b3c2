/*
 * Lets the user browse, query, edit and administer HBase tables over one connection that the
 * window owns. The view grid and the query grid each have their own layout and scanner, picked by
 * comparing the grid's model with the query model. Server work goes through calls_, under a guard
 * or operation that carries progress and cancellation, and errors are gathered there and shown
 * after it has ended. A change of the table selector starts a load unless fillingTables_ is set,
 * so code that changes the selector itself sets the flag and then loads explicitly. The window
 * kind at the end opens the connection, lists the tables and moves the connection into a new
 * window.
 */
#include "widecolumn/hbase/hbase_view.h"

#include "common/core/prompt.h"
#include "common/core/settings.h"
#include "common/gui/button_popup.h"
#include "common/gui/grid_export.h"
#include "common/gui/progress_dialog.h"
#include "common/gui/window_helpers.h"
#include "common/thrift/thrift_channel.h"
#include "common/hbase/hbase_names.h"
#include "common/viewwindow/server_calls.h"
#include "widecolumn/hbase/hbase_designer_page.h"
#include "widecolumn/hbase/hbase_documents.h"
#include "widecolumn/hbase/hbase_json_io.h"
#include "widecolumn/hbase/hbase_posting.h"
#include "widecolumn/hbase/hbase_tables.h"

#include <QAction>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextCursor>
#include <thrift/transport/TTransportException.h>

namespace kelvara {

using gui::DataGrid;
using gui::GridModel;
using gui::GridRow;

namespace {

FrameOptions hbaseFrameOptions()
{
    FrameOptions o;
    o.kindName = QStringLiteral("HBase");
    o.rowLimitCaption = QStringLiteral("Fetch Row Limit");
    o.rowsWord = QStringLiteral("rows");
    o.grid.rowWord = QStringLiteral("record");
    // "Add Attribute" asks for the column family as well (openNewAttributePopup).
    o.grid.attributeButtons = true;
    o.query.language = gui::CodeLanguage::JavaScript;
    o.templates = {.takesSelection = true, .useTrims = true, .doubleClickAddsLine = true};
    // A row is shown as a document (read-only); its cells are edited in the grid.
    return o;
}

// The object name matters beyond styling: openExportPopup finds its anchor button by it. NoFocus
// keeps a click from taking the keyboard focus away from the grid or editor in use.
QPushButton *headerButton(const QString &name, const QString &text, const QString &hint)
{
    auto *b = new QPushButton(text);
    b->setObjectName(name);
    b->setToolTip(hint);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

} // namespace

// Members are initialized in the order the class declares them, not the order written here.
// connection_ must therefore be declared before calls_, which stores its raw pointer for
// interrupting, and config_ before encoding_, which reads it. Without a parsed config the encoding
// comes from a default ConnectionConfig.
HBaseView::HBaseView(ChildWindowHost *host, std::unique_ptr<hbase::HBaseConnection> connection,
                     const QString &connConfig, QWidget *parent)
    : ViewWindow(host, parent, hbaseFrameOptions()), connection_(std::move(connection)),
      calls_(*this, [c = connection_.get()] { c->interrupt(); },
             [](const std::exception &e) { return hbase::hbaseErrorMessage(e); }),
      jsonConfig_(connConfig),
      config_(parseConnConfig(DatabaseType::HBase, connConfig)), encoding_(getTextEncoding(config_.value_or(ConnectionConfig())))
{
    buildFrame();
    cbHBaseTables_ = new QComboBox;
    cbHBaseTables_->setObjectName(QStringLiteral("cbHBaseTables"));
    cbHBaseTables_->setEditable(false);
    cbHBaseTables_->setMinimumWidth(200);
    cbHBaseTables_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    selectorRow()->insertWidget(0, new QLabel(QStringLiteral("Table")));
    selectorRow()->insertWidget(1, cbHBaseTables_);
    refreshButton()->setToolTip(QStringLiteral("Refresh data for the selcted collection"));
    setHeaderCaption(QStringLiteral("HBase ::"));
    queryEditor()->setPlainText(QStringLiteral("PrefixFilter ('RowKeyValue')"));
    for (DataGrid *g : {viewGrid(), queryGrid()})
        addAttributeButton(g)->setToolTip(QStringLiteral("Add column family attribute"));
    // A row is edited cell by cell; the JSON view of a row only shows it.
    for (const char *name : {"bAddJSON", "bAddJSON1"})
        if (auto *b = findChild<QPushButton *>(QLatin1String(name)))
            b->hide();

    // HBase holds bytes: its numbers are texts, shown at the right as other numbers are.
    viewModel()->setNumberTextsAligned(true);
    queryModel()->setNumberTextsAligned(true);
    // Each grid gets its own layout and scanner, so paging through a query does not disturb the
    // scan behind the view grid. Both scanners work over the same connection.
    viewLayout_ = std::make_unique<hbase::HBaseGridLayout>(*viewModel(), encoding_);
    queryLayout_ = std::make_unique<hbase::HBaseGridLayout>(*queryModel(), encoding_);
    viewScanner_ = std::make_unique<hbase::HBaseScanner>(*connection_);
    queryScanner_ = std::make_unique<hbase::HBaseScanner>(*connection_);

    // The header's tools, before the frame's own.
    int at = 0;
    // Each call inserts at the next position, so the buttons stand in the order of the calls. The
    // six tools take positions 0 to 5, and the grid export button added after them goes to 6.
    auto addTool = [&](const char *name, const QString &text, const QString &hint, auto slot) {
        QPushButton *b = headerButton(QLatin1String(name), text, hint);
        connect(b, &QPushButton::clicked, this, slot);
        toolsRow()->insertWidget(at++, b);
        return b;
    };
    addTool("bCreateNewTable", QStringLiteral("Create Table"), QStringLiteral("Create new HBase table"),
            [this] { openDesigner(); });
    addTool("bCompactTable", QStringLiteral("Compact Table"), QStringLiteral("Compact selected HBase table."),
            [this] { compactTable(); });
    addTool("bDropTable", QStringLiteral("Drop Table"), QStringLiteral("Drop selected table."), [this] { dropTable(); });
    QPushButton *bSave = addTool("bSaveToJSON", QStringLiteral("Export Data To JSON File"),
                                 QStringLiteral("Save table data to JSON file"), [this] { openExportPopup(); });
    addTool("bLoadFromJson", QStringLiteral("Import Data From JSON File"),
            QStringLiteral("Load data from JSON file to current table."), [this] { importFromJson(); });
    addTool("bTruncateTable", QStringLiteral("Truncate Table"), QString(), [this] { truncateTable(); });
    QPushButton *bExport = headerButton(QStringLiteral("bExportGrid"), QStringLiteral("Export Grid Data"),
                                        QStringLiteral("Export data to file"));
    bExport->setMenu(exportGridMenu(bExport));
    toolsRow()->insertWidget(at, bExport);
    Q_UNUSED(bSave);

    designer_ = new hbase::HBaseDesignerPage;
    designer_->onCreate = [this](const QString &name, const std::vector<hbase::HBaseFamilySettings> &families) {
        return createTable(name, families);
    };
    designer_->onCancel = [this] { closeDesigner(); };
    // The page is added as a hidden tab. openDesigner shows it and closeDesigner hides it again.
    pages()->setTabVisible(pages()->addTab(designer_, QStringLiteral("Create Table")), false);

    ObjectExportTexts texts;
    texts.header = QStringLiteral("Export Table Data To JSON File");
    texts.rowsLabel = QStringLiteral("Export Rows\n(0 - Export All)");
    texts.attributesLabel = QStringLiteral("Export Only\nColumns");
    texts.exportAllLabel = QStringLiteral("Export All Available Columns && Attributes");
    texts.exportAllChecked = true;
    popupSaveToJSON_ = new ObjectExportPopup(this, texts);
    connect(popupSaveToJSON_, &ObjectExportPopup::exportRequested, this, &HBaseView::exportTable);

    // The order of the captions sets the button indexes: 0 is Cancel and 1 is Create.
    // attributeButton tests for 1, and Enter in the name field clicks button 1, so the captions
    // cannot be reordered alone.
    popupNewColAttr_ = new gui::ButtonPopup(this, QStringLiteral("popupNewColAttr"), QStringLiteral("Add New Column Attribute"),
                                            {QStringLiteral("Cancel"), QStringLiteral("Create")});
    {
        auto *row = new QHBoxLayout;
        row->addWidget(new QLabel(QStringLiteral("Column Family")));
        cbParentFamily_ = new QComboBox;
        cbParentFamily_->setObjectName(QStringLiteral("cbParentFamily"));
        row->addWidget(cbParentFamily_, 1);
        popupNewColAttr_->content()->addLayout(row);
        auto *nameRow = new QHBoxLayout;
        nameRow->addWidget(new QLabel(QStringLiteral("Attribute Name")));
        eColAttrName_ = new QLineEdit;
        eColAttrName_->setObjectName(QStringLiteral("eColAttrName"));
        eColAttrName_->setMinimumWidth(220);
        nameRow->addWidget(eColAttrName_, 1);
        popupNewColAttr_->content()->addLayout(nameRow);
        connect(popupNewColAttr_, &gui::ButtonPopup::buttonClicked, this, &HBaseView::attributeButton);
        connect(eColAttrName_, &QLineEdit::returnPressed, popupNewColAttr_, [this] { popupNewColAttr_->click(1); });
    }

    // Qt emits this signal for changes made by code as well as by the user. The flag keeps filling
    // or adjusting the list from starting a load for each step.
    connect(cbHBaseTables_, &QComboBox::currentIndexChanged, this, [this] {
        if (!fillingTables_)
            load(LoadSender::Selector);
    });
}

// A window that goes without being closed (the application quitting) only
// shuts its socket: its open scanners are left to the server to expire, and
// nothing waits on the server (or reconnects to it) on the GUI thread.
HBaseView::~HBaseView()
{
    if (connection_)
        connection_->close();
}

// The scanners go first because closing one is a call over this connection. The method is
// noexcept, so an exception escaping from it would end the program.
void HBaseView::closeConnection() noexcept
{
    if (!connection_)
        return;
    // Closing fails quietly: the scanners go with the server's session anyway.
    closeScanners();
    connection_->close();
}

// The base class decides first. If it refuses the close, the window stays in use and still needs
// its connection and scanners.
void HBaseView::closeEvent(QCloseEvent *e)
{
    // Pending changes may still be posted (or the close refused) first.
    ViewWindow::closeEvent(e);
    if (!e->isAccepted() || !connection_)
        return;
    // Closing the scanners is a server call like any other: a server that does
    // not answer holds the progress dialog, never the application.
    ServerOperation op(calls_);
    op.wait([this] { closeConnection(); });
}

QString HBaseView::queryTemplateFile() const { return getAppDataDir() + QStringLiteral("templates/hbase.tpl"); }

QString HBaseView::hostPort() const { return config_ ? gui::getHostPortText(*config_) : QString(); }

// Models are compared by address. Any model other than the query grid's gets the view layout, so a
// caller holding some other grid must sort it out beforehand, as rowDocument does.
hbase::HBaseGridLayout &HBaseView::layout(const GridModel &grid) const
{
    return &grid == queryModel() ? *queryLayout_ : *viewLayout_;
}

// Follows the same rule as layout(), so passing one model to both yields a layout and scanner that
// belong together.
hbase::HBaseScanner &HBaseView::scanner(const GridModel &grid) const
{
    return &grid == queryModel() ? *queryScanner_ : *viewScanner_;
}

// ---- tables -------------------------------------------------------------------------------

void HBaseView::setTables(const QStringList &names)
{
    // Adding items to an empty combo box makes Qt select the first one, so the index is put back
    // to -1. The result is a filled list with no table selected and no load started; the caller
    // does both.
    fillingTables_ = true;
    cbHBaseTables_->clear();
    cbHBaseTables_->addItems(names);
    cbHBaseTables_->setCurrentIndex(-1);
    fillingTables_ = false;
}

// Changes the selection without loading. A name that is not in the list gives index -1, which
// clears the selection, and returns false.
bool HBaseView::selectTable(const QString &name)
{
    fillingTables_ = true;
    const int i = cbHBaseTables_->findText(name, Qt::MatchExactly);
    cbHBaseTables_->setCurrentIndex(i);
    fillingTables_ = false;
    return i >= 0;
}

// An empty string means that no table is selected.
QString HBaseView::currentTable() const { return cbHBaseTables_->currentIndex() < 0 ? QString() : cbHBaseTables_->currentText(); }

// Shows the error itself, so a caller that gets false only has to return.
bool HBaseView::tableSelected()
{
    if (!currentTable().isEmpty())
        return true;
    prompt().error(QStringLiteral("Table is not selected."));
    return false;
}

bool HBaseView::rowCommandsAllowed() { return tableSelected(); }

// ---- loading ------------------------------------------------------------------------------

QString HBaseView::loadProgressText(qint64 done, qint64 total) const { return hbase::loadProgressText(done, total); }

void HBaseView::load(LoadSender sender)
{
    // Run loads the query grid, and NextPage and Last do so when the query page is active. Other
    // senders, such as Selector, Menu and MainWindow, load the view grid even if the query page
    // was showing.
    const LoadMode mode = loadModeFor(sender);
    const bool onQuery = sender == LoadSender::Run
        || ((sender == LoadSender::NextPage || sender == LoadSender::Last) && queryPageActive());
    if (onQuery)
        activateQueryPage();
    else
        activateViewPage();
    DataGrid *grid = onQuery ? queryGrid() : viewGrid();
    GridModel &model = *grid->gridModel();
    setHeaderCaption(QStringLiteral("HBase :: ") + hostPort());

    hbase::HBaseLoadRequest request;
    request.table = currentTable();
    request.refresh = mode == LoadMode::Refresh;
    if (onQuery) {
        // With a selection in the editor only that part is used as the filter, otherwise the whole
        // text. Qt's selectedText marks line breaks with U+2029 where toPlainText gives newlines,
        // so normalizeHBaseFilter receives different separators from the two branches.
        const QTextCursor cursor = queryEditor()->textCursor();
        const QString text = cursor.hasSelection() ? cursor.selectedText() : queryEditor()->toPlainText();
        request.filter = hbase::normalizeHBaseFilter(text.trimmed()).trimmed();
    }
    // The page ends once it holds the limit, tested after each row: a limit of
    // 0 still brings one row.
    if (mode != LoadMode::All)
        request.pageRows = std::max<qint64>(1, rowLimit());

    // Filled inside the block below and shown after it, so the message box opens once the guard
    // has been destroyed.
    QString error;
    {
        LoadScope scope = loadScopeFor(sender);
        // A refresh reads the table afresh, so appending its rows would show them beside the
        // copies already in the grid.
        if (mode == LoadMode::Refresh && scope == LoadScope::Append) scope = LoadScope::Replace;
        // The guard keeps the status of the rows it may put back: the load's own comes after it.
        LoadGuard guard(*this, grid, scope);
        setStatusText(hbase::tableStatusText(0).trimmed());
        if (!request.table.isEmpty())
            setHeaderCaption(QStringLiteral("HBase :: ") + request.table + hostPort());
        // The hooks hold the guard by reference. They are declared after it in the same block and
        // so are destroyed before it; they must not be kept beyond the load.
        hbase::HBaseLoadHooks hooks;
        hooks.run = calls_.loadRunner(guard);
        hooks.beginRows = [&guard] { guard.beginRows(); };
        hooks.progress = [&guard](qint64 done, qint64 total) { return guard.step(done, total); };
        hooks.cancelled = [&guard] { return guard.cancelled(); };
        try {
            const hbase::HBaseLoadResult r =
                hbase::loadHBaseRows(*connection_, layout(model), scanner(model), request, hooks);
            // A disabled table and a refused scanner come back as outcomes, not exceptions. A
            // refusal is blamed on the filter when the server refused the filter or when the
            // request carried one at all. A plain browse has no filter, so it normally gets the
            // "Unable to read" text with the server's reason.
            if (r.outcome == hbase::HBaseLoadOutcome::Disabled)
                error = QStringLiteral("Table %1 is disabled.").arg(request.table);
            else if (r.outcome == hbase::HBaseLoadOutcome::ScannerRefused)
                error = r.filterRefused || !request.filter.isEmpty()
                    ? QStringLiteral("Invalid filter expression.\n") + r.error
                    : QStringLiteral("Unable to read the table %1: %2").arg(request.table, r.error);
        } catch (const std::exception &e) {
            // A lost server is handed to the guard and leaves error empty, so no second message is
            // shown at the end of this method.
            if (thrift::serverLost(e))
                guard.serverLost(QString::fromUtf8(e.what()));
            else
                error = hbase::hbaseErrorMessage(e);
        }
        // A load the user cancelled stops where it was, without an error:
        // the rows read stay, and the next page goes on after them.
        if (guard.cancelled())
            error.clear();
        if (!onQuery)
            if (auto *cmds = grid->findChild<gui::GridCommands *>())
                cmds->setTitle(request.table);
        // A lost server or a refresh cancelled before the server answered leaves the guard's status.
        setStatusText(hbase::tableStatusText(gui::getGridRowCount(&model)));
    }
    if (onQuery)
        showQueryGrid();
    if (!error.isEmpty())
        prompt().error(error);
}

QString HBaseView::serverAddress() const { return config_ ? gui::getHostPort(*config_) : QString(); }

// ---- editing ------------------------------------------------------------------------------

bool HBaseView::writeRows(GridModel &grid)
{
    // Returns true only when the whole post succeeded. With no table selected or the confirmation
    // declined, nothing is sent and the rows stay pending.
    if (!tableSelected())
        return false;
    if (!confirmPost(QStringLiteral("Are you sure to post data changes to the current table?")))
        return false;
    hbase::HBasePostResult r;
    bool cancelled = false;
    {
        // The operation lives only in this block, so it has ended before a message box opens. The
        // cancelled state is copied out because it is needed afterwards.
        ServerOperation op(calls_);
        r = hbase::postHBaseChanges(*connection_, layout(grid), currentTable(),
                                    op.runner(QStringLiteral("Save Progress :: ") + currentTable()));
        cancelled = op.cancelled();
    }
    if (!r.ok) {
        // A failed post may still have accepted some rows, so the edit buttons are brought up to
        // date with what is left pending.
        updateEditButtons(&grid == queryModel() ? queryGrid() : viewGrid());
        // Deletions start after the added and changed rows. If the third of five changed rows
        // fails, the text reports 2 rows written and 0 deleted.
        const QString accounting = QStringLiteral("%1 rows were written and %2 rows deleted before it; "
                                                  "the rows not posted are still marked.")
                                       .arg(r.written)
                                       .arg(r.deleted);
        // Three cases are told apart. Without a cancel, the error names the row and the reason.
        // After a cancel with a request still unanswered, the user must learn which row is in
        // doubt. After any other cancel the counts say enough.
        if (!cancelled)
            prompt().error(QStringLiteral("Data change error: %1\n").arg(r.error) + accounting);
        else if (r.outcomeUnknown)
            prompt().error(QStringLiteral("The post was cancelled before the server answered for the row %1: it may have "
                                          "been %2 or not, and the next post reads it back first.\n")
                               .arg(r.row, r.failedDelete ? QStringLiteral("deleted") : QStringLiteral("written"))
                           + accounting);
        else
            prompt().error(QStringLiteral("The post was cancelled.\n") + accounting);
    }
    return r.ok;
}

void HBaseView::addRow(DataGrid *grid)
{
    // Without columns there is no cell to type a row key or value into.
    if (grid->gridModel()->columnCount() == 0)
        return;
    ViewWindow::addRow(grid);
}

void HBaseView::clearCell(DataGrid *grid)
{
    // The row key is never cleared.
    if (grid->focusedColumn() == layout(*grid->gridModel()).rowKeyColumn())
        return;
    ViewWindow::clearCell(grid);
}

void HBaseView::openNewAttributePopup(DataGrid *grid)
{
    if (popupNewColAttr_->isVisible())
        return;
    hbase::HBaseGridLayout &l = layout(*grid->gridModel());
    // The families offered are the bands of the grid's columns. With none there is nothing to
    // attach an attribute to, so the popup does not open.
    const QStringList bands = l.familyBands();
    if (bands.isEmpty())
        return;
    // One popup serves both grids, so the grid it was opened for is remembered for
    // attributeButton.
    attrGrid_ = grid;
    cbParentFamily_->clear();
    cbParentFamily_->addItems(bands);
    // The family of the focused column is preselected. If no column has the focus, or its band is
    // not a listed family, indexOf gives -1 and the user has to choose one.
    const int focused = grid->focusedColumn();
    const QString band = focused >= 0 ? grid->gridModel()->column(focused).band : QString();
    cbParentFamily_->setCurrentIndex(bands.indexOf(band));
    eColAttrName_->clear();
    popupNewColAttr_->showBelow(addAttributeButton(grid));
    eColAttrName_->setFocus();
}

void HBaseView::attributeButton(int index)
{
    // Index 1 is Create; any other button just closes the popup. The failures below return without
    // hiding it, so the user can correct the input and press Create again.
    if (index != 1) {
        popupNewColAttr_->hide();
        return;
    }
    DataGrid *grid = attrGrid_ ? attrGrid_ : activeGrid();
    if (!tableSelected())
        return;
    const QString family = cbParentFamily_->currentIndex() < 0 ? QString() : cbParentFamily_->currentText();
    if (family.isEmpty()) {
        prompt().error(QStringLiteral("Parent column family is not specified."));
        return;
    }
    const QString name = eColAttrName_->text().trimmed();
    if (name.isEmpty()) {
        prompt().error(QStringLiteral("Atribute name is not specified."));
        return;
    }
    // addAttribute has two ways to fail: it throws when the connection's encoding cannot write the
    // name, and returns a negative index when the family already has the attribute.
    int c = -1;
    try {
        c = layout(*grid->gridModel()).addAttribute(family, name);
    } catch (const TextEncodingError &e) {
        prompt().error(QString::fromUtf8(e.what()));
        return;
    }
    if (c < 0) {
        prompt().error(QStringLiteral("Attrubute already exists in column family ") + family);
        return;
    }
    grid->applyColumnLayout();
    popupNewColAttr_->hide();
}

// ---- documents ----------------------------------------------------------------------------

Json HBaseView::rowDocument(const GridModel &grid, const GridRow *row) const
{
    if (&grid != viewModel() && &grid != queryModel())
        return ViewWindow::rowDocument(grid, row); // the JSON editor's grid
    return hbase::hbaseGridRowDocument(layout(grid), row);
}

// ---- table definition -----------------------------------------------------------------------

void HBaseView::openDesigner()
{
    designer_->reset();
    pages()->setTabVisible(pages()->indexOf(designer_), true);
    pages()->setCurrentWidget(designer_);
}

void HBaseView::closeDesigner()
{
    // The view page is made current before the tab is hidden, because Qt would otherwise pick
    // another tab itself when the current one disappears.
    activateViewPage();
    pages()->setTabVisible(pages()->indexOf(designer_), false);
}

bool HBaseView::createTable(const QString &name, const std::vector<hbase::HBaseFamilySettings> &families)
{
    // HBaseTableError is caught first because it is also a std::exception and already carries the
    // text to show. Leaving the try block destroys the operation before either handler opens its
    // message. On failure the designer stays open with its input.
    try {
        ServerOperation op(calls_);
        op.run([&] { hbase::createHBaseTable(connection_->api(), name, families, encoding_); },
               QStringLiteral("Command Progress :: Create Table"));
    } catch (const hbase::HBaseTableError &e) {
        prompt().error(e.message());
        return false;
    } catch (const std::exception &e) {
        prompt().error(hbase::hbaseErrorMessage(e));
        return false;
    }
    // The name is added and selected under the flag, and one explicit load follows. Without the
    // flag, adding to an empty list would select the item and start a load of its own.
    fillingTables_ = true;
    cbHBaseTables_->addItem(name);
    fillingTables_ = false;
    selectTable(name);
    load(LoadSender::Menu);
    closeDesigner();
    return true;
}

bool HBaseView::tableCommand(const QString &caption, const QString &question, const std::function<void()> &command,
                             const QString &done, bool closesScanners)
{
    // Returns true only when the command ran to its end. dropTable and truncateTable rely on that
    // before they change the selector or reload.
    if (!tableSelected())
        return false;
    const QString name = currentTable();
    if (prompt().question(question.arg(name)) != Answer::Yes)
        return false;
    bool cancelled = false;
    try {
        ServerOperation op(calls_);
        const CallRunner run = op.runner(QStringLiteral("Command Progress :: ") + caption);
        // The inner try sits inside the operation's lifetime because it has to ask op whether the
        // user cancelled. Errors that are to be shown are rethrown to the outer handlers, which
        // run after the operation is gone.
        try {
            // The grids' scanners go first, in a call of their own: closing one
            // fails quietly, so a Cancel there must stop the command here.
            if (closesScanners)
                run([this] { closeScanners(); });
            if (op.cancelled())
                cancelled = true;
            else
                run(command);
        } catch (const hbase::HBaseTableError &) {
            // Passes even after a cancel. An interrupted truncation can end with the table deleted
            // and not created again, and this exception carries the families needed to restore it.
            throw; // the table's state is known and must be told
        } catch (const std::exception &) {
            // An interrupted call ends in an ordinary exception, so op decides whether it counts
            // as a cancel or as a failure to report.
            cancelled = op.cancelled();
            if (!cancelled)
                throw;
        }
    } catch (const hbase::HBaseTableError &e) {
        prompt().error(e.message());
        return false;
    } catch (const std::exception &e) {
        prompt().error(hbase::hbaseErrorMessage(e));
        return false;
    }
    // Returning false here keeps dropTable from removing a table from the list when the command
    // was not seen to finish.
    if (cancelled) {
        warnCommandCancelled(caption);
        return false;
    }
    // Some closing texts have no place for the table name, and calling arg on those would make Qt
    // log a missing-argument warning.
    prompt().information(done.contains(QLatin1String("%1")) ? done.arg(name) : done);
    return true;
}

// Both grids may hold a scan on the same table, so both scanners are closed whichever page is
// showing.
void HBaseView::closeScanners() noexcept
{
    viewScanner_->close();
    queryScanner_->close();
}

void HBaseView::dropTable()
{
    // The name is copied before the question is asked, and the command captures the copy, so it
    // does not read the selector while it runs.
    const QString table = currentTable();
    const bool dropped = tableCommand(QStringLiteral("Drop Table"), QStringLiteral("Are you sure to drop the table %1 ?"), [this, table] {
        hbase::dropHBaseTable(connection_->api(), table, encoding_);
    }, QStringLiteral("Table %1 has been dropped."), true);
    if (!dropped)
        return;
    // Removing the current item makes Qt select a neighbour, which would load a table nobody
    // chose. The flag prevents that and the index is then set to -1. The load that follows runs
    // without a table and concerns only the view grid, so the query grid is cleared separately.
    fillingTables_ = true;
    cbHBaseTables_->removeItem(cbHBaseTables_->currentIndex());
    cbHBaseTables_->setCurrentIndex(-1);
    fillingTables_ = false;
    load(LoadSender::Menu);
    gui::clearGrid(*queryModel());
}

void HBaseView::truncateTable()
{
    const QString table = currentTable();
    // The final true closes the scanners first, because truncating deletes the table they read and
    // creates a new one under the same name.
    if (tableCommand(QStringLiteral("Truncate Table"), QStringLiteral("Are you sure to truncate data from the table %1 ?"), [this, table] {
            hbase::truncateHBaseTable(connection_->api(), table, encoding_);
        }, QStringLiteral("Table has been truncated."), true))
        load(LoadSender::Menu);
}

void HBaseView::compactTable()
{
    const QString table = currentTable();
    // HBase compacts in the background, so success here means the request was accepted, not that
    // the compaction has finished.
    tableCommand(QStringLiteral("Compact Table"), QStringLiteral("Are you sure to compact the table %1 ?"), [this, table] {
        hbase::compactHBaseTable(connection_->api(), table, encoding_);
    }, QStringLiteral("Table compact request has been submitted."));
}

// ---- JSON files -----------------------------------------------------------------------------

void HBaseView::importFromJson()
{
    const QString table = currentTable();
    if (table.isEmpty()) {
        prompt().error(QStringLiteral("Table is not specified."));
        return;
    }
    if (prompt().question(QStringLiteral("Are you sure to import data to the table %1 ?").arg(table)) != Answer::Yes)
        return;
    const auto file = askJsonOpenFile();
    if (!file)
        return;
    hbase::HBaseJsonResult r;
    {
        ServerOperation op(calls_, true);
        // The callback reports progress and also carries the cancel: returning false tells the
        // import to stop. The dialog may not exist, hence the test before it is used.
        r = hbase::importHBaseJsonFile(*connection_, table, config_.value_or(ConnectionConfig()), *file, [&op](qint64 rows, int percent) {
            if (op.dialog())
                op.dialog()->showProgress(percent, 100, hbase::importProgressText(rows));
            return !op.cancelled();
        }, op.runner());
        op.finish();
    }
    // The same function words both endings; r.error only decides whether they appear as
    // information or as an error.
    if (r.error.isEmpty())
        prompt().information(hbase::importClosingMessage(r, table));
    else
        prompt().error(hbase::importClosingMessage(r, table));
}

void HBaseView::openExportPopup()
{
    if (currentTable().trimmed().isEmpty()) {
        prompt().error(QStringLiteral("Table name is not specified."));
        return;
    }
    // The attribute list offered for export is taken from the view grid's layout, so that page is
    // brought to the front. The header is expanded because the popup opens at a button in it.
    activateViewPage();
    setHeaderExpanded(true);
    popupSaveToJSON_->open(findChild<QPushButton *>(QStringLiteral("bSaveToJSON")),
                           hbase::hbaseGridAttributes(*viewLayout_));
}

void HBaseView::exportTable()
{
    // A missing file name returns with the popup still open, so the other choices are kept.
    const QString path = popupSaveToJSON_->file();
    if (path.isEmpty()) {
        prompt().error(QStringLiteral("JSON file is not specified,"));
        return;
    }
    const QString table = currentTable();
    hbase::HBaseJsonResult r;
    {
        ServerOperation op(calls_, true);
        r = hbase::exportHBaseTableJson(*connection_, table, encoding_, path, popupSaveToJSON_->rowLimit(),
                                        popupSaveToJSON_->chosenNames(), [&op](qint64 done, qint64 total) {
                                            // A full export has no known total, so the bar is
                                            // shown at 100 and the text does the counting.
                                            // Otherwise 250 of 1000 rows gives 250 * 100 / 1000 =
                                            // 25, computed in 64 bits before the cast.
                                            if (op.dialog())
                                                op.dialog()->showProgress(total == hbase::kFullTable ? 100 : int(done * 100 / total),
                                                                          100, hbase::exportProgressText(done, total));
                                            return !op.cancelled();
                                        }, op.runner());
        op.finish();
    }
    popupSaveToJSON_->hide();
    // A finished export closes the popup without a message. After an error the count tells how
    // much the file already holds.
    if (!r.error.isEmpty())
        prompt().error(r.error + QStringLiteral("\n%1 rows were written to the file before the error.").arg(r.count));
}

// ---- menus --------------------------------------------------------------------------------

QList<QAction *> HBaseView::commands()
{
    QList<QAction *> out;
    auto add = [&](const QString &caption, auto fn) { out << commandAction(caption, fn); return out.back(); };
    // LoadSender::Menu refreshes the view grid, whichever page is active.
    add(QStringLiteral("Refresh Table"), [this] { load(LoadSender::Menu); });
    add(QStringLiteral("Create Table"), [this] { openDesigner(); });
    add(QStringLiteral("Drop Table"), [this] { dropTable(); });
    add(QStringLiteral("Compact Table"), [this] { compactTable(); });
    add(QStringLiteral("Truncate Table"), [this] { truncateTable(); });
    add(QStringLiteral("Export Data To JSON File"), [this] { openExportPopup(); });
    add(QStringLiteral("Import Data From JSON File"), [this] { importFromJson(); });
    out << gridCommandActions();
    return out;
}

// ---- opening from the tree ------------------------------------------------------------------

namespace {

// The connection an HBase window owns, made and opened while the tables are listed.
struct HBaseOpening {
    std::unique_ptr<hbase::HBaseConnection> connection;
    // Lets listFailed tell a host that could not be reached from a transport failure on a
    // connection that had already been made.
    bool opened = false; // the server took the connection
};

} // namespace

// Fills in the callbacks that turn a tree object into a window. They share one HBaseOpening:
// connection creates it, listObjects opens it and reads the table names, makeWindow takes the
// connection out of it, and select picks a table and loads it.
ViewWindowKind hbaseWindowKind()
{
    ObjectWindowKind<HBaseView, HBaseOpening> kind;
    kind.typeName = QStringLiteral("HBase");
    kind.connection = [](ApplicationHost &, const RegisteredDatabase &db) -> std::shared_ptr<HBaseOpening> {
        auto opening = std::make_shared<HBaseOpening>();
        try {
            opening->connection = hbase::HBaseConnection::fromConnConfig(db.config);
        } catch (const std::exception &e) {
            prompt().error(QStringLiteral("Error occurred: ") + hbase::hbaseErrorMessage(e));
            // The user has been told already; a null result means there is no connection to go on
            // with.
            return nullptr;
        }
        return opening;
    };
    kind.listObjects = [](HBaseOpening &opening, const RegisteredDatabase &db) {
        hbase::HBaseConnection &connection = *opening.connection;
        connection.open();
        // Set between opening and listing, so a failure in getTableNames is not reported as an
        // unreachable host.
        opening.opened = true;
        std::vector<std::string> names;
        connection.api().getTableNames(names);
        const TextEncoding encoding = getTextEncoding(db.config);
        QStringList tables;
        // HBase returns names as bytes. They are decoded with the connection's encoding, and table
        // commands encode them with it again when they call the server.
        for (const std::string &n : names) tables << encoding.decode(n);
        return tables;
    };
    kind.interrupt = [](HBaseOpening &opening) { opening.connection->interrupt(); };
    kind.listFailed = [](HBaseOpening &opening, const RegisteredDatabase &, const std::exception &e) -> std::optional<QStringList> {
        const hbase::HBaseConnection &connection = *opening.connection;
        // Only a transport error before the connection was made gets the host and port message;
        // anything else shows the reason from the exception.
        if (!opening.opened && dynamic_cast<const apache::thrift::transport::TTransportException *>(&e))
            prompt().error(QStringLiteral("Unable to connect to the HBase database host: %1:%2")
                               .arg(QString::fromStdString(connection.host()))
                               .arg(connection.port()));
        else
            prompt().error(QStringLiteral("Error occurred: ") + hbase::hbaseErrorMessage(e));
        return std::nullopt;
    };
    // The window owns the connection and closes it when it closes.
    kind.makeWindow = [](ApplicationHost &app, const RegisteredDatabase &db, std::shared_ptr<HBaseOpening> opening) {
        // The move leaves opening->connection null. interrupt and listFailed dereference that
        // pointer, so they must not be called after this.
        return new HBaseView(&app, std::move(opening->connection), db.configText);
    };
    kind.select = [](HBaseView &w, const QStringList &tables, const OpenedObject &opened) {
        // setTables and selectTable do not load, so one explicit load ends the sequence. If the
        // opened table is missing from the list, nothing is selected and the load runs without a
        // table. Opening something other than a table takes the first one listed.
        w.setTables(tables);
        if (opened.kind == QLatin1String("Table"))
            w.selectTable(opened.name);
        else if (!tables.isEmpty())
            w.selectTable(tables.first());
        w.load(LoadSender::MainWindow);
    };
    return viewWindowKind(kind);
}

} // namespace kelvara
