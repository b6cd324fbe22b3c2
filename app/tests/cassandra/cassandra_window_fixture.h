/*
 * Gives each test a fresh server and a main window connected to it. SetUp fills the server over a
 * direct connection before the window exists, so the first listing already finds the keyspace. A
 * test then looks up a tree node under the shared index db, opens it as a view, and checks what
 * was stored through a separate connection that does not pass through the window. TearDown closes
 * the windows while the main window still lives.
 */
#pragma once
// A main window with one registered Cassandra database on the test server of
// the test's generation, connected and listed by the real connector, and a
// keyspace "shop" with 250 rows in "items" and a table of every CQL type.
#include "common/core/connection_config.h"
#include "common/core/prompt.h"
#include "common/core/settings.h"
#include "shell/connectors/connectors.h"
#include "shell/main/database_tree_model.h"
#include "shell/main/db_config_dialog.h"
#include "shell/main/main_window.h"
#include "shell/main/object_windows.h"
#include "tests/support/isolated_user_dirs.h"
#include "widecolumn/cassandra/cassandra_view.h"
#include "widecolumn/cassandra/tests/cassandra_fixture.h"

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>

namespace kelvara::testing {

inline QString cassandraConfig(int port)
{
    ConnectionConfig c;
    c.type = DatabaseType::Cassandra;
    c.host = QStringLiteral("127.0.0.1");
    c.port = port;
    c.encoding = QStringLiteral("UTF8");
    // Reads ask for one replica and writes for all; with the replication factor of 1 used in SetUp
    // both come down to the same single copy.
    c.readlevel = QStringLiteral("ONE");
    c.writelevel = QStringLiteral("ALL");
    return buildConnConfig(c);
}

// How many writes the server has logged (it logs them under "--log-writes").
inline int loggedWrites(const test::CassandraPeer &peer)
{
    const std::string log = peer.log();
    int n = 0;
    // The match includes the newline before the word, so only lines that begin with "write "
    // count: "\nwrite a\nwrite b" gives 2. Searching on from at + 1 steps past the match just
    // counted.
    for (size_t at = log.find("\nwrite "); at != std::string::npos; at = log.find("\nwrite ", at + 1)) ++n;
    return n;
}

class CassandraWindowTest : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        setRegionalFormat(RegionalFormat::fromLocale(QLocale(QLocale::English, QLocale::UnitedStates)));
        setDefaultSettings();
        // Created here and not in a constructor, because peerOptions() is virtual and a base
        // constructor would not reach the override of a derived fixture.
        peer = std::make_unique<test::CassandraPeer>(GetParam(), std::string(), peerOptions());
        auto c = peer->connect();
        c->execute("create keyspace shop WITH replication = {'class': 'SimpleStrategy', 'replication_factor' : 1}", ALL);
        c->setKeyspace("shop");
        c->execute("create table items (id int primary key, name text, price double, tags set<text>)", ALL);
        const auto p = c->prepare("insert into items (id, name, price) values (?, ?, ?)");
        // Ids run from 0 to 249 and tags is never set; row 42 is "item 42" with price 42.5 and
        // null tags.
        for (int i = 0; i < 250; ++i)
            c->executePrepared(p.itemId, {cqlIntToBytes(i), "item " + std::to_string(i), cqlDoubleToBytes(i + 0.5)}, ALL);

        main = std::make_unique<MainWindow>();
        // Returns at once without running the dialog, so no test can hang waiting for input in it.
        main->execConfigDialog = [](DbConfigDialog &) { return false; };
        main->resize(1100, 750);
        main->show();
        registerConnectors(*main);
        registerObjectWindow(*main, DatabaseType::Cassandra, cassandraWindowKind());
        db = main->tree().addDatabase(QStringLiteral("Local ring"), QStringLiteral("Cassandra"), cassandraConfig(peer->port()));
        // A fatal failure here makes GoogleTest skip the test body, while TearDown still runs.
        ASSERT_TRUE(main->connectDatabase(db)) << prompt.script.errors().join("\n").toStdString();
    }
    void TearDown() override
    {
        for (QMdiSubWindow *w : main->mdiArea()->subWindowList()) w->close();
        QApplication::processEvents();
        main.reset();
    }
    bool v3() const { return GetParam()[0] == '3'; }
    // Test options of the server ("--log-writes").
    virtual std::vector<std::string> peerOptions() const { return {}; }

    // Without a table name the keyspace node itself is returned; an unknown keyspace or table
    // gives an invalid index.
    QModelIndex node(const QString &keyspace, const QString &table = {}) const
    {
        const DatabaseTreeModel &t = main->tree();
        for (int r = 0; r < t.rowCount(db); ++r) {
            const QModelIndex ks = t.index(r, 0, db);
            if (t.text(ks, DatabaseTreeModel::NameColumn) != keyspace) continue;
            if (table.isEmpty()) return ks;
            for (int c = 0; c < t.rowCount(ks); ++c)
                if (t.text(t.index(c, 0, ks), DatabaseTreeModel::NameColumn) == table) return t.index(c, 0, ks);
        }
        return {};
    }
    // Writes rowLimit into the global settings before opening, so the limit stays in force for
    // later windows too. Returns null if the newest subwindow does not hold a CassandraView.
    CassandraView *open(const QString &keyspace, const QString &table = {}, qint64 rowLimit = 100)
    {
        settings().fetchSize = int(rowLimit);
        main->openObject(node(keyspace, table));
        auto *sub = main->mdiArea()->subWindowList().last();
        auto *w = qobject_cast<CassandraView *>(sub->widget());
        // Connected after openObject returns, so a load that finished inside that call leaves
        // lastLoadStatus untouched.
        if (w) QObject::connect(w, &ViewWindow::loaded, w, [this, w] { lastLoadStatus = w->statusText(); });
        return w;
    }
    std::unique_ptr<CassandraConnection> reader(const QString &keyspace = QStringLiteral("shop")) const
    {
        auto c = peer->connect();
        c->setKeyspace(keyspace);
        return c;
    }
    QStringList rowsOf(const QString &table, const QString &keyspace = QStringLiteral("shop")) const
    {
        return tableRows(*reader(keyspace), keyspace, table);
    }
    static QPushButton *button(QWidget *w, const char *name)
    {
        return w->findChild<QPushButton *>(QString::fromLatin1(name));
    }

    // Declared first, so the directories are set up before the other members and released after
    // them.
    test::IsolatedUserDirs dirs;
    ScopedScriptedPrompt prompt;
    std::unique_ptr<test::CassandraPeer> peer;
    std::unique_ptr<MainWindow> main;
    QPersistentModelIndex db;
    QString lastLoadStatus;
};

} // namespace kelvara::testing
