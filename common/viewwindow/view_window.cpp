#include "common/viewwindow/view_window.h"

#include "common/core/document_file.h"
#include "common/core/json_text.h"
#include "common/core/prompt.h"
#include "common/core/settings.h"
#include "common/gui/app_icons.h"
#include "common/gui/button_popup.h"
#include "common/gui/cell_text.h"
#include "common/gui/grid_export.h"
#include "common/gui/window_helpers.h"
#include "common/gui/progress_dialog.h"
#include "common/gui/window_placement.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <algorithm>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStyledItemDelegate>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSaveFile>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvara {

namespace {
// Templates are edited in a multi-line editor, so their line breaks survive an edit.
class TemplateTextDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        auto *e = new QPlainTextEdit(parent);
        e->setObjectName(QStringLiteral("templateEditor"));
        return e;
    }
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        static_cast<QPlainTextEdit *>(editor)->setPlainText(index.data(Qt::EditRole).toString());
    }
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        model->setData(index, static_cast<QPlainTextEdit *>(editor)->toPlainText(), Qt::EditRole);
    }
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        editor->setGeometry(option.rect.adjusted(0, 0, 0, std::max(0, 80 - option.rect.height())));
    }
};
} // namespace


using gui::DataGrid;
using gui::GridModel;
using gui::GridRow;

QString loadModeName(LoadMode mode)
{
    switch (mode) {
    case LoadMode::NextPage: return QStringLiteral("nextPage");
    case LoadMode::All: return QStringLiteral("all");
    case LoadMode::Refresh: break;
    }
    return QStringLiteral("refresh");
}

LoadMode loadModeFor(LoadSender sender)
{
    if (sender == LoadSender::NextPage) return LoadMode::NextPage;
    if (sender == LoadSender::Last) return LoadMode::All;
    return LoadMode::Refresh;
}

qint64 rowsToLoad(LoadMode mode, qint64 matching, qint64 loaded, qint64 rowLimit)
{
    if (mode == LoadMode::Refresh) loaded = 0;
    const qint64 remaining = std::max<qint64>(0, matching - loaded);
    if (rowLimit <= 0 || mode == LoadMode::All) return remaining;
    return std::min(remaining, rowLimit);
}

QString newTemplateText() { return QStringLiteral("{\r\r\r}"); }

std::optional<std::vector<QueryTemplate>> readTemplateFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    // Read by the shared reader, so a file nested however deep is refused, not followed.
    const QByteArray bytes = f.readAll();
    const Json doc = parseJson(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!doc.is_object() || !doc.contains("templates") || !doc["templates"].is_array()) return std::nullopt;
    std::vector<QueryTemplate> out;
    for (const Json &v : doc["templates"]) {
        const auto text = v.is_object() ? v.find("text") : v.end();
        const auto selected = v.is_object() ? v.find("selected") : v.end();
        out.push_back({text != v.end() && text->is_string() ? QString::fromStdString(text->get<std::string>()) : QString(),
                       selected != v.end() && selected->is_boolean() && selected->get<bool>()});
    }
    return out;
}

bool writeTemplateFile(const QString &path, const std::vector<QueryTemplate> &templates)
{
    QJsonArray list;
    for (const QueryTemplate &t : templates)
        list.append(QJsonObject{{QStringLiteral("text"), t.text}, {QStringLiteral("selected"), t.selected}});
    QJsonObject root{{QStringLiteral("format"), 1}, {QStringLiteral("templates"), list}};
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(QJsonDocument(root).toJson());
    return f.commit();
}

// ---- load guard -------------------------------------------------------------------

LoadGuard::LoadGuard(ViewWindow &window, DataGrid *grid) : window_(window), grid_(grid)
{
    if (grid_) grid_->gridModel()->beginBulk();
    op_ = std::make_unique<gui::LongOperation>(&window_, window_.busyWidget(), false);
    // The user stopped the open this load belongs to.
    if (window_.openCancelled_) op_->cancel();
    // The header and the pages are disabled with the dialog: before it shows
    // no input reaches them, and disabling every child costs more than a quick load.
    QObject::connect(op_->dialog(), &gui::ProgressDialog::shown, &window_, [this] {
        if (headerDisabled_) return;
        headerDisabled_ = true;
        window_.setLoading(true);
    });
}

bool LoadGuard::wait(const std::function<void()> &work, const gui::CallOptions &options)
{
    return op_->waitFor(work, options);
}

LoadGuard::~LoadGuard()
{
    if (op_->cancelled() && window_.opening_) window_.openCancelled_ = true;
    op_.reset();
    if (grid_) {
        GridModel *m = grid_->gridModel();
        // The status column goes last again; rows a page was appended to keep their statuses.
        std::vector<std::pair<GridRow *, QVariant>> statuses;
        if (const int c = m->statusColumn(); c >= 0)
            for (int n = 0; n < m->nodeCount(); ++n) {
                // Most rows have no status: no value is made for them.
                GridRow *row = m->node(n);
                if (row->values.isNullOrEmpty(m->column(c).slot)) continue;
                const QVariant v = m->value(row, c);
                if (!gui::cellText(v).isEmpty()) statuses.emplace_back(row, v);
            }
        gui::removeChangeStatusCol(*m);
        const int statusCol = m->addStatusColumn();
        for (const auto &[row, v] : statuses) m->setValue(row, statusCol, v);
        // The grid lays its columns out on the reset that ends the bulk change.
        m->endBulk();
        if (gridHidden_) grid_->show();
        // A refresh leaves nothing to post; a page appended to edited rows keeps them postable.
        if (window_.postButton(grid_) && window_.undoButton(grid_)) window_.updateEditButtons(grid_);
    }
    if (headerDisabled_) window_.setLoading(false);
    emit window_.loaded();
}

void LoadGuard::beginRows()
{
    rowsBegun_ = true;
    showProgressOnceDue();
}

void LoadGuard::showProgressOnceDue()
{
    if (!op_ || !op_->dialog()) return;
    // A load that is over within the delay shows nothing and repaints nothing.
    if (!op_->dialog()->isVisible()) {
        if (!op_->progressDue()) return;
        op_->dialog()->show();
    }
    // The rows arrive in the hidden grid, which shows them once at the end.
    if (rowsBegun_ && grid_ && !gridHidden_) {
        gridHidden_ = true;
        grid_->hide();
    }
}

bool LoadGuard::step(qint64 done, qint64 total)
{
    if (!op_) return true;
    showProgressOnceDue();
    // Every tenth row, but repainting at most every 40 ms: a repaint per ten rows
    // would cost more than reading the rows.
    if (done % 10 == 0 && op_->dialog() && op_->dialog()->isVisible() &&
        (!shown_.isValid() || shown_.elapsed() >= 40 || done == total)) {
        shown_.start();
        // The bar works on int; scale both so a 64-bit count never overflows it.
        const int pct = total > 0 ? int(done * 100 / total) : 100;
        op_->dialog()->showProgress(pct, 100, window_.loadProgressText(done, total));
    }
    return !op_->cancelled();
}

