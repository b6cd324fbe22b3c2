/*
 * Drives GridModel through loads, edits, deletes, inserts, undo, accept and bulk changes, and
 * checks the rows, statuses and signals that result. A row loaded by loadRows starts as its own
 * backup; its first change gives it a separate copy of the loaded values, and an undo or an
 * accepted edit makes it its own backup again, the state wellFormed looks for. The LoadedState and
 * RowLayout fixtures build their rows with CellRowBuilder instead, to cover typed cells and the
 * storage of many rows. The bulk and shown-row tests watch the model's signals, because a view
 * knows of changes only through them.
 */
#include "common/core/bson_document.h"
#include "common/core/json_cell.h"
#include "common/gui/cell_text.h"
#include "common/gui/grid_model.h"
#include "common/gui/grid_posting.h"
#include "grid_fixture.h"

#include <QAbstractItemModelTester>
#include <QDateTime>
#include <QSignalSpy>
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <gtest/gtest.h>

using namespace kelvara::gui;
using kelvara::gui::fixture::columnTexts;
using kelvara::gui::fixture::loadRows;
using kelvara::gui::fixture::wellFormed;

namespace {

// Holds three loaded rows whose name column, index 1, is the one the tests edit. Rows are
// addressed by their place among the shown rows, so a deleted row shifts those after it.
class ChangeTracking : public ::testing::Test {
protected:
    void SetUp() override
    {
        loadRows(grid, {"_id", "name"}, {{"1", "ann"}, {"2", "bob"}, {"3", "cy"}});
    }
    GridRow *row(int viewRow) { return grid.rowOfView(viewRow); }
    // Goes through setData, as a view's editor does, with tracking on, so that the row gets a
    // status and an entry in the node list. A failed assertion here leaves this helper, not the
    // calling test.
    void edit(int viewRow, const QString &name)
    {
        grid.setTrackEdits(true);
        ASSERT_TRUE(grid.setData(grid.index(viewRow, 1), name));
    }
    QString status(int viewRow) { return grid.rowStatus(row(viewRow)); }
    GridModel grid;
};

TEST_F(ChangeTracking, LoadLeavesRowsWithoutCopiesAndHiddenStatusColumn)
{
    EXPECT_EQ(grid.nodeCount(), 3);
    EXPECT_EQ(grid.rowCount(), 3);
    EXPECT_EQ(grid.columnCount(), 2); // the status column is not shown
    // loadRows adds the status column last, after _id at 0 and name at 1.
    EXPECT_EQ(getChangeStatusCol(grid), 2);
    EXPECT_TRUE(wellFormed(grid));
}

TEST_F(ChangeTracking, EditMarksChangedOnceAndUndoRestoresLoadedValues)
{
    edit(1, "bobby");
    // The second edit finds the row already listed, so the list keeps one entry, and the value
    // kept for the undo is still bob and not bobby.
    edit(1, "robert");
    EXPECT_EQ(status(1), "Changed");
    EXPECT_EQ(grid.nodeList().size(), 1u);
    undoGridChanges(&grid);
    EXPECT_EQ(columnTexts(grid, 1), (QStringList{"ann", "bob", "cy"}));
    EXPECT_EQ(status(1), "");
    EXPECT_TRUE(grid.nodeList().empty());
    EXPECT_TRUE(wellFormed(grid));
}

TEST_F(ChangeTracking, UndoAfterEditDeleteAndInsertGivesTheLoadedGridBack)
{
    edit(0, "anna");
    grid.markDeleted(row(2));
    GridRow *added = grid.addInsertedRow();
    grid.setValue(added, 0, "4");
    EXPECT_EQ(grid.rowCount(), 3); // cy hidden, new row shown
    // One undo meets the three kinds of change: the edited row gets its values back, the deleted
    // one is shown again, and the inserted one goes, which takes the node count from 4 back to 3.
    undoGridChanges(&grid);
    EXPECT_EQ(columnTexts(grid, 0), (QStringList{"1", "2", "3"}));
    EXPECT_EQ(columnTexts(grid, 1), (QStringList{"ann", "bob", "cy"}));
    EXPECT_EQ(grid.nodeCount(), 3);
    EXPECT_TRUE(wellFormed(grid));
    EXPECT_TRUE(grid.nodeList().empty());
}

TEST_F(ChangeTracking, RowEditedThenDeletedIsListedTwiceAndRestoredOnce)
{
    edit(1, "bobby");
    grid.markDeleted(row(1));
    // The edit and the delete each list the row, so undo comes across the same pointer twice and
    // has to cope with a row it has already restored.
    ASSERT_EQ(grid.nodeList().size(), 2u);
    EXPECT_EQ(grid.nodeList()[0], grid.nodeList()[1]);
    undoGridChanges(&grid);
    EXPECT_EQ(columnTexts(grid, 1), (QStringList{"ann", "bob", "cy"}));
    EXPECT_EQ(grid.nodeCount(), 3);
    EXPECT_TRUE(wellFormed(grid));
}

TEST_F(ChangeTracking, UndoWithoutNodeListWalksEveryRow)
{
    grid.setHasNodeList(false);
    // The edit comes before the delete, because hiding row 0 would move cy from view row 2 to 1.
    edit(2, "cyd");
    grid.markDeleted(row(0));
    undoGridChanges(&grid);
    EXPECT_EQ(columnTexts(grid, 1), (QStringList{"ann", "bob", "cy"}));
    EXPECT_TRUE(wellFormed(grid));
}

TEST_F(ChangeTracking, AcceptMakesEditsTheNewLoadedState)
{
    edit(0, "anna");
    GridRow *added = grid.addInsertedRow();
    grid.setValue(added, 1, "dee");
    // The inserted row becomes a loaded one like the others, so it stays in the grid, 3 + 1 = 4
    // nodes, and a later undo does not remove it.
    acceptGridChanges(&grid);
    EXPECT_EQ(status(0), "");
    EXPECT_EQ(grid.rowStatus(added), "");
    EXPECT_TRUE(wellFormed(grid));
    EXPECT_EQ(grid.nodeCount(), 4);
    // A later undo has nothing to restore.
    edit(0, "x");
    undoGridChanges(&grid);
    // Only the x typed after the accept is taken back: anna is the loaded value by now, not ann.
    EXPECT_EQ(columnTexts(grid, 1), (QStringList{"anna", "bob", "cy", "dee"}));
}

TEST_F(ChangeTracking, AcceptKeepsDeletedRowsHiddenAndUndoDoesNotBringThemBack)
{
    // The pointer is taken before the delete, since afterwards row(1) would give cy.
    GridRow *gone = row(1);
    grid.markDeleted(gone);
    acceptGridChanges(&grid);
    EXPECT_TRUE(gone->hidden);
    EXPECT_EQ(grid.rowStatus(gone), "Deleted");
    undoGridChanges(&grid);
    EXPECT_EQ(columnTexts(grid, 1), (QStringList{"ann", "cy"}));
}

// The edit itself still succeeds; without tracking it leaves no status and no entry for an undo.
TEST_F(ChangeTracking, ViewEditsWithoutTrackingSetNoStatus)
{
    grid.setTrackEdits(false);
    ASSERT_TRUE(grid.setData(grid.index(0, 1), "zed"));
    EXPECT_EQ(status(0), "");
    EXPECT_TRUE(grid.nodeList().empty());
}

TEST_F(ChangeTracking, StatusChangesAreSignalled)
{
    QSignalSpy spy(&grid, &GridModel::rowsChanged);
    edit(0, "q");
    // Asks for at least one signal, as the number sent for an edit is not part of the rule.
    EXPECT_GE(spy.count(), 1);
}

TEST(GridRoutines, RowCountHalvesTheNodeCount)
{
    GridModel grid;
    QList<QList<QVariant>> rows;
    for (int i = 0; i < 10; ++i) rows.push_back({i});
    loadRows(grid, {"n"}, rows);
    grid.addInsertedRow();
    EXPECT_EQ(grid.nodeCount(), 11);
    // A loaded row counts as two halves and an added one as one half, rounded down: (2 * 10 + 1) /
    // 2 = 10.
    EXPECT_EQ(getGridRowCount(&grid), 10);
    EXPECT_EQ(getGridRowCount(nullptr), 0);
    // Rows added count half until posted; an undo, an accept, a freed row and
    // rows taken out and put back are counted again.
    GridRow *second = grid.addInsertedRow();
    // Two added rows make one more whole: (20 + 2) / 2 = 11.
    EXPECT_EQ(getGridRowCount(&grid), 11);
    grid.undoChanges();
    EXPECT_EQ(getGridRowCount(&grid), 10);
    grid.addInsertedRow();
    // Accepting turns the added row's one half into two, so 22 halves give 11.
    grid.acceptChanges();
    EXPECT_EQ(getGridRowCount(&grid), 11);
    second = grid.addInsertedRow();
    // Posting a single row does the same for that row alone: 24 halves give 12, and freeing a
    // loaded row below takes two away again.
    acceptPostedRow(grid, second);
    EXPECT_EQ(getGridRowCount(&grid), 12);
    grid.freeNode(grid.rowOfView(0));
    EXPECT_EQ(getGridRowCount(&grid), 11);
    grid.putBackContents(grid.takeContents());
    EXPECT_EQ(getGridRowCount(&grid), 11);
    clearGrid(grid);
    EXPECT_EQ(getGridRowCount(&grid), 0);
}

TEST(GridRoutines, TheStatusColumnIsTheOneTheGridMadeWhateverTheCaptions)
{
    GridModel grid;
    grid.addColumn("a");
    grid.addColumn("$ChangeStatus$");           // an attribute of that name
    grid.addColumn("$changestatus$", false);    // a hidden attribute
    EXPECT_EQ(getChangeStatusCol(grid), -1) << "no status column: no attribute stands in for one";
    // The grid keeps track of the column it made, here index 3, and does not look for the caption,
    // which indexes 1 and 2 also carry, apart from letter case.
    const int status = grid.addStatusColumn();
    grid.addColumn("c");
    EXPECT_EQ(getChangeStatusCol(grid), status);
    EXPECT_EQ(grid.column(status).caption, "$ChangeStatus$");
    EXPECT_FALSE(grid.column(status).visible);
    // Attributes are found by name; the status column is none.
    EXPECT_EQ(getColIndexByCaption(grid, "$ChangeStatus$"), 1);
    // The search by name minds letter case, so it passes over index 1. The search by caption above
    // does not, and gives the first match.
    EXPECT_EQ(getColIndexByName(grid, "$changestatus$"), 2);
    // Of five columns four are left, and c moves from index 4 to 3. The two attributes with the
    // same caption must stay.
    removeChangeStatusCol(grid);
    ASSERT_EQ(grid.columnTotal(), 4);
    EXPECT_EQ(getChangeStatusCol(grid), -1);
    EXPECT_EQ(grid.column(1).caption, "$ChangeStatus$");
    EXPECT_EQ(grid.column(2).caption, "$changestatus$");
    // A grid without a status column sets and reads no status in an attribute.
    GridRow *r = grid.appendRow({"x", "mine", "hidden", "y"});
    grid.markChanged(r);
    EXPECT_EQ(grid.value(r, 1).toString(), "mine");
    EXPECT_EQ(grid.value(r, 3).toString(), "y");
    EXPECT_EQ(grid.rowStatus(r), "");
}

TEST(GridRoutines, AFieldNamedLikeTheStatusColumnIsDataThroughEditAcceptAndUndo)
{
    GridModel grid;
    // The field's texts are chosen to look like statuses. The attribute is index 1 and the real
    // status column index 2.
    loadRows(grid, {"_id", "$ChangeStatus$"}, {{"1", "Deleted"}, {"2", ""}, {"3", "Inserted"}});
    grid.setTrackEdits(true);
    // Loaded rows have no status of their own, whatever their field holds.
    for (int r = 0; r < 3; ++r) EXPECT_EQ(grid.rowStatus(grid.rowOfView(r)), "") << r;
    ASSERT_TRUE(grid.setData(grid.index(1, 0), "22"));
    EXPECT_EQ(grid.rowStatus(grid.rowOfView(1)), "Changed");
    EXPECT_EQ(columnTexts(grid, 1), (QStringList{"Deleted", "", "Inserted"}));
    acceptGridChanges(&grid);
    EXPECT_EQ(columnTexts(grid, 1), (QStringList{"Deleted", "", "Inserted"}));
    EXPECT_EQ(columnTexts(grid, 0), (QStringList{"1", "22", "3"}));
    // Undo restores only the rows with a status: the field's texts restore nothing.
    ASSERT_TRUE(grid.setData(grid.index(0, 1), "Changed"));
    undoGridChanges(&grid);
    EXPECT_EQ(grid.rowCount(), 3);
    EXPECT_EQ(columnTexts(grid, 1), (QStringList{"Deleted", "", "Inserted"}));
    EXPECT_TRUE(wellFormed(grid));
}

TEST(GridRoutines, ColumnByCaptionCutsNotesAndIgnoresCase)
{
    GridModel grid;
    grid.addColumn("_id");
    // The flag says that the caption ends in a note to be cut off for the attribute name. Without
    // it the brackets belong to the name, as with price (EUR) below.
    grid.setColumnNoted(grid.addColumn("Name (text)"), true);
    grid.addColumn("age");
    grid.addColumn("price (EUR)"); // a stored name holding "(": no note
    grid.addColumn("price");
    EXPECT_EQ(columnAttributeName(grid.column(1)), "Name");
    EXPECT_EQ(columnAttributeName(grid.column(3)), "price (EUR)");
    // The caption asked for may carry a note of its own. No column is called price (USD), so the
    // note is cut and price at 4 is found, while price (EUR) is a stored name and gives 3. Outer
    // blanks are ignored, and nam shows that part of a name is no match.
    const struct { const char *caption; int index; } cases[] = {
        {"name", 1}, {"NAME (varchar)", 1}, {"  age  (int)", 2}, {"_ID", 0}, {"missing", -1}, {"nam", -1},
        {"price (EUR)", 3}, {"PRICE", 4}, {"price (USD)", 4},
    };
    for (const auto &c : cases) EXPECT_EQ(getColIndexByCaption(grid, c.caption), c.index) << c.caption;
    // Names are found whole, letter case counting.
    const struct { const char *name; int index; } names[] = {
        {"Name", 1}, {"name", -1}, {"Name (text)", -1}, {"price (EUR)", 3}, {"price", 4}, {"PRICE", -1}, {"price (USD)", -1},
    };
    for (const auto &n : names) EXPECT_EQ(getColIndexByName(grid, n.name), n.index) << n.name;
}

TEST(GridRoutines, AColumnsRealNameStandsBesideItsCaption)
{
    GridModel grid;
    // The attribute name ends in a blank, hence the two blanks before the note. Cut from the
    // caption, the name would come out as a, that of the next column, so the real one is set
    // beside the caption.
    const int spaced = grid.addColumn("a  (text)");
    grid.setColumnNoted(spaced, true);
    grid.setColumnName(spaced, "a ");
    const int plain = grid.addColumn("a (text)");
    grid.setColumnNoted(plain, true);
    const int empty = grid.addColumn("(no name)");
    grid.setColumnName(empty, "");
    EXPECT_EQ(columnAttributeName(grid.column(spaced)), "a ");
    EXPECT_EQ(columnAttributeName(grid.column(plain)), "a");
    EXPECT_EQ(columnAttributeName(grid.column(empty)), "");
    EXPECT_EQ(getColIndexByName(grid, "a "), spaced);
    EXPECT_EQ(getColIndexByName(grid, "a"), plain);
    EXPECT_EQ(getColIndexByName(grid, ""), empty);
}

TEST(GridRoutines, ClearGridEmptiesRowsAndNodeList)
{
    GridModel grid;
    loadRows(grid, {"a"}, {{1}, {2}});
    grid.setTrackEdits(true);
    // The edit puts the row in the node list. Clearing has to drop that entry too, or it would
    // point to a row that is gone.
    grid.setData(grid.index(0, 0), 5);
    clearGrid(grid);
    EXPECT_EQ(grid.nodeCount(), 0);
    EXPECT_TRUE(grid.nodeList().empty());
    EXPECT_EQ(grid.columnTotal(), 2); // columns stay
}

TEST(GridRoutines, BackupSharesTheRowValuesUntilTheRowIsEdited)
{
    GridModel grid;
    loadRows(grid, {"a", "b"}, {{"x", "y"}});
    GridRow *row = grid.rowOfView(0);
    ASSERT_NE(row->backup, nullptr);
    // This holds because the loaded row is its own backup. The setValue below parts the two, and
    // from then on x can be read from the copy alone.
    EXPECT_TRUE(row->values.sharesWith(row->backup->values));
    grid.setValue(row, 0, "z");
    EXPECT_FALSE(row->values.sharesWith(row->backup->values));
    EXPECT_EQ(grid.value(row->backup, 0).toString(), "x");
}

TEST(GridRoutines, NextPageLoadKeepsStatusesOfOldRowsOutOfTheNewColumn)
{
    // A second page adds a column; the status column moves to the end again.
    GridModel grid;
    loadRows(grid, {"a"}, {{"1"}});
    grid.setTrackEdits(true);
    grid.setData(grid.index(0, 0), "2");
    // loadRows takes the status column out, adds the missing column b, appends the row and puts
    // the status column back. So b gets index 1, where the status stood before, and the status
    // column moves to 2.
    loadRows(grid, {"a", "b"}, {{"3", "4"}});
    EXPECT_EQ(grid.column(getChangeStatusCol(grid)).caption, "$ChangeStatus$");
    EXPECT_EQ(getChangeStatusCol(grid), 2);
    EXPECT_EQ(grid.value(grid.rowOfView(1), 1).toString(), "4");
}

TEST_F(ChangeTracking, TheChangeSignalSeesTheRowAlreadyListed)
{
    // Post and Undo buttons follow the signal; they must find the row pending when it fires.
    std::vector<size_t> listedAtSignal;
    QObject::connect(&grid, &GridModel::rowsChanged, [&] { listedAtSignal.push_back(grid.nodeList().size()); });
    grid.markChanged(row(0));
    grid.markDeleted(row(1));
    grid.addInsertedRow();
    ASSERT_FALSE(listedAtSignal.empty());
    // The first signal comes from markChanged and must already find 1 entry, not 0. The last comes
    // with the insert, when three rows are listed.
    EXPECT_EQ(listedAtSignal.front(), 1u);
    EXPECT_EQ(listedAtSignal.back(), 3u);
}

TEST_F(ChangeTracking, TheShownTextTypedBackIsNoChangeAndKeepsTheValuesType)
{
    const QDateTime when(QDate(2024, 3, 5), QTime(14, 7, 9, 250), Qt::UTC);
    // The values are those a trip through text could harm: 9007199254740993 is 2^53 + 1, which a
    // double cannot hold, and NaN is not equal to itself, so a plain comparison would report a
    // change.
    for (const QVariant &v : {QVariant(42), QVariant(qlonglong(9007199254740993LL)), QVariant(1.25), QVariant(std::nan("")),
                              QVariant(true), QVariant(when), QVariant(QStringLiteral("  padded  "))}) {
        grid.setValue(row(0), 1, v);
        // setValue parts the row from its loaded values, so the backup is given the same value by
        // hand. Otherwise the row would differ from its loaded state before the edit.
        grid.setValue(row(0)->backup, 1, v);
        edit(0, kelvara::gui::cellText(v));
        EXPECT_EQ(grid.value(row(0), 1).typeId(), v.typeId()) << v.typeName();
        EXPECT_TRUE(status(0).isEmpty()) << v.typeName();
    }
    // The loop's last value had two blanks on each side. A text that differs in blanks alone is a
    // change and is stored as typed.
    edit(0, QStringLiteral(" padded"));
    EXPECT_EQ(grid.value(row(0), 1), QVariant(QStringLiteral(" padded")));
    EXPECT_EQ(status(0), QLatin1String(kStatusChanged));
}

TEST_F(ChangeTracking, ARowKeepsItsAttributeOrderThroughBackupUndoAndAccept)
{
    const int extra = grid.addColumn(QStringLiteral("extra"));
    GridRow *r = row(1);
    // The order names slots, the fixed places of the cells in a row, and not column indexes, which
    // shift when a column is removed.
    r->keyOrder = {grid.column(1).slot, grid.column(0).slot}; // "name" before "_id"
    row(1)->backup->keyOrder = r->keyOrder;
    grid.setValue(r, extra, QStringLiteral("x"));
    // extra is not in the row's order, so it follows the two columns that are. It has index 3,
    // behind the status column at 2, which is left out of the result.
    EXPECT_EQ(columnsInRowOrder(grid, r), (std::vector<int>{1, 0, extra}));
    EXPECT_EQ(columnsInRowOrder(grid, row(0)), (std::vector<int>{0, 1, extra})); // no order: column order
    edit(1, QStringLiteral("changed"));
    grid.undoChanges();
    EXPECT_EQ(columnsInRowOrder(grid, row(1)), (std::vector<int>{1, 0, extra}));
    grid.setKeyOrder(row(1), {extra, 0});
    edit(1, QStringLiteral("again"));
    grid.acceptChanges();
    // The new order does not name column 1, so that column comes last.
    EXPECT_EQ(columnsInRowOrder(grid, row(1)), (std::vector<int>{extra, 0, 1}));
    grid.removeColumn(0); // slots stay: the order survives a removed column
    // Removing _id moved extra from index 3 to 2, yet the row still finds it first, by its slot.
    EXPECT_EQ(grid.column(columnsInRowOrder(grid, row(1)).front()).caption, "extra");
    EXPECT_TRUE(wellFormed(grid));
}

} // namespace

