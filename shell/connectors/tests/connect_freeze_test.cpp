// Connecting a registered database, and refreshing the connected ones, while
// its server has stopped answering: the server calls wait off the GUI thread
// behind the progress dialog and the tree gets the right children once the
// server is back; Cancel ends the wait at once and leaves the database
// unconnected, and the next connect works.
#include "common/http/http_client.h"
#include "shell/connectors/tests/connector_fixture.h"
#include "tests/support/freeze_harness.h"

#include <ostream>
#include <tuple>

using namespace kelvara;
using namespace kelvara::test;

namespace {

enum class Kind { HBase, CouchDB };
enum class Operation { Connect, RefreshAll };

struct FreezeCase {
    const char *name;
    Kind kind;
    Operation operation;
    // The database's children once the server answers again, and the information boxes on the way.
    QStringList children;
    QStringList infos;
};

void PrintTo(const FreezeCase &c, std::ostream *os) { *os << c.name; }

const QString kFirstTable = "Initial table \"mytable\" has been successfully created.";

class ConnectFreezeTest : public ConnectorTest, public ::testing::WithParamInterface<std::tuple<FreezeCase, FreezeAction>> {
protected:
    // Starts the kind's server (CouchDB with a database "shop") and registers it.
    QModelIndex startAndRegister(Kind kind)
    {
        port = freePort();
        if (kind == Kind::HBase) {
            server = startHBase(port);
            return add(DatabaseType::HBase, {{"Host", "127.0.0.1"}, {"Port", QString::number(port)}});
        }
        server = std::make_unique<Peer>(npmBin("pouchdb-server"),
                                        std::vector<std::string>{"-m", "-o", "127.0.0.1", "-p", std::to_string(port), "-n"},
                                        port, serverDir.path());
        HttpClient c;
        c.setUrl("http://127.0.0.1:" + QString::number(port));
        c.send(HttpMethod::Put, "/shop");
        return add(DatabaseType::CouchDB, {{"Host", "127.0.0.1"}, {"Port", QString::number(port)}, {"Protocol", "http"}});
    }
    QString progressText(const QModelIndex &db)
    {
        return "Connect Progress :: " + tree().text(db, DatabaseTreeModel::TypeColumn) + " :: " +
               tree().text(db, DatabaseTreeModel::NameColumn);
    }

    TempDir serverDir;
    int port = 0;
    std::unique_ptr<Peer> server;
};

TEST_P(ConnectFreezeTest, ServerStoppedDuringTheWait)
{
    const auto &[c, action] = GetParam();
    const QPersistentModelIndex db = startAndRegister(c.kind);
    ASSERT_TRUE(db.isValid());
    if (c.operation == Operation::RefreshAll) {
        ASSERT_TRUE(connect(db)) << errors().join("\n").toStdString() << server->log();
        prompt.script.clear();
    }

    const FreezeReport r = runWithServerStopped(
        server->pid(),
        [&] {
            if (c.operation == Operation::Connect)
                connect(db);
            else
                window->action("actRefresh")->trigger();
        },
        action);
    expectNoFreeze(r);
    EXPECT_TRUE(r.dialogTexts.contains(progressText(db))) << r.dialogTexts.join(" | ").toStdString();
    EXPECT_TRUE(window->isEnabled());
    EXPECT_EQ(visibleProgressDialog(), nullptr);

    if (action == FreezeAction::WaitForResume) {
        EXPECT_FALSE(r.endedWhileStopped) << "the connect did not wait for the server";
        EXPECT_TRUE(errors().isEmpty()) << errors().join(" | ").toStdString();
        EXPECT_EQ(infos(), c.infos);
        EXPECT_TRUE(tree().isConnected(db));
        EXPECT_EQ(children(db), c.children);
        return;
    }

    expectCancelledAtOnce(r);
    for (const auto &m : prompt.script.messages) ADD_FAILURE() << "message after Cancel: " << m.text.toStdString();
    expectNotConnected(db);

    // With the server back the next connect lists the database.
    prompt.script.clear();
    ASSERT_TRUE(connect(db)) << errors().join("\n").toStdString() << server->log();
    EXPECT_EQ(children(db), c.children);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ConnectFreezeTest,
    ::testing::Combine(
        ::testing::Values(
            // An empty HBase server gets its first table within the same wait.
            FreezeCase{"HBaseConnect", Kind::HBase, Operation::Connect, {"mytable|Table||Table"}, {kFirstTable}},
            FreezeCase{"HBaseRefreshAll", Kind::HBase, Operation::RefreshAll, {"mytable|Table||Table"}, {}},
            FreezeCase{"CouchDBConnect", Kind::CouchDB, Operation::Connect, {"shop|Database||Database"}, {}},
            // The refresh lists over the client the node holds.
            FreezeCase{"CouchDBRefreshAll", Kind::CouchDB, Operation::RefreshAll, {"shop|Database||Database"}, {}}),
        ::testing::Values(FreezeAction::WaitForResume, FreezeAction::CancelWhileStopped)),
    freezeCaseName<FreezeCase>);

} // namespace