bool ViewWindow::serverCall(const std::function<void()> &work, const gui::CallOptions &options)
{
    if (openCancelled_) return false;
    const bool done = gui::runServerCall(this, busyWidget(), work, options);
    if (!done && opening_) openCancelled_ = true;
    return done;
}

void ViewWindow::setOpening(bool on)
{
    opening_ = on;
    openCancelled_ = false;
}

void PendingClear::now()
{
    if (!armed_ || !grid_) return;
    armed_ = false;
    gui::clearGrid(*grid_);
    grid_->removeAllColumns();
}

// ---- window ------------------------------------------------------------------------

ViewWindow::ViewWindow(ChildWindowHost *host, QWidget *parent, FrameOptions options)
    : QWidget(parent), host_(host), options_(std::move(options))
{
    setAttribute(Qt::WA_DeleteOnClose);
    qApp->installEventFilter(this);
}

ViewWindow::~ViewWindow() { qApp->removeEventFilter(this); }

static QPushButton *toolButton(const QString &name, const QString &text, const QString &hint,
                               std::optional<gui::Command> picture = std::nullopt)
{
    auto *b = new QPushButton(text);
    if (picture) b->setIcon(gui::commandIcon(*picture));
    b->setObjectName(name);
    b->setToolTip(hint);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

QWidget *ViewWindow::makeGridPage(DataGrid *grid, QWidget **editPanel, QPushButton **post, QPushButton **undo,
                                  QWidget **paging, bool queryPage, QPushButton **addAttr)
{
    const QString sfx = queryPage ? QStringLiteral("1") : QString();
    auto *bar = new QWidget;
    auto *row = new gui::FlowLayout(bar);
    row->setContentsMargins(2, 2, 2, 2);
    auto *edit = new QWidget;
    edit->setObjectName(queryPage ? QStringLiteral("pQueryHeader") : QStringLiteral("pViewHeader"));
    auto *er = new gui::FlowLayout(edit);
    er->setContentsMargins(0, 0, 0, 0);
    const QString what = options_.rowWord;
    auto *bAdd = toolButton((queryPage ? "bAddRec1" : "bAddRow"), QStringLiteral("Add"), QStringLiteral("Add ") + what, gui::Command::Add);
    auto *bDel = toolButton((queryPage ? "bDelRec1" : "bDelRow"), QStringLiteral("Delete"), QStringLiteral("Delete ") + what, gui::Command::Delete);
    *post = toolButton("bPostChanges" + sfx, QStringLiteral("Post"), QStringLiteral("Post changes"), gui::Command::Post);
    auto *bClear = toolButton("bClearData" + sfx, QStringLiteral("Clear"), QStringLiteral("Clear data in selected cell"), gui::Command::Clear);
    *addAttr = toolButton("bAddNewAttr" + sfx, QStringLiteral("Add Attribute"), QStringLiteral("Add %1 attribute").arg(what), gui::Command::AddAttribute);
    auto *bAddJson = toolButton("bAddJSON" + sfx, QStringLiteral("Add JSON"), QStringLiteral("Add as JSON %1").arg(what), gui::Command::AddJson);
    *undo = toolButton("bUndoChanges" + sfx, QStringLiteral("Undo"), QStringLiteral("Undo changes"), gui::Command::Undo);
    for (QPushButton *b : {bAdd, bDel, *post, bClear, *addAttr, bAddJson, *undo}) er->addWidget(b);
    (*addAttr)->setVisible(options_.attributeButtons);
    bAddJson->setVisible(options_.attributeButtons);
    (*post)->setEnabled(false);
    (*undo)->setEnabled(false);
    row->addWidget(edit);

    auto *pg = new QWidget;
    auto *pr = new gui::FlowLayout(pg);
    pr->setContentsMargins(0, 0, 0, 0);
    auto *bFirst = toolButton("bFirst" + sfx, QStringLiteral("|<"), QStringLiteral("Go to first ") + what, gui::Command::First);
    auto *bPrev = toolButton("bPrevPage" + sfx, QStringLiteral("<<"), QStringLiteral("Go to previous page"), gui::Command::PreviousPage);
    auto *bNext = toolButton("bNextPage" + sfx, QStringLiteral(">>"), QStringLiteral("Go to next page"), gui::Command::NextPage);
    auto *bLast = toolButton("bLast" + sfx, QStringLiteral(">|"), QStringLiteral("Go to last ") + what, gui::Command::Last);
    for (QPushButton *b : {bFirst, bPrev, bNext, bLast}) pr->addWidget(b);
    row->addWidget(pg);
    auto *cmds = new gui::GridCommands(grid, this);
    connect(cmds->jsonAction(), &QAction::triggered, this, [this, grid] { exportGridToJson(*grid->gridModel(), true); });
    auto *bExport = toolButton("bGridExport" + sfx, QStringLiteral("Export"), QStringLiteral("Export grid data"), gui::Command::Export);
    bExport->setMenu(cmds->menu());
    auto *bJson = toolButton("bJSONView" + sfx, QStringLiteral("JSON"), QStringLiteral("JSON Document Text/Tree View"), gui::Command::Json);
    auto *bCopy = toolButton(queryPage ? "bGridCopy1" : "bCopyGrid", QStringLiteral("Copy"), QStringLiteral("Copy selected text"), gui::Command::Copy);
    auto *bPrint = toolButton(queryPage ? "bGridPrint1" : "bPrintGrid", QStringLiteral("Print"), QStringLiteral("Print grid"), gui::Command::Print);
    auto *bPreview = toolButton("bGridPreview" + sfx, QStringLiteral("Preview"), QStringLiteral("Print preview"), gui::Command::Preview);
    auto *bCopyAll = toolButton("bCopyAll" + sfx, QStringLiteral("Copy All"), QStringLiteral("Copy all"), gui::Command::CopyAll);
    for (QPushButton *b : {bCopy, bPrint, bPreview, bExport, bCopyAll, bJson}) row->addWidget(b);
    row->addStretch(1);
    connect(bCopy, &QPushButton::clicked, cmds, &gui::GridCommands::copySelected);
    connect(bCopyAll, &QPushButton::clicked, cmds, &gui::GridCommands::copyAll);
    connect(bPrint, &QPushButton::clicked, cmds, &gui::GridCommands::print);
    connect(bPreview, &QPushButton::clicked, cmds, &gui::GridCommands::printPreview);
    *editPanel = edit;
    *paging = pg;

    connect(bFirst, &QPushButton::clicked, this, &ViewWindow::firstRow);
    connect(bPrev, &QPushButton::clicked, this, &ViewWindow::previousPage);
    connect(bNext, &QPushButton::clicked, this, &ViewWindow::nextPage);
    connect(bLast, &QPushButton::clicked, this, &ViewWindow::lastRow);
    connect(bJson, &QPushButton::clicked, this, [this] { jsonView(false); });
    connect(bAddJson, &QPushButton::clicked, this, [this] { jsonView(true); });
    connect(grid, &DataGrid::jsonViewRequested, this, [this] { jsonView(false); });
    connect(*undo, &QPushButton::clicked, this, &ViewWindow::undoChanges);
    connect(*post, &QPushButton::clicked, this, &ViewWindow::postChanges);
    connect(grid, &DataGrid::changesPending, this, [this, grid] { updateEditButtons(grid); });
    connect(grid, &DataGrid::statusText, this, &ViewWindow::setStatusText);
    connect(bAdd, &QPushButton::clicked, this, [grid, this] { addRow(grid); });
    connect(bDel, &QPushButton::clicked, this, [grid, this] { deleteRows(grid); });
    connect(bClear, &QPushButton::clicked, this, [grid, this] { clearCell(grid); });
    connect(*addAttr, &QPushButton::clicked, this, [grid, this] { openNewAttributePopup(grid); });
    connect(grid, &DataGrid::editJsonRequested, this, &ViewWindow::editJson);

    auto *page = new QWidget;
    auto *v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(bar);
    if (!queryPage) v->addWidget(grid, 1);
    return page;
}

void ViewWindow::buildFrame()
{
    const Settings &s = settings();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Header: caption with the expander, the selector row, the tools row.
    panelHeader_ = new QWidget;
    panelHeader_->setObjectName(QStringLiteral("panelHeader"));
    auto *hv = new QVBoxLayout(panelHeader_);
    hv->setContentsMargins(3, 3, 3, 3);
    auto *capRow = new QHBoxLayout;
    bExpand_ = new QToolButton;
    bExpand_->setObjectName(QStringLiteral("bExpandHeader"));
    bExpand_->setCheckable(true);
    bExpand_->setArrowType(Qt::DownArrow);
    headerCaption_ = new QLabel;
    headerCaption_->setObjectName(QStringLiteral("headerCaption"));
    QFont bold = headerCaption_->font();
    bold.setBold(true);
    headerCaption_->setFont(bold);
    capRow->addWidget(bExpand_);
    capRow->addWidget(headerCaption_, 1);
    hv->addLayout(capRow);
    panelTop_ = new QWidget;
    panelTop_->setObjectName(QStringLiteral("panelTop"));
    selectorRow_ = new gui::FlowLayout(panelTop_);
    selectorRow_->setContentsMargins(0, 0, 0, 0);
    hv->addWidget(panelTop_);
    panelTools_ = new QWidget;
    panelTools_->setObjectName(QStringLiteral("panelTools"));
    toolsRow_ = new gui::FlowLayout(panelTools_);
    toolsRow_->setContentsMargins(0, 0, 0, 0);
    hv->addWidget(panelTools_);
    outer->addWidget(panelHeader_);
    connect(bExpand_, &QToolButton::toggled, this, &ViewWindow::setHeaderExpanded);
    cbAutoRowHeight_ = new QCheckBox(QStringLiteral("Row Auto Height"));
    cbAutoRowHeight_->setObjectName(QStringLiteral("cbAutoRowHeight"));
    cbColAutoWidth_ = new QCheckBox(QStringLiteral("Column Auto Width"));
    cbColAutoWidth_->setObjectName(QStringLiteral("cbColAutoWidth"));
    toolsRow_->addWidget(cbAutoRowHeight_);
    toolsRow_->addWidget(cbColAutoWidth_);
    toolsRow_->addStretch(1);

    // The browser's selectors are already in selectorRow_ when it calls us
    // after adding them; the limit and refresh follow.
    selectorRow_->addWidget(new QLabel(options_.rowLimitCaption));
    seRowLimit_ = new QLineEdit;
    seRowLimit_->setObjectName(QStringLiteral("seRowLimit"));
    seRowLimit_->setToolTip(QStringLiteral("Display row limit"));
    seRowLimit_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("(0|[1-9][0-9]{0,17}|1000000000000000000)")), this));
    seRowLimit_->setMaximumWidth(130);
    selectorRow_->addWidget(seRowLimit_);
    bRefresh_ = new QPushButton(QStringLiteral("Refresh"));
    bRefresh_->setIcon(gui::commandIcon(gui::Command::Refresh));
    bRefresh_->setObjectName(QStringLiteral("bRefresh"));
    selectorRow_->addWidget(bRefresh_);
    selectorRow_->addStretch(1);
    connect(bRefresh_, &QPushButton::clicked, this, [this] { loadHoldingTexts(LoadSender::Refresh); });

    // Pages.
    pc_ = new QTabWidget;
    pc_->setObjectName(QStringLiteral("pc"));
    tlView_ = new DataGrid(new GridModel(this));
    tlView_->setObjectName(QStringLiteral("tlView"));
    tlQuery_ = new DataGrid(new GridModel(this));
    tlQuery_->setObjectName(QStringLiteral("tlQuery"));
    for (DataGrid *g : {tlView_, tlQuery_}) {
        g->gridModel()->setTrackEdits(true);
        g->setRowAutoHeight(s.rowAutoHeight);
        g->setColAutoWidth(s.colAutoWidth);
    }
    tsView_ = makeGridPage(tlView_, &pViewHeader_, &bPost_, &bUndo_, &viewPaging_, false, &bAddNewAttr_);
    tsView_->setObjectName(QStringLiteral("tsView"));
    pc_->addTab(tsView_, QStringLiteral("View Data"));

    tsQuery_ = new QWidget;
    tsQuery_->setObjectName(QStringLiteral("tsQuery"));
    auto *qv = new QVBoxLayout(tsQuery_);
    qv->setContentsMargins(0, 0, 0, 0);
    auto *splitter = new QSplitter(Qt::Vertical);
    splitter->setObjectName(QStringLiteral("querySplitter"));
    auto *pSQLTop = new QWidget;
    pSQLTop->setObjectName(QStringLiteral("pSQLTop"));
    auto *tv = new QVBoxLayout(pSQLTop);
    tv->setContentsMargins(0, 0, 0, 0);
    queryToolsRow_ = new gui::FlowLayout;
    auto *bSave = toolButton("bSaveQuery", QStringLiteral("Save"), QStringLiteral("Save query to a file"), gui::Command::SaveQuery);
    auto *bLoad = toolButton("bLoadQuery", QStringLiteral("Load"), QStringLiteral("Load query from a file"), gui::Command::LoadQuery);
    bRun_ = toolButton("bRun", QStringLiteral("Run"), QStringLiteral("Execute query (F8)"), gui::Command::Run);
    auto *bAddTempl = toolButton("bAddTempl", QStringLiteral("+Template"), QStringLiteral("Add query text to templates"), gui::Command::AddTemplate);
    bQueryTempl_ = toolButton("bQueryTempl", QStringLiteral("Templates"), QStringLiteral("Query templates"), gui::Command::Templates);
    for (QPushButton *b : {bSave, bLoad, bRun_, bAddTempl, bQueryTempl_}) queryToolsRow_->addWidget(b);
    if (options_.sqlConvertButton) {
        bSQLConvert_ = toolButton("bSQLConvert", QStringLiteral("SQL"), QStringLiteral("Convert SQL To MongoDB Query (F9)"), gui::Command::Convert);
        queryToolsRow_->addWidget(bSQLConvert_);
        connect(bSQLConvert_, &QPushButton::clicked, this, &ViewWindow::convertQuery);
    }
    queryToolsRow_->addStretch(1);
    tv->addLayout(queryToolsRow_);
    mQuery_ = new QPlainTextEdit;
    mQuery_->setObjectName(QStringLiteral("mQuery"));
    mQuery_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    mQuery_->installEventFilter(this);
    if (options_.queryLanguage) new gui::CodeHighlighter(mQuery_->document(), *options_.queryLanguage);
    tv->addWidget(mQuery_);
    splitter->addWidget(pSQLTop);
    auto *bottom = new QWidget;
    auto *bv = new QVBoxLayout(bottom);
    bv->setContentsMargins(0, 0, 0, 0);
    QWidget *queryBar = makeGridPage(tlQuery_, &pQueryHeader_, &bPost1_, &bUndo1_, &queryPaging_, true, &bAddNewAttr1_);
    popupNewAttr_ = new gui::ButtonPopup(this, QStringLiteral("popupNewAttr"), QStringLiteral("Add New Attribute"),
                                         {QStringLiteral("Cancel"), QStringLiteral("Create")});
    {
        auto *row = new QHBoxLayout;
        row->addWidget(new QLabel(QStringLiteral("Attribute Name")));
        eNewAttrName_ = new QLineEdit;
        eNewAttrName_->setObjectName(QStringLiteral("eNewAttrName"));
        eNewAttrName_->setMinimumWidth(220);
        row->addWidget(eNewAttrName_, 1);
        popupNewAttr_->content()->addLayout(row);
        connect(popupNewAttr_, &gui::ButtonPopup::buttonClicked, this, &ViewWindow::newAttributeButton);
        connect(eNewAttrName_, &QLineEdit::returnPressed, popupNewAttr_, [this] { popupNewAttr_->click(1); });
    }
    bv->addWidget(queryBar);
    queryStack_ = new QStackedWidget;
    queryStack_->addWidget(tlQuery_);
    mOutput_ = new QPlainTextEdit;
    mOutput_->setObjectName(QStringLiteral("mOutput"));
    mOutput_->setReadOnly(true);
    queryStack_->addWidget(mOutput_);
    bv->addWidget(queryStack_, 1);
    splitter->addWidget(bottom);
    splitter->setSizes({std::max(40, s.sqlMemoHeight), 400});
    qv->addWidget(splitter);
    pc_->addTab(tsQuery_, QStringLiteral("Query Data"));
    outer->addWidget(pc_, 1);
    connect(bRun_, &QPushButton::clicked, this, &ViewWindow::runQuery);
    connect(bAddTempl, &QPushButton::clicked, this, &ViewWindow::addTemplate);
    connect(bQueryTempl_, &QPushButton::clicked, this, &ViewWindow::showTemplates);
    connect(bLoad, &QPushButton::clicked, this, [this] {
        const auto path = prompt().openFileName(options_.loadQueryTitle, options_.loadQueryFilter);
        if (!path) return;
        QFile f(*path);
        if (f.open(QIODevice::ReadOnly)) mQuery_->setPlainText(QString::fromUtf8(f.readAll()));
        else prompt().error(QStringLiteral("Unable to read ") + *path);
    });
    connect(bSave, &QPushButton::clicked, this, [this] {
        auto path = prompt().saveFileName(options_.saveQueryTitle, options_.saveQueryFilter);
        if (!path) return;
        if (QFileInfo(*path).suffix().isEmpty()) *path += QLatin1Char('.') + options_.queryFileExtension;
        QSaveFile f(*path);
        if (!f.open(QIODevice::WriteOnly) || f.write(mQuery_->toPlainText().toUtf8()) < 0 || !f.commit())
            prompt().error(QStringLiteral("Unable to write ") + *path);
    });

    sbStatus_ = new QLabel;
    sbStatus_->setObjectName(QStringLiteral("sbStatus"));
    sbStatus_->setFrameShape(QFrame::StyledPanel);
    outer->addWidget(sbStatus_);

    // Template popup.
    popupQueryTempl_ = new QWidget(this, Qt::Tool);
    popupQueryTempl_->setObjectName(QStringLiteral("popupQueryTempl"));
    popupQueryTempl_->setWindowTitle(QStringLiteral("Query Templates"));
    auto *pv = new QVBoxLayout(popupQueryTempl_);
    tlQueryTempl_ = new QListWidget;
    tlQueryTempl_->setItemDelegate(new TemplateTextDelegate(tlQueryTempl_));
    tlQueryTempl_->setObjectName(QStringLiteral("tlQueryTempl"));
    pv->addWidget(tlQueryTempl_);
    auto *pb = new QHBoxLayout;
    pb->addStretch(1);
    int i = 0;
    for (const char *t : {"Cancel", "Use", "Delete", "Add"}) {
        auto *b = new QPushButton(QString::fromLatin1(t));
        b->setObjectName(QStringLiteral("templ") + QString::fromLatin1(t));
        connect(b, &QPushButton::clicked, this, [this, i] { templateButton(i); });
        pb->addWidget(b);
        ++i;
    }
    pv->addLayout(pb);
    popupQueryTempl_->resize(420, 300);
    popupQueryTempl_->installEventFilter(this);
    connect(tlQueryTempl_, &QListWidget::itemDoubleClicked, this, &ViewWindow::templateDoubleClicked);

    // Both data grids follow the options at once; the choice is not stored.
    cbAutoRowHeight_->setChecked(s.rowAutoHeight);
    cbColAutoWidth_->setChecked(s.colAutoWidth);
    connect(cbAutoRowHeight_, &QCheckBox::toggled, this, [this](bool on) {
        tlView_->setRowAutoHeight(on);
        tlQuery_->setRowAutoHeight(on);
    });
    connect(cbColAutoWidth_, &QCheckBox::toggled, this, [this](bool on) {
        tlView_->setColAutoWidth(on);
        tlQuery_->setColAutoWidth(on);
    });
    setRowLimit(s.fetchSize);
    setHeaderExpanded(s.toolbarExpanded);
    bExpand_->setChecked(s.toolbarExpanded);
    activateViewPage();
    resize(840, 550);
}

