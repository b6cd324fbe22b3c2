#pragma once
// The view window every browser derives from: a header with the object
// selector, the display row limit and "Refresh"; the "View Data" and "Query
// Data" pages with their grids; paging by load mode; the Action and Window
// menu protocol with the window that hosts it; query templates; the JSON view
// and edit of a row; the grid export menu and the JSON export of a grid.  A
// browser supplies its selectors, loader, query runner, row writer, commands,
// template file and placement key, and says in FrameOptions where it differs
// from the defaults (which are the MongoDB window's).
#include "common/gui/child_window_host.h"
#include "common/gui/code_highlighter.h"
#include "common/gui/data_grid.h"
#include "common/gui/flow_layout.h"
#include "common/gui/json_editor.h"
#include "common/gui/json_viewer.h"
#include "common/gui/progress_dialog.h"

#include <QAction>
#include <QElapsedTimer>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QBoxLayout;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QMdiSubWindow;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QToolButton;

namespace kelvara {
namespace gui {
class ButtonPopup;
}

using Json = nlohmann::ordered_json;

// How a loader fills its grid.
enum class LoadMode { Refresh, NextPage, All };
QString loadModeName(LoadMode mode); // "refresh", "nextPage", "all"

// Who started a load; decides the load mode and the page.
enum class LoadSender { Selector, Refresh, Run, NextPage, Last, ApplyFilter, Menu, MainWindow };
LoadMode loadModeFor(LoadSender sender);

// Rows one load reads: a page of rowLimit rows (0: everything), all that remain
// in mode "all".  Never negative.
qint64 rowsToLoad(LoadMode mode, qint64 matching, qint64 loaded, qint64 rowLimit);

// One query template; `selected` marks the one focused last.
struct QueryTemplate {
    QString text;
    bool selected = false;
};
// The template file: a JSON document of the templates in order.  Nothing when
// the file is missing or unreadable.
std::optional<std::vector<QueryTemplate>> readTemplateFile(const QString &path);
bool writeTemplateFile(const QString &path, const std::vector<QueryTemplate> &templates);
// A template "Add" creates and that is dropped when left unchanged.
QString newTemplateText();

// What differs from one browser to the next; every default is the MongoDB window's.
struct FrameOptions {
    // The kind of database the window works on: the picture of its tab.
    QString kindName = QStringLiteral("MongoDB");
    // The label before the display row limit.
    QString rowLimitCaption = QStringLiteral("Fetch Document Limit");
    // What a row is called in progress texts, tool tips and the JSON view.
    QString rowsWord = QStringLiteral("documents");
    QString rowWord = QStringLiteral("document");
    // The query page's file dialogs; the extension is added to a name typed without one.
    QString saveQueryTitle = QStringLiteral("Save Query");
    QString loadQueryTitle = QStringLiteral("Load Query");
    QString queryFileExtension = QStringLiteral("txt");
    QString saveQueryFilter = QStringLiteral("Text Files (*.txt);;All Files (*)");
    QString loadQueryFilter = QStringLiteral("Text Files (*.txt);;All Files (*)");
    // How the query editor styles its text (none: plain text).
    std::optional<gui::CodeLanguage> queryLanguage = gui::CodeLanguage::JavaScript;
    // The query page has the "SQL" (convert) button.
    bool sqlConvertButton = true;
    // The grid pages have "Add Attribute" and "Add JSON" (documents take new
    // attributes and whole JSON documents; a table's columns are its schema's).
    bool attributeButtons = true;
    // Templates: "+Template" takes the editor's selection when there is one
    // (else the whole text); "Use" puts the template's text trimmed; a double
    // click puts the template as a line of its own.  Without them "+Template"
    // takes the whole trimmed text, "Use" the text as stored, and a double
    // click is "Use".
    bool templateTakesSelection = true;
    bool templateUseTrims = true;
    bool templateDoubleClickAddsLine = true;
    // The JSON view of a row writes the edited document back into the grid;
    // false shows it read-only.
    bool jsonViewWritesBack = true;
    // The attribute that ties a document from the JSON view to its grid row,
    // and what the user is told when it ties to none.
    QString jsonIdField = QStringLiteral("_id");
    QString jsonNoMatchMessage = QStringLiteral("The document's _id matches no document of the grid. "
                                                "Use \"Add as JSON document\" to add it as a new document.");
};

class ViewWindow;

// Runs one load with the grid in a bulk update; once the load takes longer
// than the progress delay, the header's top panel and the pages, the window and
// the main window are disabled under the progress dialog (gui::LongOperation)
// and, once rows arrive, the grid hidden.  Every way out ends the bulk update, gives
// the grid's hidden "$ChangeStatus$" column the last place again (with the
// statuses its rows had), leaves post and undo
// enabled only while the grid has changes (a page appended to edited rows),
// shows the grid and enables everything again.
class LoadGuard {
public:
    LoadGuard(ViewWindow &window, gui::DataGrid *grid);
    ~LoadGuard();
    LoadGuard(const LoadGuard &) = delete;
    LoadGuard &operator=(const LoadGuard &) = delete;

