#pragma once
// The real main window with the connectors and the CouchDB opener, a CouchDB
// server registered in its tree and connected, and windows opened on its
// databases by a double click in the tree.
#include "common/core/settings.h"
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

    // Registers a CouchDB server of that base URL ("http://host:port" or https) and connects it.
    QPersistentModelIndex registerServer(const QString &name, const QString &url);
    // The database's node once the tree has listed the server (couchServer when none is given) again.
    QModelIndex databaseNode(const QString &database, const QPersistentModelIndex &server = {});
    // Double-clicks the database's node in the tree; the window it opened.
    CouchDBView *open(const QString &database, qint64 rowLimit = 100, const QPersistentModelIndex &server = {});
    QPushButton *button(QWidget *w, const char *name) const { return w->findChild<QPushButton *>(QString::fromLatin1(name)); }

    IsolatedUserDirs dirs;
    std::unique_ptr<MainWindow> main;
    QPersistentModelIndex couchServer;
};

} // namespace kelvara::test
