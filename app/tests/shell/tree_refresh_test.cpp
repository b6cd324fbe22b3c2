// Refresh Database List over servers that stopped and servers that answered:
// the servers it could not reach are named in one box and keep their
// windows, which say why they are not fresh; a server that answered with a
// refusal still disconnects its database, asking first over each window with
// unposted changes.
#include "app/tests/shell/shell_windows_fixture.h"

#include <QTest>

using namespace kelvara;
using kelvara::testing::ShellWindowsTest;
using kelvara::testing::kUnposted;

namespace {

// Three servers are killed under open windows while the HBase one keeps running as the control, so
// one refresh meets both outcomes. Everything after the refresh checks either the message box, the
// windows or the tree.
TEST_F(ShellWindowsTest, RefreshNamesTheServersItCouldNotReachInOneBoxAndClosesNoWindow)
{
    // The declarators run left to right, so the databases enter the tree as mongo, cass, couch,
    // hbase. The lines of the error box are checked below in that same order.
    const QPersistentModelIndex mongo = startMongo(), cass = startCassandra(), couch = startCouch(), hbase = startHBase();
    QPointer<MongoDBView> mongoWindow = open<MongoDBView>(mongo, {"shop", "items"});
    QPointer<CassandraView> cassWindow = open<CassandraView>(cass, {"shop", "people"});
    QPointer<CouchDBView> couchWindow = open<CouchDBView>(couch, {"shop"});
    QPointer<HBaseView> hbaseWindow = open<HBaseView>(hbase, {"mytable"});
    ASSERT_TRUE(mongoWindow && cassWindow && couchWindow && hbaseWindow) << prompt.errors().join(" | ").toStdString();
    // A window with unposted changes is no reason to ask either: nothing closes it.
    typeInto(mongoWindow, "_id", "1", "name", "bolt 2");
    ASSERT_TRUE(mongoWindow->hasPendingChanges());
    // Kept from before the refresh, because the window of the server that still answers must show
    // exactly this text afterwards.
    const QString hbaseStatus = hbaseWindow->statusText();

    // Only the processes end. The peer objects stay alive, so their ports can still be read for
    // the expected messages.
    ASSERT_TRUE(test::killProcess(mongoPeer->process.pid()));
    ASSERT_TRUE(test::killProcess(cassandraPeer->pid()));
    ASSERT_TRUE(test::killProcess(couchPeer->pid()));
    // Drops what was recorded while connecting and opening, so the single message counted below
    // can only come from the refresh.
    prompt.clear();
    main->action(QStringLiteral("actRefresh"))->trigger();

    QStringList all;
    for (const auto &m : prompt.messages) all << m.text;
    ASSERT_EQ(prompt.messages.size(), 1u) << all.join("\n---\n").toStdString();
    EXPECT_EQ(prompt.messages[0].kind, PromptKind::Error);
    const QStringList lines = prompt.messages[0].text.split(QLatin1Char('\n'));
    // One heading line plus one line for each of the three stopped servers; a fourth database line
    // would mean HBase was reported too.
    ASSERT_EQ(lines.size(), 4) << all.join("\n").toStdString();
    EXPECT_EQ(lines[0], "The servers of these databases could not be reached, so their lists were not refreshed; "
                        "their windows stay open:");
    // Matched only up to the address, since the reason that follows is left open.
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("mongo (MongoDB): Unable to connect to MongoDB server 127.0.0.1:%1: ")
                                        .arg(mongoPeer->port)))
        << lines[1];
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("cass (Cassandra): ")) &&
                lines[2].contains(QStringLiteral("127.0.0.1:%1").arg(cassandraPeer->port())))
        << lines[2];
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("couch (CouchDB): ")) &&
                lines[3].contains(QStringLiteral("127.0.0.1:%1").arg(couchPeer->port())))
        << lines[3];
    // The text after << is evaluated only on failure, so front() is never called on an empty list.
    EXPECT_TRUE(prompt.asked.empty()) << prompt.asked.front().text;

    // A window closed with deleteLater would still exist here, and its QPointer would not be null
    // yet. Running the pending deletions first makes the next check able to notice a closed
    // window.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(mongoWindow && cassWindow && couchWindow && hbaseWindow) << "a window was closed";
    EXPECT_EQ(main->mdiArea()->subWindowList().size(), 4);
    EXPECT_TRUE(mongoWindow->hasPendingChanges());
    // The count is 2 because each of these servers was seeded with two entries, and the edit
    // changed a row without adding one. With "rows" for %1 the text reads "the 2 rows shown are
    // from before".
    const QString since = QStringLiteral(" :: the 2 %1 shown are from before the server could not be reached. Refresh "
                                         "loads them again once it is back.");
    EXPECT_EQ(mongoWindow->statusText(), "Collection Status" + since.arg("documents"));
    EXPECT_EQ(cassWindow->statusText(), "View Data" + since.arg("rows"));
    EXPECT_EQ(couchWindow->statusText(), "Database Status" + since.arg("documents"));
    EXPECT_EQ(hbaseWindow->statusText(), hbaseStatus) << "the server that answered says nothing of a lost server";

    // The stopped servers' databases wait to be connected again; the one that answered is listed.
    for (const QPersistentModelIndex &db : {mongo, cass, couch}) {
        EXPECT_FALSE(main->tree().isConnected(db)) << main->tree().text(db, DatabaseTreeModel::NameColumn);
        EXPECT_FALSE(main->treeView()->isExpanded(db));
    }
    EXPECT_TRUE(main->tree().isConnected(hbase));
    // node() walks the tree by name, so a valid index shows that the table is listed under the
    // database after the refresh.
    EXPECT_TRUE(node(hbase, {"mytable"}).isValid());
}

