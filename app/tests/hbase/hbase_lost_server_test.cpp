// The HBase window when its server goes away, as every window kind behaves:
// one error box in the window's own words (the Thrift library's text after
// them), opened with no progress dialog over it, and the rows shown stay,
// still postable, with a status that says they are from before.  (Cancel on a
// hung server: hbase_freeze_test.)
#include "app/tests/hbase/hbase_window_fixture.h"

#include "common/gui/cell_text.h"
#include "tests/support/answered_boxes.h"
#include "tests/support/freeze_harness.h"
#include "tests/support/immediate_progress.h"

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

    own.reset(); // the server is gone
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
    bool cellColumn = false;
    for (int c = 0; c < m->columnTotal(); ++c) cellColumn = cellColumn || w->layout(*m).wireColumn(c) == std::optional<std::string>("cf:q");
    EXPECT_TRUE(cellColumn);
    EXPECT_EQ(w->statusText(), "Table Status :: the 10 rows shown are from before the server could not be reached. "
                               "Refresh loads them again once it is back.");
    EXPECT_EQ(w->findChild<QLabel *>(QStringLiteral("sbStatus"))->text(), w->statusText());
}

} // namespace
