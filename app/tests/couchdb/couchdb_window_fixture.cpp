/*
 * Builds a live MainWindow for each test and drives it as a user would: SetUp registers a CouchDB
 * server in the tree, databaseNode and open find a database there and double-click it, and
 * typeInto and post change cells and send them. These steps share main, couchServer and the
 * scripted prompt. An answer has to be queued in the prompt before the click that asks for it.
 * TearDown closes the windows and destroys main while the rest of the fixture still exists.
 */
#include "app/tests/couchdb/couchdb_window_fixture.h"

#include "common/core/connection_config.h"
#include "common/core/json_cell.h"
#include "common/core/password_codec.h"
#include "shell/connectors/connectors.h"
#include "shell/main/database_tree_model.h"
#include "shell/main/db_config_dialog.h"
#include "shell/main/object_windows.h"
#include "shell/main/registered_databases.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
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
    // Answers a test queued but did not use would otherwise be taken by the questions the closing
    // windows ask.
    prompt.script.answers.clear();
    // Unposted changes are left behind on purpose by some tests.
    for (QMdiSubWindow *w : main->mdiArea()->subWindowList()) {
        prompt.script.answers.push_back(Answer::No);
        w->close();
    }
    QApplication::processEvents();
    main.reset();
}

QPersistentModelIndex CouchWindowTest::registerServer(const QString &name, const QString &url, const QString &user,
                                                      const QString &password, bool connect, const QString &databases)
{
    const QUrl u(url);
    ConnectionConfig c;
    c.type = DatabaseType::CouchDB;
    c.host = u.host();
    // QUrl::port() gives -1 when the URL names no port; nothing here fills in a default.
    c.port = u.port();
    c.protocol = u.scheme();
    c.proxyauthtype = QStringLiteral("None");
    c.user = user;
    c.password = ds().encryptString(password);
    c.databases = databases;
    DatabaseTreeModel &tree = main->tree();
    const QPersistentModelIndex db = tree.addDatabase(name, QStringLiteral("CouchDB"), buildConnConfig(c));
    const auto registered = main->registeredDatabases().databaseOf(db);
    if (connect) {
        EXPECT_TRUE(registered && main->registeredDatabases().connect(*registered))
            << prompt.script.errors().join("|").toStdString();
    }
    return db;
}

gui::GridRow *CouchWindowTest::row(const gui::GridModel &m, const QString &id)
{
    const int c = gui::getColIndexByName(m, "_id");
    // An empty id matches the first row whose _id cell is still blank, which is how typeInto
    // reaches a new row.
    for (int r = 0; r < m.rowCount(); ++r)
        if (m.value(m.rowOfView(r), c).toString() == id)
            return m.rowOfView(r);
    return nullptr;
}

QString CouchWindowTest::cell(const gui::GridModel &m, const QString &id, const QString &column)
{
    return cellText(m.value(row(m, id), gui::getColIndexByName(m, column)));
}

void CouchWindowTest::typeInto(gui::DataGrid *g, const QString &id, const QString &column, const QString &text)
{
    gui::GridModel *m = g->gridModel();
    gui::GridRow *r = row(*m, id);
    ASSERT_NE(r, nullptr) << id.toStdString();
    g->setFocus();
    g->focusRow(r, gui::getColIndexByName(*m, column));
    const QModelIndex idx = g->currentIndex();
    g->edit(idx);
    QWidget *editor = g->indexWidget(idx);
    ASSERT_NE(editor, nullptr);
    auto *line = qobject_cast<QLineEdit *>(editor);
    // The cell's editor may be the line edit itself or a widget that contains one.
    if (!line)
        line = editor->findChild<QLineEdit *>();
    ASSERT_NE(line, nullptr);
    line->selectAll();
    QTest::keyClicks(line, text);
    QTest::keyClick(line, Qt::Key_Return);
}

void CouchWindowTest::post(CouchDBView *w, gui::DataGrid *g)
{
    prompt.script.answers.push_back(Answer::Yes);
    button(w, g == w->queryGrid() ? "bPostChanges1" : "bPostChanges")->click();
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
    // Set before the double click, so that the window about to open takes this as the size of its
    // first page.
    settings().fetchSize = int(rowLimit);
    const QPersistentModelIndex db = on.isValid() ? on : couchServer;
    const QModelIndex node = databaseNode(database, db);
    EXPECT_TRUE(node.isValid()) << database.toStdString();
    if (!node.isValid())
        return nullptr;
    QTreeView *view = main->treeView();
    // An item under a collapsed parent has an empty visualRect, so the server is expanded and the
    // node scrolled into view before its position is taken.
    view->expand(db);
    view->scrollTo(node);
    // A double click that opens nothing leaves this count as it was, and the caller then gets
    // nullptr. Otherwise the last subwindow in the list is taken to be the new one.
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
