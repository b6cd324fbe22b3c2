// Opening a column family from the tree while the Cassandra server has
// stopped answering: the keyspace list waits off the GUI thread behind the
// progress dialog and the column family opens with its rows once the server
// is back; Cancel ends the open at once and the next open works.
#include "tests/support/freeze_harness.h"
#include "app/tests/cassandra/cassandra_window_fixture.h"

#include <QComboBox>
#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::testing;

namespace {

class CassandraOpenFreeze : public CassandraWindowTest {
protected:
    CassandraView *lastWindow() const
    {
        const auto subs = main->mdiArea()->subWindowList();
        return subs.isEmpty() ? nullptr : qobject_cast<CassandraView *>(subs.last()->widget());
    }
    void expectItemsOpen() const
    {
        CassandraView *w = lastWindow();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->windowTitle(), "Cassandra :: Local ring");
        EXPECT_EQ(w->keyspaceBox()->currentText(), "shop");
        EXPECT_EQ(w->columnFamilyBox()->currentText(), "items");
        EXPECT_EQ(w->viewModel()->rowCount(), 100);
    }
};

TEST_P(CassandraOpenFreeze, OpeningWhileTheServerIsStoppedWaitsOffTheGuiThread)
{
    const QModelIndex items = node(QStringLiteral("shop"), QStringLiteral("items"));
    ASSERT_TRUE(items.isValid());
    settings().fetchSize = 100;
    const test::FreezeReport r = test::runWithServerStopped(peer->pid(), [&] { main->openObject(items); });
    test::expectNoFreeze(r);
    EXPECT_FALSE(r.endedWhileStopped) << "the open did not wait for the server";
    EXPECT_TRUE(r.dialogTexts.contains("Open Progress :: Cassandra :: Local ring")) << r.dialogTexts.join(" | ").toStdString();
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join(" | ").toStdString();
    ASSERT_EQ(main->mdiArea()->subWindowList().size(), 1);
    expectItemsOpen();
}

// Cancel shuts the database's connection: nothing opens, and the next open
// connects again and shows the rows.
TEST_P(CassandraOpenFreeze, CancelWhileTheServerIsStoppedOpensNothingAndTheNextOpenWorks)
{
    const QModelIndex items = node(QStringLiteral("shop"), QStringLiteral("items"));
    ASSERT_TRUE(items.isValid());
    settings().fetchSize = 100;
    const test::FreezeReport r =
        test::runWithServerStopped(peer->pid(), [&] { main->openObject(items); }, test::FreezeAction::CancelWhileStopped);
    test::expectNoFreeze(r);
    test::expectCancelledAtOnce(r);
    EXPECT_TRUE(main->mdiArea()->subWindowList().isEmpty());
    EXPECT_TRUE(main->isEnabled());
    EXPECT_EQ(test::visibleProgressDialog(), nullptr);
    EXPECT_TRUE(prompt.script.messages.empty()) << prompt.script.errors().join(" | ").toStdString();

    main->openObject(items);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join(" | ").toStdString();
    ASSERT_EQ(main->mdiArea()->subWindowList().size(), 1);
    expectItemsOpen();
}

// Both generations: the keyspaces are listed from different system tables.
INSTANTIATE_TEST_SUITE_P(Cassandra, CassandraOpenFreeze, ::testing::Values("2.0.17", "3.11.4"));

} // namespace