TEST(GridRoutines, InsertedColumnKeepsItsBandTogetherAndRowsKeepTheirValues)
{
    GridModel grid;
    const int key = grid.addColumn("rowkey");
    grid.setColumnBand(grid.addColumn("x"), "a");
    grid.setColumnBand(grid.addColumn("y"), "b");
    GridRow *r = grid.appendRow({"k1", "ax", "by"});
    // Index 2 lies between x and y, so the two columns of band a stand side by side and y moves to
    // 3. The row was made with three cells and must still read by under y.
    const int at = grid.insertColumn(2, "z");
    grid.setColumnBand(at, "a");
    grid.setValue(r, at, "az");
    QStringList order, values;
    for (int c = 0; c < grid.columnTotal(); ++c) {
        order << grid.column(c).band + "/" + grid.column(c).caption;
        values << grid.value(r, c).toString();
    }
    EXPECT_EQ(key, 0);
    EXPECT_EQ(order, (QStringList{"/rowkey", "a/x", "a/z", "b/y"}));
    EXPECT_EQ(values, (QStringList{"k1", "ax", "az", "by"}));
    EXPECT_EQ(grid.headerData(2, Qt::Horizontal, kBandRole).toString(), "a");

    // Removing every column of an empty grid starts the slots again.
    clearGrid(grid);
    grid.removeAllColumns();
    grid.addColumn("only");
    // Four slots had been used before. Without the restart the new column would get a slot past
    // them.
    EXPECT_EQ(grid.column(0).slot, 0);
}