QMdiSubWindow *ViewWindow::attach()
{
    if (!host_) return nullptr;
    setWindowIcon(gui::databaseKindIcon(options_.kindName));
    sub_ = host_->showChild(this);
    if (sub_) {
        sub_->resize(840, 550);
        gui::restorePlacement(sub_, placementKey());
        // Becoming the active window brings this window's commands into the Action menu.
        connect(sub_, &QMdiSubWindow::windowStateChanged, this, [this](Qt::WindowStates was, Qt::WindowStates now) {
            if ((now & Qt::WindowActive) && !(was & Qt::WindowActive)) {
                activeGrid()->viewport()->update();
                loadMenuItems();
            }
        });
    }
    host_->addWindowMenuItem(this);
    host_->deactivateMemoMenus();
    if (sub_) sub_->show();
    else show();
    loadMenuItems();
    return sub_;
}

bool ViewWindow::hasPendingChanges() const
{
    for (DataGrid *g : {tlView_, tlQuery_})
        if (g && !g->gridModel()->nodeList().empty()) return true;
    return false;
}

bool ViewWindow::confirmPost(const QString &question)
{
    if (postingOnClose_) return true;
    return prompt().question(question) == Answer::Yes;
}

bool ViewWindow::settlePendingChanges()
{
    for (DataGrid *g : {tlView_, tlQuery_})
        if (g) g->commitOpenEdit();
    if (!hasPendingChanges()) return true;
    const Answer a = prompt().question(QStringLiteral("This window has changes that have not been posted. "
                                                      "Post them before it closes?"),
                                       QuestionButtons::YesNoCancel);
    if (a == Answer::No) return true;
    if (a != Answer::Yes) return false;
    // Each page posts through the browser's own routine; the window stays open
    // unless every change is on the server.
    for (DataGrid *g : {tlView_, tlQuery_}) {
        if (g->gridModel()->nodeList().empty()) continue;
        g == tlQuery_ ? activateQueryPage() : activateViewPage();
        postingOnClose_ = true;
        const bool posted = writeRows(*g->gridModel());
        postingOnClose_ = false;
        updateEditButtons(g);
        if (!posted || !g->gridModel()->nodeList().empty()) return false;
    }
    return true;
}

