#pragma once
// The real main window as the program builds it (every connector and window
// kind), databases of several kinds on their test servers registered in its
// tree and connected with its Connect command, and windows opened from the
// tree with "Open Database or Object".  Servers start when a test asks for
// them, each seeded with a little data:
//   MongoDB    "shop.items": {_id: 1, name: "bolt"}, {_id: 2, name: "nut"}
//   Cassandra  "shop.people": (1, "Ann"), (2, "Bob")
//   CouchDB    "shop": {_id: "d1", name: "washer"}, {_id: "d2", name: "screw"}
//   HBase      "mytable", made by the connector on the empty server
// Questions are answered by their text (answer), and each is noted with the
// window in front of the main window's tab area while it was asked.
#include "app/tests/local_server_config.h"
#include "common/cassandra/tests/cassandra_peer.h"
#include "common/core/connection_config.h"
#include "common/core/prompt.h"
#include "common/core/settings.h"
#include "common/gui/cell_text.h"
#include "common/gui/grid_model.h"
#include "common/http/rest.h"
#include "common/http/tests/http_peers.h"
#include "common/mongo/tests/mongo_test_support.h"
#include "common/viewwindow/view_window.h"
#include "documentstores/couchbase/couchbase_view.h"
#include "documentstores/couchdb/couchdb_view.h"
#include "mongodb/browser/mongodb_view.h"
#include "shell/connectors/connectors.h"
#include "shell/main/database_tree_model.h"
#include "shell/main/db_config_dialog.h"
#include "shell/main/main_window.h"
#include "shell/main/object_windows.h"
#include "tests/support/isolated_user_dirs.h"
#include "tests/support/test_support.h"
#include "tests/support/typing.h"
#include "widecolumn/cassandra/cassandra_view.h"
#include "widecolumn/hbase/hbase_view.h"

#include <QAction>
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QTreeView>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList &l, std::ostream *os) { *os << '[' << l.join(" | ").toStdString() << ']'; }
// Texts in failure messages.
inline std::ostream &operator<<(std::ostream &os, const QString &s) { return os << s.toStdString(); }

