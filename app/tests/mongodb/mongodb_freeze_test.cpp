// The MongoDB window while its server has stopped answering (its process
// paused for 3 s): every operation waits off the GUI thread behind the
// progress dialog and completes once the server is back; Cancel ends it at
// once and leaves the window working.  One test per operation and outcome.
#include "common/core/json_cell.h"
#include "common/core/prompt.h"
#include "app/tests/mongodb/mongodb_fixture.h"
#include "app/tests/window_widgets.h"
#include "tests/support/grid_exports.h"
#include "tests/support/freeze_harness.h"

#include <QComboBox>
#include <QMdiArea>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <functional>
#include <ostream>
#include <gtest/gtest.h>

using namespace kelvara;
using gui::GridModel;
using kelvara::testing::button;
using kelvara::testing::column;

namespace {

// The text of a shown row's cell in the column of that caption.
QString cellUnder(const GridModel &m, int viewRow, const QString &caption)
{
    return cellText(m.value(m.rowOfView(viewRow), column(m, caption)));
}

struct Window {
    kelvara::testing::MongoWindowFixture &fx;
    MongoDBView *w = nullptr;
    mongo::MongoCollection items() { return fx.client->database("shop").collection("items"); }
};

// One operation of the window: what it needs first, the operation itself (a
// click that returns once it is over), what it left after the server came
// back, a status text its progress dialog shows, and what it left when the
// user cancelled it.
struct FreezeCase {
    const char *name;
    std::function<void(Window &)> prepare;
    std::function<void(Window &)> run;
    std::function<void(Window &)> expectDone;
    QString dialogText;
    std::function<void(Window &, const ScriptedPrompt &)> expectCancelled;
};

// Test names and failure messages name the case, not its bytes.
void PrintTo(const FreezeCase &c, std::ostream *os) { *os << c.name; }

MongoDBView *lastWindow(kelvara::testing::MongoWindowFixture &fx)
{
    const auto subs = fx.main->mdiArea()->subWindowList();
    return subs.isEmpty() ? nullptr : qobject_cast<MongoDBView *>(subs.last()->widget());
}

const FreezeCase kCases[] = {
    {"OpenFromTree",
     [](Window &) {},
     [](Window &x) {
         settings().fetchSize = 100;
         x.fx.main->openObject(x.fx.collectionNode("items"));
         x.w = lastWindow(x.fx);
     },
     [](Window &x) {
         ASSERT_NE(x.w, nullptr);
         EXPECT_EQ(x.w->databaseBox()->currentText(), "shop");
         EXPECT_EQ(x.w->collectionBox()->currentText(), "items");
         EXPECT_EQ(x.w->viewModel()->rowCount(), 100);
         EXPECT_EQ(x.w->statusText(), "Collection Status :: 100 of total 250 documents loaded. ");
     },
     QStringLiteral("Open Progress :: MongoDB :: Local shop"),
     [](Window &x, const ScriptedPrompt &p) {
         EXPECT_EQ(x.w, nullptr) << "a cancelled open opens no window";
         EXPECT_TRUE(p.messages.empty());
     }},
    {"Refresh",
     [](Window &x) { x.w = x.fx.openCollection("items", 100); },
     [](Window &x) { QTest::mouseClick(x.w->refreshButton(), Qt::LeftButton); },
     [](Window &x) {
         EXPECT_EQ(x.w->viewModel()->rowCount(), 100);
         EXPECT_EQ(cellUnder(*x.w->viewModel(), 99, "n"), "99");
     },
     QStringLiteral("Load Progress ::"),
     [](Window &x, const ScriptedPrompt &p) {
         EXPECT_EQ(x.w->viewModel()->rowCount(), 100) << "the rows from before stay";
         EXPECT_TRUE(p.messages.empty());
     }},
    {"NextPage",
     [](Window &x) {
         x.w = x.fx.openCollection("items", 100);
         x.w->viewGrid()->focusRow(x.w->viewModel()->rowOfView(99));
     },
     [](Window &x) { QTest::mouseClick(button(x.w, "bNextPage"), Qt::LeftButton); },
     [](Window &x) {
         EXPECT_EQ(x.w->viewModel()->rowCount(), 200);
         EXPECT_EQ(cellUnder(*x.w->viewModel(), 150, "n"), "150");
     },
     QStringLiteral("Load Progress ::"),
     [](Window &x, const ScriptedPrompt &p) {
         EXPECT_EQ(x.w->viewModel()->rowCount(), 100) << "the first page stays";
         EXPECT_TRUE(p.messages.empty());
     }},
    {"Query",
     [](Window &x) {
         x.w = x.fx.openCollection("items", 100);
         x.w->activateQueryPage();
         x.w->queryEditor()->setPlainText(QStringLiteral(R"({"n": {"$lt": 30}})"));
     },
     [](Window &x) { QTest::mouseClick(x.w->runButton(), Qt::LeftButton); },
     [](Window &x) {
         EXPECT_EQ(x.w->queryModel()->rowCount(), 30);
         EXPECT_EQ(cellUnder(*x.w->queryModel(), 29, "n"), "29");
     },
     QStringLiteral("Load Progress ::"),
     [](Window &x, const ScriptedPrompt &p) {
         EXPECT_EQ(x.w->queryModel()->rowCount(), 0);
         EXPECT_TRUE(p.messages.empty());
     }},
    {"Post",
     [](Window &x) {
         x.w = x.fx.openCollection("items", 100);
         GridModel &m = *x.w->viewModel();
         test::typeIntoCell(x.w->viewGrid(), m.rowOfView(3), column(m, "city"), QStringLiteral("Alta"));
     },
     [](Window &x) { QTest::mouseClick(x.w->postButton(x.w->viewGrid()), Qt::LeftButton); },
     [](Window &x) {
         const auto doc = x.items().findOne(mongo::BsonDocument::fromJson(R"({"n": 3})").get());
         ASSERT_TRUE(doc.has_value());
         EXPECT_EQ(doc->stringField("city").value_or("<none>"), "Alta");
         EXPECT_FALSE(x.w->postButton(x.w->viewGrid())->isEnabled());
     },
     QStringLiteral("Save Progress :: items"),
     [](Window &x, const ScriptedPrompt &p) {
         // The write's outcome is not known: its row stays marked, and the message says so.
         EXPECT_TRUE(x.w->postButton(x.w->viewGrid())->isEnabled());
         ASSERT_EQ(p.errors().size(), 1);
         EXPECT_TRUE(p.errors().first().startsWith(
             "The post was cancelled while the document with _id 65a000000000000000000003 was being updated"))
             << p.errors().first().toStdString();
     }},
    {"CollectionStatistics",
     [](Window &x) { x.w = x.fx.openCollection("items", 100); },
     [](Window &x) { QTest::mouseClick(button(x.w, "bCollInfo"), Qt::LeftButton); },
     [](Window &x) {
         auto *popup = x.w->findChild<QWidget *>(QStringLiteral("popupCollInfo"));
         ASSERT_NE(popup, nullptr);
         auto *grid = popup->findChild<QTableWidget *>();
         ASSERT_NE(grid, nullptr);
         QString count;
         for (int r = 0; r < grid->rowCount(); ++r)
             if (grid->item(r, 0)->text() == "Document Count") count = grid->item(r, 1)->text();
         EXPECT_EQ(count, "250");
     },
     QStringLiteral("Command Progress :: collStats"),
     [](Window &, const ScriptedPrompt &p) {
         EXPECT_EQ(p.texts(PromptKind::Warning),
                   QStringList{"The command collStats was cancelled before the server answered: whether it took effect is not known."});
     }},
};

class MongoDBFreezeTest : public ::testing::TestWithParam<std::tuple<FreezeCase, test::FreezeAction>> {
protected:
    kelvara::testing::MongoWindowFixture fx;
    ScopedScriptedPrompt prompt;
};

TEST_P(MongoDBFreezeTest, TheWindowWaitsOffTheGuiThread)
{
    const auto &[c, action] = GetParam();
    Window x{fx};
    c.prepare(x);
    if (::testing::Test::HasFatalFailure()) return;
    prompt.script.clear();

    const test::FreezeReport r = test::runWithServerStopped(fx.peer.process.pid(), [&] { c.run(x); }, action);
    test::expectNoFreeze(r);
    EXPECT_TRUE(r.dialogTexts.contains(c.dialogText)) << r.dialogTexts.join(" | ").toStdString();
    EXPECT_TRUE(fx.main->isEnabled());

    if (action == test::FreezeAction::WaitForResume) {
        EXPECT_FALSE(r.endedWhileStopped) << "the operation did not wait for the server";
        EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join(" | ").toStdString();
        c.expectDone(x);
        return;
    }
    test::expectCancelledAtOnce(r);
    c.expectCancelled(x, prompt.script);
    // The window works on: the next refresh reads the collection.
    MongoDBView *w = x.w ? x.w : lastWindow(fx);
    if (!w) {
        // A cancelled open opens nothing; the tree opens the collection again.
        x.w = fx.openCollection("items", 100);
        w = x.w;
    }
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isEnabled());
    QTest::mouseClick(w->refreshButton(), Qt::LeftButton);
    EXPECT_EQ(w->viewModel()->rowCount(), 100);
    EXPECT_EQ(w->statusText(), "Collection Status :: 100 of total 250 documents loaded. ");
}