void ViewWindow::closeEvent(QCloseEvent *e)
{
    if (!settlePendingChanges()) {
        e->ignore();
        return;
    }
    closeTemplates();
    activateViewPage();
    if (auto *sp = findChild<QSplitter *>(QStringLiteral("querySplitter")))
        if (!sp->sizes().isEmpty() && sp->sizes().first() > 0) settings().sqlMemoHeight = sp->sizes().first();
    if (host_) host_->clearActionMenu(this);
    if (sub_) gui::savePlacement(sub_, placementKey());
    e->accept();
}

bool ViewWindow::eventFilter(QObject *o, QEvent *e)
{
    // The window sees F8 and F9 before its controls do.
    if (e->type() == QEvent::KeyPress && isEnabled()) {
        auto *w = qobject_cast<QWidget *>(o);
        const int key = static_cast<QKeyEvent *>(e)->key();
        if (w && (key == Qt::Key_F8 || key == Qt::Key_F9) && (w == this || isAncestorOf(w))) {
            if (key == Qt::Key_F8) runQuery();
            else if (options_.sqlConvertButton) convertQuery();
            else return QWidget::eventFilter(o, e);
            return true;
        }
    }
    if (e->type() == QEvent::FocusIn && tlView_) {
        // A grid that loses the focus ends its open cell edit and keeps the typed
        // value, as moving to another cell does (its cell popup is part of the edit).
        auto *w = qobject_cast<QWidget *>(o);
        for (DataGrid *g : {tlView_, tlQuery_}) {
            const gui::CellPopup *popup = g ? g->madePopup() : nullptr;
            if (!w || !g || w == g || g->isAncestorOf(w) || (popup && (w == popup || popup->isAncestorOf(w)))) continue;
            g->commitOpenEdit();
        }
    }
    if (o == mQuery_ && host_) {
        if (e->type() == QEvent::FocusIn) host_->activateMemoMenus();
        else if (e->type() == QEvent::FocusOut) host_->deactivateMemoMenus();
    }
    if (o == popupQueryTempl_ && e->type() == QEvent::Close && templatesOpen_) closeTemplates();
    return QWidget::eventFilter(o, e);
}

