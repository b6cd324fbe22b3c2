#pragma once
// What a child window (a browser, the transfer window) uses of the window
// that hosts it: the tabbed area, the Window and Action menus, the Edit-menu
// switch for query editors, and the window to disable while long work runs.
// The main window implements it; tests use a small fake.
#include <QList>

class QAction;
class QMdiSubWindow;
class QWidget;

namespace kelvara {

class ChildWindowHost {
public:
    virtual ~ChildWindowHost() = default;

    // Shows child in the tabbed area; its sub-window, or nullptr when the host
    // has no such area (the child is then shown on its own).
    virtual QMdiSubWindow *showChild(QWidget *child) = 0;
    // The child's Window-menu item; it goes when the child is destroyed.
    virtual void addWindowMenuItem(QWidget *child) = 0;
    // The Action menu holds child's commands (owned by child) and no other
    // window's; child's Window-menu item is checked.
    virtual void rebuildActionMenu(QWidget *child, const QList<QAction *> &commands) = 0;
    // A closing child's commands and Window-menu item leave the menus.
    virtual void clearActionMenu(QWidget *closingChild) = 0;
    // The Edit menu works on the query editor that has the focus, and back.
    virtual void activateMemoMenus() = 0;
    virtual void deactivateMemoMenus() = 0;
    // Disabled, with the child, while a long operation runs.
    virtual QWidget *busyWidget() = 0;
    // The number for the next child's name ("frm" + number).
    virtual int nextChildNumber() = 0;
};

} // namespace kelvara