    // Rows start to arrive: once the load has run longer than the progress
    // delay the dialog shows and the grid is hidden until the end.
    void beginRows();
    // Progress every tenth row; false once the user cancelled.
    bool step(qint64 done, qint64 total);
    bool cancelled() const { return op_ && op_->cancelled(); }
    gui::ProgressDialog *dialog() const { return op_ ? op_->dialog() : nullptr; }
    // A server call off the GUI thread (gui::LongOperation::waitFor): the
    // progress dialog shows once the load has taken longer than the progress
    // delay, and Cancel interrupts the call through options.interrupt.  False
    // when the load is cancelled (before the call or during it): the loader
    // stops there and keeps what it has.  A call without an interrupt hook
    // always runs to its end (gui::LongOperation::waitFor).
    bool wait(const std::function<void()> &work, const gui::CallOptions &options = {});

private:
    ViewWindow &window_;
    QPointer<gui::DataGrid> grid_;
    void showProgressOnceDue();

    std::unique_ptr<gui::LongOperation> op_;
    QElapsedTimer shown_;
    bool rowsBegun_ = false, gridHidden_ = false, headerDisabled_ = false;
};

// A new first page empties the grid and its columns only once the server has
// answered (now()); keep() leaves the rows the user had (the server could not
// be reached).  Without either, the grid is emptied when this goes.
class PendingClear {
public:
    PendingClear(gui::GridModel *grid, bool armed) : grid_(grid), armed_(armed) {}
    ~PendingClear() { now(); }
    PendingClear(const PendingClear &) = delete;
    PendingClear &operator=(const PendingClear &) = delete;
    void now();
    void keep() { armed_ = false; }

private:
    gui::GridModel *grid_;
    bool armed_;
};

class ViewWindow : public QWidget, public gui::JsonEditorParent {
    Q_OBJECT
public:
    // host may be null (a window on its own, as in some tests).
    explicit ViewWindow(ChildWindowHost *host, QWidget *parent = nullptr, FrameOptions options = {});
    ~ViewWindow() override;

    // ---- what a browser supplies ----
    // Placement key ("mongodb", "cass", ...).
    virtual QString placementKey() const = 0;
    // Full path of the browser's query template file.
    virtual QString queryTemplateFile() const = 0;
    // Templates shown while no file exists.
    virtual std::vector<QueryTemplate> builtInTemplates() const { return {}; }
    // The loader: reads a page into the view grid or runs the query into the query grid.
    virtual void load(LoadSender sender) = 0;
    // "Execute query": activates "Query Data" and runs the loader with Run.
    virtual void runQuery();
    // F9; the MongoDB window converts SQL.
    virtual void convertQuery() {}
    // Posts the active grid's changes; false leaves them pending.
    virtual bool writeRows(gui::GridModel &) { return false; }
    // The browser's Action-menu commands, made each time the menu is rebuilt
    // (owned by this window).
    virtual QList<QAction *> commands() { return {}; }
    // The row a document from the JSON view belongs to (by the options'
    // jsonIdField); nullptr when none.
    virtual gui::GridRow *findRowForDocument(const gui::GridModel &grid, const Json &doc) const;
    // The document the JSON view shows for a grid row (also when the viewer
    // steps to the previous or next row).
    virtual Json rowDocument(const gui::GridModel &grid, const gui::GridRow *row) const;
    // The cell value an attribute changed in the JSON view becomes; column is
    // the attribute's column (made for a new attribute), row the row it goes
    // into, its cell still holding the value the view showed.  The default
    // takes booleans as "True"/"False", numbers as numbers, strings as they
    // stand, objects and lists as indented JSON text, null as an empty cell.
    virtual QVariant jsonValueToCell(const gui::GridModel &grid, const gui::GridRow *row, int column,
                                     const Json &value) const;
    // "JSON" of the grid export: the grid's rows into a JSON document file.
    // ownGrid is false for the JSON editor's grid.  The default asks for the
    // file and writes exportDocument() of every visible row.
    virtual void exportGridToJson(gui::GridModel &grid, bool ownGrid);
    // The document a grid row is exported as; the JSON view's by default.  A
    // browser leaves out what only the grid shows (a view's emitted key).
    virtual Json exportDocument(const gui::GridModel &grid, const gui::GridRow *row) const { return rowDocument(grid, row); }

