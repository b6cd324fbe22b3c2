// Opening a table from the tree while the HBase server has stopped
// answering: the window's own connection and the table list wait off the GUI
// thread behind the progress dialog and the table opens with its rows once
// the server is back; Cancel ends the open at once and the next open works.
#include "tests/support/freeze_harness.h"
#include "app/tests/hbase/hbase_window_fixture.h"

#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::hbase;
using namespace kelvara::hbase::testing;

namespace {

class HBaseOpenFreezeTest : public HBaseWindowTest {
protected:
    // The test's table with 30 rows, and its node in the tree.
    QModelIndex thirtyRows()
    {
        createTable({"a"});
        for (int i = 0; i < 30; ++i) putRow("k" + std::to_string(100 + i), {put("a:x", "x" + std::to_string(i))});
        settings().fetchSize = 100;
        return tableNode(table());
    }
    void expectTableOpen() const
    {
        const auto subs = main->mdiArea()->subWindowList();
        ASSERT_EQ(subs.size(), 1);
        auto *v = qobject_cast<HBaseView *>(subs.last()->widget());
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->windowTitle(), "HBase :: Local HBase");
        EXPECT_EQ(v->currentTable(), table());
        EXPECT_EQ(v->viewModel()->rowCount(), 30);
    }
};

TEST_F(HBaseOpenFreezeTest, OpeningWhileTheServerIsStoppedWaitsOffTheGuiThread)
{
    const QModelIndex node = thirtyRows();
    ASSERT_TRUE(node.isValid());
    const test::FreezeReport r = test::runWithServerStopped(peer_->pid(), [&] { main->openObject(node); });
    test::expectNoFreeze(r);
    EXPECT_FALSE(r.endedWhileStopped) << "the open did not wait for the server";
    EXPECT_TRUE(r.dialogTexts.contains("Open Progress :: HBase :: Local HBase")) << r.dialogTexts.join(" | ").toStdString();
    EXPECT_TRUE(prompts.script.errors().isEmpty()) << prompts.script.errors().join(" | ").toStdString();
    expectTableOpen();
}

// Cancel breaks off the new connection's call: nothing opens, no message, and
// the next open (a connection of its own again) shows the rows.
TEST_F(HBaseOpenFreezeTest, CancelWhileTheServerIsStoppedOpensNothingAndTheNextOpenWorks)
{
    const QModelIndex node = thirtyRows();
    ASSERT_TRUE(node.isValid());
    const test::FreezeReport r =
        test::runWithServerStopped(peer_->pid(), [&] { main->openObject(node); }, test::FreezeAction::CancelWhileStopped);
    test::expectNoFreeze(r);
    test::expectCancelledAtOnce(r);
    EXPECT_TRUE(main->mdiArea()->subWindowList().isEmpty());
    EXPECT_TRUE(main->isEnabled());
    EXPECT_EQ(test::visibleProgressDialog(), nullptr);
    EXPECT_TRUE(prompts.script.messages.empty()) << prompts.script.errors().join(" | ").toStdString();

    main->openObject(node);
    EXPECT_TRUE(prompts.script.errors().isEmpty()) << prompts.script.errors().join(" | ").toStdString();
    expectTableOpen();
}

} // namespace