namespace kelvara::testing {

// The question asked before a window with unposted changes closes.
inline const QString kUnposted = QStringLiteral("This window has changes that have not been posted. Post them before it closes?");

// Records every message; answers each question with answer(text) and notes
// the window in front (the main window's active tab) when it was asked.
class FrontNotingPrompt : public ScriptedPrompt {
public:
    struct Asked {
        QString text;
        // The window in front then (compared only: it may be gone since) and its title.
        const QWidget *front = nullptr;
        QString frontTitle;
    };
    Answer question(const QString &text, QuestionButtons buttons) override
    {
        QMdiSubWindow *active = area ? area->activeSubWindow() : nullptr;
        QWidget *front = active ? active->widget() : nullptr;
        asked.push_back({text, front, front ? front->windowTitle() : QString()});
        ScriptedPrompt::question(text, buttons);
        return answer ? answer(text) : Answer::No;
    }
    QMdiArea *area = nullptr;
    std::function<Answer(const QString &)> answer;
    std::vector<Asked> asked;
};

class ShellWindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setPrompt(&prompt);
        setDefaultSettings();
        settings().mongoDBshellExe = QStringLiteral("/nonexistent/mongosh");
        main = std::make_unique<MainWindow>();
        main->execConfigDialog = [](DbConfigDialog &) { return false; };
        main->resize(1100, 750);
        main->show();
        registerConnectors(*main);
        registerObjectWindow(*main, DatabaseType::MongoDB, mongoDBWindowKind());
        registerObjectWindow(*main, DatabaseType::Cassandra, cassandraWindowKind());
        registerObjectWindow(*main, DatabaseType::HBase, hbaseWindowKind());
        registerObjectWindow(*main, DatabaseType::CouchDB, couchDBWindowKind());
        registerObjectWindow(*main, DatabaseType::Couchbase, couchbaseWindowKind());
        prompt.area = main->mdiArea();
    }
    void TearDown() override
    {
        // Windows left with unposted changes close without posting them.
        prompt.answer = [](const QString &) { return Answer::No; };
        for (QMdiSubWindow *w : main->mdiArea()->subWindowList()) w->close();
        QApplication::processEvents();
        main.reset();
        setPrompt(nullptr);
    }

    // ---- servers, each registered and connected through the tree ----
    QPersistentModelIndex startMongo(const QString &name = QStringLiteral("mongo"))
    {
        if (!mongoPeer) {
            mongoPeer = std::make_unique<mongo::testing::MongoPeer>();
            mongo::MongoClient c(mongoPeer->options());
            mongo::MongoCollection(c, "shop", "items")
                .insertMany({mongo::testing::json(R"({"_id": 1, "name": "bolt"})"),
                             mongo::testing::json(R"({"_id": 2, "name": "nut"})")});
        }
        return connectNew(name, QStringLiteral("MongoDB"), mongoPeer->connConfig(QStringLiteral("shop")));
    }
    QPersistentModelIndex startCassandra(const QString &name = QStringLiteral("cass"))
    {
        cassandraPeer = std::make_unique<test::CassandraPeer>("3.11.4");
        auto c = cassandraPeer->connectToNewKeyspace(QStringLiteral("shop"));
        c->execute(QStringLiteral("create table people (id int primary key, name text)"), 1);
        c->execute(QStringLiteral("insert into people (id, name) values (1, 'Ann')"), 1);
        c->execute(QStringLiteral("insert into people (id, name) values (2, 'Bob')"), 1);
        return connectNew(name, QStringLiteral("Cassandra"), localServerConfig(DatabaseType::Cassandra, cassandraPeer->port()));
    }
    QPersistentModelIndex startCouch(const QString &name = QStringLiteral("couch"))
    {
        couchPeer = std::make_unique<test::CouchDbPeer>();
        HttpClient http;
        http.setUrl(couchPeer->url());
        restPut(http, QStringLiteral("/shop"), {}, QStringLiteral("application/json"));
        for (const char *doc : {R"({"_id": "d1", "name": "washer"})", R"({"_id": "d2", "name": "screw"})"})
            restPost(http, QStringLiteral("/shop"), QString::fromUtf8(doc), QStringLiteral("application/json"));
        return connectNew(name, QStringLiteral("CouchDB"), localServerConfig(DatabaseType::CouchDB, couchPeer->port()));
    }
    QPersistentModelIndex startHBase(const QString &name = QStringLiteral("hbase"))
    {
        hbasePort = test::freePort();
        hbasePeer = std::make_unique<test::ChildProcess>();
        hbasePeer->startAndWaitForPort(test::hbasePeerProgram(), {"--port", std::to_string(hbasePort)}, hbasePort);
        return connectNew(name, QStringLiteral("HBase"), localServerConfig(DatabaseType::HBase, hbasePort));
    }

    // Registers the database and runs Connect on its node; the node.
    QPersistentModelIndex connectNew(const QString &name, const QString &type, const QString &configText)
    {
        const QPersistentModelIndex db = main->tree().addDatabase(name, type, configText);
        main->treeView()->setCurrentIndex(db);
        main->action(QStringLiteral("actConnect"))->trigger();
        EXPECT_TRUE(main->tree().isConnected(db)) << name.toStdString() << ": " << prompt.errors().join(" | ").toStdString();
        return db;
    }

    // The node below db along the names (a database and a collection, a keyspace and a table, ...).
    QModelIndex node(const QModelIndex &db, const QStringList &path) const
    {
        const DatabaseTreeModel &t = main->tree();
        QModelIndex at = db;
        for (const QString &name : path) {
            QModelIndex found;
            for (int r = 0; r < t.rowCount(at) && !found.isValid(); ++r)
                if (t.text(t.index(r, 0, at), DatabaseTreeModel::NameColumn) == name) found = t.index(r, 0, at);
            if (!found.isValid()) return {};
            at = found;
        }
        return at;
    }

    // Focuses the object's node and runs "Open Database or Object"; the window it opened.
    template <class Window>
    Window *open(const QModelIndex &db, const QStringList &path)
    {
        const QModelIndex n = node(db, path);
        EXPECT_TRUE(n.isValid()) << path.join('/').toStdString();
        const qsizetype before = main->mdiArea()->subWindowList().size();
        main->treeView()->setCurrentIndex(n);
        main->action(QStringLiteral("actView"))->trigger();
        const QList<QMdiSubWindow *> subs = main->mdiArea()->subWindowList();
        EXPECT_EQ(subs.size(), before + 1) << path.join('/').toStdString() << ": " << prompt.errors().join(" | ").toStdString();
        return subs.size() > before ? qobject_cast<Window *>(subs.last()->widget()) : nullptr;
    }

    // Types text over the cell of column in the view grid's row whose column
    // key holds key, as a user does.
    static void typeInto(ViewWindow *w, const QString &keyColumn, const QString &key, const QString &column,
                         const QString &text)
    {
        gui::GridModel *m = w->viewModel();
        const int keyAt = gui::getColIndexByName(*m, keyColumn), at = gui::getColIndexByName(*m, column);
        ASSERT_GE(keyAt, 0) << keyColumn.toStdString();
        ASSERT_GE(at, 0) << column.toStdString();
        for (int r = 0; r < m->rowCount(); ++r)
            if (gui::cellText(m->value(m->rowOfView(r), keyAt)) == key) {
                test::typeOverCell(w->viewGrid(), m->index(r, m->viewOfColumn(at)), text);
                return;
            }
        FAIL() << "no row " << key.toStdString();
    }

    // Brings the window to the front, as clicking its tab does.
    void bringToFront(ViewWindow *w) const
    {
        for (QMdiSubWindow *s : main->mdiArea()->subWindowList())
            if (s->widget() == w) main->mdiArea()->setActiveSubWindow(s);
    }
    ViewWindow *frontWindow() const
    {
        QMdiSubWindow *s = main->mdiArea()->activeSubWindow();
        return s ? qobject_cast<ViewWindow *>(s->widget()) : nullptr;
    }

    test::IsolatedUserDirs dirs;
    FrontNotingPrompt prompt;
    std::unique_ptr<mongo::testing::MongoPeer> mongoPeer;
    std::unique_ptr<test::CassandraPeer> cassandraPeer;
    std::unique_ptr<test::CouchDbPeer> couchPeer;
    std::unique_ptr<test::ChildProcess> hbasePeer;
    int hbasePort = 0;
    std::unique_ptr<MainWindow> main;
};

} // namespace kelvara::testing
