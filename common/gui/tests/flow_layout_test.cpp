// The wrapping tool row: how many lines it takes at a width, and that the
// answer follows its buttons when they change.
#include "common/gui/flow_layout.h"

#include <QApplication>
#include <QPushButton>
#include <QWidget>
#include <gtest/gtest.h>

using namespace kelvara::gui;

namespace {

class FlowLayoutTest : public ::testing::Test {
protected:
    QWidget row;
    FlowLayout *flow = new FlowLayout(&row);
    QList<QPushButton *> buttons;
    void SetUp() override
    {
        flow->setSpacing(4);
        for (int i = 0; i < 4; ++i) {
            auto *b = new QPushButton(QStringLiteral("B%1").arg(i));
            b->setFixedHeight(20);
            buttons << b;
            flow->addWidget(b);
        }
    }
    int widthOfAll() const { return flow->sizeHint().width(); }
};

TEST_F(FlowLayoutTest, WrapsOnlyWhenTheWidthIsTooSmall)
{
    const int wide = widthOfAll();
    EXPECT_EQ(flow->heightForWidth(wide), 20);
    EXPECT_EQ(flow->heightForWidth(wide - 1), 20 + 4 + 20);
    // One button a line once no two fit side by side.
    EXPECT_EQ(flow->heightForWidth(buttons[0]->sizeHint().width()), 4 * 20 + 3 * 4);
}

// Heights are remembered per width; a button that grows, hides or comes back
// must change the answer at once, as the window lays out again on it.
TEST_F(FlowLayoutTest, HeightFollowsButtonsThatChange)
{
    const int wide = widthOfAll();
    ASSERT_EQ(flow->heightForWidth(wide), 20);

    buttons[1]->setText(QStringLiteral("A much longer caption than before"));
    EXPECT_GT(flow->heightForWidth(wide), 20) << "the longer caption no longer fits on one line";

    buttons[1]->hide();
    EXPECT_EQ(flow->heightForWidth(wide), 20) << "a hidden button takes no room";

    buttons[1]->setText(QStringLiteral("B1"));
    buttons[1]->show();
    EXPECT_EQ(flow->heightForWidth(wide), 20);

    auto *extra = new QPushButton(QStringLiteral("Extra"));
    extra->setFixedHeight(20);
    flow->insertWidget(0, extra);
    EXPECT_EQ(flow->heightForWidth(wide), 20 + 4 + 20) << "the inserted button pushes the last onto a new line";
    delete flow->takeAt(0);
    delete extra;
    EXPECT_EQ(flow->heightForWidth(wide), 20);
}

} // namespace
