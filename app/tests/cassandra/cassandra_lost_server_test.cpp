// The Cassandra window when its server goes away or stops answering, as every
// window kind behaves: a stopped server is one error box in the window's own
// words (the Thrift library's text after them), opened with no progress
// dialog over it, and the rows shown stay with a status that says they are
// from before; Cancel on a hung server keeps the rows and the status that
// told of them.
#include "app/tests/cassandra/cassandra_window_fixture.h"

#include "common/gui/cell_text.h"
#include "common/gui/data_grid.h"
#include "tests/support/answered_boxes.h"
#include "tests/support/freeze_harness.h"
#include "tests/support/immediate_progress.h"

#include <QLabel>
#include <QTest>

using namespace kelvara;
using namespace kelvara::testing;
using gui::GridModel;

namespace {

class CassandraLostServer : public CassandraWindowTest {
protected:
    static QStringList column(const GridModel &m, const QString &name)
    {
        QStringList out;
        const int c = gui::getColIndexByName(m, name);
        for (int r = 0; r < m.rowCount(); ++r) out << gui::cellText(m.value(m.rowOfView(r), c));
        return out;
    }
};

TEST_P(CassandraLostServer, AStoppedServerIsOneBoxInTheWindowsWordsAndTheRowsShownStay)
{
    CassandraView *w = open("shop", "items", 10);
    ASSERT_NE(w, nullptr);
    GridModel *m = w->viewModel();
    const QStringList ids = column(*m, "id"), names = column(*m, "name");
    ASSERT_EQ(ids.size(), 10);
    const QString address = QStringLiteral("127.0.0.1:%1").arg(peer->port());

    peer.reset(); // the server is gone
    test::ImmediateProgress progress;
    for (const char *sender : {"bRefresh", "bNextPage"}) {
        SCOPED_TRACE(sender);
        test::AnsweredBoxes boxes;
        w->viewGrid()->focusRow(m->rowOfView(9));
        QTest::mouseClick(button(w, sender), Qt::LeftButton);
        ASSERT_EQ(boxes.seen.size(), 1u) << boxes.texts().join(" | ").toStdString();
        EXPECT_TRUE(boxes.seen[0].text.startsWith("The Cassandra server " + address + " cannot be reached: "))
            << boxes.seen[0].text.toStdString();
        // The server took connections before: whether Thrift is on is no question here.
        EXPECT_FALSE(boxes.seen[0].text.contains("Thrift enabled")) << boxes.seen[0].text.toStdString();
        EXPECT_FALSE(boxes.seen[0].progressVisible) << "the box opened under the progress dialog";
        EXPECT_TRUE(boxes.seen[0].enabled);
        test::expectNothingModalLeft(w, main.get());
        EXPECT_EQ(column(*m, "id"), ids);
        EXPECT_EQ(column(*m, "name"), names);
        EXPECT_EQ(w->statusText(), "View Data :: the 10 rows shown are from before the server could not be reached. "
                                   "Refresh loads them again once it is back.");
        EXPECT_EQ(w->findChild<QLabel *>(QStringLiteral("sbStatus"))->text(), w->statusText());
    }
}

TEST_P(CassandraLostServer, CancelOnAHungServerKeepsTheRowsAndTheirStatus)
{
    CassandraView *w = open("shop", "items", 10);
    ASSERT_NE(w, nullptr);
    GridModel *m = w->viewModel();
    const QStringList ids = column(*m, "id");
    const QString loaded = QStringLiteral("View Data :: 10 of 10 rows loaded.");
    ASSERT_EQ(w->statusText(), loaded);
    prompt.script.clear();
    const test::FreezeReport r = test::runWithServerStopped(
        peer->pid(), [&] { QTest::mouseClick(button(w, "bRefresh"), Qt::LeftButton); },
        test::FreezeAction::CancelWhileStopped);
    EXPECT_TRUE(r.cancelPressed);
    EXPECT_TRUE(prompt.script.messages.empty()) << prompt.script.errors().join(" | ").toStdString();
    EXPECT_EQ(column(*m, "id"), ids);
    EXPECT_EQ(w->statusText(), loaded);
    test::expectNothingModalLeft(w, main.get());

    // A cancelled refresh's rows are read again by the next page: nothing repeats or goes missing.
    w->viewGrid()->focusRow(m->rowOfView(9));
    QTest::mouseClick(button(w, "bNextPage"), Qt::LeftButton);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join(" | ").toStdString();
    EXPECT_EQ(column(*m, "id"), ids);
    QTest::mouseClick(button(w, "bNextPage"), Qt::LeftButton);
    EXPECT_EQ(m->rowCount(), 20);
    const QStringList after = column(*m, "id");
    EXPECT_EQ(after.mid(0, 10), ids);
    EXPECT_EQ(QSet<QString>(after.begin(), after.end()).size(), 20);
}

KELVARA_BOTH_GENERATIONS(CassandraLostServer);

} // namespace