void ViewWindow::setLoading(bool on)
{
    loading_ += on ? 1 : -1;
    const bool enabled = loading_ == 0;
    panelTop_->setEnabled(enabled);
    pc_->setEnabled(enabled);
}

void ViewWindow::setHeaderCaption(const QString &text)
{
    if (textsHeld_ > 0) heldCaption_ = text;
    else headerCaption_->setText(text);
}

void ViewWindow::loadHoldingTexts(LoadSender sender)
{
    struct Hold {
        ViewWindow &w;
        QMetaObject::Connection waiting;
        ~Hold()
        {
            QObject::disconnect(waiting);
            if (--w.textsHeld_ == 0) w.showHeldTexts();
        }
    };
    ++textsHeld_;
    // A load that waits for the server, its progress or a message shows the texts set so far.
    Hold hold{*this, connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
                             &ViewWindow::showHeldTexts)};
    load(sender);
}

void ViewWindow::showHeldTexts()
{
    if (heldCaption_) headerCaption_->setText(*std::exchange(heldCaption_, std::nullopt));
    if (heldStatus_) sbStatus_->setText(*std::exchange(heldStatus_, std::nullopt));
}

void ViewWindow::setObjectTitle(const QString &title)
{
    if (auto *cmds = tlView_->findChild<gui::GridCommands *>()) cmds->setTitle(title);
}

void ViewWindow::setHeaderExpanded(bool on)
{
    panelTools_->setVisible(on);
    panelTools_->setProperty("expanded", on);
    bExpand_->setArrowType(on ? Qt::UpArrow : Qt::DownArrow);
}

bool ViewWindow::headerExpanded() const { return panelTools_->property("expanded").toBool(); }

bool ViewWindow::queryPageActive() const { return pc_->currentWidget() == tsQuery_; }
void ViewWindow::activateViewPage() { pc_->setCurrentWidget(tsView_); }
void ViewWindow::activateQueryPage() { pc_->setCurrentWidget(tsQuery_); }
DataGrid *ViewWindow::activeGrid() const { return queryPageActive() ? tlQuery_ : tlView_; }
QWidget *ViewWindow::editPanel(DataGrid *grid) const { return grid == tlQuery_ ? pQueryHeader_ : pViewHeader_; }
bool ViewWindow::gridEditable(DataGrid *grid) const { return !editPanel(grid)->testAttribute(Qt::WA_ForceDisabled); }
QPushButton *ViewWindow::postButton(DataGrid *grid) const { return grid == tlQuery_ ? bPost1_ : bPost_; }
QPushButton *ViewWindow::undoButton(DataGrid *grid) const { return grid == tlQuery_ ? bUndo1_ : bUndo_; }
QString ViewWindow::statusText() const { return heldStatus_ ? *heldStatus_ : sbStatus_->text(); }

void ViewWindow::setStatusText(const QString &text)
{
    if (textsHeld_ > 0) heldStatus_ = text;
    else sbStatus_->setText(text);
}

