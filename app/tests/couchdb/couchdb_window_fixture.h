#pragma once
// The real main window with the connectors and the CouchDB opener, a CouchDB
// server registered in its tree and connected, and windows opened on its
// databases by a double click in the tree.
#include "common/core/settings.h"
#include "common/gui/data_grid.h"
#include "common/gui/grid_model.h"
#include "documentstores/couchdb/couchdb_view.h"
#include "documentstores/couchdb/tests/couchdb_fixture.h"
#include "shell/main/main_window.h"
#include "tests/support/isolated_user_dirs.h"

#include <QModelIndex>
#include <QPushButton>
#include <memory>

namespace kelvara::test {

class CouchWindowTest : public CouchDbTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Registers a CouchDB server of that base URL ("http://host:port" or
    // https), with a user and password when given, and connects it (unless connect is false).
    // databases is the configuration's "Databases" row.
    QPersistentModelIndex registerServer(const QString &name, const QString &url, const QString &user = {},
                                         const QString &password = {}, bool connect = true,
                                         const QString &databases = {});
    // The database's node once the tree has listed the server (couchServer when none is given) again.
    QModelIndex databaseNode(const QString &database, const QPersistentModelIndex &server = {});
    // Double-clicks the database's node in the tree; the window it opened.
    CouchDBView *open(const QString &database, qint64 rowLimit = 100, const QPersistentModelIndex &server = {});
    QPushButton *button(QWidget *w, const char *name) const { return w->findChild<QPushButton *>(QString::fromLatin1(name)); }
    // The grid row of a document id, and one of its cells as text.
    gui::GridRow *row(const gui::GridModel &m, const QString &id);
    QString cell(const gui::GridModel &m, const QString &id, const QString &column);
    // Types into a cell through the grid's own editor and ends the edit with
    // Enter; the row of id, or the new row when id is empty.
    void typeInto(gui::DataGrid *g, const QString &id, const QString &column, const QString &text);
    // Posts the grid's changes, answering Yes.
    void post(CouchDBView *w, gui::DataGrid *g);

    IsolatedUserDirs dirs;
    std::unique_ptr<MainWindow> main;
    QPersistentModelIndex couchServer;
};

} // namespace kelvara::test
