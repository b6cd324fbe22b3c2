// The MongoDB window's error boxes never open under its progress dialog: a
// refresh that waited behind the dialog for a server that stopped answering
// ends with one box that the user can answer at once (no progress dialog
// beside it, the box taking input), and nothing modal is left behind.  The
// rows shown stay, with a status that says they are from before.
#include "app/tests/mongodb/mongodb_fixture.h"

#include "common/gui/cell_text.h"
#include "common/gui/grid_model.h"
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

// A refresh cancelled while the server is stopped puts back the filtered rows
// it would have replaced, and the next page goes on after them with their
// filter (which the refresh had dropped): every row that follows matches it,
// none repeats.
TEST(MongoLostServer, ACancelledRefreshOfFilteredRowsPagesOnWithTheirFilter)
{
    kelvara::testing::MongoWindowFixture fx;
    ScopedScriptedPrompt prompt;
    MongoDBView *w = fx.openCollection("items", 20);
    ASSERT_NE(w, nullptr);
    QString loadStatus;
    QObject::connect(w, &ViewWindow::loaded, w, [&] { loadStatus = w->statusText(); });
    ASSERT_TRUE(w->addFilter("city", "LIKE", "Osl"));
    ASSERT_TRUE(w->addFilter("n", ">=", "30"));
    w->applyFilter();
    gui::GridModel *m = w->viewModel();
    const auto column = [m](const char *caption) {
        QStringList out;
        const int c = gui::getColIndexByName(*m, QString::fromLatin1(caption));
        for (int r = 0; r < m->rowCount(); ++r) out << gui::cellText(m->value(m->rowOfView(r), c));
        return out;
    };
    // n in 30..249 with n % 3 == 0 are in Oslo: 74 documents.
    const QString filtered = QStringLiteral("Collection Status :: 20 of total 74 documents loaded. ");
    ASSERT_EQ(loadStatus, filtered);
    const QStringList first = column("n");

    prompt.script.clear();
    const test::FreezeReport r = test::runWithServerStopped(
        fx.peer.process.pid(), [&] { QTest::mouseClick(w->refreshButton(), Qt::LeftButton); },
        test::FreezeAction::CancelWhileStopped);
    EXPECT_TRUE(r.cancelPressed);
    EXPECT_TRUE(prompt.script.messages.empty()) << prompt.script.errors().join(" | ").toStdString();
    EXPECT_EQ(column("n"), first);
    EXPECT_EQ(w->statusText(), filtered);
    EXPECT_FALSE(w->filterStatus()->isHidden());

    w->viewGrid()->focusRow(m->rowOfView(19));
    QTest::mouseClick(w->findChild<QPushButton *>(QStringLiteral("bNextPage")), Qt::LeftButton);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join(" | ").toStdString();
    ASSERT_EQ(m->rowCount(), 40);
    EXPECT_EQ(loadStatus, "Collection Status :: 40 of total 74 documents loaded. ");
    const QStringList ns = column("n"), cities = column("city");
    EXPECT_EQ(ns.mid(0, 20), first);
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cities[i], "Oslo");
        EXPECT_GE(ns[i].toInt(), 30);
        if (i > 0) {
            EXPECT_GT(ns[i].toInt(), ns[i - 1].toInt()) << "a row repeats or comes out of order";
        }
    }
}

} // namespace