    // The load progress text for done of total rows.
    virtual QString loadProgressText(qint64 done, qint64 total) const;

    // Call once from the browser's constructor, after its selectors exist.
    void buildFrame();
    // Shows the window in the main window's tabbed area, adds its Window-menu item
    // and builds the Action menu; returns the sub-window.
    QMdiSubWindow *attach();
    ChildWindowHost *host() const { return host_; }
    // What the frame disables beside this window while a long operation runs.
    QWidget *busyWidget() const { return host_ ? host_->busyWidget() : nullptr; }
    // One server call of this window that is an operation of its own (a
    // command, a look-up, a fetch): off the GUI thread, this window and the
    // main window disabled once the progress dialog shows with options.text,
    // Cancel through options.interrupt (gui::runServerCall).  False when the
    // user cancelled.  The windows call it through their ServerCalls
    // (server_calls.h), which gives the interrupt hook.
    [[nodiscard]] bool serverCall(const std::function<void()> &work, const gui::CallOptions &options = {});
    // While the main window opens this window (its first loads): a load or
    // call the user cancels stops the rest of the open, so every later load
    // and call of it returns at once as cancelled.
    void setOpening(bool on);
    bool openingCancelled() const { return openCancelled_; }
    const FrameOptions &options() const { return options_; }

    // ---- the frame's parts ----
    gui::FlowLayout *selectorRow() const { return selectorRow_; }
    // The tools row (shown while the header is expanded); browsers insert their buttons at 0.
    gui::FlowLayout *toolsRow() const { return toolsRow_; }
    // The query page's tool bar (Save, Load, Run, templates, SQL convert).
    gui::FlowLayout *queryToolsRow() const { return queryToolsRow_; }
    QCheckBox *rowAutoHeightBox() const { return cbAutoRowHeight_; }
    QCheckBox *colAutoWidthBox() const { return cbColAutoWidth_; }
    QWidget *headerTop() const { return panelTop_; }
    QWidget *headerTools() const { return panelTools_; }
    QLabel *headerCaption() const { return headerCaption_; }
    void setHeaderCaption(const QString &text);
    // The name of the object the "View Data" grid shows ("database.collection",
    // "keyspace.column family", a table, a bucket): the title of its PDF and print.
    void setObjectTitle(const QString &title);
    void setHeaderExpanded(bool on);
    bool headerExpanded() const;
    QTabWidget *pages() const { return pc_; }
    QWidget *viewPage() const { return tsView_; }
    QWidget *queryPage() const { return tsQuery_; }
    gui::DataGrid *viewGrid() const { return tlView_; }
    gui::DataGrid *queryGrid() const { return tlQuery_; }
    gui::GridModel *viewModel() const { return tlView_->gridModel(); }
    gui::GridModel *queryModel() const { return tlQuery_->gridModel(); }
    bool queryPageActive() const;
    void activateViewPage();
    void activateQueryPage();
    // The grid of the active page and its edit panel.
    gui::DataGrid *activeGrid() const;
    QWidget *editPanel(gui::DataGrid *grid) const;
    // Whether the grid takes edits: its edit panel is not switched off (a load
    // disables the pages around it for a while, which does not count).
    bool gridEditable(gui::DataGrid *grid) const;
    QPushButton *postButton(gui::DataGrid *grid) const;
    QPushButton *undoButton(gui::DataGrid *grid) const;
    QPlainTextEdit *queryEditor() const { return mQuery_; }
    QPlainTextEdit *outputMemo() const { return mOutput_; }
    QLineEdit *rowLimitEdit() const { return seRowLimit_; }
    QPushButton *refreshButton() const { return bRefresh_; }
    QPushButton *runButton() const { return bRun_; }
    QPushButton *convertButton() const { return bSQLConvert_; }
    QWidget *queryPaging() const { return queryPaging_; }
    QString statusText() const;
    void setStatusText(const QString &text);
    // After a load failed because the server could not be reached: the grid
    // keeps its rows, and the status line (subject " :: " ...) says they are
    // from before the failure.
    void showRowsFromBeforeFailure(gui::DataGrid *grid, const QString &subject);

