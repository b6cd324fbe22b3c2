// Opening a database from the tree while the CouchDB server has stopped
// answering: the database list waits off the GUI thread behind the progress
// dialog and the database opens with its documents once the server is back;
// Cancel ends the open at once and the next open works.
#include "app/tests/couchdb/couchdb_window_fixture.h"
#include "tests/support/freeze_harness.h"

#include <QComboBox>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::test;

namespace {

class CouchOpenFreezeTest : public CouchWindowTest {
protected:
    // A database of 30 documents and its node, once the tree has listed the server again.
    QModelIndex thirtyDocuments()
    {
        Json docs = Json::array();
        for (int i = 0; i < 30; ++i) docs.push_back({{"_id", "doc" + std::to_string(100 + i)}, {"n", i}});
        name = makeDatabase(docs);
        settings().fetchSize = 100;
        const QModelIndex node = databaseNode(name);
        prompt.script.clear(); // what the set-up said
        return node;
    }
    void expectDatabaseOpen() const
    {
        const auto subs = main->mdiArea()->subWindowList();
        ASSERT_EQ(subs.size(), 1);
        auto *w = qobject_cast<CouchDBView *>(subs.last()->widget());
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->windowTitle(), "CouchDB :: Local couch");
        EXPECT_EQ(w->databaseBox()->currentText(), name);
        EXPECT_EQ(w->viewModel()->rowCount(), 30);
    }
    QString name;
};

TEST_F(CouchOpenFreezeTest, OpeningWhileTheServerIsStoppedWaitsOffTheGuiThread)
{
    const QModelIndex node = thirtyDocuments();
    ASSERT_TRUE(node.isValid());
    const FreezeReport r = runWithServerStopped(server().pid(), [&] { main->openObject(node); });
    expectNoFreeze(r);
    EXPECT_FALSE(r.endedWhileStopped) << "the open did not wait for the server";
    EXPECT_TRUE(r.dialogTexts.contains("Open Progress :: CouchDB :: Local couch")) << r.dialogTexts.join(" | ").toStdString();
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join(" | ").toStdString();
    expectDatabaseOpen();
}

// Cancel ends the waiting request: nothing opens, no message, and the next
// open, with the server back, shows the documents.
TEST_F(CouchOpenFreezeTest, CancelWhileTheServerIsStoppedOpensNothingAndTheNextOpenWorks)
{
    const QModelIndex node = thirtyDocuments();
    ASSERT_TRUE(node.isValid());
    const FreezeReport r = runWithServerStopped(server().pid(), [&] { main->openObject(node); }, FreezeAction::CancelWhileStopped);
    expectNoFreeze(r);
    expectCancelledAtOnce(r);
    EXPECT_TRUE(main->mdiArea()->subWindowList().isEmpty());
    EXPECT_TRUE(main->isEnabled());
    EXPECT_EQ(visibleProgressDialog(), nullptr);
    for (const auto &m : prompt.script.messages) ADD_FAILURE() << "message after Cancel: " << m.text.toStdString();

    main->openObject(node);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join(" | ").toStdString();
    expectDatabaseOpen();
}

} // namespace
