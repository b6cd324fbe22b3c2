/*
 * Shows Cassandra tables in two grids, one filled from the keyspace and column family chosen in
 * two combo boxes, the other from the statement in the query editor. load() picks the grid, and
 * each grid has its own CassandraGridLoader, whose memory() travels on to writeRows() when changes
 * are posted and to rowDocument() for a row's JSON. Server work goes through calls_, a LoadGuard
 * or a ServerOperation, and the lambdas given to them capture names read from the widgets
 * beforehand. A keyspace has to be settled before a column family, because keyspaceChanged()
 * empties and refills the second combo box. Definition commands change the server first and touch
 * the combo boxes, the designer and the grid only once that has succeeded.
 */
#include "widecolumn/cassandra/cassandra_view.h"

#include "common/cassandra/cassandra_connection.h"
#include "common/cassandra/cql_schema.h"
#include "common/cassandra/cql_values.h"
#include "common/core/json_cell.h"
#include "common/core/prompt.h"
#include "common/core/settings.h"
#include "common/gui/button_popup.h"
#include "common/gui/grid_export.h"
#include "common/gui/progress_dialog.h"
#include "common/gui/window_helpers.h"
#include "common/thrift/thrift_channel.h"
#include "common/viewwindow/object_export_popup.h"
#include "widecolumn/cassandra/cassandra_cell_editors.h"
#include "widecolumn/cassandra/cassandra_definition.h"
#include "widecolumn/cassandra/cassandra_designer_page.h"
#include "widecolumn/cassandra/cassandra_json_io.h"
#include "widecolumn/cassandra/cassandra_posting.h"
#include "widecolumn/cassandra/cassandra_schema.h"
#include "widecolumn/cassandra/cql_statement.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextCursor>
#include <QToolButton>