void ViewWindow::showRowsFromBeforeFailure(DataGrid *grid, const QString &subject)
{
    const qint64 rows = grid ? grid->gridModel()->rowCount() : 0;
    if (rows == 0) {
        setStatusText(subject + QStringLiteral(" :: 0 %1 loaded: the server cannot be reached.").arg(options_.rowsWord));
        return;
    }
    setStatusText(subject + QStringLiteral(" :: the %1 %2 shown are from before the server could not be reached. "
                                           "Refresh loads them again once it is back.")
                                .arg(rows)
                                .arg(options_.rowsWord));
}

qint64 ViewWindow::rowLimit() const { return seRowLimit_->text().trimmed().toLongLong(); }
void ViewWindow::setRowLimit(qint64 limit)
{
    seRowLimit_->setText(QString::number(std::clamp<qint64>(limit, 0, 1000000000000000000LL)));
}

void ViewWindow::showOutputText(const QString &text)
{
    mOutput_->setPlainText(text);
    if (tlQuery_->gridModel()->rowCount() == 0) queryStack_->setCurrentWidget(mOutput_);
}

void ViewWindow::showQueryGrid() { queryStack_->setCurrentWidget(tlQuery_); }

void ViewWindow::runQuery()
{
    activateQueryPage();
    loadHoldingTexts(LoadSender::Run);
}

void ViewWindow::updateEditButtons(DataGrid *grid)
{
    const bool pending = !grid->gridModel()->nodeList().empty();
    postButton(grid)->setEnabled(pending);
    undoButton(grid)->setEnabled(pending);
}

void ViewWindow::undoChanges()
{
    if (!rowCommandsAllowed()) return;
    if (prompt().question(QStringLiteral("Are you sure to undo all changes?")) != Answer::Yes) return;
    DataGrid *g = activeGrid();
    {
        gui::WaitCursor wait;
        gui::undoGridChanges(g->gridModel());
    }
    g->show();
    updateEditButtons(g);
}

void ViewWindow::addRow(DataGrid *grid)
{
    if (!rowCommandsAllowed()) return;
    GridRow *r = grid->gridModel()->addInsertedRow(true);
    grid->focusRow(r);
    grid->scrollToTop();
    updateEditButtons(grid);
}

void ViewWindow::deleteRows(DataGrid *grid)
{
    if (!rowCommandsAllowed()) return;
    if (!grid->focusedRow()) return;
    GridModel *m = grid->gridModel();
    std::vector<GridRow *> rows = grid->selectedRows();
    if (std::find(rows.begin(), rows.end(), grid->focusedRow()) == rows.end()) rows.push_back(grid->focusedRow());
    m->beginBulk();
    for (GridRow *r : rows) m->markDeleted(r);
    m->endBulk();
    updateEditButtons(grid);
}

void ViewWindow::clearCell(DataGrid *grid)
{
    if (!rowCommandsAllowed()) return;
    if (!grid->hasFocusedCell() || grid->focusedColumnReadOnly()) return;
    grid->writeFocused(QVariant());
    updateEditButtons(grid);
}

QPushButton *ViewWindow::addAttributeButton(DataGrid *grid) const { return grid == tlQuery_ ? bAddNewAttr1_ : bAddNewAttr_; }

void ViewWindow::openNewAttributePopup(DataGrid *grid)
{
    if (popupNewAttr_->isVisible() || !rowCommandsAllowed()) return;
    newAttrGrid_ = grid;
    eNewAttrName_->clear();
    popupNewAttr_->showBelow(addAttributeButton(grid));
    eNewAttrName_->setFocus();
}

void ViewWindow::newAttributeButton(int index)
{
    if (index != 1) {
        popupNewAttr_->hide();
        return;
    }
    DataGrid *grid = newAttrGrid_ ? newAttrGrid_ : activeGrid();
    const QString name = eNewAttrName_->text().trimmed();
    if (!checkNewAttribute(grid, name)) return;
    GridModel *m = grid->gridModel();
    // Only a column added here may carry a note after the name ("flag (boolean)");
    // a loaded column's caption is the stored attribute's name whole.
    m->setColumnNoted(m->addColumn(name, true, 100), true);
    grid->applyColumnLayout();
    popupNewAttr_->hide();
}

bool ViewWindow::checkNewAttribute(DataGrid *grid, const QString &name)
{
    if (name.isEmpty()) {
        prompt().error(QStringLiteral("Atribute name is not specified."));
        return false;
    }
    const GridModel *m = grid->gridModel();
    for (int c = 0; c < m->columnTotal(); ++c)
        if (m->isDataColumn(c) && m->column(c).caption.compare(name, Qt::CaseInsensitive) == 0) {
            prompt().error(QStringLiteral("Attrubute already exists."));
            return false;
        }
    return true;
}

void ViewWindow::postChanges()
{
    DataGrid *g = activeGrid();
    // The post button takes no focus, so a cell still being typed in would stay
    // out of the post: its value goes into the grid first.
    g->commitOpenEdit();
    if (writeRows(*g->gridModel())) updateEditButtons(g);
}

// ---- pages of the browser's own -------------------------------------------------------

void ViewWindow::addAdminPage(QWidget *page, const QString &caption)
{
    pc_->setTabVisible(pc_->addTab(page, caption), false);
}

void ViewWindow::showAdminPage(QWidget *page)
{
    for (int i = 0; i < pc_->count(); ++i)
        if (pc_->widget(i) != tsView_ && pc_->widget(i) != tsQuery_) pc_->setTabVisible(i, pc_->widget(i) == page);
    pc_->setCurrentWidget(page);
}

void ViewWindow::closeAdminPages()
{
    activateViewPage();
    for (int i = 0; i < pc_->count(); ++i)
        if (pc_->widget(i) != tsView_ && pc_->widget(i) != tsQuery_) pc_->setTabVisible(i, false);
}

// ---- paging -------------------------------------------------------------------------

namespace {
struct Visible {
    int top = 0, bottom = 0, count = 1;
};
Visible visibleRows(DataGrid *g)
{
    Visible v;
    const int rows = g->gridModel()->rowCount();
    v.top = std::max(0, g->rowAt(0));
    int b = g->rowAt(g->viewport()->height() - 1);
    v.bottom = b < 0 ? rows - 1 : b;
    v.count = std::max(1, v.bottom - v.top + 1);
    return v;
}
void focusViewRow(DataGrid *g, int viewRow)
{
    GridModel *m = g->gridModel();
    if (m->rowCount() == 0) return;
    viewRow = std::clamp(viewRow, 0, m->rowCount() - 1);
    g->focusRow(m->rowOfView(viewRow));
    g->scrollTo(m->index(viewRow, 0));
}
} // namespace

void ViewWindow::firstRow()
{
    DataGrid *g = activeGrid();
    if (g->gridModel()->rowCount() == 0) return;
    focusViewRow(g, 0);
}

void ViewWindow::previousPage()
{
    DataGrid *g = activeGrid();
    if (g->gridModel()->rowCount() == 0) return;
    const Visible v = visibleRows(g);
    focusViewRow(g, std::max(0, v.top - v.count));
}