TEST(GridRoutines, KeyColumnTakesEditsOnlyOnRowsAddedSinceTheLoad)
{
    GridModel grid;
    fixture::loadRows(grid, {"rowkey", "v"}, {{"k1", "a"}});
    grid.setColumnKeyOfStoredRows(0, true);
    GridRow *added = grid.addInsertedRow(true);
    const int addedRow = grid.viewOfRow(added);
    // The last node is the loaded row, as the added one was put ahead of it.
    const int storedRow = grid.viewOfRow(grid.node(grid.nodeCount() - 1));
    EXPECT_TRUE(grid.flags(grid.index(addedRow, 0)) & Qt::ItemIsEditable);
    EXPECT_FALSE(grid.flags(grid.index(storedRow, 0)) & Qt::ItemIsEditable);
    EXPECT_TRUE(grid.flags(grid.index(storedRow, 1)) & Qt::ItemIsEditable);
    // Once posted and accepted, the added row is a stored one.
    acceptPostedRow(grid, added);
    EXPECT_FALSE(grid.flags(grid.index(grid.viewOfRow(added), 0)) & Qt::ItemIsEditable);
}

namespace {

// Numbers stand at the right of their cells, whatever kind of number the
// store gave; texts stay at the left, numbers typed into a column of numbers
// too; a store of bytes (HBase) has its numbers as texts, and shows the texts
// that are exactly numbers at the right.
TEST(GridAlignment, NumbersStandAtTheRightOfTheirCells)
{
    bson_value_t decimal{};
    decimal.value_type = BSON_TYPE_DECIMAL128;
    bson_decimal128_from_string("1.50", &decimal.value.v_decimal128);
    // The two flags differ for the texts 42 and -1.5e3 alone. 007 and a 2 after a blank do not
    // count as exact numbers, so they stay at the left in both kinds of store.
    const struct {
        const char *name;
        QVariant value;
        bool right, rightInAStoreOfBytes;
    } cases[] = {
        {"int", QVariant(42), true, true},
        {"int64", QVariant(qlonglong(9000000000LL)), true, true},
        {"double", QVariant(2.5), true, true},
        {"JSON number with its digits", kelvara::jsonNumberCell("123456789012345678901"), true, true},
        {"decimal128", QVariant::fromValue(kelvara::BsonValue(decimal)), true, true},
        {"text", QVariant(QStringLiteral("Oslo")), false, false},
        {"text of a number", QVariant(QStringLiteral("42")), false, true},
        {"text of a fraction", QVariant(QStringLiteral("-1.5e3")), false, true},
        {"text with leading zeros", QVariant(QStringLiteral("007")), false, false},
        {"text with a blank", QVariant(QStringLiteral(" 2")), false, false},
        {"boolean", QVariant(true), false, false},
        {"null", QVariant(), false, false},
    };
    for (const bool bytes : {false, true}) {
        GridModel grid;
        grid.setNumberTextsAligned(bytes);
        grid.addColumn(QStringLiteral("v"));
        // Rows are appended in the order of the cases, so view row r shows cases[r].
        for (const auto &c : cases) grid.appendRow({c.value});
        for (int r = 0; r < grid.rowCount(); ++r) {
            SCOPED_TRACE(std::string(cases[r].name) + (bytes ? " in a store of bytes" : ""));
            const QVariant align = grid.data(grid.index(r, 0), Qt::TextAlignmentRole);
            // An invalid variant leaves the alignment to the view, whose default is the left, so
            // it counts as not right.
            const bool right = align.isValid() && (align.value<Qt::Alignment>() & Qt::AlignRight);
            EXPECT_EQ(right, bytes ? cases[r].rightInAStoreOfBytes : cases[r].right);
        }
    }
    // A column typed in as numbers (a Cassandra int column holds texts) stands at the right, text and all.
    GridModel typed;
    typed.addColumn(QStringLiteral("n (int)"));
    typed.addColumn(QStringLiteral("name (text)"));
    typed.setColumnInput(0, CellInput::Integer);
    // Both cells hold the same text, so the input kind set for column 0 is what makes the
    // difference.
    typed.appendRow({QStringLiteral("12"), QStringLiteral("12")});
    EXPECT_TRUE(typed.data(typed.index(0, 0), Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight);
    EXPECT_FALSE(typed.data(typed.index(0, 1), Qt::TextAlignmentRole).isValid());
}

} // namespace

namespace {

// A loaded row keeps no copy of itself until it is first changed; whatever the
// change, its loaded values read back exactly as loaded (type, value and
// text) until the undo, which gives them back to the row.
class LoadedState : public ::testing::Test {
protected:
    // Gives a result that plainly differs from the stored bytes, so a made text read without its
    // maker would be noticed. It turns bytes around and not characters, which suits ASCII input
    // such as abc.
    static QString reversed(std::string_view bytes) { return QString::fromUtf8(std::string(bytes.rbegin(), bytes.rend())); }

