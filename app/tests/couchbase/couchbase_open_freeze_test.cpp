// Opening a bucket from the tree while the Couchbase server has stopped
// answering: the bucket list waits off the GUI thread behind the progress
// dialog and the bucket opens with its documents once the server is back;
// Cancel ends the open at once and the next open works.
#include "app/tests/couchbase/couchbase_window_fixture.h"
#include "tests/support/freeze_harness.h"

#include <QComboBox>
#include <gtest/gtest.h>

using namespace kelvara;

namespace {

class CouchbaseOpenFreeze : public ::testing::Test {
protected:
    void SetUp() override { settings().fetchSize = 100; }
    void expectShopOpen() const
    {
        const auto subs = fx.main->mdiArea()->subWindowList();
        ASSERT_EQ(subs.size(), 1);
        auto *w = qobject_cast<CouchbaseView *>(subs.last()->widget());
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->windowTitle(), "Couchbase :: Local Couchbase");
        EXPECT_EQ(w->bucketBox()->currentText(), "shop");
        EXPECT_EQ(w->viewModel()->rowCount(), 30);
    }

    ScopedScriptedPrompt prompt;
    kelvara::testing::CouchbaseWindowFixture fx{{}, 30};
};

TEST_F(CouchbaseOpenFreeze, OpeningWhileTheServerIsStoppedWaitsOffTheGuiThread)
{
    const QModelIndex shop = fx.bucketNode(QStringLiteral("shop"));
    ASSERT_TRUE(shop.isValid());
    const test::FreezeReport r = test::runWithServerStopped(fx.cluster.pid(), [&] { fx.main->openObject(shop); });
    test::expectNoFreeze(r);
    EXPECT_FALSE(r.endedWhileStopped) << "the open did not wait for the server";
    EXPECT_TRUE(r.dialogTexts.contains("Open Progress :: Couchbase :: Local Couchbase")) << r.dialogTexts.join(" | ").toStdString();
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join(" | ").toStdString();
    expectShopOpen();
}

// Cancel ends the waiting request: nothing opens, no message, and the next
// open, with the server back, shows the documents.
TEST_F(CouchbaseOpenFreeze, CancelWhileTheServerIsStoppedOpensNothingAndTheNextOpenWorks)
{
    const QModelIndex shop = fx.bucketNode(QStringLiteral("shop"));
    ASSERT_TRUE(shop.isValid());
    const test::FreezeReport r = test::runWithServerStopped(fx.cluster.pid(), [&] { fx.main->openObject(shop); },
                                                            test::FreezeAction::CancelWhileStopped);
    test::expectNoFreeze(r);
    test::expectCancelledAtOnce(r);
    EXPECT_TRUE(fx.main->mdiArea()->subWindowList().isEmpty());
    EXPECT_TRUE(fx.main->isEnabled());
    EXPECT_EQ(test::visibleProgressDialog(), nullptr);
    EXPECT_TRUE(prompt.script.messages.empty()) << prompt.script.errors().join(" | ").toStdString();

    fx.main->openObject(shop);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join(" | ").toStdString();
    expectShopOpen();
}

} // namespace
