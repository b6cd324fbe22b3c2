/*
 * Drives a data browser window with one grid for viewing an object, another for query results and
 * optional extra pages. buildFrame creates the header, pages and status line that most other
 * methods rely on; attach then hands the window to its host and shows it. Refresh, run and paging
 * go through loadHoldingTexts, which delays caption and status texts while load works. Edits stay
 * in the grid models until writeRows sends them, from postChanges or on closing. An
 * application-wide event filter catches the function keys and ends cell edits when the focus
 * moves.
 */
#include "common/viewwindow/view_window.h"

#include "common/core/prompt.h"
#include "common/core/settings.h"
#include "common/gui/app_icons.h"
#include "common/gui/button_popup.h"
#include "common/gui/grid_export.h"
#include "common/gui/window_helpers.h"
#include "common/gui/window_placement.h"
#include "common/viewwindow/frame_header.h"
#include "common/viewwindow/grid_export_menu.h"
#include "common/viewwindow/new_attribute_popup.h"
#include "common/viewwindow/status_line.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace kelvara {

using gui::DataGrid;
using gui::GridModel;
using gui::GridRow;

// Returns true only when the work ran to its end. While the window is opening, the first call that
// fails makes the later ones return false at once: if the second of three calls fails, the third
// never starts its work. Outside opening a failure leaves no trace, so the next call runs
// normally.
bool ViewWindow::serverCall(const std::function<void()> &work, const gui::CallOptions &options)
{
    if (openCancelled_) return false;
    const bool done = gui::runServerCall(this, busyWidget(), work, options);
    if (!done && opening_) openCancelled_ = true;
    return done;
}

// Both switching on and switching off clear the cancelled flag; otherwise a failed opening would
// keep blocking every later serverCall.
void ViewWindow::setOpening(bool on)
{
    opening_ = on;
    openCancelled_ = false;
}

// ---- window ------------------------------------------------------------------------

ViewWindow::ViewWindow(ChildWindowHost *host, QWidget *parent, FrameOptions options)
    : QWidget(parent), host_(host), options_(std::move(options))
{
    // Closing destroys the object, so code that can outlive a close must hold it through a
    // QPointer, as jsonView does.
    setAttribute(Qt::WA_DeleteOnClose);
    // Installed on the application, the filter sees events of every widget in the program, also
    // before buildFrame has made the pages. That is why eventFilter tests both the receiver and
    // the page pointers.
    qApp->installEventFilter(this);
}

ViewWindow::~ViewWindow() { qApp->removeEventFilter(this); }

// The order matters: the pages take their grids and editor with them, so they must exist before
// the templates panel, the option boxes and activateViewPage use them. Call it once, before
// anything that touches the header or the tabs.
void ViewWindow::buildFrame()
{
    const Settings &s = settings();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    header_ = new FrameHeader(options_.rowLimitCaption);
    outer->addWidget(header_);
    connect(header_->refreshButton(), &QPushButton::clicked, this, [this] { loadHoldingTexts(LoadSender::Refresh); });

    pc_ = new QTabWidget;
    pc_->setObjectName(QStringLiteral("pc"));
    viewPage_ = makeViewPage(s);
    pc_->addTab(viewPage_, QStringLiteral("View Data"));
    queryPage_ = makeQueryPage(s);
    pc_->addTab(queryPage_, QStringLiteral("Query Data"));
    outer->addWidget(pc_, 1);

    sbStatus_ = new StatusLine;
    outer->addWidget(sbStatus_);
    // Each grid page shows its own status line.
    connect(pc_, &QTabWidget::currentChanged, this, [this] {
        // During a held load only the flag is set. The text is looked up when it is shown, so it
        // belongs to whichever page is current by then. The connection is made after the tabs are
        // added and sbStatus_ exists, so adding them does not reach a null status line.
        if (textsHeld_ > 0) statusHeld_ = true;
        else sbStatus_->setText(statusText());
    });

    // The file name and the built-in list are passed as callbacks, so the panel can ask the
    // browser for them when needed instead of having them fixed here.
    templates_ = new TemplatesPanel(
        this, queryEditor(), queryPage_->templatesButton(), [this] { return queryTemplateFile(); },
        [this] { return builtInTemplates(); }, options_.templates);

    connectGridOptions(s);
    setRowLimit(s.fetchSize);
    setHeaderExpanded(s.toolbarExpanded);
    header_->expandButton()->setChecked(s.toolbarExpanded);
    activateViewPage();
    resize(840, 550);
}