    void SetUp() override
    {
        const bson_decimal128_t dec = [] {
            bson_decimal128_t d;
            bson_decimal128_from_string("1.10", &d);
            return d;
        }();
        bson_value_t decimal;
        decimal.value_type = BSON_TYPE_DECIMAL128;
        decimal.value.v_decimal128 = dec;
        // emplace destroys the former grid and makes a new one, so a test can call SetUp again for
        // a fresh start. Row pointers taken before that are no longer valid.
        holder.emplace();
        const QDateTime local(QDate(2024, 3, 5), QTime(14, 7, 9, 1), Qt::LocalTime);
        const char *names[] = {"bool", "int32", "int64", "double", "when", "utf8", "latin1", "numberText",
                               "made", "decimal", "local", "null"};
        for (const char *n : names) g().addColumn(QString::fromLatin1(n));
        CellRowBuilder b;
        for (int i = 0; i < 2; ++i) {
            b.setBool(0, false);
            b.setInt32(1, -7);
            b.setInt64(2, 9007199254740993LL);
            b.setDouble(3, 0.1);
            // One millisecond before the start of 1970, so the sign has to be kept.
            b.setUtcDateTime(4, -1);
            // The last four bytes form one character beyond the 16-bit range, which takes two
            // QChars, so byte, QChar and character counts all differ.
            const std::string utf8 = "Zoë 漢字 \xF0\x9F\x98\x80";
            b.setUtf8(5, utf8.data(), utf8.size());
            // E9 is a letter in Latin-1 but not valid UTF-8 by itself, so the cell must remember
            // which encoding it was given.
            b.setLatin1(6, "caf\xE9", 4);
            b.setNumberText(7, -42);
            b.setMadeText(8, cellTextMakerId(&reversed), "abc", 3);
            b.setBsonValue(9, decimal);
            b.setValue(10, local);
            b.setNull(11);
            backupGridRow(g(), g().appendRowCells(b.take()));
        }
        g().addStatusColumn();
        g().setTrackEdits(true);
        // The expected values are read from the grid right after the load, so later checks compare
        // before with after and not with the builder's input. The asserts below tie two of them to
        // known results.
        for (int c = 0; c < data; ++c) loaded.push_back(g().value(g().rowOfView(0), c));
        ASSERT_EQ(loaded[8].toString(), "cba");
        ASSERT_EQ(loaded[11], kelvara::nullCell());
    }

