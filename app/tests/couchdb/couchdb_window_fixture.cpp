#include "app/tests/couchdb/couchdb_window_fixture.h"

#include "common/core/connection_config.h"
#include "shell/connectors/connectors.h"
#include "shell/main/database_tree_model.h"
#include "shell/main/db_config_dialog.h"
#include "shell/main/object_windows.h"
#include "shell/main/registered_databases.h"

#include <QAction>
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTest>
#include <QTreeView>
#include <QUrl>

namespace kelvara::test {

void CouchWindowTest::SetUp()
{
    CouchDbTest::SetUp();
    setDefaultSettings();
    main = std::make_unique<MainWindow>();
    // An empty tree asks for a database at the start; the tests register theirs themselves.
    main->execConfigDialog = [](DbConfigDialog &) { return false; };
    main->resize(1100, 750);
    main->show();
    registerConnectors(*main);
    registerObjectWindow(*main, DatabaseType::CouchDB, couchDBWindowKind());
    couchServer = registerServer(QStringLiteral("Local couch"), CouchDbTest::server().url());
}

void CouchWindowTest::TearDown()
{
    prompt.script.answers.clear();
    // Unposted changes are left behind on purpose by some tests.
    for (QMdiSubWindow *w : main->mdiArea()->subWindowList()) {
        prompt.script.answers.push_back(Answer::No);
        w->close();
    }
    QApplication::processEvents();
    main.reset();
}

QPersistentModelIndex CouchWindowTest::registerServer(const QString &name, const QString &url)
{
    const QUrl u(url);
    ConnectionConfig c;
    c.type = DatabaseType::CouchDB;
    c.host = u.host();
    c.port = u.port();
    c.protocol = u.scheme();
    c.proxyauthtype = QStringLiteral("None");
    DatabaseTreeModel &tree = main->tree();
    const QPersistentModelIndex db = tree.addDatabase(name, QStringLiteral("CouchDB"), buildConnConfig(c));
    const auto registered = main->registeredDatabases().databaseOf(db);
    EXPECT_TRUE(registered && main->registeredDatabases().connect(*registered)) << prompt.script.errors().join("|").toStdString();
    return db;
}

QModelIndex CouchWindowTest::databaseNode(const QString &database, const QPersistentModelIndex &on)
{
    const QPersistentModelIndex db = on.isValid() ? on : couchServer;
    // The tree lists what the servers hold now.
    main->action(QStringLiteral("actRefresh"))->trigger();
    DatabaseTreeModel &tree = main->tree();
    for (int r = 0; r < tree.rowCount(db); ++r)
        if (tree.text(tree.index(r, 0, db), DatabaseTreeModel::NameColumn) == database)
            return tree.index(r, 0, db);
    return {};
}

CouchDBView *CouchWindowTest::open(const QString &database, qint64 rowLimit, const QPersistentModelIndex &on)
{
    settings().fetchSize = int(rowLimit);
    const QPersistentModelIndex db = on.isValid() ? on : couchServer;
    const QModelIndex node = databaseNode(database, db);
    EXPECT_TRUE(node.isValid()) << database.toStdString();
    if (!node.isValid())
        return nullptr;
    QTreeView *view = main->treeView();
    view->expand(db);
    view->scrollTo(node);
    const int before = int(main->mdiArea()->subWindowList().size());
    const QPoint at = view->visualRect(node).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
    const auto subs = main->mdiArea()->subWindowList();
    if (int(subs.size()) == before)
        return nullptr;
    return qobject_cast<CouchDBView *>(subs.last()->widget());
}

} // namespace kelvara::test