namespace kelvara {

using gui::DataGrid;
using gui::GridModel;
using gui::GridRow;

namespace {

// A free function rather than a method, because its result is passed to the ViewWindow base before
// any member of CassandraView exists.
FrameOptions cassandraFrame()
{
    FrameOptions o;
    o.kindName = QStringLiteral("Cassandra");
    o.rowLimitCaption = QStringLiteral("Fetch Row Limit");
    o.rowsWord = QStringLiteral("documents"); // exports count documents, loads rows (loadProgressText)
    o.loadedRowsWord = QStringLiteral("rows");
    o.grid.rowWord = QStringLiteral("row");
    o.query.saveTitle = QStringLiteral("Save CQL To File");
    o.query.loadTitle = QStringLiteral("Load CQL");
    o.query.fileExtension = QStringLiteral("cql");
    o.query.saveFilter = QStringLiteral("CQLFiles (*.cql);;All Files (*.*)");
    o.query.loadFilter = QStringLiteral("CQL Scripts (*.cql);;All Files (*.*)");
    o.query.language = gui::CodeLanguage::JavaScript;
    // A table's columns are its schema's; a row's JSON view is read-only.
    return o;
}

// Refresh leaves the switch and shares the final return, so a value outside the three cases also
// ends as a full reload. With no default label the compiler can warn when LoadMode gains a value.
CassLoadMode cassMode(LoadMode m)
{
    switch (m) {
    case LoadMode::NextPage: return CassLoadMode::NextPage;
    case LoadMode::All: return CassLoadMode::All;
    case LoadMode::Refresh: break;
    }
    return CassLoadMode::Refresh;
}

// The button starts without a parent and gets one from the layout it is inserted into. NoFocus
// keeps the keyboard focus in the grid or editor when the button is clicked.
QPushButton *toolButton(const char *name, const QString &text)
{
    auto *b = new QPushButton(text);
    b->setObjectName(QString::fromLatin1(name));
    b->setToolTip(text);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

// Compares the whole type name, trimmed and in lower case, so " BigInt " gives Integer while
// list<int>, timestamp or uuid match nothing and fall through to Text.
gui::CellInput inputFor(const QString &type)
{
    const QString t = type.trimmed().toLower();
    if (t == QLatin1String("int") || t == QLatin1String("bigint") || t == QLatin1String("varint") ||
        t == QLatin1String("counter") || t == QLatin1String("smallint") || t == QLatin1String("tinyint"))
        return gui::CellInput::Integer;
    if (t == QLatin1String("float") || t == QLatin1String("double") || t == QLatin1String("decimal"))
        return gui::CellInput::Number;
    if (t == QLatin1String("boolean")) return gui::CellInput::Boolean;
    return gui::CellInput::Text;
}

// The server's keyspaces, as the tree lists them.
QStringList serverKeyspaces(CassandraConnection &conn, int readLevel)
{
    // The schema tables have another name before schema version 3, but both carry a keyspace_name
    // column, so the loop below serves either query.
    const QString query = isSchemaV3(conn, readLevel) ? QStringLiteral("select * from system_schema.keyspaces")
                                                      : QStringLiteral("select * from system.schema_keyspaces");
    QStringList keyspaces;
    for (const cql::CqlRow &row : conn.execute(query, readLevel).rows)
        keyspaces << getCqlColumnValue(row, QStringLiteral("keyspace_name"), conn.encoding(), QStringLiteral("text"),
                                       conn.protocolVersion());
    return keyspaces;
}

// The statement of the query editor: its selection, or all of it.
QString editorStatement(QPlainTextEdit *editor)
{
    const QTextCursor c = editor->textCursor();
    QString text = c.hasSelection() ? c.selectedText() : editor->toPlainText();
    // QTextCursor::selectedText() separates lines with U+2029 instead of a newline, so a selection
    // over two lines would otherwise reach the CQL parsing without any line break. toPlainText()
    // already gives newlines.
    text.replace(QChar(0x2029), QLatin1Char('\n'));
    // Trimmed a second time because taking a separator away can leave the white space that stood
    // before it at the edge. Callers test the result with isEmpty().
    return removeStatementSeparators(text.trimmed()).trimmed();
}

} // namespace

// The interrupt lambda holds its own share of the connection, so it stays valid as long as calls_
// does. It copies conn_, which therefore has to be declared ahead of calls_ in the class, since
// members are initialised in order of declaration.
CassandraView::CassandraView(ChildWindowHost *host, std::shared_ptr<CassandraConnection> conn, const QString &connConfig,
                             QWidget *parent)
    : ViewWindow(host, parent, cassandraFrame()), conn_(std::move(conn)),
      calls_(*this, [c = conn_] { c->interrupt(); }, [](const std::exception &e) { return cassandraErrorText(e); }),
      configText_(connConfig),
      config_(parseConnConfig(DatabaseType::Cassandra, connConfig))
{
    // When the configuration text did not parse, config_ is empty and both consistency levels come
    // from a default ConnectionConfig instead of failing here.
    readLevel_ = getReadLevel(config_.value_or(ConnectionConfig()));
    writeLevel_ = getWriteLevel(config_.value_or(ConnectionConfig()));
    // One loader per grid keeps table, statement and remembered cells apart, so paging in the
    // query grid leaves the view grid's place alone.
    viewLoader_ = std::make_unique<CassandraGridLoader>(*conn_, readLevel_);
    queryLoader_ = std::make_unique<CassandraGridLoader>(*conn_, readLevel_);
    cbCasKeySpace_ = new QComboBox;
    cbCasKeySpace_->setObjectName(QStringLiteral("cbCasKeySpace"));
    cbCasKeySpace_->setMinimumWidth(150);
    cbCasColFamily_ = new QComboBox;
    cbCasColFamily_->setObjectName(QStringLiteral("cbCasColFamily"));
    cbCasColFamily_->setMinimumWidth(180);
    // selectorRow(), toolsRow(), pages() and the two grids are used only after this call.
    buildFrame();
    gui::FlowLayout *row = selectorRow();
    // Positions 0 to 3 put labels and combo boxes ahead of whatever the frame already placed in
    // the row.
    row->insertWidget(0, new QLabel(QStringLiteral("Keyspace")));
    row->insertWidget(1, cbCasKeySpace_);
    row->insertWidget(2, new QLabel(QStringLiteral("Column Family")));
    row->insertWidget(3, cbCasColFamily_);
    auto *bExport = new QToolButton;
    bExport->setObjectName(QStringLiteral("bExportGridData"));
    bExport->setText(QStringLiteral("Export Grid Data"));
    bExport->setPopupMode(QToolButton::InstantPopup);
    bExport->setMenu(exportGridMenu(bExport));
    // Inserting at count() - 1 puts the button before the row's last item: with six items it takes
    // position 5 and the former last one moves to 6.
    row->insertWidget(row->count() - 1, bExport);
    // activated fires only when the user picks an entry, not on setCurrentIndex(). Code that
    // selects an entry itself must therefore call keyspaceChanged() or load() afterwards, and in
    // return can fill the combo boxes without starting a load.
    connect(cbCasKeySpace_, &QComboBox::activated, this, [this] { keyspaceChanged(); });
    connect(cbCasColFamily_, &QComboBox::activated, this, [this] { load(LoadSender::Selector); });

    // The tool row of the expanded header.
    bCreateKeySpace_ = toolButton("bCreateKeySpace", QStringLiteral("Create Keyspace"));
    auto *bDropKeyspace = toolButton("bDropKeyspace", QStringLiteral("Drop Keyspace"));
    auto *bCreateCF = toolButton("bCreateCF", QStringLiteral("Create Column Family"));
    auto *bDropCF = toolButton("bDropCF", QStringLiteral("Drop Column Family"));
    auto *bAlterCF = toolButton("bAlterCF", QStringLiteral("Alter Column Family"));
    auto *bTruncateCF = toolButton("bTruncateCF", QStringLiteral("Truncate Column Family"));
    bSaveJSON_ = toolButton("bSaveJSON", QStringLiteral("Export Data To JSON File"));
    auto *bLoadJSON = toolButton("bLoadJSON", QStringLiteral("Import Data From JSON"));
    // Counting up from 0 keeps the buttons in the order of the list and ahead of anything already
    // in the tools row.
    int at = 0;
    for (QPushButton *b : {bCreateKeySpace_, bDropKeyspace, bCreateCF, bDropCF, bAlterCF, bTruncateCF, bSaveJSON_, bLoadJSON})
        toolsRow()->insertWidget(at++, b);
    connect(bCreateKeySpace_, &QPushButton::clicked, this, &CassandraView::createKeyspace);
    connect(bDropKeyspace, &QPushButton::clicked, this, &CassandraView::dropKeyspace);
    connect(bCreateCF, &QPushButton::clicked, this, &CassandraView::createColumnFamily);
    connect(bDropCF, &QPushButton::clicked, this, &CassandraView::dropColumnFamily);
    connect(bAlterCF, &QPushButton::clicked, this, &CassandraView::alterColumnFamily);
    connect(bTruncateCF, &QPushButton::clicked, this, &CassandraView::truncateColumnFamily);
    connect(bSaveJSON_, &QPushButton::clicked, this, &CassandraView::openExportPopup);
    connect(bLoadJSON, &QPushButton::clicked, this, &CassandraView::importFromJson);

    designer_ = new CassandraDesignerPage;
    pages()->addTab(designer_, QStringLiteral("Manage Column Family"));
    // The designer stays a page of the tab widget for the window's whole life; showDesigner() only
    // switches the visibility of its tab.
    pages()->setTabVisible(pages()->indexOf(designer_), false);
    connect(designer_, &CassandraDesignerPage::applyRequested, this, &CassandraView::applyColumnFamily);
    connect(designer_, &CassandraDesignerPage::cancelRequested, this, &CassandraView::cancelColumnFamily);

    // The order of the captions fixes the index that keyspacePopupButton() receives: 0 is Cancel,
    // 1 is Create.
    popupCreateKeyspace_ = new gui::ButtonPopup(this, QStringLiteral("popupCreateKeyspace"), QStringLiteral("Create New Keyspace"),
                                                {QStringLiteral("Cancel"), QStringLiteral("Create")});
    auto *form = new QFormLayout;
    eKeyspaceName_ = new QLineEdit;
    eKeyspaceName_->setObjectName(QStringLiteral("eKeyspaceName"));
    eReplication_ = new QLineEdit;
    eReplication_->setObjectName(QStringLiteral("eReplication"));
    eReplication_->setMinimumWidth(320);
    cbDurableWrites_ = new QCheckBox;
    cbDurableWrites_->setObjectName(QStringLiteral("cbDurableWrites"));
    form->addRow(QStringLiteral("Keyspace"), eKeyspaceName_);
    form->addRow(QStringLiteral("Replication Strategy"), eReplication_);
    form->addRow(QStringLiteral("Durable Writes?"), cbDurableWrites_);
    popupCreateKeyspace_->content()->addLayout(form);
    connect(popupCreateKeyspace_, &gui::ButtonPopup::buttonClicked, this, &CassandraView::keyspacePopupButton);

    ObjectExportTexts texts;
    texts.header = QStringLiteral("Export Column Family Data To JSON File");
    texts.rowsLabel = QStringLiteral("Export Rows\n(0 - Export All)");
    texts.attributesLabel = QStringLiteral("Export\nColumns");
    texts.addAttributeRow = false;
    texts.exportAllBox = false;
    exportPopup_ = new ObjectExportPopup(this, texts);
    connect(exportPopup_, &ObjectExportPopup::exportRequested, this, &CassandraView::exportColumnFamily);

    for (DataGrid *g : {viewGrid(), queryGrid()}) {
        // Whether a key column may be edited depends on the focused row, so the rule is worked out
        // again each time the current cell changes.
        connect(g->selectionModel(), &QItemSelectionModel::currentChanged, this, [this, g] { applyRowFocusRule(g); });
        // A typed text must be a value of its column's type before the cell takes it.
        g->setCellTextReader([conn = conn_](const GridModel &grid, const gui::GridRow *row, int column, const QString &typed) {
            return readCassandraCellText(grid, row, column, typed, conn->encoding(), conn->protocolVersion());
        });
        // Typing into a column of a type Kelvara cannot write says why nothing happens.
        connect(g, &DataGrid::readOnlyTyped, this, [g](const QModelIndex &idx) {
            const GridModel *m = g->gridModel();
            // The index counts the columns of the view, while captions and types belong to the
            // model's columns, so it has to be translated first.
            const int c = m->columnOfView(idx.column());
            const QString type = cassColumnType(*m, c);
            // A known type here is read-only for another reason, such as a key of a loaded row or
            // a system keyspace, and an empty type names no CQL column. Neither gets the message.
            if (type.isEmpty() || isKnownCqlType(type)) return;
            prompt().error(QStringLiteral("The column %1 has the type %2, which Kelvara cannot read: its values are shown "
                                          "as their bytes and cannot be edited or exported.")
                               .arg(cassColumnName(m->column(c)), type));
        });
    }
    queryEditor()->setPlainText(QStringLiteral("select * from "));
    setHeaderCaption(QStringLiteral("Cassandra ::") + hostPortText());
}

// Defined here, where CassandraGridLoader is a complete type, as a unique_ptr needs in order to
// delete what it owns.
CassandraView::~CassandraView() = default;

// The parts are joined without a separator, so getAppDataDir() has to end with one.
QString CassandraView::queryTemplateFile() const { return getAppDataDir() + QStringLiteral("templates/cassandra.tpl"); }

QString CassandraView::loadProgressText(qint64 done, qint64 total) const
{
    return QStringLiteral("Load Progress :: %1 of %2 rows loaded.").arg(done).arg(total);
}

// An empty string means that nothing is chosen; the commands below rely on that when they test
// keyspace() and columnFamily() with isEmpty().
QString CassandraView::keyspace() const { return cbCasKeySpace_->currentIndex() < 0 ? QString() : cbCasKeySpace_->currentText(); }
QString CassandraView::columnFamily() const
{
    return cbCasColFamily_->currentIndex() < 0 ? QString() : cbCasColFamily_->currentText();
}

// Empty when the configuration did not parse, so the captions built with it simply end after the
// names.
QString CassandraView::hostPortText() const { return config_ ? gui::getHostPortText(*config_) : QString(); }

QString CassandraView::headerText(const QString &ks, const QString &cf) const
{
    return QStringLiteral("Cassandra :: ") + ks + QLatin1Char('.') + cf + hostPortText();
}

void CassandraView::setKeyspaces(const QStringList &names)
{
    cbCasKeySpace_->clear();
    cbCasKeySpace_->addItems(names);
    // Adding items to an empty QComboBox makes the first one current. Without this reset a
    // keyspace would count as chosen although its column families were never read.
    cbCasKeySpace_->setCurrentIndex(-1);
}

// Falls back to the first entry when the name is not in the list, so true means that some keyspace
// is now current, not that the asked one was found; false is left for an empty list. A caller to
// whom the difference matters has to look the name up first, as readKeyspacesAgain() does.
bool CassandraView::selectKeyspace(const QString &name)
{
    // MatchFixedString alone ignores case. The second flag makes case count, since quoted CQL
    // names such as "Users" and "users" are different keyspaces.
    int i = cbCasKeySpace_->findText(name, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    if (i < 0 && cbCasKeySpace_->count() > 0) i = 0;
    cbCasKeySpace_->setCurrentIndex(i);
    return i >= 0;
}

// Has the same fallback as selectKeyspace(): a name that is no longer listed selects the first
// column family. Nothing is loaded here; the caller starts the load.
bool CassandraView::selectColumnFamily(const QString &name)
{
    int i = cbCasColFamily_->findText(name, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    if (i < 0 && cbCasColFamily_->count() > 0) i = 0;
    cbCasColFamily_->setCurrentIndex(i);
    return i >= 0;
}

void CassandraView::keyspaceChanged()
{
    if (keyspace().isEmpty()) {
        prompt().error(QStringLiteral("Keyspace is not specified."));
        return;
    }
    // Must come before load(): once the combo box is empty columnFamily() is empty too, and
    // loadView() then clears the grid without asking the server for the old table.
    cbCasColFamily_->clear();
    load(LoadSender::Selector); // no column family: only empties the grid
    const QString ks = keyspace();
    QStringList names;
    // If the read fails the method goes on with the names it has, normally none, so the combo box
    // never keeps the column families of the previous keyspace.
    calls_.attempt([&] {
        const bool v3 = isSchemaV3(*conn_, readLevel_);
        const QString query = v3 ? QStringLiteral("select table_name from system_schema.tables where keyspace_name = %1  ")
                                 : QStringLiteral("select columnfamily_name from system.schema_columnfamilies where keyspace_name = %1  ");
        // The keyspace stands here as a value compared with a column, not as an identifier, so it
        // is written as a string literal.
        const cql::CqlResult r = conn_->execute(query.arg(cqlStringLiteral(ks)), readLevel_);
        const QString column = v3 ? QStringLiteral("table_name") : QStringLiteral("columnfamily_name");
        for (const cql::CqlRow &row : r.rows)
            names << getCqlColumnValue(row, column, conn_->encoding(), QStringLiteral("text"), conn_->protocolVersion());
    });
    cbCasColFamily_->addItems(names);
    // Undoes the automatic choice of the first entry, so no table counts as chosen until the user
    // or a caller selects one.
    cbCasColFamily_->setCurrentIndex(-1);
    setHeaderCaption(headerText(ks, columnFamily()));
}

// Run goes to the query grid, and so do NextPage and Last while the query page is in front. Every
// other sender reloads the view grid, even from the query page: a Refresh there brings the chosen
// column family, not the statement.
void CassandraView::load(LoadSender sender)
{
    const LoadMode mode = loadModeFor(sender);
    if (sender == LoadSender::Run || ((sender == LoadSender::NextPage || sender == LoadSender::Last) && queryPageActive())) {
        runStatement(mode);
        return;
    }
    loadView(mode, sender);
}

// Has to run after each load that rebuilt the columns, since input kinds and read-only flags
// belong to the columns and are derived from their captions.
void CassandraView::setEditors(DataGrid *grid)
{
    GridModel *m = grid->gridModel();
    // Each caption read once for the editors and the read-only rule.
    std::vector<CassCaption> captions;
    // Holds one entry for each model column, data column or not, because applyRowFocusRule() looks
    // captions up by the model's column number.
    captions.reserve(size_t(m->columnTotal()));
    for (int c = 0; c < m->columnTotal(); ++c) {
        captions.push_back(parseCassCaption(m->column(c).caption));
        m->setColumnInput(c, inputFor(captions.back().type));
    }
    applyRowFocusRule(grid, &captions);
}

// A column is read-only when the grid is not editable, its type cannot be written, or it is a key
// and the focused row is not a new one. For a table with key id and column name, a loaded row
// leaves only name open, an added row both. The flag sits on the column, not the cell, so the rule
// must run again whenever the focused row or its status changes. Captions may be passed in when
// the caller has parsed them already.
void CassandraView::applyRowFocusRule(DataGrid *grid, const std::vector<CassCaption> *captions)
{
    GridModel *m = grid->gridModel();
    const GridRow *row = grid->focusedRow();
    // With no focused row this is false, so key columns stay locked in an empty grid.
    const bool inserted = row && m->rowStatus(row) == QLatin1String(gui::kStatusInserted);
    const bool editable = gridEditable(grid);
    for (int c = 0; c < m->columnTotal(); ++c) {
        if (!m->isDataColumn(c)) continue;
        const CassCaption cap = captions ? (*captions)[size_t(c)] : parseCassCaption(m->column(c).caption);
        const bool readOnly = !editable || !cassWritableType(cap.type) || (cap.key && !inserted);
        // Written only on a difference, because this loop runs at each move of the current cell
        // and most moves change nothing.
        if (m->column(c).readOnly != readOnly) m->setColumnReadOnly(c, readOnly);
    }
}

void CassandraView::loadView(LoadMode mode, LoadSender sender)
{
    // These four senders ask for the table itself, so they bring its page forward and hide the
    // designer. Paging leaves the pages as they are.
    if (sender == LoadSender::Selector || sender == LoadSender::Refresh || sender == LoadSender::Menu ||
        sender == LoadSender::MainWindow) {
        activateViewPage();
        showDesigner(false);
    }
    DataGrid *grid = viewGrid();
    GridModel *m = grid->gridModel();
    const QString ks = keyspace(), cf = columnFamily();
    const QString header = headerText(ks, cf);
    // Paging another table than the one shown starts it afresh.
    const bool sameTable = viewLoader_->keyspace() == ks && viewLoader_->columnFamily() == cf;
    if (mode != LoadMode::Refresh && !sameTable) mode = LoadMode::Refresh;
    LoadScope scope = loadScopeFor(sender);
    // Looks at the mode as changed just above. A refresh empties the grid, so there is nothing to
    // append to, and rows of another table cannot count as a reread of those shown.
    if (mode == LoadMode::Refresh && (scope == LoadScope::Append || !sameTable)) scope = LoadScope::Replace;
    bool keyspaceGone = false;
    {
        // The guard ends with this block, so the editors and a possible new read of the keyspaces
        // come after the load is over.
        LoadGuard guard(*this, grid, scope);
        // The stored bytes of the rows shown come back with them.
        if (scope == LoadScope::Reread) guard.onPutBack = [this, kept = viewLoader_->memory()] { viewLoader_->memory() = kept; };
        setHeaderCaption(QStringLiteral("Cassandra ::") + hostPortText());
        if (mode == LoadMode::Refresh) {
            gui::clearGrid(*m);
            m->removeAllColumns();
        }
        setStatusText(QStringLiteral("View Data :: 0 rows loaded."));
        if (ks.isEmpty()) {
            prompt().error(QStringLiteral("Keyspace is not specified."));
        } else if (!cf.isEmpty()) {
            setHeaderCaption(header);
            const bool readOnly = isSystemKeyspace(ks);
            // Set on each load in both directions, because the load before may have shown a system
            // keyspace and left the panel and the header disabled.
            editPanel(grid)->setEnabled(!readOnly);
            grid->setHeaderEnabled(!readOnly);
            // Skipped when paging, so that the loader goes on with the table it already has.
            if (mode == LoadMode::Refresh) viewLoader_->setTable(ks, cf);
            try {
                const CassLoadResult r = loadUnder(guard, *viewLoader_, *m, mode, readOnly);
                // A cancel that broke off a call ends the load without an error.
                if (!r.ok() && !guard.cancelled()) failed(guard, r);
                // Only noted here. readKeyspacesAgain() makes a server call of its own and changes
                // the combo boxes, so it waits until the guard is gone.
                keyspaceGone = r.keyspaceGone;
                // An empty table or a failed select keeps "0 rows loaded.".
                if (r.ok() && r.counted)
                    setStatusText(QStringLiteral("View Data :: %1 of %2 rows loaded.").arg(gui::getGridRowCount(m)).arg(r.resultRows));
            } catch (const std::exception &e) {
                if (!guard.cancelled()) failed(guard, e);
            }
        }
        setHeaderCaption(header);
    }
    // Printed pages of the view grid carry the column family's name.
    if (auto *cmds = grid->findChild<gui::GridCommands *>()) cmds->setTitle(ks + QLatin1Char('.') + cf);
    // Also runs after a failed or cancelled load, so the columns that are in the grid by then get
    // their rules whichever way the load ended.
    setEditors(grid);
    if (keyspaceGone) readKeyspacesAgain();
}

void CassandraView::readKeyspacesAgain()
{
    QStringList names;
    // On failure the old list and the choice stay untouched.
    if (!calls_.attempt([&] { names = serverKeyspaces(*conn_, readLevel_); })) return;
    // Taken before setKeyspaces(), which clears the selection.
    const QString ks = keyspace();
    setKeyspaces(names);
    // The keyspace stays chosen only where the server has it (made again meanwhile).
    if (cbCasKeySpace_->findText(ks, Qt::MatchFixedString | Qt::MatchCaseSensitive) >= 0) {
        // Safe from the fallback to the first entry, since the name was just found. The column
        // family list is left as it was, without another query.
        selectKeyspace(ks);
        return;
    }
    cbCasColFamily_->clear();
    setHeaderCaption(QStringLiteral("Cassandra ::") + hostPortText());
}

// A lost server goes to the guard, which handles it as the end of the load; any other error is
// only shown. The overload for exceptions makes the same choice with thrift::serverLost().
void CassandraView::failed(LoadGuard &guard, const CassLoadResult &r)
{
    if (!r.lost.isEmpty()) guard.serverLost(r.lost);
    else prompt().error(r.error);
}

void CassandraView::failed(LoadGuard &guard, const std::exception &e)
{
    if (thrift::serverLost(e)) guard.serverLost(QString::fromUtf8(e.what()));
    else prompt().error(cassandraErrorText(e));
}

QString CassandraView::statusSubject(DataGrid *grid) const
{
    return grid == queryGrid() ? QStringLiteral("Execute CQL Query") : QStringLiteral("View Data");
}

QString CassandraView::serverAddress() const { return config_ ? gui::getHostPort(*config_) : QString(); }

// Shared by both grids, so progress, cancelling and the row limit work alike for them. The limit
// is read at each call, so a changed value already counts for the next page.
CassLoadResult CassandraView::loadUnder(LoadGuard &guard, CassandraGridLoader &loader, GridModel &grid, LoadMode mode,
                                        bool readOnly)
{
    return loader.load(
        grid, cassMode(mode), rowLimit(), readOnly,
        [&guard](qint64 done, qint64 total) {
            // Called ahead of each step, not just the first, so beginRows() has to bear repeated
            // calls. What step() returns goes back to the loader.
            guard.beginRows();
            return guard.step(done, total);
        },
        calls_.loadRunner(guard));
}

void CassandraView::runStatement(LoadMode mode)
{
    activateQueryPage();
    DataGrid *grid = queryGrid();
    GridModel *m = grid->gridModel();
    // Declared outside the block because the Caption object below refers to them until its
    // destructor has run.
    QString ks, cf;
    bool keyspaceGone = false;
    {
        LoadGuard guard(*this, grid, mode == LoadMode::Refresh ? LoadScope::Replace : LoadScope::Append);
        setHeaderCaption(QStringLiteral("Cassandra ::") + hostPortText());
        // Sets the header on each way out of the block, the early returns included, with whatever
        // ks and cf hold by then. They stay empty until a select's target is known. Declared after
        // the guard, it is destroyed first, so the header is back before the load ends.
        struct Caption {
            CassandraView *w;
            QString &ks, &cf;
            ~Caption() { w->setHeaderCaption(w->headerText(ks, cf)); }
        } caption{this, ks, cf};
        setStatusText(QStringLiteral("Execute CQL Query :: 0 rows loaded."));
        if (mode == LoadMode::Refresh) {
            gui::clearGrid(*m);
            m->removeAllColumns();
            const QString statement = editorStatement(queryEditor());
            if (statement.isEmpty()) {
                // Forgets the previous select. A later request for the next page then finds an
                // empty keyspace in the loader and stops instead of adding old rows to an empty
                // grid.
                queryLoader_->setQuery({}, {}, {});
                return;
            }
            // Anything but a select runs once against the chosen keyspace and gives no rows. The
            // grid stays without columns and its edit panel is disabled, and the return skips
            // setEditors(), which would have nothing to work on.
            if (!isCqlSelect(statement)) {
                queryLoader_->setQuery({}, {}, {});
                editPanel(grid)->setEnabled(false);
                if (keyspace().isEmpty()) {
                    prompt().error(QStringLiteral("Unable to determine the keyspace for this CQL statement."));
                    return;
                }
                const QString target = keyspace();
                try {
                    // A cancel that broke off the statement ends it without a message.
                    if (guard.wait(
                            [&] {
                                // Set in the same call as the statement, so an unqualified table
                                // name is looked up in the keyspace chosen now and not in one an
                                // earlier command left on the connection.
                                conn_->setKeyspace(target);
                                conn_->execute(statement, writeLevel_);
                            },
                            calls_.options()))
                        prompt().information(QStringLiteral("CQL statement has been executed."));
                } catch (const std::exception &e) {
                    failed(guard, e);
                }
                return;
            }
            const CqlTarget target = getKeyspaceAndColFamily(statement, keyspace());
            if (target.keyspace.isEmpty()) {
                prompt().error(QStringLiteral("Unable to determine the keyspace for this CQL statement."));
                return;
            }
            // The loader keeps the statement from here on. Paging does not read the editor again,
            // so text changed between two pages has no effect until the next run.
            queryLoader_->setQuery(statement, target.keyspace, target.columnFamily);
        } else if (queryLoader_->keyspace().isEmpty()) {
            return; // paging continues only a select that ran
        }
        ks = queryLoader_->keyspace();
        cf = queryLoader_->columnFamily();
        const bool readOnly = isSystemKeyspace(ks);
        editPanel(grid)->setEnabled(!readOnly);
        grid->setHeaderEnabled(!readOnly);
        try {
            const CassLoadResult r = loadUnder(guard, *queryLoader_, *m, mode, readOnly);
            // A cancel that broke off a call ends the run without an error.
            if (!r.ok() && !guard.cancelled()) failed(guard, r);
            keyspaceGone = r.keyspaceGone;
            // An empty result or a failed select keeps "0 rows loaded.".
            if (r.ok() && r.hasRowsPart && r.counted)
                setStatusText(QStringLiteral("Execute CQL Query :: %1 of %2 rows loaded.").arg(gui::getGridRowCount(m)).arg(r.resultRows));
        } catch (const std::exception &e) {
            if (!guard.cancelled()) failed(guard, e);
        }
    }
    setEditors(grid);
    if (keyspaceGone) readKeyspacesAgain();
}

// On the query page the target comes from the statement, so a column family need not be chosen in
// the combo box there.
bool CassandraView::rowCommandsAllowed()
{
    if (!queryPageActive() && columnFamily().isEmpty()) {
        prompt().error(QStringLiteral("Column family is not selected."));
        return false;
    }
    return true;
}

// Without columns there is nothing to fill in, so no row is added. The base class adds and focuses
// the row; the rest works on whatever row has the focus afterwards.
void CassandraView::addRow(DataGrid *grid)
{
    if (!rowCommandsAllowed() || grid->gridModel()->columnCount() == 0) return;
    ViewWindow::addRow(grid);
    GridModel *m = grid->gridModel();
    GridRow *row = grid->focusedRow();
    if (row) {
        // Boolean cells of a new row start as False; cells of other types keep what the base class
        // gave them.
        for (int c = 0; c < m->columnTotal(); ++c)
            if (cassColumnType(*m, c).compare(QLatin1String("boolean"), Qt::CaseInsensitive) == 0)
                m->setValue(row, c, QStringLiteral("False"));
    }
    // The new row has the inserted status, which opens the key columns for typing.
    applyRowFocusRule(grid);
}

// Refuses keys in new rows as well, where applyRowFocusRule() would let them be edited: such a key
// can be typed over but not cleared.
void CassandraView::clearCell(DataGrid *grid)
{
    if (!rowCommandsAllowed()) return;
    const int c = grid->focusedColumn();
    if (c < 0 || parseCassCaption(grid->gridModel()->column(c).caption).key) return; // a key is never cleared
    ViewWindow::clearCell(grid);
}

// False means that the post was refused or declined before anything was sent. True means that it
// was attempted, even if it then failed or was cancelled, so the result says nothing about
// success.
bool CassandraView::writeRows(GridModel &grid)
{
    const bool view = &grid == viewModel();
    if (view && columnFamily().isEmpty()) {
        prompt().error(QStringLiteral("Column family is not selected."));
        return false;
    }
    if (!confirmPost(QStringLiteral("Are you sure to post data changes to the current column family?"))) return false;
    QString ks, cf;
    if (view) {
        ks = keyspace().trimmed();
        cf = columnFamily().trimmed();
    } else {
        const QString statement = editorStatement(queryEditor());
        if (statement.isEmpty()) return false;
        const CqlTarget t = getKeyspaceAndColFamily(statement, keyspace().trimmed());
        ks = t.keyspace;
        cf = t.columnFamily;
    }
    if (ks.isEmpty() || cf.isEmpty()) {
        prompt().error(QStringLiteral("Unable to determine keyspace or column family for change."));
        return false;
    }
    if (isSystemKeyspace(ks)) {
        prompt().error(QStringLiteral("Unable to change data in system keyspace."));
        return false;
    }
    CassPostResult r;
    {
        // Lives only in this block, so the operation has ended before an error box opens.
        ServerOperation op(calls_);
        // Paired with endBulk() after the catch. Errors from the schema read and the post are
        // caught in between, so the grid is not left in bulk mode by them.
        grid.beginBulk();
        try {
            CassandraSchema schema;
            const CallRunner run = op.runner();
            // The schema is read for each post, so keys and types are those the table has now, not
            // those it had when the rows were loaded.
            run([&] { schema = CassandraSchema::read(*conn_, readLevel_, ks, cf); });
            // The loader's memory goes along so that keys are bound with their stored bytes and
            // writes of unknown outcome can be looked at first. It must be the memory of this very
            // grid, as its entries are found by row pointer.
            r = postCassandraChanges(*conn_, writeLevel_, readLevel_, grid, ks, cf, schema, &loaderOf(grid).memory(), run,
                                     [&op] { return op.cancelled(); });
        } catch (const std::exception &e) {
            r.ok = false;
            r.cancelled = op.cancelled();
            r.error = cassandraErrorText(e);
        }
        grid.endBulk();
    }
    // Cancelled: the rows written are accepted, the rest stay marked for the next post.
    if (!r.ok && !r.cancelled) prompt().error(r.error);
    DataGrid *g = view ? viewGrid() : queryGrid();
    // Rows that were accepted are no longer new, so the key columns of the focused row may have to
    // be locked now.
    applyRowFocusRule(g);
    g->viewport()->update();
    return true;
}

Json CassandraView::rowDocument(const GridModel &grid, const GridRow *row) const
{
    // loaderOf() answers with the query loader for any model that is not the view's, so a foreign
    // grid is told apart here and gets no stored bytes.
    const bool ours = &grid == viewModel() || &grid == queryModel();
    return cassGridRowDocument(grid, row, ours ? &loaderOf(grid).memory().stored : nullptr);
}

CassandraGridLoader &CassandraView::loaderOf(const GridModel &grid) const
{
    return &grid == viewModel() ? *viewLoader_ : *queryLoader_;
}

QList<QAction *> CassandraView::commands()
{
    QList<QAction *> out;
    auto add = [&](const QString &caption, auto fn) { out << commandAction(caption, fn); return out.back(); };
    add(QStringLiteral("Refresh Column Family"), [this] { load(LoadSender::Menu); });
    add(QStringLiteral("Create Keyspace"), [this] { createKeyspace(); });
    add(QStringLiteral("Drop Keyspace"), [this] { dropKeyspace(); });
    add(QStringLiteral("Create Column Family"), [this] { createColumnFamily(); });
    add(QStringLiteral("Alter Column Family"), [this] { alterColumnFamily(); });
    add(QStringLiteral("Drop Column Family"), [this] { dropColumnFamily(); });
    add(QStringLiteral("Truncate Column Family"), [this] { truncateColumnFamily(); });
    add(QStringLiteral("Export Data To JSON File"), [this] { openExportPopup(); });
    add(QStringLiteral("Import Data From JSON File"), [this] { importFromJson(); });
    auto *exportMenu = new QAction(QStringLiteral("Export Grid Data"), this);
    exportMenu->setMenu(exportGridMenu(this));
    out << exportMenu;
    // Looks up the active grid when the command is triggered, not when the menu is built, so it
    // acts on the page in front at that moment.
    auto gridCommands = [this] { return activeGrid()->findChild<gui::GridCommands *>(); };
    add(QStringLiteral("Copy Selected"), [gridCommands] { gridCommands()->copySelected(); });
    add(QStringLiteral("Copy All"), [gridCommands] { gridCommands()->copyAll(); });
    add(QStringLiteral("View as JSON Document"), [this] { jsonView(false); });
    add(QStringLiteral("Print"), [gridCommands] { gridCommands()->print(); });
    add(QStringLiteral("Print Preview"), [gridCommands] { gridCommands()->printPreview(); });
    return out;
}

// ---- definition ---------------------------------------------------------------------

bool CassandraView::runDefinition(const QString &statement, bool useKeyspace)
{
    // Used for definition statements; callers stop on false before they change a combo box or
    // reload. useKeyspace is for statements that name only the table, such as a drop of a column
    // family; one that carries its keyspace, or concerns a whole keyspace, passes false.
    const QString ks = keyspace();
    return calls_.attempt([&] {
        if (useKeyspace) conn_->setKeyspace(ks);
        conn_->execute(statement, writeLevel_);
    });
}

// Fields are reset at each opening, so nothing remains of an earlier attempt.
void CassandraView::createKeyspace()
{
    eKeyspaceName_->clear();
    eReplication_->setText(QStringLiteral("{'class': 'SimpleStrategy', 'replication_factor' : 3}"));
    cbDurableWrites_->setChecked(true);
    // The button the popup hangs below sits in the expanded part of the header, so that part has
    // to be open before the popup is placed.
    setHeaderExpanded(true);
    popupCreateKeyspace_->showBelow(bCreateKeySpace_);
    eKeyspaceName_->setFocus();
}

void CassandraView::keyspacePopupButton(int index)
{
    // A failed check or a failed statement further down returns without hiding the popup, so the
    // entries stay there to be corrected.
    if (index != 1) {
        popupCreateKeyspace_->hide();
        return;
    }
    if (eKeyspaceName_->text().trimmed().isEmpty()) {
        prompt().error(QStringLiteral("Keyspace name is not specified."));
        return;
    }
    if (eReplication_->text().trimmed().isEmpty()) {
        prompt().error(QStringLiteral("Replication strategy options are not specified."));
        return;
    }
    // Returns the message to show, empty when the text is a usable map. The last argument is the
    // same map that createKeyspace() puts into the field.
    const QString badReplication = checkOptionMap(QStringLiteral("Replication Strategy"), eReplication_->text(),
                                                  QStringLiteral("{'class': 'SimpleStrategy', 'replication_factor' : 3}"));
    if (!badReplication.isEmpty()) {
        prompt().error(badReplication);
        return;
    }
    // Converted once, so that the statement, the combo box entry and the later lookup all use the
    // same form of the name.
    const QString name = cassDefinedName(eKeyspaceName_->text());
    if (!runDefinition(createKeyspaceStatement(name, eReplication_->text(), cbDurableWrites_->isChecked()), false)) return;
    if (cbCasKeySpace_->findText(name, Qt::MatchFixedString | Qt::MatchCaseSensitive) < 0) cbCasKeySpace_->addItem(name);
    selectKeyspace(name);
    // Needed because selecting an entry in code does not fire activated; this reads the column
    // families and clears the grid.
    keyspaceChanged();
    prompt().information(QStringLiteral("Keyspace ") + keyspace() + QStringLiteral(" has been created."));
    // Its work is done: left open, the frameless popup would stand over the
    // tree and the pages the next steps use.
    popupCreateKeyspace_->hide();
}

// The system check comes before the question, so the user is not asked to confirm something that
// would be refused.
void CassandraView::dropKeyspace()
{
    const QString ks = keyspace();
    if (ks.isEmpty()) return;
    if (isSystemKeyspace(ks)) {
        prompt().error(QStringLiteral("Unable to drop system keyspace."));
        return;
    }
    if (prompt().question(QStringLiteral("Are you sure to drop keyspace ") + ks + QStringLiteral(" ?")) != Answer::Yes) return;
    if (!runDefinition(dropKeyspaceStatement(ks), false)) return;
    prompt().information(QStringLiteral("Keyspace ") + ks + QStringLiteral(" has been dropped."));
    cbCasKeySpace_->removeItem(cbCasKeySpace_->currentIndex());
    cbCasKeySpace_->setCurrentIndex(-1);
    if (cbCasKeySpace_->count() > 0) {
        // Moves on to the first keyspace left, with its column families but no table chosen. With
        // [a, b] and b dropped, a becomes current.
        cbCasKeySpace_->setCurrentIndex(0);
        keyspaceChanged();
    } else {
        // With no keyspace left, the column families of the dropped one would otherwise stay
        // selectable.
        cbCasColFamily_->clear();
        load(LoadSender::Selector);
    }
}

void CassandraView::showDesigner(bool on)
{
    const int i = pages()->indexOf(designer_);
    // Setting a tab's visibility lays out and repaints the whole page area,
    // even when it does not change: every load hides the designer.
    if (pages()->isTabVisible(i) != on) pages()->setTabVisible(i, on);
    // Hiding does not choose another page, so callers that hide the designer also call
    // activateViewPage().
    if (on) pages()->setCurrentIndex(i);
}

bool CassandraView::designerShown() const { return pages()->isTabVisible(pages()->indexOf(designer_)); }

// Only opens the designer in create mode; nothing reaches the server until applyColumnFamily().
void CassandraView::createColumnFamily()
{
    if (keyspace().isEmpty()) {
        prompt().error(QStringLiteral("Keyspace is not selected."));
        return;
    }
    if (isSystemKeyspace(keyspace())) {
        prompt().error(QStringLiteral("Unable to create column family in system keyspace."));
        return;
    }
    designer_->startCreate();
    showDesigner(true);
}

void CassandraView::alterColumnFamily()
{
    if (isSystemKeyspace(keyspace())) {
        prompt().error(QStringLiteral("Unable to alter column family in system keyspace."));
        return;
    }
    if (keyspace().isEmpty() || columnFamily().isEmpty()) return;
    std::vector<CassDesignColumn> columns;
    CassandraSchema schema;
    const QString ks = keyspace(), cf = columnFamily();
    // The columns are read from the server, not from the grid, so the designer starts from the
    // table as it is now and works even when no rows were loaded. If the read fails the designer
    // stays closed.
    if (!calls_.attempt([&] { schema = CassandraSchema::read(*conn_, readLevel_, ks, cf); })) return;
    for (const CassColumn &c : schema.columns()) columns.push_back({c.name, c.type, c.isKey()});
    designer_->startAlter(columnFamily(), columns);
    showDesigner(true);
}

// Creating runs one statement, altering runs a list of them one by one. In both, the designer is
// hidden only on success, so the input survives a failed try.
void CassandraView::applyColumnFamily()
{
    QString check = designer_->design().checkApply(designer_->columnFamilyName());
    // Options are checked only when creating, since the statements of an alteration are built from
    // the name and the columns alone.
    if (check.isEmpty() && designer_->createMode()) check = checkTableOptions(designer_->options());
    if (!check.isEmpty()) {
        prompt().error(check);
        return;
    }
    if (designer_->createMode()) {
        const QString name = cassDefinedName(designer_->columnFamilyName());
        const QString ks = keyspace();
        const std::vector<CassDesignColumn> columns = designer_->design().columns();
        const auto options = designer_->options();
        // The statement is built inside the call because it depends on the server's release, which
        // has to be asked for. It is not given the keyspace, so the connection is switched to it
        // first.
        if (!calls_.attempt([&] {
                const QString statement = createColumnFamilyStatement(name, columns, options, cassandraRelease(*conn_, readLevel_));
                conn_->setKeyspace(ks);
                conn_->execute(statement, writeLevel_);
            }))
            return;
        prompt().information(QStringLiteral("Column family ") + name + QStringLiteral(" has been created."));
        showDesigner(false);
        activateViewPage();
        if (cbCasColFamily_->findText(name, Qt::MatchFixedString | Qt::MatchCaseSensitive) < 0) cbCasColFamily_->addItem(name);
        selectColumnFamily(name);
        load(LoadSender::Selector);
        return;
    }
    const QStringList statements =
        alterColumnFamilyStatements(designer_->columnFamilyName(), designer_->design().original(), designer_->design().columns());
    // Counts the statements that went through; the loop ends at the first that throws. With three
    // changes of which the second fails, done is 1 and the message says "1 of 3".
    int done = 0;
    try {
        const QString ks = keyspace();
        const bool finished = calls_.call([&] {
            conn_->setKeyspace(ks);
            for (const QString &s : statements) {
                conn_->execute(s, writeLevel_);
                ++done;
            }
        });
        // Cancelled: the changes made before it stay, and the designer keeps the list.
        if (!finished) return;
    } catch (const std::exception &e) {
        // The changes made so far stay; the designer keeps the list for another try.
        prompt().error(cassandraErrorText(e) + QStringLiteral("\n%1 of %2 column changes were applied before it.").arg(done).arg(statements.size()));
        return;
    }
    prompt().information(QStringLiteral("Column family ") + columnFamily() + QStringLiteral(" has been altered."));
    showDesigner(false);
    activateViewPage();
    // Reads the table again, since the grid still has the columns from before the change.
    load(LoadSender::Refresh);
}

void CassandraView::cancelColumnFamily()
{
    showDesigner(false);
    activateViewPage();
}

void CassandraView::dropColumnFamily()
{
    const QString ks = keyspace(), cf = columnFamily();
    if (ks.isEmpty() || cf.isEmpty()) return;
    if (isSystemKeyspace(ks)) {
        prompt().error(QStringLiteral("Unable to drop column family in system keyspace."));
        return;
    }
    if (prompt().question(QStringLiteral("Are you sure to drop column family ") + cf.trimmed() + QStringLiteral(" ?")) != Answer::Yes)
        return;
    // The statement carries only the column family's name, so the connection has to be put on its
    // keyspace first.
    if (!runDefinition(dropColumnFamilyStatement(cf), true)) return;
    prompt().information(QStringLiteral("Column family ") + cf + QStringLiteral(" has been dropped."));
    cbCasColFamily_->removeItem(cbCasColFamily_->currentIndex());
    cbCasColFamily_->setCurrentIndex(-1);
    // With no column family chosen any more, this only empties the grid of the dropped table's
    // rows.
    load(LoadSender::Selector);
}

// Reports the first condition that fails: no keyspace, no column family, then a system keyspace.
// Two texts come from the caller because truncate and import word them differently.
bool CassandraView::checkTarget(const QString &noKeyspace, const QString &systemRefusal)
{
    QString error;
    if (keyspace().isEmpty()) error = noKeyspace;
    else if (columnFamily().isEmpty()) error = QStringLiteral("Column family is not selected.");
    else if (isSystemKeyspace(keyspace())) error = systemRefusal;
    if (!error.isEmpty()) prompt().error(error);
    return error.isEmpty();
}

void CassandraView::truncateColumnFamily()
{
    const QString ks = keyspace(), cf = columnFamily();
    if (!checkTarget(QStringLiteral("Keyspace is not selected."), QStringLiteral("Unable to truncate column family in system keyspace.")))
        return;
    if (prompt().question(QStringLiteral("Are you sure tu truncate column family ") + ks + QLatin1Char('.') + cf +
                          QStringLiteral(" ?")) != Answer::Yes)
        return;
    // This statement is built with the keyspace in it, so the connection's own keyspace does not
    // matter.
    if (!runDefinition(truncateStatement(ks, cf), false)) return;
    load(LoadSender::Refresh);
    prompt().information(QStringLiteral("Column family has been truncated."));
}

// ---- JSON files ----------------------------------------------------------------------

void CassandraView::openExportPopup()
{
    if (columnFamily().trimmed().isEmpty()) {
        prompt().error(QStringLiteral("Column family name is not specified."));
        return;
    }
    activateViewPage();
    setHeaderExpanded(true);
    QStringList names;
    // The names offered are those of the view grid's columns, so the list is empty when that grid
    // has none.
    for (const CassGridColumn &c : cassGridColumns(*viewModel())) names << c.name;
    exportPopup_->open(bSaveJSON_, names);
}

void CassandraView::exportColumnFamily()
{
    if (exportPopup_->file().trimmed().isEmpty()) {
        prompt().error(QStringLiteral("JSON file name is not specified."));
        return;
    }
    if (keyspace().isEmpty()) {
        prompt().error(QStringLiteral("Keyspace is not specified."));
        return;
    }
    if (columnFamily().isEmpty()) {
        prompt().error(QStringLiteral("Column family is not selected."));
        return;
    }
    CassJsonResult r;
    {
        ServerOperation op(calls_, true);
        const qint64 limit = exportPopup_->rowLimit();
        const QString ks = keyspace(), cf = columnFamily();
        // A positive limit serves as the total without asking the server; only 0, which means all
        // rows, costs a count. With a limit of 500 progress runs to 500, even if the table turns
        // out to hold fewer rows.
        qint64 total = limit;
        if (limit <= 0) op.wait([&] { total = getCasRecCount(*conn_, readLevel_, ks, cf); });
        // A cancel during the count ends here, before the export is started.
        if (op.cancelled()) {
            r.cancelled = true;
        } else {
            r = exportColumnFamilyJson(
                *conn_, readLevel_, ks, cf, exportPopup_->file().trimmed(), limit, total, exportPopup_->chosenNames(),
                [&op](qint64 done, qint64 all) {
                    // The progress bar takes int, so larger counts are cut to INT_MAX:
                    // 3,000,000,000 becomes 2,147,483,647 for the bar, while the text still shows
                    // the full number.
                    op.step(int(std::min<qint64>(done, INT_MAX)), int(std::min<qint64>(all, INT_MAX)),
                            QStringLiteral("Export Progress :: %1 of %2 documents exported.").arg(done).arg(all));
                    return !op.cancelled();
                },
                op.runner());
        }
        // A cancel that broke off a call ends the export without an error.
        if (op.cancelled()) {
            r.cancelled = true;
            r.error.clear();
        }
        // Ends the operation before an error box can open over it.
        op.finish();
    }
    if (!r.error.isEmpty())
        prompt().error(r.error + QStringLiteral("\n%1 documents were written to the file before the error.").arg(r.count));
    // Closes the popup once at least one document was written, even if an error came later. With
    // nothing written it stays open, so file and columns can be changed for another try.
    if (r.count > 0) exportPopup_->hide();
}

void CassandraView::importFromJson()
{
    const QString ks = keyspace(), cf = columnFamily();
    if (!checkTarget(QStringLiteral("Keyspace is not specified."), QStringLiteral("Unable to load data to system keyspace.")))
        return;
    if (prompt().question(QStringLiteral("Are you sure to import data to the column family ") + ks + QLatin1Char('.') + cf +
                          QStringLiteral(" ?")) != Answer::Yes)
        return;
    // Holds nothing when no file was chosen, which ends the import without a message.
    const auto file = askJsonOpenFile();
    if (!file) return;
    CassJsonResult r;
    {
        ServerOperation op(calls_, true);
        r = importCassandraJson(
            *conn_, writeLevel_, ks, cf, *file,
            [&op](qint64 imported, int percent) {
                // Updates the dialog at every tenth row only, so that drawing does not slow the
                // import; rows 10, 20 and 30 are shown, 11 to 19 are not. The dialog may be
                // absent, hence the test.
                if (imported % 10 == 0 && op.dialog())
                    op.dialog()->showProgress(percent, 100, QStringLiteral("Import Progress :: %1 rows imported.").arg(imported));
                return !op.cancelled();
            },
            op.runner());
        // A cancel that broke off a row's write ends the import there.
        if (op.cancelled()) {
            r.cancelled = true;
            r.error.clear();
        }
        op.finish();
    }
    if (!r.error.isEmpty()) prompt().error(r.error);
    // Shown after an error or a cancel too, so the user learns how many rows did arrive. Both
    // names go into one arg() call, which replaces them in a single pass: a quoted name containing
    // "%3" is not taken for a placeholder.
    QString summary = QStringLiteral("%1 rows have been imported to column family  %2.%3").arg(r.count).arg(ks, cf);
    if (r.skipped > 0) summary += QStringLiteral("\n%1 empty documents had nothing to import.").arg(r.skipped);
    if (r.cancelled) summary += QStringLiteral("\nThe import was cancelled; the rest of the file was not read.");
    prompt().information(summary);
}

// ---- opening ---------------------------------------------------------------------------

ViewWindowKind cassandraWindowKind()
{
    // Collects the functions by which the generic window code lists keyspaces, creates the window
    // and selects the opened object in it.
    ObjectWindowKind<CassandraView, CassandraConnection> kind;
    kind.typeName = QStringLiteral("Cassandra");
    kind.listObjects = [](CassandraConnection &conn, const RegisteredDatabase &db) {
        // The level comes from the registered database's configuration, because no window with a
        // readLevel_ is needed to list the keyspaces.
        return serverKeyspaces(conn, getReadLevel(db.config));
    };
    // Cancel shuts the socket; the next call reconnects.
    kind.interrupt = [](CassandraConnection &conn) { conn.interrupt(); };
    // The window opens with no keyspace after the error box.
    kind.listFailed = [](CassandraConnection &, const RegisteredDatabase &, const std::exception &e) -> std::optional<QStringList> {
        prompt().error(cassandraErrorText(e));
        return QStringList();
    };
    kind.makeWindow = [](ApplicationHost &app, const RegisteredDatabase &db, std::shared_ptr<CassandraConnection> conn) {
        // The caller receives a bare pointer. The constructor parses configText itself, so the
        // window does not refer back to the registered database.
        return new CassandraView(&app, std::move(conn), db.configText);
    };
    // The order matters: the list is filled with nothing chosen, then the keyspace is selected,
    // and keyspaceChanged() has filled the column families by the time it returns, so one can be
    // selected. An object of another kind leaves the window with no choice made.
    kind.select = [](CassandraView &w, const QStringList &keyspaces, const OpenedObject &opened) {
        w.setKeyspaces(keyspaces);
        if (opened.kind == QLatin1String("KeySpace")) {
            if (w.selectKeyspace(opened.name)) w.keyspaceChanged();
        } else if (opened.kind == QLatin1String("ColumnFamily")) {
            // For a column family the keyspace is in context and the table in name. If the table
            // is no longer listed, selectColumnFamily() takes the first one, and that is what gets
            // loaded; an empty keyspace loads nothing.
            if (w.selectKeyspace(opened.context)) {
                w.keyspaceChanged();
                if (w.selectColumnFamily(opened.name)) w.load(LoadSender::MainWindow);
            }
        }
    };
    return viewWindowKind(kind);
}

} // namespace kelvara