    // The way of reading is passed in, so one check serves both loadedValue and value. Type, value
    // and shown text are compared one by one, because the number 42 and the text 42 look alike.
    void expectLoaded(const std::function<QVariant(int)> &cell, const std::string &what)
    {
        for (int c = 0; c < data; ++c) {
            const QVariant got = cell(c), want = loaded[size_t(c)];
            const std::string at = what + " " + g().column(c).caption.toStdString();
            EXPECT_EQ(got.typeId(), want.typeId()) << at;
            EXPECT_TRUE(kelvara::sameCellValue(got, want)) << at << ": " << kelvara::gui::cellText(got).toStdString();
            EXPECT_EQ(kelvara::gui::cellText(got), kelvara::gui::cellText(want)) << at;
            // Two QDateTime values are equal when they mean the same moment, whether kept as UTC
            // or local time, so the time spec needs a check of its own.
            if (want.typeId() == QMetaType::QDateTime) {
                EXPECT_EQ(got.toDateTime().timeSpec(), want.toDateTime().timeSpec()) << at;
            }
        }
    }

    // Writes text over each of the 12 cells, the null and the numbers included, so that no loaded
    // value can be read back from the row itself afterwards.
    void editEveryCell(GridRow *row)
    {
        const int vr = g().viewOfRow(row);
        for (int c = 0; c < data; ++c) ASSERT_TRUE(g().setData(g().index(vr, c), QStringLiteral("edited %1").arg(c)));
    }