TEST_F(ShellWindowsTest, AListingTheServerRefusedClosesItsWindowAfterAskingOverIt)
{
    // The second call finds mongoPeer already set and reuses it, so both databases are registered
    // on one server with the same data. "first" comes first in the tree and is expected to meet
    // the refusal.
    const QPersistentModelIndex first = startMongo(QStringLiteral("first")), second = startMongo(QStringLiteral("second"));
    QPointer<MongoDBView> refused = open<MongoDBView>(first, {"shop", "items"});
    ASSERT_TRUE(refused);
    typeInto(refused, "_id", "2", "name", "nut 2");
    QPointer<MongoDBView> other = open<MongoDBView>(second, {"shop", "items"});
    ASSERT_TRUE(other);
    // The window with the edit is behind the other one, so the question can only be noted over it
    // if the refresh brings it to the front.
    ASSERT_EQ(frontWindow(), other.data());
    {
        // The server answers the first listing of collections as mongod answers a user without the privilege.
        mongo::MongoClient c(mongoPeer->options());
        // With "times": 1 a single listCollections fails and later ones succeed, which is why
        // "second" stays connected on the same server. It is set after both databases are
        // connected and their windows open, leaving the failure for the refresh.
        c.runCommand("admin", mongo::testing::json(R"({"configureFailPoint": "failCommand", "mode": {"times": 1},
                                                      "data": {"failCommands": ["listCollections"], "errorCode": 13}})")
                                  .get());
    }
    // A plain address, used only for comparison. The QPointer may be null once the window has
    // closed, and could then no longer identify it.
    const QWidget *refusedWindow = refused.data();
    prompt.clear();
    prompt.answer = [](const QString &) { return Answer::No; };
    main->action(QStringLiteral("actRefresh"))->trigger();

    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_EQ(prompt.asked[0].front, refusedWindow) << "asked over " << prompt.asked[0].frontTitle;
    EXPECT_TRUE(prompt.asked[0].text.startsWith(QStringLiteral("MongoDB :: first\n"))) << prompt.asked[0].text;
    EXPECT_TRUE(prompt.asked[0].text.endsWith(QStringLiteral("\n\n") + kUnposted)) << prompt.asked[0].text;
    // Comparing the whole list also shows that the second database raised no error.
    EXPECT_EQ(prompt.errors(), QStringList{"The user is not authorized to query this database."});

    // The QPointer turns null only when the closed window is really deleted, so the pending
    // deletion has to run before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(refused) << "the window of the refused database stays open";
    EXPECT_TRUE(other);
    EXPECT_FALSE(main->tree().isConnected(first));
    EXPECT_TRUE(main->tree().isConnected(second));
    // No: the change was dropped.
    mongo::MongoClient c(mongoPeer->options());
    // Read through a new client, so the result is what the server holds and not what a window
    // shows.
    const auto nut = mongo::MongoCollection(c, "shop", "items").findOne(mongo::testing::json(R"({"_id": 2})").get());
    ASSERT_TRUE(nut.has_value());
    // The closing quote is part of the searched text, so a posted "nut 2" would not match.
    EXPECT_NE(nut->relaxedJson().find(R"("name" : "nut")"), std::string::npos) << nut->relaxedJson();
}

} // namespace
