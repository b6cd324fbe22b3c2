#pragma once
// What one kind of browser window does at each step of opening it on a node
// of the application's tree.  The browsers describe their kind here; the
// application runs the steps (the connection, the objects listed off the GUI
// thread behind the progress dialog, then the window made, shown and
// selected) and registers each kind with the main window.
#include "common/gui/application_host.h"
#include "common/gui/registered_databases.h"

#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace kelvara {

class ViewWindow;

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
    // a message when there is something to say.  None: the live Connection
    // db's node holds.
    std::function<std::shared_ptr<Connection>(ApplicationHost &app, const RegisteredDatabase &db)> connection;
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
    std::function<Window *(ApplicationHost &app, const RegisteredDatabase &db, std::shared_ptr<Connection> c)> makeWindow;
    // GUI thread, the window shown: fills its selector with names, selects
    // the opened object and runs the window's loaders.
    std::function<void(Window &w, const QStringList &names, const OpenedObject &opened)> select;
};

// The hooks as the opening routine runs them: on the frame's view window and
// a connection of any type (what viewWindowKind makes of a kind's hooks).
struct ViewWindowKind {
    QString typeName;
    std::function<std::shared_ptr<void>(ApplicationHost &app, const RegisteredDatabase &db)> connection;
    std::function<QStringList(void *c, const RegisteredDatabase &db)> listObjects;
    std::function<void(void *c)> interrupt;
    std::function<std::optional<QStringList>(void *c, const RegisteredDatabase &db, const std::exception &e)> listFailed;
    std::function<ViewWindow *(ApplicationHost &app, const RegisteredDatabase &db, std::shared_ptr<void> c)> makeWindow;
    std::function<void(ViewWindow &w, const QStringList &names, const OpenedObject &opened)> select;
};

template <class Window, class Connection>
ViewWindowKind viewWindowKind(const ObjectWindowKind<Window, Connection> &k)
{
    ViewWindowKind out;
    out.typeName = k.typeName;
    const auto typed = [](void *c) -> Connection & { return *static_cast<Connection *>(c); };
    if (k.connection)
        out.connection = [f = k.connection](ApplicationHost &app, const RegisteredDatabase &db) -> std::shared_ptr<void> {
            return f(app, db);
        };
    else
        out.connection = [](ApplicationHost &app, const RegisteredDatabase &db) -> std::shared_ptr<void> {
            return app.registeredDatabases().template connection<Connection>(db);
        };
    out.listObjects = [f = k.listObjects, typed](void *c, const RegisteredDatabase &db) { return f(typed(c), db); };
    if (k.interrupt) out.interrupt = [f = k.interrupt, typed](void *c) { f(typed(c)); };
    if (k.listFailed)
        out.listFailed = [f = k.listFailed, typed](void *c, const RegisteredDatabase &db, const std::exception &e) {
            return f(typed(c), db, e);
        };
    out.makeWindow = [f = k.makeWindow](ApplicationHost &app, const RegisteredDatabase &db, std::shared_ptr<void> c) -> ViewWindow * {
        return f(app, db, std::static_pointer_cast<Connection>(c));
    };
    out.select = [f = k.select](ViewWindow &w, const QStringList &names, const OpenedObject &opened) {
        f(static_cast<Window &>(w), names, opened);
    };
    return out;
}

} // namespace kelvara