static DataGrid *makeDataGrid(const QString &name, QObject *owner, const Settings &s)
{
    auto *g = new DataGrid(new GridModel(owner));
    g->setObjectName(name);
    g->gridModel()->setTrackEdits(true);
    g->setRowAutoHeight(s.rowAutoHeight);
    g->setColAutoWidth(s.colAutoWidth);
    return g;
}

GridPage *ViewWindow::makeViewPage(const Settings &s)
{
    DataGrid *grid = makeDataGrid(QStringLiteral("tlView"), this, s);
    auto *page = new GridPage(grid, false, options_.grid, this);
    page->setObjectName(QStringLiteral("tsView"));
    connectGridPage(page);
    return page;
}

QueryPage *ViewWindow::makeQueryPage(const Settings &s)
{
    DataGrid *grid = makeDataGrid(QStringLiteral("tlQuery"), this, s);
    auto *page = new QueryPage(grid, options_.query, options_.grid, s.sqlMemoHeight, this);
    connectGridPage(page->gridPage());
    // One popup serves both grids. It gets the grid to work on from openFor, and the callback
    // gives it the grid of the current page.
    newAttr_ = new NewAttributePopup(
        this, [this](DataGrid *g, const QString &name) { return checkNewAttribute(g, name); },
        [this] { return activeGrid(); });
    page->editor()->installEventFilter(this);
    connect(page, &QueryPage::runClicked, this, &ViewWindow::runQuery);
    connect(page, &QueryPage::convertClicked, this, &ViewWindow::convertQuery);
    connect(page, &QueryPage::addTemplateClicked, this, &ViewWindow::addTemplate);
    connect(page, &QueryPage::templatesClicked, this, &ViewWindow::showTemplates);
    return page;
}

// Wires either page to the same handlers. Add, delete, clear and new attribute carry the page's
// own grid in the lambda, while paging, undo, post and the JSON view take activeGrid() when they
// run.
void ViewWindow::connectGridPage(GridPage *page)
{
    DataGrid *grid = page->grid();
    connect(page, &GridPage::jsonExportRequested, this, [this, grid] { exportGridToJson(*grid->gridModel(), true); });
    connect(page, &GridPage::firstClicked, this, &ViewWindow::firstRow);
    connect(page, &GridPage::previousClicked, this, &ViewWindow::previousPage);
    connect(page, &GridPage::nextClicked, this, &ViewWindow::nextPage);
    connect(page, &GridPage::lastClicked, this, &ViewWindow::lastRow);
    connect(page, &GridPage::jsonViewRequested, this, &ViewWindow::jsonView);
    connect(page, &GridPage::undoClicked, this, &ViewWindow::undoChanges);
    connect(page, &GridPage::postClicked, this, &ViewWindow::postChanges);
    connect(grid, &DataGrid::statusText, this, [this, grid](const QString &text) { setPageStatus(grid, text); });
    connect(page, &GridPage::addRowClicked, this, [grid, this] { addRow(grid); });
    connect(page, &GridPage::deleteClicked, this, [grid, this] { deleteRows(grid); });
    connect(page, &GridPage::clearClicked, this, [grid, this] { clearCell(grid); });
    connect(page, &GridPage::addAttributeClicked, this, [grid, this] { openNewAttributePopup(grid); });
    connect(grid, &DataGrid::editJsonRequested, this, &ViewWindow::editJson);
}

void ViewWindow::connectGridOptions(const Settings &s)
{
    // The boxes are set before their signals are connected, so these first values do not run the
    // handlers; the grids already got the same settings in makeDataGrid. Later a toggle changes
    // both grids together.
    rowAutoHeightBox()->setChecked(s.rowAutoHeight);
    colAutoWidthBox()->setChecked(s.colAutoWidth);
    connect(rowAutoHeightBox(), &QCheckBox::toggled, this, [this](bool on) {
        viewGrid()->setRowAutoHeight(on);
        queryGrid()->setRowAutoHeight(on);
    });
    connect(colAutoWidthBox(), &QCheckBox::toggled, this, [this](bool on) {
        viewGrid()->setColAutoWidth(on);
        queryGrid()->setColAutoWidth(on);
    });
}