    // Display row limit, 0 to 10^18; 0 means no limit.
    qint64 rowLimit() const;
    void setRowLimit(qint64 limit);

    // Output memo in place of the query grid when that grid has no rows.
    void showOutputText(const QString &text);
    void showQueryGrid();

    // ---- pages of the browser's own (administration forms, copy) ----
    // Adds a page to the page control, hidden until showAdminPage().
    void addAdminPage(QWidget *page, const QString &caption);
    // Shows the page as the active one and hides the other pages of the browser's own.
    void showAdminPage(QWidget *page);
    // Back to "View Data", every page of the browser's own hidden.
    void closeAdminPages();

    // ---- paging (the active page's grid) ----
    void firstRow();
    void previousPage();
    void nextPage();
    void lastRow();

    // ---- menus ----
    void loadMenuItems();
    // "Export Grid Data": Text, Excel, HTML, XML, JSON and PDF of the active grid
    // (a browser may add its own entries).
    virtual QMenu *exportGridMenu(QWidget *parent);
    // The Action-menu commands every browser has, in this order, on the active
    // page's grid: "Export Grid Data" (with its sub-menu), "Copy Selected",
    // "Copy All", "View as JSON Document", "Print", "Print Preview".
    QList<QAction *> gridCommandActions();
    // One Action-menu command running fn on this window; the host frees it with the menu.
    template <class Fn>
    QAction *commandAction(const QString &caption, Fn fn)
    {
        auto *a = new QAction(caption);
        connect(a, &QAction::triggered, this, std::move(fn));
        return a;
    }

    // ---- query templates ----
    void addTemplate();
    void showTemplates();
    bool templatesOpen() const;
    QListWidget *templateList() const { return tlQueryTempl_; }
    // Popup buttons by index: 0 Cancel, 1 Use, 2 Delete, 3 Add.
    void templateButton(int index);
    void templateDoubleClicked();
    void closeTemplates();

    // ---- JSON ----
    // The focused row (or, adding, an empty document) in the JSON viewer; the
    // edited document comes back into the grid.  runViewer replaces the modal run
    // in tests: it gets the prepared viewer and returns true for OK.
    void jsonView(bool adding = false);
    std::function<bool(gui::JsonViewerDialog &)> runViewer;
    // Writes a document from the JSON view into the grid; false (with a message)
    // when it names no row.  Only what the document changes against what the
    // view showed for the row (rowDocument) reaches the grid: an attribute it
    // holds unchanged leaves its cell as it is, a changed or new one goes
    // through jsonValueToCell, one it no longer holds empties its cell.  A row
    // nothing changed in keeps its status.
    virtual bool applyJsonDocument(gui::DataGrid *grid, const Json &doc, bool adding);
    // "Edit JSON" of the cell popup.
    void editJson(gui::CellPopup *popup);

    // ---- edits ----
    // Asks first; restores every changed row of the active grid.
    virtual void undoChanges();
    void postChanges();
    // Either grid holds changes that are not posted.
    bool hasPendingChanges() const;
    // Before the window closes: with changes pending, asks whether to post them
    // (Yes: through writeRows; false unless all went to the server), discard
    // them (No) or stay (Cancel: false).
    bool settlePendingChanges();
    // Row commands of a grid page; browsers refine them with their own checks.
    // The default adds an "Inserted" row at the top, marks the selected rows
    // "Deleted", and empties the focused cell.
    virtual void addRow(gui::DataGrid *grid);
    virtual void deleteRows(gui::DataGrid *grid);
    virtual void clearCell(gui::DataGrid *grid);
    // "Add document attribute": the name popup below the grid page's button
    // (nothing when it is open already); its buttons are 0 Cancel and 1 Create.
    // A browser whose new columns need more than a name (a column family) opens its own.
    virtual void openNewAttributePopup(gui::DataGrid *grid);
    void newAttributeButton(int index);
    gui::ButtonPopup *newAttributePopup() const { return popupNewAttr_; }
    QLineEdit *newAttributeEdit() const { return eNewAttrName_; }
    QPushButton *addAttributeButton(gui::DataGrid *grid) const;
    // Enables the page's post and undo buttons when its grid has changes.
    void updateEditButtons(gui::DataGrid *grid);