INSTANTIATE_TEST_SUITE_P(Operations, MongoDBFreezeTest,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(test::FreezeAction::WaitForResume,
                                                              test::FreezeAction::CancelWhileStopped)),
                         test::freezeCaseName<FreezeCase>);

// Refresh, Cancel, Refresh again, Cancel, all while the server is stopped:
// the window never waits on the GUI thread, neither for the server nor for
// the teardown of the client the Cancel cut off.  Once the server is back the
// next action of any kind works at once (no "No servers yet eligible for
// rescan" from a client that skips the server for a while).
class MongoDBCancelAndAfterTest : public ::testing::TestWithParam<FreezeCase> {
protected:
    kelvara::testing::MongoWindowFixture fx;
    ScopedScriptedPrompt prompt;
};

TEST_P(MongoDBCancelAndAfterTest, TwoCancelledRefreshesThenTheNextActionWorksAtOnce)
{
    const FreezeCase &c = GetParam();
    Window x{fx};
    c.prepare(x);
    if (::testing::Test::HasFatalFailure()) return;
    MongoDBView *w = x.w ? x.w : fx.openCollection("items", 100);
    ASSERT_NE(w, nullptr);
    {
        // Two reads that overlapped (a cursor still open while a count ran)
        // leave two server sessions in the client: one outlives the Cancel,
        // and the teardown of the client cut off would end it on the server.
        mongo::MongoCollection items = fx.client->database("shop").collection("items");
        BsonDocument opts;
        opts.putInt32("batchSize", 2);
        mongo::MongoCursor open = items.find(BsonDocument().get(), opts.get());
        ASSERT_NE(open.next(), nullptr);
        ASSERT_EQ(items.count(BsonDocument().get()), 250);
    }
    prompt.script.clear();

    const test::FreezeReport r = test::runWithServerStopped(fx.peer.process.pid(), [&] {
        QTest::mouseClick(w->refreshButton(), Qt::LeftButton);
        QTest::mouseClick(w->refreshButton(), Qt::LeftButton);
    }, test::FreezeAction::CancelEveryWait);
    test::expectNoFreeze(r);
    EXPECT_EQ(r.cancelsPressed, 2);
    EXPECT_TRUE(r.endedWhileStopped) << "a cancelled refresh waited for the server";
    EXPECT_TRUE(prompt.script.messages.empty()) << prompt.script.errors().join(" | ").toStdString();
    EXPECT_EQ(w->viewModel()->rowCount(), 100) << "the rows from before stay";

    // The server is back (resumed as the refreshes returned): the next action works at once.
    c.run(x);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join(" | ").toStdString();
    c.expectDone(x);
}