    GridModel &g() { return *holder; }
    // Optional so that SetUp can build the grid anew in place: the model is a QObject, which can
    // be neither copied nor assigned.
    std::optional<GridModel> holder;
    const int data = 12;
    std::vector<QVariant> loaded;
};

TEST_F(LoadedState, EveryChangeKeepsTheLoadedValuesExactlyAndUndoGivesThemBack)
{
    // markChanged touches no cell and still has to make the copy. setValue gives the row no
    // status, so the last case calls markChanged after it, or undo would have nothing to go by.
    const std::vector<std::pair<std::string, std::function<void(GridModel &, GridRow *)>>> changes = {
        {"edited", [this](GridModel &, GridRow *r) { editEveryCell(r); }},
        {"deleted", [](GridModel &g, GridRow *r) { g.markDeleted(r); }},
        {"status set", [](GridModel &g, GridRow *r) { g.markChanged(r); }},
        {"edited then deleted", [this](GridModel &g, GridRow *r) { editEveryCell(r); g.markDeleted(r); }},
        {"value set by a loader", [](GridModel &g, GridRow *r) { g.setValue(r, 5, QStringLiteral("x")); g.markChanged(r); }},
    };
    for (const auto &[what, change] : changes) {
        SetUp();
        GridRow *row = g().rowOfView(0);
        ASSERT_EQ(row->backup, row) << what; // no copy before the change
        change(g(), row);
        ASSERT_NE(row->backup, nullptr) << what;
        // If the row were still its own backup, the change would have overwritten the loaded
        // values.
        ASSERT_NE(row->backup, row) << what;
        EXPECT_FALSE(g().rowStatus(row).isEmpty()) << what;
        expectLoaded([&](int c) { return g().loadedValue(row, c); }, what + ", loaded value");
        // The other row, untouched, keeps no copy.
        EXPECT_EQ(g().node(1)->backup, g().node(1)) << what;
        g().undoChanges();
        ASSERT_EQ(g().rowCount(), 2) << what;
        // Fetched again by its place, so the test does not depend on the undo keeping the same row
        // object.
        GridRow *back = g().rowOfView(0);
        expectLoaded([&](int c) { return g().value(back, c); }, what + ", undone");
        EXPECT_TRUE(g().rowStatus(back).isEmpty()) << what;
        EXPECT_TRUE(wellFormed(g())) << what;
        // Changed again after the undo, it still knows its loaded values.
        editEveryCell(back);
        expectLoaded([&](int c) { return g().loadedValue(back, c); }, what + ", edited after the undo");
        // SetUp appends to this list, so it is emptied before the next round fills it again.
        loaded.clear();
    }
}

TEST_F(LoadedState, APostedRowsWrittenValuesBecomeItsLoadedStateWithoutACopy)
{
    GridRow *row = g().rowOfView(0);
    editEveryCell(row);
    // Posting makes the edited values the loaded ones and leaves the row as its own backup, so the
    // values from the load can no longer be brought back.
    acceptPostedRow(g(), row);
    EXPECT_EQ(row->backup, row);
    EXPECT_TRUE(g().rowStatus(row).isEmpty());
    EXPECT_EQ(g().loadedValue(row, 5).toString(), "edited 5");
    // This edit has to copy the posted values first: loadedValue still gives edited 5, and the
    // undo goes back to that text.
    g().setData(g().index(0, 5), QStringLiteral("again"));
    EXPECT_EQ(g().loadedValue(row, 5).toString(), "edited 5");
    g().undoChanges();
    EXPECT_EQ(g().value(g().rowOfView(0), 5).toString(), "edited 5");
}

TEST_F(LoadedState, RowsTakenOutAndPutBackKeepTheirLoadedValues)
{
    editEveryCell(g().rowOfView(0));
    g().markDeleted(g().rowOfView(1));
    // One row is edited and one deleted at this point. The undo after the return must restore
    // both, so what it needs has to travel with the contents.
    GridContents aside = g().takeContents();
    EXPECT_EQ(g().nodeCount(), 0);
    g().putBackContents(std::move(aside));
    g().undoChanges();
    ASSERT_EQ(g().rowCount(), 2);
    for (int r = 0; r < 2; ++r) expectLoaded([&](int c) { return g().value(g().rowOfView(r), c); }, "row " + std::to_string(r));
}

} // namespace

namespace {

// What a bulk change tells the views: rows only appended come as rows inserted
// after the shown ones; what changes the grid's shape is one reset.
TEST(BulkChanges, AppendedRowsAreInsertedAndShapeChangesReset)
{
    struct Case {
        const char *what;
        std::function<void(GridModel &)> change;
        bool reset;
    };
    const std::vector<Case> cases = {
        {"rows appended", [](GridModel &g) { for (int i = 0; i < 3; ++i) backupGridRow(g, g.appendRow({QString::number(10 + i), "new"})); }, false},
        {"rows appended, status column put last again",
         [](GridModel &g) {
             // The status column is hidden, so taking it out and putting it back changes nothing a
             // view shows, and no reset is due. loadRows goes through the same steps.
             backupGridRow(g, g.appendRow({"10", "new"}));
             removeChangeStatusCol(g);
             g.addStatusColumn();
         },
         false},
        {"a shown row's status set", [](GridModel &g) { g.setRowStatus(g.rowOfView(0), QStringLiteral("Changed")); }, false},
        {"nothing", [](GridModel &) {}, false},
        {"a column added", [](GridModel &g) { g.addColumn("extra"); backupGridRow(g, g.appendRow({"10"})); }, true},
        {"a column hidden", [](GridModel &g) { g.setColumnVisible(0, false); }, true},
        {"a shown column removed", [](GridModel &g) { g.removeColumn(0); }, true},
        {"a band given", [](GridModel &g) { g.setColumnBand(1, "family"); }, true},
        {"a row deleted", [](GridModel &g) { g.markDeleted(g.rowOfView(1)); }, true},
        {"a row put first", [](GridModel &g) { g.prependRow(); }, true},
        {"the rows cleared", [](GridModel &g) { clearGrid(g); }, true},
    };
    for (const Case &c : cases) {
        GridModel grid;
        loadRows(grid, {"_id", "name"}, {{"1", "ann"}, {"2", "bob"}, {"3", "cy"}});
        // The spies are attached after the load, so its own signals are not counted.
        QSignalSpy resets(&grid, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&grid, &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(&grid, &QAbstractItemModel::dataChanged);
        // Each signal sees the model as it stands then.
        std::vector<int> countsAtInsert;
        // Qt's views need the old count at the first signal and the new one at the second. With
        // three rows appended to three the list must be 3, 6.
        QObject::connect(&grid, &QAbstractItemModel::rowsAboutToBeInserted, &grid, [&] { countsAtInsert.push_back(grid.rowCount()); });
        QObject::connect(&grid, &QAbstractItemModel::rowsInserted, &grid, [&] { countsAtInsert.push_back(grid.rowCount()); });
        const int before = grid.rowCount();
        // The counts below cover the whole stretch up to endBulk, so three appended rows have to
        // arrive as one insertion.
        grid.beginBulk();
        c.change(grid);
        grid.endBulk();
        EXPECT_EQ(resets.count(), c.reset ? 1 : 0) << c.what;
        if (c.reset) {
            EXPECT_EQ(inserted.count(), 0) << c.what;
            // After a reset the views read the whole model anew, so there is no insertion or
            // repaint left to check.
            continue;
        }
        const int added = grid.rowCount() - before;
        ASSERT_EQ(inserted.count(), added > 0 ? 1 : 0) << c.what;
        if (added > 0) {
            // Arguments 1 and 2 of the signal are the first and last new row: 3 and 5 when three
            // rows follow three.
            EXPECT_EQ(inserted[0][1].toInt(), before) << c.what;
            EXPECT_EQ(inserted[0][2].toInt(), grid.rowCount() - 1) << c.what;
            EXPECT_EQ(countsAtInsert, (std::vector<int>{before, grid.rowCount()})) << c.what;
        }
        for (int r = 0; r < grid.rowCount(); ++r) EXPECT_EQ(grid.viewOfRow(grid.rowOfView(r)), r) << c.what;
        // Made a std::string because == on two char pointers would compare addresses and not the
        // texts.
        EXPECT_EQ(changed.count(), std::string(c.what) == "a shown row's status set" ? 1 : 0) << c.what;
    }
}

TEST(BulkChanges, AnUndoResetsAndAnAcceptRepaintsWithoutMovingRows)
{
    GridModel grid;
    loadRows(grid, {"_id", "name"}, {{"1", "ann"}, {"2", "bob"}});
    grid.setTrackEdits(true);
    grid.setData(grid.index(0, 1), "anna");
    QSignalSpy resets(&grid, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&grid, &QAbstractItemModel::dataChanged);
    // The accept changes the row's status but moves no row, so one repaint is enough.
    grid.acceptChanges();
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(changed.count(), 1);
    grid.setData(grid.index(1, 1), "bobby");
    grid.undoChanges();
    EXPECT_EQ(resets.count(), 1);
    // anna was accepted and stays; only bobby goes back.
    EXPECT_EQ(columnTexts(grid, 1), (QStringList{"anna", "bob"}));
}

} // namespace

namespace {

// Rows live in chunks the grid shares; each keeps its own cells wherever it
// sits, through frees, rows made again in freed places, edits that outgrow a
// row's cell block, undo and rows taken out and put back.
class RowLayout : public ::testing::Test {
protected:
    // The stored bytes are lower case and the expected text upper case, so a cell that skipped its
    // maker would not match.
    static QString upper(std::string_view bytes) { return QString::fromLatin1(bytes.data(), qsizetype(bytes.size())).toUpper(); }

