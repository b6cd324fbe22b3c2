// A new user's first hour: the application started with an empty settings
// folder registers a MongoDB server, connects, lists and opens a collection
// without a question or a shell run, and finds mongosh where scripts/setup put
// it once a shell command is typed.
#include "common/core/prompt.h"
#include "common/core/settings.h"
#include "common/mongo/process_runner.h"
#include "common/mongo/shell_locator.h"
#include "app/tests/mongodb/mongodb_fixture.h"
#include "shell/connectors/connectors.h"
#include "shell/main/object_windows.h"

#include <QAction>
#include <QComboBox>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

using namespace kelvara;

namespace {

QModelIndex childNamed(DatabaseTreeModel &tree, const QModelIndex &node, const QString &name)
{
    for (int i = 0; i < tree.rowCount(node); ++i)
        if (tree.text(tree.index(i, 0, node), DatabaseTreeModel::NameColumn) == name) return tree.index(i, 0, node);
    return {};
}

} // namespace

TEST(FirstHour, AFreshStartConnectsListsAndOpensWithoutAPromptOrAShellRun)
{
    test::IsolatedUserDirs dirs; // an empty settings folder and application-data folder
    ScopedScriptedPrompt prompt;
    mongo::testing::MongoPeer peer;
    {
        mongo::MongoClient seed(peer.options());
        std::vector<BsonDocument> docs;
        for (int i = 0; i < 30; ++i) docs.push_back(BsonDocument::fromJson(kelvara::testing::seededDocument(i)));
        seed.database("shop").collection("orders").insertMany(docs);
    }
    setDefaultSettings();
    const qsizetype started = mongo::startedPrograms().size();

    MainWindow window;
    registerConnectors(window);
    registerObjectWindow(window, DatabaseType::MongoDB, mongoDBWindowKind());
    // With no database registered the window opens Add Database; the user fills it in.
    window.execConfigDialog = [&](DbConfigDialog &d) {
        d.chooseType(DatabaseType::MongoDB);
        d.setRowText(DatabaseType::MongoDB, "Host", "127.0.0.1");
        d.setRowText(DatabaseType::MongoDB, "Port", QString::number(peer.port));
        d.setRowText(DatabaseType::MongoDB, "Database Name", "shop");
        return d.validate();
    };
    window.resize(1280, 800);
    window.show();
    QTRY_COMPARE_WITH_TIMEOUT(window.tree().databaseCount(), 1, 10000);
    const QModelIndex db = window.tree().databaseAt(0);
    window.treeView()->setCurrentIndex(db);
    window.action("actConnect")->trigger();
    ASSERT_TRUE(window.tree().isConnected(db)) << prompt.script.errors().join("\n").toStdString();
    const QModelIndex orders = childNamed(window.tree(), childNamed(window.tree(), db, "shop"), "orders");
    ASSERT_TRUE(orders.isValid()) << "the collection is listed";

    window.openObject(orders);
    auto *view = qobject_cast<MongoDBView *>(window.mdiArea()->subWindowList().value(0)->widget());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->viewModel()->rowCount(), 30);
    EXPECT_EQ(view->collectionBox()->currentText(), "orders");
    EXPECT_FALSE(view->mongoDBVersion().isEmpty());
    EXPECT_NE(view->mongoDBVersion(), "Unknown");
    QTest::mouseClick(view->refreshButton(), Qt::LeftButton);
    EXPECT_EQ(view->viewModel()->rowCount(), 30);
    EXPECT_TRUE(prompt.script.messages.empty()) << prompt.script.errors().join("\n").toStdString();
    EXPECT_TRUE(prompt.script.fileDialogs.empty());
    EXPECT_EQ(mongo::startedPrograms().size(), started) << "listing, opening and refreshing start no shell";

    // A typed shell command runs the mongosh scripts/setup installed, found without asking.
    view->activateQueryPage();
    view->queryEditor()->setPlainText("db.orders.find({ n: { $lt: 5 } })");
    view->runQuery();
    EXPECT_EQ(view->queryModel()->rowCount(), 5);
    EXPECT_TRUE(prompt.script.messages.empty()) << prompt.script.errors().join("\n").toStdString();
    EXPECT_EQ(mongo::startedPrograms().size(), started + 1);
    EXPECT_EQ(QFileInfo(settings().mongoDBshellExe).canonicalFilePath(),
              QFileInfo(QString::fromStdString(test::npmBin("mongosh"))).canonicalFilePath())
        << "the setting holds the shell found";
    for (QMdiSubWindow *w : window.mdiArea()->subWindowList()) w->close();
    QApplication::processEvents();
}