INSTANTIATE_TEST_SUITE_P(NextActions, MongoDBCancelAndAfterTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FreezeCase> &info) { return std::string(info.param.name); });

// The last owner of a client lets it go while its server is stopped (a
// window closed, a database disconnected): the driver's teardown, which would
// end the server sessions and so wait on the server, sends nothing.
TEST(MongoDBClientTeardown, DroppingAClientNeverWaitsOnAStoppedServer)
{
    kelvara::testing::MongoWindowFixture fx;
    auto client = std::make_unique<mongo::MongoClient>(fx.peer.options());
    // A find leaves a server session to end at the teardown.
    EXPECT_EQ(client->database("shop").collection("items").count(mongo::BsonDocument().get()), 250);
    const test::FreezeReport r = test::runWithServerStopped(fx.peer.process.pid(), [&] { client.reset(); },
                                                            test::FreezeAction::WaitForResume);
    EXPECT_TRUE(r.endedWhileStopped) << "the teardown waited for the server";
    test::expectGuiThreadFree(r);
}

// The harness sees a GUI thread that waits on the server itself: the client
// names each call it made on the GUI thread, the timer stops firing until the
// resume, and no dialog shows.
TEST(MongoDBFreezeHarness, SeesAGuiThreadBlockedOnTheServer)
{
    kelvara::testing::MongoWindowFixture fx;
    mongo::MongoClient direct(fx.peer.options());
    direct.connect();
    int64_t count = -1;
    const test::FreezeReport r = test::runWithServerStopped(fx.peer.process.pid(), [&] {
        count = direct.database("shop").collection("items").count(mongo::BsonDocument().get());
    }, test::FreezeAction::CancelWhileStopped, std::chrono::milliseconds(1500));
    EXPECT_EQ(count, 250);
    EXPECT_GE(r.guiThreadServerWaitCount, 2);
    EXPECT_TRUE(r.guiThreadServerWaits.contains("MongoDB send")) << r.guiThreadServerWaitText;
    EXPECT_TRUE(r.guiThreadServerWaits.contains("MongoDB receive")) << r.guiThreadServerWaitText;
    EXPECT_GE(r.longestGapMs, 1000);
    EXPECT_FALSE(r.dialogShown);
    EXPECT_EQ(r.turnsWithDialog, 0);
    EXPECT_FALSE(r.cancelPressed);
    EXPECT_FALSE(r.endedWhileStopped);
}

} // namespace
