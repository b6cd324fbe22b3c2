// The grid layout of bands and columns.
#include "widecolumn/hbase/hbase_grid.h"

#include "common/core/json_cell.h"

#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::hbase;

namespace {

TRowResult result(const std::string &key, const std::map<std::string, std::string> &cells)
{
    TRowResult r;
    r.row = key;
    for (const auto &[k, v] : cells) {
        TCell c;
        c.value = v;
        r.columns[k] = c;
    }
    return r;
}

QStringList layoutOf(const gui::GridModel &grid)
{
    QStringList out;
    for (int c = 0; c < grid.columnTotal(); ++c)
        out << grid.column(c).band + "/" + grid.column(c).caption;
    return out;
}

TEST(HBaseGridLayout, BandsComeFromDescriptorsAndFromCellsAndStayTogether)
{
    gui::GridModel grid;
    HBaseGridLayout layout(grid, TextEncoding());
    layout.addRowKeyColumn();
    layout.addDescribedFamily("a:");
    layout.addDescribedFamily("b:");
    grid.addStatusColumn();
    layout.appendResult(result("r1", {{"a:x", "1"}, {"b:y", "2"}, {"c:z", "3"}}));
    // A qualifier found later joins its band, not the end of the grid.
    layout.appendResult(result("r2", {{"a:w", "4"}, {"a:", "own"}, {"b", "bare"}}));
    EXPECT_EQ(layoutOf(grid), (QStringList{"Column Families/Attributes/rowkey", "a/a", "a/x", "a/w", "b/b", "b/y",
                                           "c/z", "/$ChangeStatus$"}));
    const gui::GridRow *r2 = grid.rowOfView(1);
    EXPECT_EQ(grid.value(r2, 1).toString(), "own");
    EXPECT_EQ(grid.value(r2, 3).toString(), "4");
    EXPECT_EQ(grid.value(r2, 4).toString(), "bare"); // a name without ":" is the family's own cell
    EXPECT_FALSE(grid.value(r2, 2).isValid());
    EXPECT_EQ(layout.familyBands(), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(*layout.wireColumn(3), "a:w");
    EXPECT_EQ(*layout.wireColumn(1), "a:");
    EXPECT_FALSE(layout.wireColumn(0));
    EXPECT_FALSE(layout.wireColumn(7));
    // Every loaded row has its backup.
    EXPECT_EQ(gui::getGridRowCount(&grid), 2);
}

TEST(HBaseGridLayout, QualifiersThatDifferOnlyInCaseOrEqualTheFamilyKeepTheirOwnCells)
{
    gui::GridModel grid;
    HBaseGridLayout layout(grid, TextEncoding());
    layout.addRowKeyColumn();
    layout.appendResult(result("r", {{"cf:", "own"}, {"cf:cf", "named like the family"}, {"cf:Name", "N"},
                                     {"cf:name", "n"}}));
    QStringList wires;
    for (int c = 1; c < grid.columnTotal(); ++c)
        wires << QString::fromStdString(*layout.wireColumn(c));
    wires.sort();
    EXPECT_EQ(wires, (QStringList{"cf:", "cf:Name", "cf:cf", "cf:name"}));
}

TEST(HBaseGridLayout, UserAttributesAreRefusedWhenTheBandHasTheCaptionAlready)
{
    gui::GridModel grid;
    HBaseGridLayout layout(grid, TextEncoding());
    layout.addRowKeyColumn();
    layout.addDescribedFamily("cf:");
    layout.appendResult(result("r", {{"cf:q", "1"}}));
    EXPECT_EQ(layout.addAttribute("cf", "Q"), -1);
    EXPECT_EQ(layout.addAttribute("CF", "cf"), -1); // the family's own column is there
    EXPECT_EQ(layout.addAttribute("nope", "x"), -1);
    const int c = layout.addAttribute("cf", QStringLiteral("größe"));
    ASSERT_GE(c, 0);
    EXPECT_EQ(grid.column(c).band, "cf");
    EXPECT_EQ(*layout.wireColumn(c), "cf:gr\xc3\xb6\xc3\x9f" "e");
}

TEST(HBaseGridLayout, RowKeyBytesComeFromTheLoadedKeyOfAStoredRow)
{
    gui::GridModel grid;
    HBaseGridLayout layout(grid, TextEncoding());
    layout.addRowKeyColumn();
    const std::string binaryKey("\x00k\xff", 3);
    gui::GridRow *stored = layout.appendResult(result(binaryKey, {{"cf:q", "1"}}));
    grid.addStatusColumn();
    EXPECT_EQ(*layout.rowKeyBytes(stored), binaryKey);
    // The key column takes edits only on added rows.
    EXPECT_TRUE(grid.cellReadOnly(stored, layout.rowKeyColumn()));
    gui::GridRow *added = grid.addInsertedRow(true);
    EXPECT_FALSE(grid.cellReadOnly(added, layout.rowKeyColumn()));
    EXPECT_FALSE(layout.rowKeyBytes(added));
    grid.setValue(added, layout.rowKeyColumn(), QStringLiteral("neu-ü"));
    EXPECT_EQ(*layout.rowKeyBytes(added), "neu-\xc3\xbc");
}

} // namespace