void ViewWindow::nextPage()
{
    DataGrid *g = activeGrid();
    const int rows = g->gridModel()->rowCount();
    if (rows == 0) return;
    const Visible v = visibleRows(g);
    const int target = v.bottom + v.count;
    if (target > rows - 1) {
        focusViewRow(g, rows - 1);
        loadHoldingTexts(LoadSender::NextPage);
    } else {
        focusViewRow(g, target);
    }
}

void ViewWindow::lastRow()
{
    DataGrid *g = activeGrid();
    if (g->gridModel()->rowCount() == 0) return;
    focusViewRow(g, g->gridModel()->rowCount() - 1);
    loadHoldingTexts(LoadSender::Last);
    focusViewRow(g, g->gridModel()->rowCount() - 1);
}

// ---- menus --------------------------------------------------------------------------

void ViewWindow::loadMenuItems()
{
    if (!host_) return;
    // Commands of an earlier rebuild are this window's; drop them before making new ones.
    for (QAction *a : findChildren<QAction *>(QString(), Qt::FindDirectChildrenOnly))
        if (a->property("kelvaraCommand").toBool()) delete a;
    QList<QAction *> cmds = commands();
    for (QAction *a : cmds) {
        a->setParent(this);
        a->setProperty("kelvaraCommand", true);
    }
    host_->rebuildActionMenu(this, cmds);
}

QMenu *ViewWindow::exportGridMenu(QWidget *parent)
{
    auto *menu = new QMenu(QStringLiteral("Export Grid Data"), parent);
    auto cmds = [this] { return activeGrid()->findChild<gui::GridCommands *>(); };
    menu->addAction(QStringLiteral("Text"), this, [cmds] { cmds()->exportTextFile(); });
    menu->addAction(QStringLiteral("Excel"), this, [cmds] { cmds()->exportExcelFile(); });
    menu->addAction(QStringLiteral("HTML"), this, [cmds] { cmds()->exportHtmlFile(); });
    menu->addAction(QStringLiteral("XML"), this, [cmds] { cmds()->exportXmlFile(); });
    menu->addAction(QStringLiteral("JSON"), this, [this] { exportGridToJson(*activeGrid()->gridModel(), true); });
    menu->addAction(QStringLiteral("PDF"), this, [cmds] { cmds()->exportPdfFile(); });
    return menu;
}

QList<QAction *> ViewWindow::gridCommandActions()
{
    QList<QAction *> out;
    // The sub-menu lives as long as its action; the action is freed with the menu rebuild.
    auto *exportData = new QAction(QStringLiteral("Export Grid Data"));
    QMenu *exportMenu = exportGridMenu(nullptr);
    exportData->setMenu(exportMenu);
    connect(exportData, &QObject::destroyed, exportMenu, &QObject::deleteLater);
    out << exportData;
    auto cmds = [this] { return activeGrid()->findChild<gui::GridCommands *>(); };
    auto add = [&](const QString &caption, auto fn) { out << commandAction(caption, fn); return out.back(); };
    add(QStringLiteral("Copy Selected"), [cmds] { cmds()->copySelected(); });
    add(QStringLiteral("Copy All"), [cmds] { cmds()->copyAll(); });
    add(QStringLiteral("View as JSON Document"), [this] { jsonView(false); });
    add(QStringLiteral("Print"), [cmds] { cmds()->print(); });
    add(QStringLiteral("Print Preview"), [cmds] { cmds()->printPreview(); });
    return out;
}

// ---- templates ---------------------------------------------------------------------

std::vector<QueryTemplate> ViewWindow::loadTemplates() const
{
    if (auto t = readTemplateFile(queryTemplateFile())) return *t;
    return builtInTemplates();
}

bool ViewWindow::templatesOpen() const { return templatesOpen_; }

void ViewWindow::openTemplatePopup(const std::vector<QueryTemplate> &templates, int focus)
{
    tlQueryTempl_->blockSignals(true);
    tlQueryTempl_->clear();
    for (const QueryTemplate &t : templates) {
        auto *item = new QListWidgetItem(t.text, tlQueryTempl_);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        item->setData(Qt::UserRole, t.selected);
    }
    tlQueryTempl_->blockSignals(false);
    connect(tlQueryTempl_, &QListWidget::currentRowChanged, this, &ViewWindow::templateFocusChanged,
            Qt::UniqueConnection);
    if (focus >= 0 && focus < tlQueryTempl_->count()) tlQueryTempl_->setCurrentRow(focus);
    templatesOpen_ = true;
    gui::showBelow(popupQueryTempl_, bQueryTempl_);
}

void ViewWindow::templateFocusChanged()
{
    const int cur = tlQueryTempl_->currentRow();
    for (int r = 0; r < tlQueryTempl_->count(); ++r) tlQueryTempl_->item(r)->setData(Qt::UserRole, r == cur);
}

void ViewWindow::addTemplate()
{
    const QTextCursor cursor = mQuery_->textCursor();
    QString text = options_.templateTakesSelection && cursor.hasSelection() ? cursor.selectedText() : mQuery_->toPlainText();
    text.replace(QChar(0x2029), QLatin1Char('\n'));
    text = text.trimmed();
    if (text.isEmpty() || templatesOpen_) return;
    std::vector<QueryTemplate> t = loadTemplates();
    int found = -1;
    for (int i = 0; i < int(t.size()); ++i)
        if (t[i].text.trimmed().compare(text, Qt::CaseInsensitive) == 0) {
            found = i;
            break;
        }
    if (found < 0) {
        t.push_back({text, false});
        found = int(t.size()) - 1;
    }
    for (int i = 0; i < int(t.size()); ++i) t[i].selected = i == found;
    openTemplatePopup(t, found);
}

void ViewWindow::showTemplates()
{
    if (templatesOpen_) return;
    const std::vector<QueryTemplate> t = loadTemplates();
    int focus = 0;
    for (int i = 0; i < int(t.size()); ++i)
        if (t[i].selected) {
            focus = i;
            break;
        }
    openTemplatePopup(t, t.empty() ? -1 : focus);
}

void ViewWindow::templateButton(int index)
{
    QListWidgetItem *cur = tlQueryTempl_->currentItem();
    switch (index) {
    case 0: closeTemplates(); break;
    case 1:
        if (cur) mQuery_->setPlainText(options_.templateUseTrims ? cur->text().trimmed() : cur->text());
        closeTemplates();
        break;
    case 2: delete cur; break;
    case 3: {
        auto *item = new QListWidgetItem(newTemplateText(), tlQueryTempl_);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        tlQueryTempl_->setCurrentItem(item);
        break;
    }
    default: break;
    }
}

void ViewWindow::templateDoubleClicked()
{
    if (!options_.templateDoubleClickAddsLine) {
        templateButton(1);
        return;
    }
    if (QListWidgetItem *cur = tlQueryTempl_->currentItem()) {
        mQuery_->clear();
        mQuery_->appendPlainText(cur->text());
    }
    closeTemplates();
}