    // Cells of every kind, each telling the row it belongs to.
    static std::vector<QVariant> expected(int i)
    {
        QString utf16 = QStringLiteral("w%1").arg(i);
        // A lone surrogate has no valid UTF-8 form, so a store that turned the text into UTF-8
        // would lose it.
        utf16.append(QChar(0xD800)); // a lone surrogate: kept as UTF-16
        return {QVariant(i % 2 == 0),
                QVariant(int(-i)),
                QVariant(qlonglong(9007199254740993LL + i)),
                QVariant(i + 0.25),
                QVariant(QDateTime::fromMSecsSinceEpoch(qint64(i) * 86400000, Qt::UTC)),
                QVariant(QStringLiteral("Zoë 漢 %1").arg(i)),
                QVariant(QStringLiteral("caf\u00e9%1").arg(i)),
                QVariant(QString::number(i)),
                QVariant(QStringLiteral("MADE%1").arg(i)),
                utf16,
                kelvara::nullCell(),
                QVariant(i % 3 ? QStringLiteral("False") : QStringLiteral("True"))};
    }

    // Writes with the builder the cells that expected(i) lists as variants, so the two have to be
    // changed together. The row number runs through the cells: row 5 has false, -5, 5.25 and
    // False, row 6 has true, -6, 6.25 and True. A row that read its neighbour's cells would show
    // it.
    static CellRow cellsOf(int i)
    {
        // One builder serves the calls of a thread, so each call sets all 12 cells and leaves none
        // to the row before.
        thread_local CellRowBuilder b;
        b.setBool(0, i % 2 == 0);
        b.setInt32(1, -i);
        b.setInt64(2, 9007199254740993LL + i);
        b.setDouble(3, i + 0.25);
        b.setUtcDateTime(4, qint64(i) * 86400000);
        const std::string utf8 = "Zoë 漢 " + std::to_string(i);
        b.setUtf8(5, utf8.data(), utf8.size());
        const std::string latin1 = "caf\xE9" + std::to_string(i);
        b.setLatin1(6, latin1.data(), latin1.size());
        b.setNumberText(7, i);
        const std::string made = "made" + std::to_string(i);
        b.setMadeText(8, cellTextMakerId(&upper), made.data(), made.size());
        b.setValue(9, expected(i)[9]);
        b.setNull(10);
        // The words go in as text in either encoding and must come back as strings, not as
        // booleans.
        if (i % 3) b.setLatin1(11, "False", 5);
        else b.setUtf8(11, "True", 4);
        return b.take();
    }

    void SetUp() override
    {
        for (int c = 0; c < kinds; ++c) grid.addColumn(QStringLiteral("c%1").arg(c));
    }

    GridRow *load(int i)
    {
        GridRow *row = grid.appendRowCells(cellsOf(i));
        backupGridRow(grid, row);
        return row;
    }

    // Every row shown reads back its own cells, and the grid's indexes agree.
    void expectRows(const std::vector<int> &ids, const std::string &what)
    {
        ASSERT_EQ(grid.rowCount(), int(ids.size())) << what;
        for (int r = 0; r < grid.rowCount(); ++r) {
            const GridRow *row = grid.rowOfView(r);
            ASSERT_EQ(grid.viewOfRow(row), r) << what;
            // No row is hidden in these tests, so a row's place among the nodes must be its place
            // among the shown rows.
            ASSERT_EQ(grid.nodeIndex(row), r) << what;
            const std::vector<QVariant> want = expected(ids[size_t(r)]);
            for (int c = 0; c < kinds; ++c) {
                const QVariant got = grid.value(row, c);
                ASSERT_EQ(got.typeId(), want[size_t(c)].typeId()) << what << " row " << r << " column " << c;
                ASSERT_TRUE(kelvara::sameCellValue(got, want[size_t(c)]))
                    << what << " row " << r << " column " << c << ": " << kelvara::gui::cellText(got).toStdString();
            }
        }
    }

