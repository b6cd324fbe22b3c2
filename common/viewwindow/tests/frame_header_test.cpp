// The header alone: the expander shows and hides the tools panel, and the row
// limit holds only what a display limit can be.
#include "common/viewwindow/frame_header.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace kelvara;

TEST(FrameHeader, TheExpanderShowsAndHidesTheTools)
{
    FrameHeader h(QStringLiteral("Fetch Row Limit"));
    h.setExpanded(false);
    h.show();
    EXPECT_FALSE(h.tools()->isVisible());
    QTest::mouseClick(h.expandButton(), Qt::LeftButton);
    EXPECT_TRUE(h.expanded());
    EXPECT_TRUE(h.tools()->isVisible());
    EXPECT_EQ(h.expandButton()->arrowType(), Qt::UpArrow);
    QTest::mouseClick(h.expandButton(), Qt::LeftButton);
    EXPECT_FALSE(h.expanded());
    EXPECT_FALSE(h.tools()->isVisible());
    EXPECT_EQ(h.expandButton()->arrowType(), Qt::DownArrow);
    // The selectors' row stays whatever the tools do.
    EXPECT_TRUE(h.top()->isVisible());
    QStringList labels;
    for (QLabel *l : h.top()->findChildren<QLabel *>()) labels << l->text();
    EXPECT_EQ(labels, QStringList{"Fetch Row Limit"});
}

TEST(FrameHeader, TheRowLimitTakesZeroToTenToTheEighteen)
{
    FrameHeader h(QStringLiteral("Fetch Document Limit"));
    struct Case {
        qint64 set;
        qint64 read;
    };
    for (const Case c : {Case{500, 500}, Case{0, 0}, Case{-5, 0}, Case{1000000000000000000LL, 1000000000000000000LL},
                         Case{std::numeric_limits<qint64>::max(), 1000000000000000000LL}}) {
        h.setRowLimit(c.set);
        EXPECT_EQ(h.rowLimit(), c.read) << c.set;
    }
    // Typed: only digits reach the field.
    h.rowLimitEdit()->clear();
    QTest::keyClicks(h.rowLimitEdit(), QStringLiteral("12a-3"));
    EXPECT_EQ(h.rowLimitEdit()->text(), "123");
    EXPECT_EQ(h.rowLimit(), 123);
}
