#pragma once
// The one way the main window opens a browser window on a node of its tree,
// for every kind of database: the registered database's live connection (made
// first when the database is not connected yet), its objects listed off the
// GUI thread (the progress dialog after half a second; Cancel stops the open
// and nothing opens), then a window on it shown, the opened object selected
// and loaded.  While it opens, one Cancel of a
// load stops the rest of the open too.  What differs per kind are the hooks
// of ObjectWindowKind; the application registers each browser's kind with
// registerObjectWindow.
#include "common/viewwindow/object_window_kind.h"
#include "common/viewwindow/view_window.h"

#include <QModelIndex>
#include <QString>
#include <functional>

namespace kelvara {

class MainWindow;

// Opens node (an object, or a registered database without children) in a
// window of the kind; the window, or nullptr when none opened.
ViewWindow *openObjectWindow(MainWindow &main, const QModelIndex &node, const ViewWindowKind &kind);

template <class Window, class Connection>
Window *openObjectWindow(MainWindow &main, const QModelIndex &node, const ObjectWindowKind<Window, Connection> &kind)
{
    return static_cast<Window *>(openObjectWindow(main, node, viewWindowKind(kind)));
}

// Makes the main window open nodes of databases of type with the kind's hooks.
void registerObjectWindow(MainWindow &main, DatabaseType type, ViewWindowKind kind);

template <class Window, class Connection>
void registerObjectWindow(MainWindow &main, DatabaseType type, const ObjectWindowKind<Window, Connection> &kind)
{
    registerObjectWindow(main, type, viewWindowKind(kind));
}

// Enables the main window's command objectName and makes it run run.
void registerCommand(MainWindow &main, const QString &objectName, std::function<void()> run);

} // namespace kelvara