// Returns null without showing anything when there is no host. With a host that gives no
// sub-window, the widget is shown on its own and null is returned as well, so null does not mean
// that the window is hidden.
QMdiSubWindow *ViewWindow::attach()
{
    if (!host_) return nullptr;
    setWindowIcon(gui::databaseKindIcon(options_.kindName));
    sub_ = host_->showChild(this);
    if (sub_) {
        // The default size comes first, so that a restored placement can replace it.
        sub_->resize(840, 550);
        gui::restorePlacement(sub_, placementKey());
        // Becoming the active window brings this window's commands into the Action menu.
        connect(sub_, &QMdiSubWindow::windowStateChanged, this, [this](Qt::WindowStates was, Qt::WindowStates now) {
            // Only the change from inactive to active counts. Maximizing a window that is already
            // active also emits this signal, and the test keeps that from rebuilding the menu.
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

// ---- the parts, as the browsers see them ----------------------------------------------

gui::FlowLayout *ViewWindow::selectorRow() const { return header_ ? header_->selectorRow() : nullptr; }
gui::FlowLayout *ViewWindow::toolsRow() const { return header_ ? header_->toolsRow() : nullptr; }
QCheckBox *ViewWindow::rowAutoHeightBox() const { return header_ ? header_->rowAutoHeightBox() : nullptr; }
QCheckBox *ViewWindow::colAutoWidthBox() const { return header_ ? header_->colAutoWidthBox() : nullptr; }
QWidget *ViewWindow::headerTop() const { return header_ ? header_->top() : nullptr; }
QWidget *ViewWindow::headerTools() const { return header_ ? header_->tools() : nullptr; }
QLabel *ViewWindow::headerCaption() const { return header_ ? header_->caption() : nullptr; }
QLineEdit *ViewWindow::rowLimitEdit() const { return header_ ? header_->rowLimitEdit() : nullptr; }
QPushButton *ViewWindow::refreshButton() const { return header_ ? header_->refreshButton() : nullptr; }
// Unlike the getters above, which give null before buildFrame, this method and the next three use
// header_ directly and need the frame to be built.
void ViewWindow::setHeaderExpanded(bool on) { header_->setExpanded(on); }
bool ViewWindow::headerExpanded() const { return header_->expanded(); }
qint64 ViewWindow::rowLimit() const { return header_->rowLimit(); }
void ViewWindow::setRowLimit(qint64 limit) { header_->setRowLimit(limit); }
gui::ButtonPopup *ViewWindow::newAttributePopup() const { return newAttr_; }
QLineEdit *ViewWindow::newAttributeEdit() const { return newAttr_ ? newAttr_->nameEdit() : nullptr; }

GridPage *ViewWindow::gridPage(DataGrid *grid) const
{
    // Whatever is not the query grid counts as the view grid, a null pointer included. The
    // per-grid methods below inherit this rule.
    return grid == queryGrid() ? queryPage_->gridPage() : viewPage_;
}

bool ViewWindow::queryPageActive() const { return pc_->currentWidget() == queryPage_; }
void ViewWindow::activateViewPage() { pc_->setCurrentWidget(viewPage_); }
void ViewWindow::activateQueryPage() { pc_->setCurrentWidget(queryPage_); }
DataGrid *ViewWindow::activeGrid() const { return queryPageActive() ? queryGrid() : viewGrid(); }
QWidget *ViewWindow::editPanel(DataGrid *grid) const { return gridPage(grid)->editPanel(); }
bool ViewWindow::gridEditable(DataGrid *grid) const { return gridPage(grid)->editable(); }
QPushButton *ViewWindow::postButton(DataGrid *grid) const { return gridPage(grid)->postButton(); }
QPushButton *ViewWindow::undoButton(DataGrid *grid) const { return gridPage(grid)->undoButton(); }
QPushButton *ViewWindow::addAttributeButton(DataGrid *grid) const { return gridPage(grid)->addAttributeButton(); }
void ViewWindow::updateEditButtons(DataGrid *grid) { gridPage(grid)->updateEditButtons(); }
void ViewWindow::showOutputText(const QString &text) { queryPage_->showOutputText(text); }
void ViewWindow::showQueryGrid() { queryPage_->showGrid(); }

void ViewWindow::setObjectTitle(const QString &title) { viewPage_->gridCommands()->setTitle(title); }

// ---- caption and status line ---------------------------------------------------------

void ViewWindow::setHeaderCaption(const QString &text)
{
    // A later caption replaces one still held, so after several calls within one load only the
    // last is shown.
    if (textsHeld_ > 0) heldCaption_ = text;
    else headerCaption()->setText(text);
}

QString &ViewWindow::statusOf(QWidget *page)
{
    // The null test keeps a missing page from matching a page pointer that is not set yet. Pages
    // other than the two grid pages, and no page at all, share one text.
    if (page && page == viewPage_) return viewStatus_;
    if (page && page == queryPage_) return queryStatus_;
    return otherStatus_;
}

// The cast is sound because the other overload only picks a member and changes nothing.
const QString &ViewWindow::statusOf(QWidget *page) const { return const_cast<ViewWindow *>(this)->statusOf(page); }

QString ViewWindow::statusText() const { return statusOf(pc_ ? pc_->currentWidget() : nullptr); }

void ViewWindow::setStatusText(const QString &text)
{
    QWidget *page = pc_ ? pc_->currentWidget() : nullptr;
    statusOf(page) = text;
    // The text is already stored under its page, so a flag is enough here; the caption has no such
    // store and is held by value.
    if (textsHeld_ > 0) statusHeld_ = true;
    else sbStatus_->setText(text);
}

QString ViewWindow::pageStatus(DataGrid *grid) const
{
    return statusOf(grid == queryGrid() ? static_cast<QWidget *>(queryPage_) : viewPage_);
}

void ViewWindow::setPageStatus(DataGrid *grid, const QString &text)
{
    QWidget *page = grid == queryGrid() ? static_cast<QWidget *>(queryPage_) : viewPage_;
    statusOf(page) = text;
    // A text for the page in the background is only stored. It appears when the user switches
    // tabs, through the currentChanged handler.
    if (page != pc_->currentWidget()) return;
    if (textsHeld_ > 0) statusHeld_ = true;
    else sbStatus_->setText(text);
}

// Marks the rows of one grid as left over from before a lost connection. nextPage and lastRow then
// load from the start instead of continuing after those rows.
void ViewWindow::setRowsFromBefore(DataGrid *grid, bool on)
{
    (grid == queryGrid() ? queryRowsFromBefore_ : viewRowsFromBefore_) = on;
}

bool ViewWindow::rowsFromBefore(DataGrid *grid) const { return grid == queryGrid() ? queryRowsFromBefore_ : viewRowsFromBefore_; }

// Runs load with texts held, so that quick changes of caption and status do not flicker. Loads may
// nest: two levels take textsHeld_ from 0 to 2, the inner end brings it to 1 and shows nothing,
// and the outer end brings it to 0 and shows the last texts.
void ViewWindow::loadHoldingTexts(LoadSender sender)
{
    struct Hold {
        ViewWindow &w;
        QMetaObject::Connection waiting;
        // As a destructor this also runs when load throws, so the count cannot stay raised and
        // leave the texts held for good.
        ~Hold()
        {
            QObject::disconnect(waiting);
            if (--w.textsHeld_ == 0) w.showHeldTexts();
        }
    };
    // The count goes up before the guard exists, because the guard's destructor takes it down
    // again.
    ++textsHeld_;
    // A load that waits for the server, its progress or a message shows the texts set so far.
    Hold hold{*this, connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
                             &ViewWindow::showHeldTexts)};
    load(sender);
}

void ViewWindow::showHeldTexts()
{
    // The exchange empties the held value while reading it. The dispatcher may call this many
    // times during one load, and calls with nothing new to show then do nothing.
    if (heldCaption_) headerCaption()->setText(*std::exchange(heldCaption_, std::nullopt));
    if (std::exchange(statusHeld_, false)) sbStatus_->setText(statusText());
}

void ViewWindow::showRowsFromBeforeFailure(DataGrid *grid)
{
    if (!grid) return;
    const qint64 rows = grid->gridModel()->rowCount();
    const QString subject = statusSubject(grid);
    if (rows == 0) {
        setPageStatus(grid, subject + QStringLiteral(" :: 0 %1 loaded: the server cannot be reached.").arg(loadedRowsWord()));
        return;
    }
    // Both arg calls apply to the literal before it is joined to the subject, so a percent sign in
    // the subject is not taken for a placeholder.
    setPageStatus(grid, subject + QStringLiteral(" :: the %1 %2 shown are from before the server could not be reached. "
                                                 "Refresh loads them again once it is back.")
                                      .arg(rows)
                                      .arg(loadedRowsWord()));
}

QString ViewWindow::statusSubject(DataGrid *) const { return QStringLiteral("Load Status"); }

QString ViewWindow::serverLostText(const QString &why) const
{
    const QString address = serverAddress();
    // The address brings its own trailing space, so an empty one leaves no double space: "server
    // db1 cannot be reached" against "server cannot be reached". Passing all three strings in one
    // arg call keeps percent signs in the reason from being replaced.
    return QStringLiteral("The %1 server %2cannot be reached: %3")
        .arg(options_.kindName, address.isEmpty() ? QString() : address + QLatin1Char(' '), why);
}

QString ViewWindow::loadProgressText(qint64 done, qint64 total) const
{
    return QStringLiteral("Load Progress :: %1 of %2 %3 loaded.").arg(done).arg(total).arg(options_.rowsWord);
}

void ViewWindow::setLoading(bool on)
{
    // A counter rather than a flag, so each call with true needs one with false. With two loads
    // running, the end of the first takes it from 2 to 1 and the controls stay disabled until it
    // reaches 0.
    loading_ += on ? 1 : -1;
    const bool enabled = loading_ == 0;
    headerTop()->setEnabled(enabled);
    pc_->setEnabled(enabled);
}

void ViewWindow::runQuery()
{
    // The page is switched before loading, because activeGrid and setStatusText go by the current
    // page.
    activateQueryPage();
    loadHoldingTexts(LoadSender::Run);
}

// ---- closing ---------------------------------------------------------------------------

bool ViewWindow::hasPendingChanges() const
{
    for (DataGrid *g : {viewGrid(), queryGrid()})
        if (g && !g->gridModel()->nodeList().empty()) return true;
    return false;
}

bool ViewWindow::confirmPost(const QString &question)
{
    // On closing the user has already agreed to post, so a browser that asks through here from
    // writeRows does not ask a second time.
    if (postingOnClose_) return true;
    return prompt().question(question) == Answer::Yes;
}

// Returns true when the window may close: nothing is pending, the user gave up the changes, or all
// of them were posted. A refused cell text, Cancel or an incomplete post returns false.
bool ViewWindow::settlePendingChanges()
{
    // A typed text a cell refuses keeps the window open with its editor.
    for (DataGrid *g : {viewGrid(), queryGrid()})
        if (g && !g->commitOpenEdit()) return false;
    if (!hasPendingChanges()) return true;
    // Several windows may close at once (Exit, a disconnect): the question is
    // asked over its own window and names it, so the answer goes where it is meant.
    if (sub_) {
        if (sub_->isMinimized()) sub_->showNormal();
        if (QMdiArea *area = sub_->mdiArea()) area->setActiveSubWindow(sub_);
    }
    raise();
    QString name = windowTitle();
    // The caption is added on a second line only if it says more than the title. With "Orders" as
    // both title and caption, the name stays a single "Orders".
    if (const QString caption = headerCaption() ? headerCaption()->text().trimmed() : QString();
        !caption.isEmpty() && caption != name)
        name += QLatin1Char('\n') + caption;
    const Answer a = prompt().question(name + QStringLiteral("\n\nThis window has changes that have not been posted. "
                                                             "Post them before it closes?"),
                                       QuestionButtons::YesNoCancel);
    if (a == Answer::No) return true;
    if (a != Answer::Yes) return false;
    // Each page posts through the browser's own routine; the window stays open
    // unless every change is on the server.
    for (DataGrid *g : {viewGrid(), queryGrid()}) {
        if (g->gridModel()->nodeList().empty()) continue;
        // The page comes to the front first, so that activeGrid() and the status line refer to the
        // grid being written.
        g == queryGrid() ? activateQueryPage() : activateViewPage();
        postingOnClose_ = true;
        const bool posted = writeRows(*g->gridModel());
        postingOnClose_ = false;
        updateEditButtons(g);
        // Success alone is not enough: edits still in the list also keep the window open. If the
        // first page posts and the second fails, the first page's changes stay on the server and
        // the next close asks about what remains.
        if (!posted || !g->gridModel()->nodeList().empty()) return false;
    }
    return true;
}

void ViewWindow::closeEvent(QCloseEvent *e)
{
    // This comes before any cleanup, so a refused close leaves templates, menu and current page as
    // they were.
    if (!settlePendingChanges()) {
        e->ignore();
        return;
    }
    closeTemplates();
    activateViewPage();
    // A height of zero or less is not stored, so the earlier setting survives.
    if (const int height = queryPage_->editorHeight(); height > 0) settings().sqlMemoHeight = height;
    if (host_) host_->clearActionMenu(this);
    if (sub_) gui::savePlacement(sub_, placementKey());
    e->accept();
}

bool ViewWindow::eventFilter(QObject *o, QEvent *e)
{
    // The window sees F8 and F9 before its controls do.
    if (e->type() == QEvent::KeyPress && isEnabled()) {
        // Receivers that are not widgets, such as Qt's native window object, give null here and
        // are passed over. isAncestorOf stops at window borders, so F8 pressed in a separate
        // dialog does not run the query.
        auto *w = qobject_cast<QWidget *>(o);
        const int key = static_cast<QKeyEvent *>(e)->key();
        if (w && (key == Qt::Key_F8 || key == Qt::Key_F9) && (w == this || isAncestorOf(w))) {
            // F9 is swallowed only where the browser offers a convert button; otherwise it goes on
            // to the focused control.
            if (key == Qt::Key_F8) runQuery();
            else if (options_.query.convertButton) convertQuery();
            else return QWidget::eventFilter(o, e);
            return true;
        }
    }
    if (e->type() == QEvent::FocusIn && viewPage_) {
        // A grid that loses the focus ends its open cell edit and keeps the typed
        // value, as moving to another cell does (its cell popup is part of the edit).
        auto *w = qobject_cast<QWidget *>(o);
        // The query page can still be missing while buildFrame runs, hence the null entry. The
        // result of commitOpenEdit is not used here; postChanges and settlePendingChanges commit
        // again and act on a refusal.
        for (DataGrid *g : {viewGrid(), queryPage_ ? queryGrid() : nullptr}) {
            const gui::CellPopup *popup = g ? g->madePopup() : nullptr;
            if (!w || !g || w == g || g->isAncestorOf(w) || (popup && (w == popup || popup->isAncestorOf(w)))) continue;
            g->commitOpenEdit();
        }
    }
    if (queryPage_ && o == queryEditor() && host_) {
        if (e->type() == QEvent::FocusIn) host_->activateMemoMenus();
        else if (e->type() == QEvent::FocusOut) host_->deactivateMemoMenus();
    }
    return QWidget::eventFilter(o, e);
}

// ---- pages of the browser's own -------------------------------------------------------

void ViewWindow::addAdminPage(QWidget *page, const QString &caption)
{
    // The tab starts hidden and appears only through showAdminPage, which shows one such page at a
    // time beside the two grid pages.
    pc_->setTabVisible(pc_->addTab(page, caption), false);
}

void ViewWindow::showAdminPage(QWidget *page)
{
    for (int i = 0; i < pc_->count(); ++i)
        if (pc_->widget(i) != viewPage_ && pc_->widget(i) != queryPage_) pc_->setTabVisible(i, pc_->widget(i) == page);
    pc_->setCurrentWidget(page);
}

void ViewWindow::closeAdminPages()
{
    // The view page becomes current first, so that no tab is hidden while it is the current one.
    activateViewPage();
    for (int i = 0; i < pc_->count(); ++i)
        if (pc_->widget(i) != viewPage_ && pc_->widget(i) != queryPage_) pc_->setTabVisible(i, false);
}

// ---- paging -------------------------------------------------------------------------

void ViewWindow::firstRow() { gridPage(activeGrid())->focusFirst(); }

void ViewWindow::previousPage() { gridPage(activeGrid())->focusPreviousPage(); }

// Moves within the loaded rows as long as focusNextPage succeeds and asks the server only after
// that. An empty grid has nothing to continue from and does nothing.
void ViewWindow::nextPage()
{
    GridPage *page = gridPage(activeGrid());
    if (page->grid()->gridModel()->rowCount() == 0) return;
    if (page->focusNextPage()) return;
    if (rowsFromBefore(page->grid())) return readAgain(page->grid());
    loadHoldingTexts(LoadSender::NextPage);
}

void ViewWindow::lastRow()
{
    GridPage *page = gridPage(activeGrid());
    if (page->grid()->gridModel()->rowCount() == 0) return;
    // The focus goes to the last row loaded so far, and again after the load, because the load may
    // have added rows below it.
    page->focusLast();
    if (rowsFromBefore(page->grid())) return readAgain(page->grid());
    loadHoldingTexts(LoadSender::Last);
    page->focusLast();
}

void ViewWindow::readAgain(DataGrid *grid)
{
    // Where the rows from before end is not known to the loader any more.
    loadHoldingTexts(grid == queryGrid() ? LoadSender::Run : LoadSender::Refresh);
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
    return makeExportGridMenu(parent, this, [this] { return gridPage(activeGrid())->gridCommands(); },
                              [this] { exportGridToJson(*activeGrid()->gridModel(), true); });
}

QList<QAction *> ViewWindow::gridCommandActions()
{
    return makeGridCommandActions(this, exportGridMenu(nullptr), [this] { return gridPage(activeGrid())->gridCommands(); },
                                  [this] { jsonView(false); });
}

// ---- templates ---------------------------------------------------------------------

void ViewWindow::addTemplate() { templates_->addFromEditor(); }
void ViewWindow::showTemplates() { templates_->showList(); }
bool ViewWindow::templatesOpen() const { return templates_->isOpen(); }
void ViewWindow::templateButton(int index) { templates_->button(index); }
void ViewWindow::templateDoubleClicked() { templates_->doubleClicked(); }
void ViewWindow::closeTemplates() { templates_->closeAndSave(); }

// ---- JSON ----------------------------------------------------------------------------

GridRow *ViewWindow::findRowForDocument(const GridModel &grid, const Json &doc) const
{
    return findRowById(grid, doc, options_.json.idField);
}

// With adding set, no match is looked for and the document becomes a new row. Otherwise its id
// must match a row in the grid, and false means that nothing was changed. The result is only an
// edit in the grid; posting is a separate step.
bool ViewWindow::applyJsonDocument(DataGrid *grid, const Json &doc, bool adding)
{
    GridModel *m = grid->gridModel();
    GridRow *row = adding ? nullptr : findRowForDocument(*m, doc);
    if (!adding && !row) {
        // Writing it over the focused row would replace another document's data.
        prompt().error(jsonNoMatchMessage(options_.json.idField));
        return false;
    }
    // What the view showed for the row: an attribute the user left as it was
    // keeps its cell, so its value is not re-typed from JSON text.
    const Json shown = row ? rowDocument(*m, row) : Json::object();
    // The row is added only after the match check, so a refused document leaves no empty row
    // behind. The snapshot of a new row is an empty object, as it has shown nothing yet.
    if (!row) row = m->addInsertedRow();
    mergeDocumentIntoRow(*m, row, shown, doc, [&](int c, const Json &v) { return jsonValueToCell(*m, row, c, v); });
    grid->applyColumnLayout();
    updateEditButtons(grid);
    grid->focusRow(row);
    return true;
}

QVariant ViewWindow::jsonValueToCell(const GridModel &, const GridRow *, int, const Json &j) const
{
    return defaultJsonCell(j);
}

void ViewWindow::jsonView(bool adding)
{
    DataGrid *g = activeGrid();
    GridModel *m = g->gridModel();
    Json doc = Json::object();
    // Adding starts from an empty document and needs no focused row; viewing needs both a row and
    // columns.
    if (!adding) {
        GridRow *row = g->focusedRow();
        if (!row || m->columnCount() == 0) return;
        doc = rowDocument(*m, row);
    }
    const bool editable = gridEditable(g) && options_.json.writesBack;
    const auto rowDoc = [this](const GridModel &grid, const GridRow *row) { return rowDocument(grid, row); };
    const QPointer<ViewWindow> self(this);
    const QPointer<DataGrid> grid(g);
    const std::optional<Json> result = runJsonViewer(this, g, doc, editable, rowDoc, runViewer);
    // The window (or its grid) may have gone while the viewer was open.
    if (!self || !grid || !editable) return;
    if (result) applyJsonDocument(g, *result, adding);
    g->viewport()->update();
}

Json ViewWindow::rowDocument(const GridModel &grid, const GridRow *row) const { return gui::rowToJsonObject(grid, row); }

void ViewWindow::exportGridToJson(GridModel &grid, bool)
{
    // The lambda holds the grid by reference, so the model must stay alive until the export
    // returns.
    exportGridRowsToJson(this, busyWidget(), grid, [this, &grid](const GridRow *row) { return exportDocument(grid, row); },
                         options_.rowsWord);
}

void ViewWindow::exportJson(gui::JsonEditorDialog &editor) { exportGridToJson(*editor.model(), false); }

void ViewWindow::editJson(gui::CellPopup *popup)
{
    gui::editJsonInPopup(popup, this, this, activeGrid()->rowAutoHeight(), activeGrid()->colAutoWidth());
}

// ---- edits --------------------------------------------------------------------------

void ViewWindow::undoChanges()
{
    if (!rowCommandsAllowed()) return;
    if (prompt().question(QStringLiteral("Are you sure to undo all changes?")) != Answer::Yes) return;
    DataGrid *g = activeGrid();
    {
        // The inner block ends the wait cursor before the grid and its buttons are brought up to
        // date.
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
    // The focused row is deleted even if it is not selected: with rows 2 and 3 selected and the
    // focus on 5, all three are marked. The search keeps a focused row that is selected from being
    // marked twice.
    if (std::find(rows.begin(), rows.end(), grid->focusedRow()) == rows.end()) rows.push_back(grid->focusedRow());
    // The bulk pair encloses all the marks, so beginBulk must not be left without its endBulk.
    m->beginBulk();
    for (GridRow *r : rows) m->markDeleted(r);
    m->endBulk();
    updateEditButtons(grid);
}

void ViewWindow::clearCell(DataGrid *grid)
{
    if (!rowCommandsAllowed()) return;
    if (!grid->hasFocusedCell() || grid->focusedColumnReadOnly()) return;
    // An invalid QVariant stands for a cell without a value, which is different from writing an
    // empty string.
    grid->writeFocused(QVariant());
    updateEditButtons(grid);
}

void ViewWindow::openNewAttributePopup(DataGrid *grid)
{
    // A popup that is already open keeps its grid and typed name; a second click does not restart
    // it.
    if (newAttr_->isVisible() || !rowCommandsAllowed()) return;
    newAttr_->openFor(grid, addAttributeButton(grid));
}

void ViewWindow::newAttributeButton(int index) { newAttr_->button(index); }

bool ViewWindow::checkNewAttribute(DataGrid *grid, const QString &name)
{
    return acceptNewAttributeName(*grid->gridModel(), name);
}

void ViewWindow::postChanges()
{
    DataGrid *g = activeGrid();
    // The post button takes no focus, so a cell still being typed in would stay
    // out of the post: its value goes into the grid first, and a text the cell
    // refuses stops the post (its editor stays open with the message).
    if (!g->commitOpenEdit()) return;
    if (writeRows(*g->gridModel())) updateEditButtons(g);
}

} // namespace kelvara
