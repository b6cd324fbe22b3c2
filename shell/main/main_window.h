#pragma once
// The main window: the tree of registered databases with its navigation
// panels and find box, the menus and tool bar, the tabbed area of child
// windows, and the menu services child windows plug their commands into.
#include "common/core/connection_config.h"
#include "common/gui/application_host.h"

#include <QMainWindow>
#include <QPersistentModelIndex>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QAction;
class QButtonGroup;
class QLineEdit;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QSplitter;
class QToolButton;
class QTreeView;
class QWidget;

namespace kelvara {

class DatabaseTreeModel;
class DbConfigDialog;
class TreeRegisteredDatabases;
class UpdateCheck;

// Connects one kind of database and lists its objects into the tree.
class DatabaseConnector {
public:
    virtual ~DatabaseConnector() = default;
    // Lists the objects of the registered database `db` (its placeholder child is
    // already gone) and keeps the live connection on its node; false after
    // reporting the failure through prompt().
    virtual bool connectAndList(DatabaseTreeModel &tree, const QModelIndex &db, const QString &config) = 0;

    // How the connector waits for one server call: work runs off the GUI thread
    // (it touches no widget and not the tree) and interrupt, called on the GUI
    // thread when the user cancels, makes the blocked call return.  False when
    // cancelled; what work threw is rethrown.  The main window sets it for the
    // length of one connectAndList; without one the work runs in place.
    using ServerWait = std::function<bool(const std::function<void()> &work, const std::function<void()> &interrupt)>;
    ServerWait serverWait() const { return wait_; }
    void setServerWait(ServerWait wait) { wait_ = std::move(wait); }

    // The message of the last connectAndList that failed because the server
    // could not be reached (nothing answered, or the connection broke off),
    // taken once; the main window shows it, or names the server among the
    // others Refresh Database List could not reach.
    std::optional<QString> takeUnreached() { return std::exchange(unreached_, std::nullopt); }

protected:
    // Ends connectAndList (false) for a server that could not be reached,
    // leaving the message to the main window instead of showing it.
    bool unreachable(const QString &message)
    {
        unreached_ = message;
        return false;
    }

    // One server call through the wait: false when the user cancelled, and the
    // connector then returns false without a message.
    bool serverCall(const std::function<void()> &work, const std::function<void()> &interrupt = {}) const
    {
        if (!wait_) {
            work();
            return true;
        }
        return wait_(work, interrupt);
    }

private:
    ServerWait wait_;
    std::optional<QString> unreached_;
};

class MainWindow : public QMainWindow, public ApplicationHost {
    Q_OBJECT
public:
    static constexpr const char *kPanels[] = {"All Databases", "MongoDB", "Cassandra", "HBase", "CouchDB",
                                              "Couchbase"};
    // The widest a window's tab gets; a longer title is cut short on it.
    static constexpr int kTabWidth = 260;

    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    DatabaseTreeModel &tree() const { return *model_; }
    // The registered databases as browsers and the transfer window reach them (ApplicationHost).
    RegisteredDatabases &registeredDatabases() const override;
    QTreeView *treeView() const { return tlDBList_; }
    QMdiArea *mdiArea() const { return mdiArea_; }
    QLineEdit *findBox() const { return eFindDB_; }
    QMenu *actionMenu() const { return actionMenu_; }
    QMenu *windowMenu() const { return windowMenu_; }
    int activePanel() const { return activePanel_; }
    QAction *action(const QString &objectName) const;

    // The counter that names child windows "frm0", "frm1", ...
    int nextChildNumber() override { return frmCnt_++; }

    // How the configuration dialog is run (tests fill it in place of a user).
    std::function<bool(DbConfigDialog &)> execConfigDialog;
    // The connector for each kind of database.
    void setConnector(DatabaseType type, std::unique_ptr<DatabaseConnector> connector);
    // Opens an object node of a kind of database in a browser window.
    void setObjectOpener(DatabaseType type, std::function<void(const QModelIndex &node)> opener);
    // "Open Database or Object": an object node opens in its browser ("GridFSFile"
    // opens the file), and so does a registered database without children;
    // one with children does not open.
    void openObject(const QModelIndex &node);
    UpdateCheck &updateCheck() const { return *updateCheck_; }

