// The MongoDB window's error boxes never open under its progress dialog: a
// refresh that waited behind the dialog for a server that stopped answering
// ends with one box that the user can answer at once (no progress dialog
// beside it, the box taking input), and nothing modal is left behind.  The
// rows shown stay, with a status that says they are from before.
#include "app/tests/mongodb/mongodb_fixture.h"

#include "tests/support/answered_boxes.h"
#include "tests/support/freeze_harness.h"
#include "tests/support/immediate_progress.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace kelvara;

namespace {

TEST(MongoLostServer, TheErrorBoxOfAWaitThatFailedOpensWithNoProgressDialogOverIt)
{
    kelvara::testing::MongoWindowFixture fx;
    ScopedScriptedPrompt prompt;
    // A reply may take 1.5 s: a server that stops answering fails the wait then.
    mongo::ConnectOptions options = fx.peer.options();
    options.socketTimeoutMs = 1500;
    fx.main->tree().connection(fx.db) = std::make_shared<mongo::MongoClient>(options);
    MongoDBView *w = fx.openCollection("items", 30);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->viewModel()->rowCount(), 30);

    test::ImmediateProgress progress;
    test::AnsweredBoxes boxes;
    const test::FreezeReport r = test::runWithServerStopped(
        fx.peer.process.pid(), [&] { QTest::mouseClick(w->refreshButton(), Qt::LeftButton); },
        test::FreezeAction::WaitForResume);
    EXPECT_TRUE(r.dialogShown) << "the refresh waited behind the progress dialog";
    EXPECT_TRUE(r.endedWhileStopped) << "the wait failed while the server was stopped";
    ASSERT_EQ(boxes.seen.size(), 1u) << boxes.texts().join(" | ").toStdString();
    EXPECT_TRUE(boxes.seen[0].text.startsWith(QStringLiteral("The MongoDB server 127.0.0.1:%1 cannot be reached: ").arg(fx.peer.port)))
        << boxes.seen[0].text.toStdString();
    EXPECT_FALSE(boxes.seen[0].progressVisible) << "the box opened under the progress dialog";
    EXPECT_TRUE(boxes.seen[0].enabled) << "the box took no input";

    test::expectNothingModalLeft(w, fx.main.get());
    EXPECT_TRUE(w->headerTop()->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(w->viewModel()->rowCount(), 30);
    EXPECT_EQ(w->statusText(), "Collection Status :: the 30 documents shown are from before the server could not be "
                               "reached. Refresh loads them again once it is back.");
    EXPECT_EQ(w->findChild<QLabel *>(QStringLiteral("sbStatus"))->text(), w->statusText());

    // The server answers again: the next refresh reads the rows.
    QTest::mouseClick(w->refreshButton(), Qt::LeftButton);
    EXPECT_EQ(boxes.seen.size(), 1u) << boxes.texts().join(" | ").toStdString();
    EXPECT_EQ(w->statusText(), "Collection Status :: 30 of total 250 documents loaded. ");
}

} // namespace
