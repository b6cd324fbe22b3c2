#pragma once
// A main window with the transfer command and every connector installed and
// four registered databases on the test servers: "local" (MongoDB, listed
// and connected the way the connector leaves it, "shop.items" holding
// documents and "shop.copy" empty), "couch" (CouchDB with the empty database
// "target"), "cass" (a Cassandra 3 server with "shop.people") and "cb"
// (Couchbase, administrator "Administrator", with the SASL bucket "sasl" and
// the bucket "plain" on a proxy port of its own).  The last three connect when a window first needs them.
#include "app/tests/local_server_config.h"
#include "common/cassandra/cassandra_connection.h"
#include "common/cassandra/tests/cassandra_peer.h"
#include "common/core/connection_config.h"
#include "common/core/password_codec.h"
#include "common/core/settings.h"
#include "common/http/rest.h"
#include "common/http/tests/http_peers.h"
#include "common/mongo/tests/mongo_test_support.h"
#include "shell/connectors/connectors.h"
#include "shell/main/database_tree_model.h"
#include "shell/main/db_config_dialog.h"
#include "shell/main/main_window.h"
#include "shell/main/object_windows.h"
#include "tests/support/isolated_user_dirs.h"
#include "transfer/window/transfer_window.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QAbstractItemView>
#include <QTest>
#include <memory>

namespace kelvara::testing {

class TransferWindowFixture {
public:
    explicit TransferWindowFixture(int documents = 3000)
    {
        if (!test::waitForPort(dataPort) || !test::waitForPort(proxyPort))
            throw std::runtime_error("the Couchbase test server opened no key-value ports:\n" + couchbasePeer.log());
        setDefaultSettings();
        settings().mongoDBshellExe = QStringLiteral("/nonexistent/mongosh");
        settings().fetchSize = 100;
        client = std::make_shared<mongo::MongoClient>(mongoPeer.options());
        std::vector<mongo::BsonDocument> docs;
        for (int i = 0; i < documents; ++i)
            docs.push_back(mongo::BsonDocument::fromJson(
                "{\"n\": " + std::to_string(i) + ", \"name\": \"person " + std::to_string(i) + "\", \"age\": " +
                std::to_string(20 + i % 50) + "}"));
        auto items = client->database("shop").collection("items");
        for (size_t at = 0; at < docs.size(); at += 5000)
            items.insertMany(std::vector<mongo::BsonDocument>(docs.begin() + long(at),
                                                               docs.begin() + long(std::min(docs.size(), at + 5000))));
        auto copy = client->database("shop").collection("copy");
        copy.insert(mongo::BsonDocument::fromJson(R"({"x": 1})").get());
        copy.deleteMany(mongo::BsonDocument().get());

        HttpClient http;
        http.setUrl(couchPeer.url());
        restPut(http, QStringLiteral("/target"), {}, QStringLiteral("application/json"));

        auto conn = cassandraPeer.connect();
        conn->execute("create keyspace shop with replication = {'class': 'SimpleStrategy', 'replication_factor': 1}", 1);
        conn->setKeyspace("shop");
        conn->execute("create table people (id int primary key, name text, age int)", 1);

        main = std::make_unique<MainWindow>();
        main->execConfigDialog = [](DbConfigDialog &) { return false; };
        registerConnectors(*main);
        registerCommand(*main, QStringLiteral("actDataTransfer"), [m = main.get()] { openTransferWindow(*m); });
        main->resize(1100, 750);
        main->show();
        DatabaseTreeModel &tree = main->tree();
        local = tree.addDatabase(QStringLiteral("local"), QStringLiteral("MongoDB"), mongoPeer.connConfig("shop"));
        tree.removeChildren(local);
        tree.connection(local) = client;
        const QModelIndex shop = tree.addObject(local, "shop", "Database", {}, "Database");
        for (const char *c : {"copy", "items"})
            tree.addObject(shop, c, "Collection", "shop", "Collection");
        tree.addDatabase(QStringLiteral("couch"), QStringLiteral("CouchDB"), config(DatabaseType::CouchDB, couchPeer.port()));
        tree.addDatabase(QStringLiteral("cass"), QStringLiteral("Cassandra"),
                         config(DatabaseType::Cassandra, cassandraPeer.port()));
        tree.addDatabase(QStringLiteral("cb"), QStringLiteral("Couchbase"), couchbaseConfig(couchbasePeer, true));
    }

    // A registered Couchbase database on the peer, with its administrator or with no login.
    static QString couchbaseConfig(const test::CouchbasePeer &peer, bool administrator)
    {
        ConnectionConfig cb;
        cb.type = DatabaseType::Couchbase;
        cb.host = QStringLiteral("127.0.0.1");
        cb.port = peer.restPort();
        cb.restport = peer.viewPort();
        cb.protocol = QStringLiteral("http");
        cb.proxyauthtype = QStringLiteral("None");
        if (administrator) {
            cb.user = QStringLiteral("Administrator");
            cb.password = ds().encryptString(QStringLiteral("password"));
        }
        return buildConnConfig(cb);
    }

    ~TransferWindowFixture()
    {
        for (QMdiSubWindow *w : main->mdiArea()->subWindowList())
            w->close();
        QApplication::processEvents();
        main.reset();
    }

    static QString config(DatabaseType type, int port) { return localServerConfig(type, port); }

    // Runs "Transfer Data" and returns the window it opened.
    TransferWindow *openWindow()
    {
        main->action(QStringLiteral("actDataTransfer"))->trigger();
        return qobject_cast<TransferWindow *>(main->mdiArea()->subWindowList().last()->widget());
    }

    // Chooses the item of a list whose first column is text as a user does:
    // the list opened, the item picked with Enter (the item shown may be
    // chosen again so); false when there is none.
    static bool choose(TransferWindow *w, const char *list, const QString &text)
    {
        auto *box = w->findChild<QComboBox *>(QString::fromLatin1(list));
        const int at = box ? box->findText(text) : -1;
        if (at < 0)
            return false;
        return pick(box, at);
    }

    // Opens the list and picks its item at row with Enter, as a user does.
    static bool pick(QComboBox *box, int row)
    {
        box->showPopup();
        box->view()->setCurrentIndex(box->model()->index(row, 0));
        QTest::keyClick(box->view(), Qt::Key_Return);
        return box->currentIndex() == row && !box->view()->isVisible();
    }

    // The first column of a list's items.
    static QStringList items(TransferWindow *w, const char *list)
    {
        QStringList out;
        if (auto *box = w->findChild<QComboBox *>(QString::fromLatin1(list)))
            for (int i = 0; i < box->count(); ++i)
                out << box->itemText(i);
        return out;
    }

    static QString label(TransferWindow *w, const char *name)
    {
        auto *l = w->findChild<QLabel *>(QString::fromLatin1(name));
        return l ? l->text() : QString();
    }

    test::IsolatedUserDirs dirs;
    mongo::testing::MongoPeer mongoPeer;
    test::CouchDbPeer couchPeer;
    test::CassandraPeer cassandraPeer{"3.11.4"};
    int dataPort = test::freePort(), proxyPort = test::freePort();
    test::CouchbasePeer couchbasePeer{std::string(),
                                      {"--user", "Administrator:password", "--kv-port", std::to_string(dataPort),
                                       "--bucket", "sasl:secret", "--bucket",
                                       "plain::" + std::to_string(proxyPort)}};
    std::shared_ptr<mongo::MongoClient> client;
    std::unique_ptr<MainWindow> main;
    QPersistentModelIndex local;
};

} // namespace kelvara::testing