void ViewWindow::closeTemplates()
{
    if (!templatesOpen_) return;
    templatesOpen_ = false;
    std::vector<QueryTemplate> keep;
    const int cur = tlQueryTempl_->currentRow();
    for (int r = 0; r < tlQueryTempl_->count(); ++r) {
        const QString text = tlQueryTempl_->item(r)->text();
        const QString trimmed = text.trimmed();
        if (trimmed.isEmpty() || trimmed == newTemplateText()) continue;
        keep.push_back({text, r == cur});
    }
    QFile::remove(queryTemplateFile());
    if (!writeTemplateFile(queryTemplateFile(), keep))
        prompt().error(QStringLiteral("Unable to save query templates to ") + queryTemplateFile());
    popupQueryTempl_->hide();
}

// ---- JSON ----------------------------------------------------------------------------

GridRow *ViewWindow::findRowForDocument(const GridModel &grid, const Json &doc) const
{
    const auto it = doc.find(options_.jsonIdField.toStdString());
    const int col = gui::getColIndexByCaption(grid, options_.jsonIdField);
    if (it == doc.end() || col < 0) return nullptr;
    const QString id = it->is_string() ? QString::fromStdString(it->get<std::string>()).trimmed()
                                       : QString::fromStdString(it->dump()).trimmed();
    for (int r = 0; r < grid.rowCount(); ++r) {
        GridRow *row = grid.rowOfView(r);
        if (gui::cellText(grid.value(row, col)).trimmed().compare(id, Qt::CaseInsensitive) == 0) return row;
    }
    return nullptr;
}

bool ViewWindow::applyJsonDocument(DataGrid *grid, const Json &doc, bool adding)
{
    GridModel *m = grid->gridModel();
    GridRow *row = adding ? nullptr : findRowForDocument(*m, doc);
    if (!adding && !row) {
        // Writing it over the focused row would replace another document's data.
        prompt().error(options_.jsonNoMatchMessage);
        return false;
    }
    // What the view showed for the row: an attribute the user left as it was
    // keeps its cell, so its value is not re-typed from JSON text.
    const Json shown = row ? rowDocument(*m, row) : Json::object();
    if (!row) row = m->addInsertedRow();
    bool changed = false;
    auto change = [&](int c, const QVariant &v) {
        m->setValue(row, c, v);
        changed = true;
    };
    for (int vc = 0; vc < m->columnCount(); ++vc) {
        const int c = m->columnOfView(vc);
        const std::string name = gui::columnAttributeName(m->column(c)).toStdString();
        if (!name.empty() && shown.contains(name) && !doc.contains(name)) change(c, QVariant());
    }
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const auto before = shown.find(it.key());
        if (before != shown.end() && *before == it.value()) continue;
        const QString name = QString::fromStdString(it.key()).trimmed();
        // Attribute names are case-sensitive: "Name" and "name" are two columns.
        int c = gui::getColIndexByName(*m, name);
        if (c < 0) c = m->addColumn(name, true, 100);
        change(c, jsonValueToCell(*m, row, c, it.value()));
    }
    if (changed) m->markChanged(row);
    grid->applyColumnLayout();
    updateEditButtons(grid);
    grid->focusRow(row);
    return true;
}

QVariant ViewWindow::jsonValueToCell(const GridModel &, const GridRow *, int, const Json &j) const
{
    if (j.is_boolean()) return j.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    if (j.is_number_integer()) return qlonglong(j.get<int64_t>());
    if (j.is_number()) return j.get<double>();
    if (j.is_object() || j.is_array()) return gui::readableJson(j);
    if (j.is_string()) return QString::fromStdString(j.get<std::string>());
    return QVariant();
}

void ViewWindow::jsonView(bool adding)
{
    DataGrid *g = activeGrid();
    GridModel *m = g->gridModel();
    Json doc = Json::object();
    if (!adding) {
        GridRow *row = g->focusedRow();
        if (!row || m->columnCount() == 0) return;
        doc = rowDocument(*m, row);
    }
    const bool editable = gridEditable(g) && options_.jsonViewWritesBack;
    gui::JsonViewerDialog viewer(this);
    viewer.setWindowTitle(QStringLiteral("View/Modify JSON Document"));
    viewer.setDataGrid(g);
    viewer.setDocumentSource([this](const GridModel &grid, const GridRow *row) { return rowDocument(grid, row); });
    viewer.setDocument(doc);
    viewer.setEditingMode(editable);
    const bool ok = runViewer ? runViewer(viewer) : viewer.exec() == QDialog::Accepted;
    if (!ok || !editable) return;
    if (auto result = viewer.takeResult()) applyJsonDocument(g, *result, adding);
    g->viewport()->update();
}

Json ViewWindow::rowDocument(const GridModel &grid, const GridRow *row) const { return gui::rowToJsonObject(grid, row); }

QString ViewWindow::loadProgressText(qint64 done, qint64 total) const
{
    return QStringLiteral("Load Progress :: %1 of %2 %3 loaded.").arg(done).arg(total).arg(options_.rowsWord);
}

void ViewWindow::exportGridToJson(GridModel &grid, bool)
{
    if (grid.rowCount() == 0) return;
    auto file = prompt().saveFileName(QStringLiteral("Save JSON File"), QStringLiteral("JSON Files (*.jsn);;All Files (*.*)"));
    if (!file) return;
    if (QFileInfo(*file).suffix().isEmpty()) *file += QStringLiteral(".jsn");
    JsonDocumentWriter out(*file);
    if (!out.open()) {
        prompt().error(out.errorMessage());
        return;
    }
    qint64 written = 0;
    QString error;
    {
        gui::LongOperation op(this, busyWidget());
        const int rows = grid.rowCount();
        // The dialog repaints at most every 40 ms: a repaint per row costs more than writing the row.
        QElapsedTimer shown;
        for (int r = 0; r < rows; ++r) {
            const Json doc = exportDocument(grid, grid.rowOfView(r));
            if (!doc.empty() && !out.writeJson(doc)) {
                error = out.errorMessage();
                break;
            }
            if (!doc.empty()) ++written;
            if (op.dialog() && (!shown.isValid() || shown.elapsed() >= 40 || r + 1 == rows)) {
                shown.start();
                op.dialog()->showProgress(int((r + 1) * 100LL / rows), 100,
                                          QStringLiteral("Export Progress :: %1 of %2 %3 exported.").arg(r + 1).arg(rows).arg(options_.rowsWord));
            }
            if (op.cancelled()) break;
        }
        op.finish();
    }
    out.close();
    if (!error.isEmpty())
        prompt().error(error + QStringLiteral("\n%1 %2 were written to the file before the error.").arg(written).arg(options_.rowsWord));
}

void ViewWindow::exportJson(gui::JsonEditorDialog &editor) { exportGridToJson(*editor.model(), false); }

void ViewWindow::editJson(gui::CellPopup *popup)
{
    gui::editJsonInPopup(popup, this, this, activeGrid()->rowAutoHeight(), activeGrid()->colAutoWidth());
}

} // namespace kelvara
