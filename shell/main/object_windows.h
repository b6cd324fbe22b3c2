#pragma once
// The one way the main window opens a browser window on a node of its tree,
// for every kind of database: the registered database's live connection (made
// first when the database is not connected yet), its objects listed off the
// GUI thread (the progress dialog after half a second; Cancel stops the open
// and nothing opens), then a window on it shown, the opened object selected
// and loaded.  While it opens, one Cancel of a
// load stops the rest of the open too.  What differs per kind are the hooks
// of ObjectWindowKind; each browser registers its kind with registerObjectWindow.
#include "common/viewwindow/view_window.h"
#include "shell/main/registered_databases.h"

#include <QModelIndex>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace kelvara {

class MainWindow;

// The tree node the user opened.
struct OpenedObject {
    QString kind;       // its dbNodeKind ("Collection", "KeySpace", ...); empty for the registered database itself
    QString name;       // its name
    QString context;    // its column 3: the database or keyspace a collection or column family belongs to
    QString parentName; // its parent's name (the database of a GridFS node)
};

// What one kind of database does at each step.  Connection is what the
// window works on (a client of the database's node, or a connection of the
// window's own); the objects are listed over it before the window is made, so
// that only the wait for the server happens while the server is slow.
template <class Window, class Connection>
struct ObjectWindowKind {
    // The caption's type ("MongoDB" gives "MongoDB :: " + the database's name).
    QString typeName;
    // GUI thread, no server call: the connection for db (the live one of its
    // node, or a new one of the window's own); null when there is none, after
    // a message when there is something to say.
    std::function<std::shared_ptr<Connection>(MainWindow &main, const RegisteredDatabase &db)> connection;
    // Off the GUI thread: the names the window's object selector offers, read
    // from the server (connecting first where the connection is new).  Throws
    // on failure; touches no widget.
    std::function<QStringList(Connection &c, const RegisteredDatabase &db)> listObjects;
    // GUI thread, when Cancel is pressed while listObjects runs: makes it
    // return now.  None: Cancel takes effect when it returns.
    std::function<void(Connection &c)> interrupt;
    // GUI thread, after listObjects threw: the names to open the window with
    // anyway, or nothing to open no window (after the kind's message).  None:
    // the failure's text in an error box, and no window.
    std::function<std::optional<QStringList>(Connection &c, const RegisteredDatabase &db, const std::exception &e)> listFailed;
    // GUI thread: the window on the connection (the routine names, titles and ties it to db).
    std::function<Window *(MainWindow &main, const RegisteredDatabase &db, std::shared_ptr<Connection> c)> makeWindow;
    // GUI thread, the window shown: fills its selector with names, selects
    // the opened object and runs the window's loaders.
    std::function<void(Window &w, const QStringList &names, const OpenedObject &opened)> select;
};

// The hooks as the routine runs them: on the frame's view window and a
// connection of any type (what viewWindowKind makes of a kind's hooks).
struct ViewWindowKind {
    QString typeName;
    std::function<std::shared_ptr<void>(MainWindow &main, const RegisteredDatabase &db)> connection;
    std::function<QStringList(void *c, const RegisteredDatabase &db)> listObjects;
    std::function<void(void *c)> interrupt;
    std::function<std::optional<QStringList>(void *c, const RegisteredDatabase &db, const std::exception &e)> listFailed;
    std::function<ViewWindow *(MainWindow &main, const RegisteredDatabase &db, std::shared_ptr<void> c)> makeWindow;
    std::function<void(ViewWindow &w, const QStringList &names, const OpenedObject &opened)> select;
};

// Opens node (an object, or a registered database without children) in a
// window of the kind; the window, or nullptr when none opened.
ViewWindow *openObjectWindow(MainWindow &main, const QModelIndex &node, const ViewWindowKind &kind);

template <class Window, class Connection>
ViewWindowKind viewWindowKind(const ObjectWindowKind<Window, Connection> &k)
{
    ViewWindowKind out;
    out.typeName = k.typeName;
    const auto typed = [](void *c) -> Connection & { return *static_cast<Connection *>(c); };
    out.connection = [f = k.connection](MainWindow &main, const RegisteredDatabase &db) -> std::shared_ptr<void> {
        return f(main, db);
    };
    out.listObjects = [f = k.listObjects, typed](void *c, const RegisteredDatabase &db) { return f(typed(c), db); };
    if (k.interrupt) out.interrupt = [f = k.interrupt, typed](void *c) { f(typed(c)); };
    if (k.listFailed)
        out.listFailed = [f = k.listFailed, typed](void *c, const RegisteredDatabase &db, const std::exception &e) {
            return f(typed(c), db, e);
        };
    out.makeWindow = [f = k.makeWindow](MainWindow &main, const RegisteredDatabase &db, std::shared_ptr<void> c) -> ViewWindow * {
        return f(main, db, std::static_pointer_cast<Connection>(c));
    };
    out.select = [f = k.select](ViewWindow &w, const QStringList &names, const OpenedObject &opened) {
        f(static_cast<Window &>(w), names, opened);
    };
    return out;
}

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

} // namespace kelvara