    // Commands.
    void addDatabase();
    void editDatabase();
    void removeDatabase();
    bool connectDatabase(const QModelIndex &db);
    // Closes the database's windows, frees its connection and puts "Connecting..." back;
    // false (connection kept) when a window stays open, as one with unposted changes may.
    bool disconnectDatabase(const QModelIndex &db);
    // Lists every visible connected database again over its kept connection.
    void refreshDatabases();

    // The registered database a child window works on (disconnecting it closes the window).
    static void setWindowDatabase(QWidget *window, const QModelIndex &db);
    static QModelIndex windowDatabase(const QWidget *window);
    void activatePanel(int index, bool keepFindText = false);
    void findDatabase();
    void moveUp();
    void moveDown();
    void showOptions();
    void showAbout();
    void showHelp();
    void runUpdateCheck();

    // Menu services for child windows (ChildWindowHost).
    QMdiSubWindow *showChild(QWidget *child) override;
    void addWindowMenuItem(QWidget *child) override;
    // Frees the Action menu items of child windows, checks child's Window item and
    // adds its commands (owned by the child).
    void rebuildActionMenu(QWidget *child, const QList<QAction *> &commands) override;
    void clearActionMenu(QWidget *closingChild) override;
    // The Edit menu works on the focused query editor or on the focused edit control.
    void activateMemoMenus() override { memoMenus_ = true; }
    void deactivateMemoMenus() override { memoMenus_ = false; }
    QWidget *busyWidget() override { return this; }
    bool memoMenusActive() const { return memoMenus_; }

    // The folder that holds "Help" (default: the program's folder).
    static void setProgramFolder(const QString &folder);

protected:
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    void buildActions();
    void buildMenus();
    void buildCentre();
    void focusChanged();
    void onExpanded(const QModelIndex &index);
    // Connects as connectDatabase does; cancelled tells whether the user gave up waiting for the server.
    bool connectDatabase(const QModelIndex &db, bool &cancelled);
    // Lists a connected database's objects again over its kept connection.
    bool relistDatabase(const QModelIndex &db);
    // A registered database whose server Refresh Database List could not reach.
    struct Unreached {
        QPersistentModelIndex db;
        QString name, why;
    };
    // Tells the user of the servers a refresh could not reach, in one box; their windows stay open.
    void reportUnreached(const std::vector<Unreached> &unreached);
    void applyHidden();
    QModelIndex focusedNode() const;
    QModelIndex focusedDatabase() const;
    QAction *makeAction(const char *name, const QString &caption, const QString &hint = {});
    void editRunAction(const char *slot);

    std::unique_ptr<DatabaseTreeModel> model_;
    std::unique_ptr<TreeRegisteredDatabases> registry_;
    std::unique_ptr<UpdateCheck> updateCheck_;
    std::map<DatabaseType, std::unique_ptr<DatabaseConnector>> connectors_;
    std::map<DatabaseType, std::function<void(const QModelIndex &)>> openers_;
    QTreeView *tlDBList_ = nullptr;
    QLineEdit *eFindDB_ = nullptr;
    QButtonGroup *panels_ = nullptr;
    QWidget *navigation_ = nullptr;
    QSplitter *splitter_ = nullptr;
    QMdiArea *mdiArea_ = nullptr;
    QMenu *actionMenu_ = nullptr;
    QMenu *windowMenu_ = nullptr;
    QMenu *popupDBList_ = nullptr;
    int activePanel_ = 0;
    int expandedNavWidth_ = 320;
    int frmCnt_ = 0;
    // While Refresh Database List runs: where the servers it could not reach are noted.
    std::vector<Unreached> *refreshUnreached_ = nullptr;
    bool memoMenus_ = false;
    bool shown_ = false;
};

} // namespace kelvara