    // JsonEditorParent: the editor's grid goes out as JSON.
    void exportJson(gui::JsonEditorDialog &editor) override;

signals:
    void loaded();

protected:
    // Checks the name of a new attribute column; false after the error box
    // (the popup stays open).  The default refuses blank and existing names.
    virtual bool checkNewAttribute(gui::DataGrid *grid, const QString &name);
    // Whether the row commands (add, delete, clear, undo, add attribute) may
    // run now; false after the error box (a browser without a selected object).
    virtual bool rowCommandsAllowed() { return true; }
    void closeEvent(QCloseEvent *e) override;
    bool eventFilter(QObject *o, QEvent *e) override;
    // A browser's writeRows asks its confirmation through this: while the
    // window is closing the user has answered already, and it is not asked again.
    bool confirmPost(const QString &question);
    // Shared by the loader's guard.
    friend class LoadGuard;
    void setLoading(bool on);

private:
    QWidget *makeGridPage(gui::DataGrid *grid, QWidget **editPanel, QPushButton **post, QPushButton **undo,
                          QWidget **paging, bool queryPage, QPushButton **addAttr);
    void openTemplatePopup(const std::vector<QueryTemplate> &templates, int focus);
    std::vector<QueryTemplate> loadTemplates() const;
    void templateFocusChanged();
    // Runs a load from the window's own buttons holding the caption and
    // status texts it sets until it is over or the event loop next waits: a
    // load that ends on the texts it started with repaints and lays out
    // nothing for them.
    void loadHoldingTexts(LoadSender sender);
    void showHeldTexts();

    ChildWindowHost *host_;
    FrameOptions options_;
    QPointer<QMdiSubWindow> sub_;
    QWidget *panelHeader_ = nullptr, *panelTop_ = nullptr, *panelTools_ = nullptr;
    QToolButton *bExpand_ = nullptr;
    QCheckBox *cbAutoRowHeight_ = nullptr, *cbColAutoWidth_ = nullptr;
    QLabel *headerCaption_ = nullptr;
    gui::FlowLayout *selectorRow_ = nullptr;
    gui::FlowLayout *toolsRow_ = nullptr;
    gui::FlowLayout *queryToolsRow_ = nullptr;
    QLineEdit *seRowLimit_ = nullptr;
    QPushButton *bRefresh_ = nullptr;
    QTabWidget *pc_ = nullptr;
    QWidget *tsView_ = nullptr, *tsQuery_ = nullptr;
    gui::DataGrid *tlView_ = nullptr, *tlQuery_ = nullptr;
    QWidget *pViewHeader_ = nullptr, *pQueryHeader_ = nullptr;
    QPushButton *bPost_ = nullptr, *bUndo_ = nullptr, *bPost1_ = nullptr, *bUndo1_ = nullptr;
    QPushButton *bAddNewAttr_ = nullptr, *bAddNewAttr1_ = nullptr;
    gui::ButtonPopup *popupNewAttr_ = nullptr;
    QLineEdit *eNewAttrName_ = nullptr;
    gui::DataGrid *newAttrGrid_ = nullptr;
    QWidget *viewPaging_ = nullptr, *queryPaging_ = nullptr;
    QPlainTextEdit *mQuery_ = nullptr, *mOutput_ = nullptr;
    QStackedWidget *queryStack_ = nullptr;
    QPushButton *bRun_ = nullptr, *bSQLConvert_ = nullptr, *bQueryTempl_ = nullptr;
    QLabel *sbStatus_ = nullptr;
    QWidget *popupQueryTempl_ = nullptr;
    QListWidget *tlQueryTempl_ = nullptr;
    bool templatesOpen_ = false;
    bool postingOnClose_ = false;
    int loading_ = 0;
    int textsHeld_ = 0;
    std::optional<QString> heldCaption_, heldStatus_;
    bool opening_ = false, openCancelled_ = false;
};

} // namespace kelvara
