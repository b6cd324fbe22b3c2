// The HBase window when its server goes away, as every window kind behaves:
// one error box in the window's own words (the Thrift library's text after
// them), opened with no progress dialog over it, and the rows shown stay,
// still postable, with a status that says they are from before: once the
// server is back, a change typed into them is posted.  (Cancel on a hung
// server: hbase_freeze_test.)
#include "app/tests/hbase/hbase_window_fixture.h"

#include "common/gui/cell_text.h"
#include "tests/support/answered_boxes.h"
#include "tests/support/freeze_harness.h"
#include "tests/support/immediate_progress.h"
#include "tests/support/typing.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <optional>

using namespace kelvara;
using namespace kelvara::hbase;
using namespace kelvara::hbase::testing;

namespace {

class HBaseLostServer : public HBaseWindowTest {};

TEST_F(HBaseLostServer, AStoppedServerIsOneBoxInTheWindowsWordsAndTheRowsShownStay)
{
    std::optional<test::HBasePeer> own;
    startOwnServer(own, 30);
    const int port = own->port();
    database(port);
    HBaseView *w = open(QStringLiteral("t"), 10);
    ASSERT_NE(w, nullptr) << prompts.script.errors().join(" | ").toStdString();
    gui::GridModel *m = w->viewModel();
    const auto keys = [&] {
        QStringList out;
        const int c = w->layout(*m).rowKeyColumn();
        for (int r = 0; r < m->rowCount(); ++r) out << gui::cellText(m->value(m->rowOfView(r), c));
        return out;
    };
    const QStringList before = keys();
    ASSERT_EQ(before.size(), 10);
    ASSERT_EQ(before.first(), "r100");

    own->stopGateway(); // the server is gone (the cluster behind it keeps the table)
    test::ImmediateProgress progress;
    {
        test::AnsweredBoxes boxes;
        QTest::mouseClick(w->findChild<QPushButton *>(QStringLiteral("bRefresh")), Qt::LeftButton);
        ASSERT_EQ(boxes.seen.size(), 1u) << boxes.texts().join(" | ").toStdString();
        EXPECT_TRUE(boxes.seen[0].text.startsWith(QStringLiteral("The HBase server 127.0.0.1:%1 cannot be reached: ").arg(port)))
            << boxes.seen[0].text.toStdString();
        EXPECT_FALSE(boxes.seen[0].progressVisible) << "the box opened under the progress dialog";
        EXPECT_TRUE(boxes.seen[0].enabled);
    }
    test::expectNothingModalLeft(w, main.get());
    EXPECT_EQ(keys(), before);
    // The rows keep the layout they are posted with: every cell still has its column's wire name.
    int qualifier = -1;
    for (int c = 0; c < m->columnTotal(); ++c)
        if (w->layout(*m).wireColumn(c) == std::optional<std::string>("cf:q")) qualifier = c;
    ASSERT_GE(qualifier, 0);
    EXPECT_EQ(w->statusText(), "Table Status :: the 10 rows shown are from before the server could not be reached. "
                               "Refresh loads them again once it is back.");
    EXPECT_EQ(w->findChild<QLabel *>(QStringLiteral("sbStatus"))->text(), w->statusText());

    // The server is back: a change typed into a row shown before is posted, as the server then holds it.
    own->startGateway();
    test::typeOverCell(w->viewGrid(), m->index(4, m->viewOfColumn(qualifier)), QStringLiteral("after the server came back"));
    ASSERT_EQ(keys().at(4), "r104");
    QTest::mouseClick(w->postButton(w->viewGrid()), Qt::LeftButton);
    EXPECT_TRUE(prompts.script.errors().isEmpty()) << prompts.script.errors().join(" | ").toStdString();
    auto reader = own->connect();
    EXPECT_EQ(storedCell(*reader, "t", "r104", "cf:q").value_or(TCell()).value, "after the server came back");
    EXPECT_EQ(storedCell(*reader, "t", "r105", "cf:q").value_or(TCell()).value, "v");
    EXPECT_FALSE(w->postButton(w->viewGrid())->isEnabled());
}

} // namespace