    GridModel grid;
    const int kinds = 12;
};

TEST_F(RowLayout, RowsAcrossChunkBordersKeepTheirCellsWhenFreedAndMadeAgain)
{
    // More rows than a few chunks hold, so rows sit on both sides of borders.
    std::vector<int> ids;
    std::vector<const GridRow *> places;
    for (int i = 0; i < 2500; ++i) {
        places.push_back(load(i));
        ids.push_back(i);
    }
    expectRows(ids, "loaded");
    // Sorting brings equal addresses next to each other, so one pass over neighbours finds any
    // pair.
    std::sort(places.begin(), places.end());
    EXPECT_EQ(std::adjacent_find(places.begin(), places.end()), places.end()); // no two rows in one place

    // Every third row freed (whole runs of a chunk among them), then as many made again.
    std::vector<int> kept;
    for (int i = 0; i < 2500; ++i) {
        // The size of kept is the present view row of row i, because the freed rows have closed up
        // and only kept ones stand before it. At i = 3, rows 1 and 2 are kept, so row 3 is at view
        // row 2.
        if (i % 3 == 0 || (i >= 1100 && i < 2200)) grid.freeNode(grid.rowOfView(int(kept.size())));
        else kept.push_back(i);
    }
    expectRows(kept, "after frees");
    // The loop above freed 1567 rows, so there is room for these 1500 in freed places. In the view
    // they still come after the kept rows.
    for (int i = 2500; i < 4000; ++i) {
        load(i);
        kept.push_back(i);
    }
    expectRows(kept, "made again in freed places");

    // Taken out and put back, then all freed and made anew.
    GridContents aside = grid.takeContents();
    EXPECT_EQ(grid.rowCount(), 0);
    grid.putBackContents(std::move(aside));
    expectRows(kept, "put back");
    clearGrid(grid);
    std::vector<int> fresh;
    for (int i = 0; i < 1500; ++i) {
        // The numbers used before end at 3999, so a cell left from before the clear could not pass
        // for a new one.
        load(7000 + i);
        fresh.push_back(7000 + i);
    }
    expectRows(fresh, "after a clear");
}

TEST_F(RowLayout, ARowWhoseCellsOutgrowTheirBlockKeepsEveryOtherCellAndItsLoadedState)
{
    for (int i = 0; i < 3; ++i) load(i);
    grid.addStatusColumn();
    // The rows are already loaded when this column comes, at index 13 behind the status column, so
    // their cell blocks have no place for it.
    const int added = grid.addColumn(QStringLiteral("added after the load"));
    grid.setTrackEdits(true);
    GridRow *row = grid.rowOfView(1);
    const size_t before = row->values.blockBytes();
    // The repeated letter fits Latin-1 but the last character does not, so the text cannot be
    // stored with one byte a character.
    const QString longText = QString(300, QChar(u'é')) + QChar(0x4E2D);
    ASSERT_TRUE(grid.setData(grid.index(1, 5), longText));               // longer than the slot's text
    grid.setValue(row, 2, QStringLiteral("12"));                          // a number cell given text
    grid.setValue(row, 11, QStringLiteral("True"));                       // "False" made "True": no text bytes either way
    grid.setValue(row, added, QVariant(qlonglong(1) << 40));             // a slot the row never had
    EXPECT_GT(row->values.blockBytes(), before);
    std::vector<QVariant> want = expected(1);
    want[5] = longText;
    want[2] = QStringLiteral("12");
    want[11] = QStringLiteral("True");
    // The row must show the new values and keep its neighbours' cells as they were, while the
    // loaded values must all still be those of expected(1).
    for (int c = 0; c < kinds; ++c) {
        EXPECT_TRUE(kelvara::sameCellValue(grid.value(row, c), want[size_t(c)])) << c;
        EXPECT_TRUE(kelvara::sameCellValue(grid.loadedValue(row, c), expected(1)[size_t(c)])) << c;
    }
    EXPECT_EQ(grid.value(row, added).toLongLong(), qlonglong(1) << 40);
    EXPECT_EQ(grid.rowStatus(row), QLatin1String(kStatusChanged));
    grid.undoChanges();
    expectRows({0, 1, 2}, "undone");
    // The slot did not exist at the load, so the loaded value is an invalid variant and the undo
    // has to take the number away.
    EXPECT_FALSE(grid.value(grid.rowOfView(1), added).isValid());
}

// The rows shown follow the rows hidden and shown again through every change,
// as a view checking each signal sees them.
TEST(RowsShown, EveryChangeTellsTheViewsWhatTheyShow)
{
    GridModel grid;
    // The tester follows the model's signals and aborts when they contradict what the model then
    // shows, so each step is checked beyond the expectations written here. It is attached before
    // the first load to see that too.
    QAbstractItemModelTester tester(&grid, QAbstractItemModelTester::FailureReportingMode::Fatal);
    loadRows(grid, {"_id", "name"}, {{"1", "ann"}, {"2", "bob"}, {"3", "cy"}, {"4", "di"}});
    grid.setTrackEdits(true);
    auto shown = [&] { return columnTexts(grid, 0); };
    auto expectIndexes = [&](const char *what) {
        for (int r = 0; r < grid.rowCount(); ++r) EXPECT_EQ(grid.viewOfRow(grid.rowOfView(r)), r) << what;
        for (int n = 0; n < grid.nodeCount(); ++n)
            if (grid.node(n)->hidden) {
                // A hidden row keeps its node but has no view row.
                EXPECT_EQ(grid.viewOfRow(grid.node(n)), -1) << what;
            }
    };
    grid.markDeleted(grid.rowOfView(1));
    EXPECT_EQ(shown(), (QStringList{"1", "3", "4"}));
    expectIndexes("a row deleted");
    // Rows appended while one is hidden, singly and in bulk.
    backupGridRow(grid, grid.appendRow({"5", "eve"}));
    // Node and view rows differ here: with the second node hidden, the row with _id 5 is node 4
    // but view row 3. The bulk insertion has to be reported in view rows.
    grid.beginBulk();
    for (int i = 6; i < 9; ++i) backupGridRow(grid, grid.appendRow({QString::number(i), "x"}));
    grid.endBulk();
    EXPECT_EQ(shown(), (QStringList{"1", "3", "4", "5", "6", "7", "8"}));
    expectIndexes("appended beside a hidden row");
    // The appended rows were backed up as loaded ones, so the undo keeps them and just shows the
    // deleted row again.
    grid.undoChanges();
    EXPECT_EQ(shown(), (QStringList{"1", "2", "3", "4", "5", "6", "7", "8"}));
    expectIndexes("undone");
    // Every row shown again: appends, a hidden row, a freed row.
    grid.beginBulk();
    for (int i = 9; i < 11; ++i) backupGridRow(grid, grid.appendRow({QString::number(i), "y"}));
    grid.endBulk();
    grid.freeNode(grid.rowOfView(0));
    // With _id 1 freed the shown rows start 2, 3, 4, so view row 2 is the one with _id 4.
    grid.setRowHidden(grid.rowOfView(2), true);
    EXPECT_EQ(shown(), (QStringList{"2", "3", "5", "6", "7", "8", "9", "10"}));
    expectIndexes("freed and hidden");
    // A hidden row cannot be reached by a view row, so it is fetched as a node. The nodes start 2,
    // 3, 4 as well, which makes it node 2.
    grid.setRowHidden(grid.node(2), false);
    EXPECT_EQ(shown(), (QStringList{"2", "3", "4", "5", "6", "7", "8", "9", "10"}));
    expectIndexes("shown again");
    GridContents aside = grid.takeContents();
    EXPECT_EQ(grid.rowCount(), 0);
    grid.putBackContents(std::move(aside));
    // Ten rows were made and one was freed, which leaves nine.
    EXPECT_EQ(grid.rowCount(), 9);
    expectIndexes("put back");
}

} // namespace
