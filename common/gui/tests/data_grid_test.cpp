#include "common/gui/data_grid.h"
#include "common/core/bson_document.h"
#include "common/core/prompt.h"
#include "common/gui/cell_text.h"
#include "grid_fixture.h"

#include <QApplication>
#include <climits>
#include <cstring>
#include <functional>
#include <QCheckBox>
#include <QHeaderView>
#include <QPaintEvent>
#include <QProxyStyle>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOptionHeader>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace kelvara::gui;

namespace {

class DataGridTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixture::loadRows(grid, {"_id", "name", "blob"},
                          {{"1", "ann", QVariant()}, {"2", "bob", "&base64;AAFhYgI="}, {"3", "cy", "{\"a\": 1}"}});
        grid.setTrackEdits(true);
        view = std::make_unique<DataGrid>(&grid);
        view->resize(600, 300);
        view->show();
        QCoreApplication::processEvents();
    }
    // Types into a cell through the grid's own editor and commits it.
    void typeInto(int row, int col, const QString &text)
    {
        const QModelIndex idx = grid.index(row, col);
        view->setCurrentIndex(idx);
        view->edit(idx);
        ASSERT_NE(view->indexWidget(idx), nullptr);
        auto *edit = view->indexWidget(idx)->findChild<QLineEdit *>();
        ASSERT_NE(edit, nullptr);
        edit->selectAll();
        edit->insert(text); // as typing does: replaces the selection, marks it modified
        QTest::keyClick(edit, Qt::Key_Return);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QStringList names() { return fixture::columnTexts(grid, 1); }

    GridModel grid;
    std::unique_ptr<DataGrid> view;
};

TEST_F(DataGridTest, EditsThroughTheEditorAreTrackedAndUndone)
{
    QSignalSpy pending(view.get(), &DataGrid::changesPending);
    typeInto(0, 1, "anna");
    typeInto(2, 1, QString::fromUtf8("cyö"));
    EXPECT_EQ(names(), (QStringList{"anna", "bob", QString::fromUtf8("cyö")}));
    EXPECT_EQ(grid.rowStatus(grid.rowOfView(0)), "Changed");
    EXPECT_EQ(grid.nodeList().size(), 2u);
    EXPECT_GE(pending.count(), 1);
    undoGridChanges(&grid);
    EXPECT_EQ(names(), (QStringList{"ann", "bob", "cy"}));
    EXPECT_TRUE(fixture::wellFormed(grid));
}

TEST_F(DataGridTest, AcceptAfterEditsKeepsTheNewValues)
{
    typeInto(1, 1, "robert");
    acceptGridChanges(&grid);
    undoGridChanges(&grid);
    EXPECT_EQ(names(), (QStringList{"ann", "robert", "cy"}));
    EXPECT_EQ(grid.rowStatus(grid.rowOfView(1)), "");
}

TEST_F(DataGridTest, BinaryCellsEditOnlyThroughThePopup)
{
    EXPECT_TRUE(view->buttonOnlyCell(grid.index(1, 2)));
    EXPECT_FALSE(view->buttonOnlyCell(grid.index(2, 2))); // JSON text
    EXPECT_FALSE(view->buttonOnlyCell(grid.index(0, 1)));
    const QModelIndex idx = grid.index(1, 2);
    view->setCurrentIndex(idx);
    view->edit(idx);
    auto *edit = view->viewport()->findChild<QLineEdit *>();
    ASSERT_NE(edit, nullptr);
    EXPECT_FALSE(edit->isVisibleTo(view->viewport()));
    auto *button = view->viewport()->findChild<QToolButton *>();
    ASSERT_NE(button, nullptr);
    button->click(); // opens the cell popup on the focused cell
    EXPECT_TRUE(view->popup()->isVisible());
    EXPECT_EQ(view->popup()->activePage(), CellPopup::Page::Binary);
    view->popup()->close();
    EXPECT_EQ(grid.rowStatus(grid.rowOfView(1)), ""); // unchanged
}

TEST_F(DataGridTest, FocusWritesTheSelectionStatus)
{
    QSignalSpy status(view.get(), &DataGrid::statusText);
    view->selectRow(2);
    ASSERT_GE(status.count(), 1);
    EXPECT_EQ(status.last().at(0).toString(), "Selected :: 1 of total 3");
}

TEST_F(DataGridTest, HiddenColumnsAndDeletedRowsAreNotShown)
{
    EXPECT_EQ(view->model()->columnCount(), 3);
    grid.markDeleted(grid.rowOfView(0));
    EXPECT_EQ(view->model()->rowCount(), 2);
    EXPECT_EQ(names(), (QStringList{"bob", "cy"}));
}

} // namespace

namespace {

TEST_F(DataGridTest, TypedColumnsTakeOnlyTheirKindOfInput)
{
    grid.setColumnInput(0, CellInput::Integer);
    const QModelIndex idx = grid.index(0, 0);
    view->setCurrentIndex(idx);
    view->edit(idx);
    auto *edit = view->indexWidget(idx)->findChild<QLineEdit *>();
    ASSERT_NE(edit, nullptr);
    edit->selectAll();
    QTest::keyClicks(edit, "-12a3");
    EXPECT_EQ(edit->text(), "-123");
    QTest::keyClick(edit, Qt::Key_Escape);

    // A True/False column edits through a check box that writes at once;
    // opening it on a cell without a click changes nothing.
    grid.setColumnInput(1, CellInput::Boolean);
    grid.setValue(grid.rowOfView(1), 1, QStringLiteral("False"));
    const QModelIndex b = grid.index(1, 1);
    view->setCurrentIndex(b);
    view->edit(b);
    auto *box = qobject_cast<QCheckBox *>(view->indexWidget(b));
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isChecked());
    view->commitOpenEdit();
    EXPECT_EQ(grid.rowStatus(grid.rowOfView(1)), "");
    view->edit(b);
    box = qobject_cast<QCheckBox *>(view->indexWidget(b));
    ASSERT_NE(box, nullptr);
    box->click();
    EXPECT_EQ(kelvara::gui::cellText(grid.value(grid.rowOfView(1), 1)), "True");
    EXPECT_EQ(grid.rowStatus(grid.rowOfView(1)), "Changed");
}

TEST(GridBands, HeaderGrowsForBandsAndReportsThem)
{
    GridModel grid;
    const int key = grid.addColumn("key");
    DataGrid view(&grid);
    const int plain = view.horizontalHeader()->sizeHint().height();
    grid.setColumnBand(grid.addColumn("name"), "info");
    grid.setColumnBand(grid.addColumn("visits"), "stats");
    EXPECT_EQ(grid.headerData(1, Qt::Horizontal, kBandRole).toString(), "info");
    EXPECT_EQ(grid.headerData(key, Qt::Horizontal, kBandRole).toString(), "");
    EXPECT_TRUE(grid.hasBands());
    EXPECT_EQ(view.horizontalHeader()->sizeHint().height(), 2 * plain);
}

// A load made in one bulk change that brings bands in or takes them away
// leaves the header laid out for the columns it ends with.
TEST(GridBands, HeaderFollowsBandsChangedWithinALoad)
{
    GridModel grid;
    DataGrid view(&grid);
    view.resize(600, 300);
    view.show();
    grid.addColumn("key");
    QCoreApplication::processEvents();
    const int plain = view.horizontalHeader()->height();
    struct Load {
        QStringList bands; // one per column after the key
        bool banded;
    };
    const Load loads[] = {
        {{"info", "info", "stats"}, true},
        {{"", "", ""}, false},
        {{"other", "stats"}, true},
        {{"other", "stats"}, true},
        {{}, false},
    };
    for (const Load &l : loads) {
        SCOPED_TRACE(l.bands.join(QLatin1Char(',')).toStdString());
        grid.beginBulk();
        clearGrid(grid);
        grid.removeAllColumns();
        grid.addColumn("key");
        for (int i = 0; i < l.bands.size(); ++i) {
            const int c = grid.addColumn(QStringLiteral("c%1").arg(i));
            if (!l.bands[i].isEmpty()) grid.setColumnBand(c, l.bands[i]);
        }
        grid.appendRow({"1"});
        grid.endBulk();
        QCoreApplication::processEvents();
        ASSERT_EQ(view.horizontalHeader()->count(), 1 + l.bands.size());
        for (int i = 0; i < l.bands.size(); ++i)
            EXPECT_EQ(grid.headerData(1 + i, Qt::Horizontal, kBandRole).toString(), l.bands[i]);
        EXPECT_EQ(view.horizontalHeader()->height(), l.banded ? 2 * plain : plain);
    }
}

// The captions a header section is drawn with, as the style receives them.
class CaptionRecorder : public QProxyStyle {
public:
    mutable QStringList drawn;
    void drawControl(ControlElement e, const QStyleOption *o, QPainter *p, const QWidget *w) const override
    {
        if (e == CE_HeaderLabel)
            if (const auto *h = qstyleoption_cast<const QStyleOptionHeader *>(o)) drawn << h->text;
        QProxyStyle::drawControl(e, o, p, w);
    }
};

// A caption wider than its column is drawn cut at its end with "…" (not clipped
// at both ends), and its tool tip holds it whole; one that fits is drawn whole.
TEST(GridHeader, ACaptionTooWideForItsColumnEndsInAnEllipsis)
{
    GridModel grid;
    grid.addColumn("id");
    grid.addColumn("address (map<text, text>)");
    DataGrid view(&grid);
    view.setColAutoWidth(false);
    QHeaderView *header = view.horizontalHeader();
    header->resizeSection(0, 200);
    header->resizeSection(1, 70);
    view.resize(400, 200);
    CaptionRecorder *style = new CaptionRecorder;
    style->setParent(&view);
    header->setStyle(style);
    header->grab();
    ASSERT_EQ(style->drawn.size(), 2) << style->drawn.join(" | ").toStdString();
    EXPECT_EQ(style->drawn[0], "id");
    const QString cut = style->drawn[1];
    EXPECT_TRUE(cut.endsWith(QChar(0x2026))) << cut.toStdString();
    EXPECT_TRUE(QString("address (map<text, text>)").startsWith(cut.chopped(1))) << cut.toStdString();
    EXPECT_LE(header->fontMetrics().horizontalAdvance(cut), 70);
    EXPECT_EQ(grid.headerData(1, Qt::Horizontal, Qt::ToolTipRole).toString(), "address (map<text, text>)");
    // Sizing a column to its contents still measures the whole caption.
    EXPECT_GE(header->sectionSizeHint(1), header->fontMetrics().horizontalAdvance("address (map<text, text>)"));
}

// The grid's header keeps its captions' measured sizes between loads: they
// must be what a header measuring afresh finds, whatever changed since.
TEST(GridHeader, CaptionSizesFollowEveryChangeAsAFreshHeaderMeasuresThem)
{
    GridModel grid;
    DataGrid view(&grid);
    view.setColAutoWidth(false);
    view.resize(600, 200);
    view.show();
    QHeaderView *header = view.horizontalHeader();
    auto expectAsFresh = [&](const char *step) {
        SCOPED_TRACE(step);
        QHeaderView fresh(Qt::Horizontal, &view); // the grid's font and style
        fresh.setModel(&grid);
        fresh.setFont(header->font());
        fresh.setSortIndicatorShown(header->isSortIndicatorShown());
        fresh.setSortIndicator(header->sortIndicatorSection(), header->sortIndicatorOrder());
        ASSERT_EQ(header->count(), grid.columnCount());
        for (int c = 0; c < grid.columnCount(); ++c) EXPECT_EQ(header->sectionSizeHint(c), fresh.sectionSizeHint(c)) << c;
        EXPECT_EQ(header->sizeHint().height(), fresh.sizeHint().height());
    };
    auto load = [&](const QStringList &columns) {
        grid.beginBulk();
        clearGrid(grid);
        grid.removeAllColumns();
        for (const QString &c : columns) grid.addColumn(c);
        grid.appendRow({"1"});
        grid.endBulk();
        QCoreApplication::processEvents();
    };
    load({"_id", "name", "a much longer caption"});
    expectAsFresh("first load");
    load({"_id", "name", "a much longer caption"});
    expectAsFresh("the same columns again");
    load({"_id", "x", "another caption, longer still than the last"});
    expectAsFresh("other captions");
    load({"another caption, longer still than the last", "_id", "name", "x"});
    expectAsFresh("the captions in other places");
    QFont bigger = view.font();
    bigger.setPointSizeF(bigger.pointSizeF() * 1.8);
    view.setFont(bigger);
    QCoreApplication::processEvents();
    expectAsFresh("a larger font");
    header->setSortIndicatorShown(true);
    header->setSortIndicator(1, Qt::AscendingOrder);
    expectAsFresh("a sort mark on a column");
}

// Row numbers are measured once each too: after each load the row header
// must number every row and be as wide as a header measuring afresh finds,
// and a click on a number still selects its row.
TEST(GridHeader, RowNumbersFollowEveryLoadAsAFreshHeaderMeasuresThem)
{
    GridModel grid;
    DataGrid view(&grid);
    view.resize(600, 300);
    view.show();
    QHeaderView *numbers = view.verticalHeader();
    auto load = [&](int rows) {
        grid.beginBulk();
        clearGrid(grid);
        if (grid.columnCount() == 0) grid.addColumn("_id");
        for (int r = 0; r < rows; ++r) grid.appendRow({QString::number(r)});
        grid.endBulk();
        QCoreApplication::processEvents();
    };
    for (const int rows : {3, 9, 1200, 30, 1200, 0, 100}) {
        SCOPED_TRACE(rows);
        load(rows);
        ASSERT_EQ(numbers->count(), rows);
        if (rows == 0) continue;
        EXPECT_EQ(grid.headerData(rows - 1, Qt::Vertical).toString(), QString::number(rows));
        QHeaderView fresh(Qt::Vertical, &view); // the grid's font and style
        fresh.setModel(&grid);
        fresh.setFont(numbers->font());
        EXPECT_EQ(numbers->sizeHint().width(), fresh.sizeHint().width());
        EXPECT_EQ(numbers->width(), fresh.sizeHint().width());
    }
    QFont bigger = view.font();
    bigger.setPointSizeF(bigger.pointSizeF() * 1.8);
    view.setFont(bigger);
    QCoreApplication::processEvents();
    QHeaderView fresh(Qt::Vertical, &view);
    fresh.setModel(&grid);
    fresh.setFont(numbers->font());
    EXPECT_EQ(numbers->sizeHint().width(), fresh.sizeHint().width());

    QTest::mouseClick(numbers->viewport(), Qt::LeftButton, {},
                      QPoint(numbers->width() / 2, numbers->sectionViewportPosition(2) + 4));
    QCoreApplication::processEvents();
    ASSERT_EQ(view.selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(view.selectionModel()->selectedRows().front().row(), 2);
}

// Next pages appended across 9 -> 10, 99 -> 100, 9,999 -> 10,000 and
// 99,999 -> 100,000 rows: the row header is as wide as a header measuring
// every number afresh finds, and wider than the last number's text, also
// with a sort mark shown and after the font grows.
TEST(GridHeader, RowNumbersOfPagesCrossingIntoMoreDigitsStayWideEnough)
{
    GridModel grid;
    DataGrid view(&grid);
    view.resize(600, 300);
    view.show();
    grid.addColumn("_id");
    QHeaderView *numbers = view.verticalHeader();
    auto expectWideEnough = [&] {
        QHeaderView fresh(Qt::Vertical, &view); // the grid's font and style
        fresh.setModel(&grid);
        fresh.setFont(numbers->font());
        fresh.setSortIndicatorShown(numbers->isSortIndicatorShown());
        EXPECT_EQ(numbers->sizeHint().width(), fresh.sizeHint().width());
        EXPECT_EQ(numbers->width(), fresh.sizeHint().width());
        QFont bold = numbers->font();
        bold.setBold(true);
        EXPECT_GT(numbers->width(), QFontMetrics(bold).horizontalAdvance(QString::number(grid.rowCount())));
    };
    int rows = 0;
    for (const int upTo : {9, 10, 99, 100, 9'999, 10'000, 99'999, 100'000}) {
        SCOPED_TRACE(upTo);
        grid.beginBulk();
        while (rows < upTo) grid.appendRow({QString::number(rows++)});
        grid.endBulk();
        QCoreApplication::processEvents();
        ASSERT_EQ(numbers->count(), upTo);
        expectWideEnough();
    }
    {
        SCOPED_TRACE("a sort mark");
        numbers->setSortIndicatorShown(true);
        QCoreApplication::processEvents();
        expectWideEnough();
    }
    {
        SCOPED_TRACE("a larger font");
        QFont bigger = view.font();
        bigger.setPointSizeF(bigger.pointSizeF() * 1.8);
        view.setFont(bigger);
        QCoreApplication::processEvents();
        expectWideEnough();
    }
}

} // namespace

namespace {

// The text a user types, key by key, into the focused widget.
void typeKeys(const QString &text)
{
    for (const QChar ch : text) QTest::keyClick(QApplication::focusWidget(), ch.toLatin1());
}

// A cell reader decides what a typed text is when the edit ends: a text it
// takes may come back in the cell's own form; one it refuses keeps the editor
// open with the text as typed and a message, and the cell keeps its value,
// whether the edit ended by Enter, by a click on another cell or by a post.
TEST_F(DataGridTest, ATextTheCellsReaderRefusesKeepsItsEditorOpenAndWritesNothing)
{
    kelvara::ScopedScriptedPrompt prompt;
    view->setCellTextReader([](const GridModel &, const GridRow *, int column, const QString &typed) {
        if (column != 1) return TypedText{typed, {}};
        for (const QChar c : typed)
            if (!c.isLetter()) return TypedText{{}, QStringLiteral("\"%1\" is no name.").arg(typed)};
        return TypedText{typed.toUpper(), {}};
    });
    view->setFocus();
    const QModelIndex ann = grid.index(0, 1);
    view->setCurrentIndex(ann);
    QTest::keyClick(view.get(), Qt::Key_F2);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    typeKeys("an1");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(prompt.script.errors(), QStringList{"\"an1\" is no name."});
    auto *edit = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    ASSERT_NE(edit, nullptr) << "the editor keeps the focus";
    EXPECT_EQ(edit->text(), "an1");
    EXPECT_NE(view->indexWidget(ann), nullptr);
    EXPECT_EQ(kelvara::gui::cellText(grid.value(grid.rowOfView(0), 1)), "ann");

    // A click on another cell does not take it either: the editor stays where it was.
    prompt.script.clear();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(grid.index(1, 1)).center());
    QCoreApplication::processEvents();
    EXPECT_EQ(prompt.script.errors(), QStringList{"\"an1\" is no name."});
    EXPECT_EQ(view->currentIndex(), ann);
    ASSERT_NE(view->indexWidget(ann), nullptr);
    EXPECT_EQ(kelvara::gui::cellText(grid.value(grid.rowOfView(0), 1)), "ann");
    // Nor does ending the edit from outside (a post): the caller is told.
    prompt.script.clear();
    EXPECT_FALSE(view->commitOpenEdit());
    QCoreApplication::processEvents();
    EXPECT_EQ(prompt.script.errors().size(), 1);
    EXPECT_EQ(kelvara::gui::cellText(grid.value(grid.rowOfView(0), 1)), "ann");

    // The text mended, Enter takes it in the reader's form.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    typeKeys("anna");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(kelvara::gui::cellText(grid.value(grid.rowOfView(0), 1)), "ANNA");
    EXPECT_EQ(view->indexWidget(ann), nullptr);
    EXPECT_EQ(grid.rowStatus(grid.rowOfView(0)), "Changed");
    EXPECT_EQ(prompt.script.errors().size(), 1);

    // Escape leaves a refused text without a message: the cell keeps its value.
    view->setCurrentIndex(grid.index(1, 1));
    QTest::keyClick(view.get(), Qt::Key_F2);
    typeKeys("9");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_EQ(kelvara::gui::cellText(grid.value(grid.rowOfView(1), 1)), "bob");
    EXPECT_TRUE(view->commitOpenEdit());
}

// The grid keeps its cells' texts laid out from one paint to the next: after
// each change that a kept text could hide (a text typed key by key into a
// cell, its column narrower and wider again, a larger font) the grid must show
// exactly what a painter keeping nothing paints.
TEST_F(DataGridTest, TextsKeptFromEarlierPaintsShowAsAFreshPaint)
{
    view->setColAutoWidth(false);
    view->setColumnWidth(1, 260);
    auto expectAsFresh = [&](const char *step) {
        SCOPED_TRACE(step);
        QCoreApplication::processEvents();
        const QImage kept = view->viewport()->grab().toImage();
        QAbstractItemDelegate *keeping = view->itemDelegate();
        view->setItemDelegate(new GridDelegate(view.get())); // nothing laid out yet
        const QImage fresh = view->viewport()->grab().toImage();
        EXPECT_TRUE(kept == fresh);
        view->setItemDelegate(keeping); // the delegate that keeps the texts of every earlier paint
    };
    expectAsFresh("loaded");

    view->setFocus();
    view->setCurrentIndex(grid.index(0, 1));
    for (const QString &typed : {QStringLiteral("Bartholomew Higgins-Smith"), QStringLiteral("Bartholomew Higgins")}) {
        QTest::keyClick(view.get(), Qt::Key_F2);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        typeKeys(typed);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        ASSERT_EQ(kelvara::gui::cellText(grid.value(grid.rowOfView(0), 1)), typed);
        expectAsFresh("a text typed into a cell");
    }
    // The same texts in other widths: elided, then whole again.
    view->setCurrentIndex(grid.index(2, 0));
    for (const int width : {70, 40, 260}) {
        view->setColumnWidth(1, width);
        expectAsFresh("the column's width changed");
    }
    view->setColumnWidth(1, 90);
    expectAsFresh("the column narrow");
    QFont larger = view->font();
    larger.setPointSizeF(larger.pointSizeF() * 1.5);
    view->setFont(larger);
    expectAsFresh("a larger font");
}

// ---- repainting after a change of rows ------------------------------------------------

// Every region the grid's viewport was asked to paint, together.
class PaintedRegion : public QObject {
public:
    QRegion region;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint) region += static_cast<QPaintEvent *>(e)->region();
        return false;
    }
};

// A grid in a window of its own, loaded as a browser loads it, with what its
// window shows of the viewport (its backing store, which keeps the pixels
// of every earlier paint) beside what a fresh paint of the viewport gives.
class GridRepaintTest : public ::testing::Test {
protected:
    static QList<QVariant> row(int i) { return {QString::number(i), QStringLiteral("name %1").arg(i), i * 10}; }
    static QList<QList<QVariant>> rows(int from, int count)
    {
        QList<QList<QVariant>> out;
        for (int i = from; i < from + count; ++i) out.append(row(i));
        return out;
    }
    void open(int loaded, int height)
    {
        fixture::loadRows(grid, columns, rows(0, loaded));
        view = std::make_unique<DataGrid>(&grid);
        view->setColAutoWidth(false);
        view->resize(460, height);
        view->show();
        // Active before the checks begin (a window that turns active repaints
        // all); without a window manager the window asks for the focus itself.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        settle();
        view->viewport()->installEventFilter(&painted);
    }
    void settle()
    {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    // As a page read after the rows shown: appended in one bulk change.
    void append(const QList<QList<QVariant>> &more)
    {
        painted.region = {};
        grid.beginBulk();
        for (const auto &r : more) backupGridRow(grid, grid.appendRow(r));
        grid.endBulk();
        settle();
    }
    // What the window shows of w (the viewport unless told), and a fresh paint of it.
    QImage onScreen(const QWidget *w = nullptr) const
    {
        if (!w) w = view->viewport();
        const QPoint at = w->mapTo(view.get(), QPoint(0, 0));
        return view->screen()->grabWindow(view->winId(), at.x(), at.y(), w->width(), w->height()).toImage().convertToFormat(QImage::Format_RGB32);
    }
    QImage freshPaint(QWidget *w = nullptr) const
    {
        return (w ? w : view->viewport())->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    // The same for the row numbers.
    QImage numbersOnScreen() const { return onScreen(view->verticalHeader()->viewport()); }
    QImage numbersFreshPaint() const { return freshPaint(view->verticalHeader()->viewport()); }
    QRect cell(int r, int c) const { return view->visualRect(grid.index(r, c)); }

    const QStringList columns{"_id", "name", "n"};
    GridModel grid;
    std::unique_ptr<DataGrid> view;
    PaintedRegion painted;
};

TEST_F(GridRepaintTest, RowsAppendedIntoTheViewAreShownWithoutPaintingTheRowsAbove)
{
    open(12, 520);
    ASSERT_FALSE(view->verticalScrollBar()->isVisible());
    const QRect above(0, 0, view->viewport()->width(), cell(11, 0).bottom() + 1);
    append(rows(12, 3));
    ASSERT_FALSE(view->verticalScrollBar()->isVisible()) << "the rows must fit for this case";
    EXPECT_TRUE(view->rowsLaidOut());
    EXPECT_TRUE(painted.region.contains(cell(12, 1).center()));
    EXPECT_TRUE(painted.region.contains(cell(14, 2).center()));
    EXPECT_FALSE(painted.region.intersects(above));
    EXPECT_TRUE(onScreen() == freshPaint()); // a fresh paint is a paint: looked at last
}

TEST_F(GridRepaintTest, RowsAppendedBelowTheViewPaintNothing)
{
    open(40, 300);
    ASSERT_TRUE(view->verticalScrollBar()->isVisible());
    append(rows(40, 20));
    EXPECT_EQ(grid.rowCount(), 60);
    EXPECT_TRUE(painted.region.isEmpty());
    EXPECT_TRUE(onScreen() == freshPaint()); // a fresh paint is a paint: looked at last
    // Scrolled to them, they are there.
    view->scrollToBottom();
    settle();
    EXPECT_TRUE(onScreen() == freshPaint());
    EXPECT_EQ(view->rowAt(view->viewport()->height() - 2), 59);
}

// Scrolled to its end a row at a time, the grid shows its last row at the
// viewport's bottom; a page appended below it (the next page read at the
// last row) leaves every row in view where it was and paints nothing, also
// when a paint asked for while the page was read comes before the grid's
// layout.  Rows of their texts' heights (measured after the layout) may move,
// but the grid shows them as a fresh paint does.  The rows are there to
// scroll to.
TEST_F(GridRepaintTest, RowsAppendedAtTheEndOfTheViewKeepItsPlace)
{
    struct Case {
        const char *name;
        bool rowAutoHeight;
        bool paintPending;
    };
    for (const Case &c : {Case{"rows of one height", false, false}, Case{"a paint pending", false, true},
                          Case{"rows of their texts' heights", true, true}}) {
        SCOPED_TRACE(c.name);
        clearGrid(grid);
        QList<QList<QVariant>> loaded = rows(0, 40);
        if (c.rowAutoHeight)
            for (int i = 1; i < 40; i += 3) loaded[i][1] = QStringLiteral("name %1\nsecond line").arg(i);
        open(0, 307); // a height leaving a part of a row above the last
        view->setRowAutoHeight(c.rowAutoHeight);
        fixture::loadRows(grid, columns, loaded);
        settle();
        view->setCurrentIndex(grid.index(39, 0));
        view->scrollToBottom();
        settle();
        ASSERT_TRUE(view->verticalScrollBar()->isVisible());
        const int lastAt = view->rowViewportPosition(39);
        ASSERT_EQ(lastAt + view->rowHeight(39), view->viewport()->height());
        ASSERT_GT(view->rowViewportPosition(view->rowAt(0)), -view->rowHeight(view->rowAt(0)));
        ASSERT_NE(view->rowViewportPosition(view->rowAt(0)), 0) << "the top row must be cut for this case";
        const QImage before = onScreen();
        if (c.paintPending) view->viewport()->update(cell(39, 1)); // as the window does for its focused cell

        append(rows(40, 20));
        EXPECT_EQ(grid.rowCount(), 60);
        EXPECT_TRUE(view->rowsLaidOut());
        if (!c.rowAutoHeight) {
            EXPECT_EQ(view->rowViewportPosition(39), lastAt);
            EXPECT_TRUE((painted.region - QRegion(cell(39, 1))).isEmpty());
            EXPECT_TRUE(onScreen() == before);
        }
        EXPECT_TRUE(onScreen() == freshPaint()); // a fresh paint is a paint: looked at last
        EXPECT_TRUE(numbersOnScreen() == numbersFreshPaint());

        // A key down shows the first row appended, whole.
        view->setFocus();
        QTest::keyClick(view.get(), Qt::Key_Down);
        settle();
        EXPECT_EQ(view->currentIndex().row(), 40);
        EXPECT_GE(view->rowViewportPosition(40), 0);
        EXPECT_LE(view->rowViewportPosition(40) + view->rowHeight(40), view->viewport()->height());
        EXPECT_TRUE(onScreen() == freshPaint());
        EXPECT_TRUE(numbersOnScreen() == numbersFreshPaint());
        view->viewport()->removeEventFilter(&painted);
        view.reset();
    }
}

// The row numbers are repainted where rows inserted change them: rows
// appended into the view, a number of more digits (a wider header), a row
// inserted above the rows in view (every number below it one more); rows
// appended below the numbers in view repaint none of them.
TEST_F(GridRepaintTest, RowNumbersShowTheRowsInserted)
{
    struct Case {
        const char *name;
        int loaded, height;
        std::function<void(GridModel &)> insert;
        bool numbersPainted;
    };
    const auto appendRows = [](int from, int count) {
        return [from, count](GridModel &g) {
            g.beginBulk();
            for (const auto &r : rows(from, count)) backupGridRow(g, g.appendRow(r));
            g.endBulk();
        };
    };
    const Case cases[] = {
        {"appended into the view", 5, 400, appendRows(5, 3), true},
        {"appended with more digits", 99, 300, appendRows(99, 2), true},
        {"inserted at the top", 40, 300, [](GridModel &g) { g.addInsertedRow(true); }, true},
        {"appended below the view", 40, 300, appendRows(40, 20), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clearGrid(grid);
        open(c.loaded, c.height);
        view->scrollToBottom();
        settle();
        PaintedRegion numbersPainted;
        view->verticalHeader()->viewport()->installEventFilter(&numbersPainted);
        const int width = view->verticalHeader()->width();
        c.insert(grid);
        settle();
        EXPECT_EQ(!numbersPainted.region.isEmpty(), c.numbersPainted);
        if (c.loaded == 99) {
            EXPECT_GT(view->verticalHeader()->width(), width);
        }
        EXPECT_TRUE(numbersOnScreen() == numbersFreshPaint()); // a fresh paint is a paint: looked at last
        EXPECT_TRUE(onScreen() == freshPaint());
        view->verticalHeader()->viewport()->removeEventFilter(&numbersPainted);
        view->viewport()->removeEventFilter(&painted);
        view.reset();
    }
}

// ---- repainting after a refresh ---------------------------------------------------------
// A refresh reads the rows shown again in place of the ones shown: the grid is
// reset, and what it shows after is what a fresh paint of the new rows gives,
// repainting only what looks different.
class GridRefreshRepaintTest : public GridRepaintTest {
protected:
    // As a refresh loads: the rows shown set aside, the rows read put in their place, one reset.
    void reread(const QList<QList<QVariant>> &read, const QStringList &readColumns)
    {
        painted.region = {};
        grid.beginBulk();
        (void)grid.takeContents();
        fixture::loadRows(grid, readColumns, read);
        grid.endBulk();
        EXPECT_FALSE(view->rowsLaidOut());
        settle();
        EXPECT_TRUE(view->rowsLaidOut());
    }
    void reread(const QList<QList<QVariant>> &read) { reread(read, columns); }
    // A new view on a grid emptied and loaded again: each case of a table starts as the first.
    void reopen()
    {
        view.reset();
        grid.beginBulk();
        (void)grid.takeContents();
        grid.endBulk();
        open(8, 400);
    }
    QRect rowBand(int r) const { return QRect(0, cell(r, 0).top(), view->viewport()->width(), cell(r, 0).height()); }
    // The rows shown with a column "added" after the others, or without the last.
    static QList<QList<QVariant>> withColumnAdded()
    {
        auto r = rows(0, 8);
        for (auto &v : r) v.append(QStringLiteral("new"));
        return r;
    }
    static QList<QList<QVariant>> withColumnRemoved()
    {
        auto r = rows(0, 8);
        for (auto &v : r) v.removeLast();
        return r;
    }
};

TEST_F(GridRefreshRepaintTest, RowsReadAsTheyWerePaintNothing)
{
    open(8, 400);
    // No current cell: the reset ends it, and its cell would look different.
    view->selectionModel()->clearCurrentIndex();
    settle();
    const QImage before = onScreen();
    reread(rows(0, 8));
    EXPECT_TRUE(painted.region.isEmpty());
    EXPECT_TRUE(onScreen() == before);
    EXPECT_TRUE(onScreen() == freshPaint()); // a fresh paint is a paint: looked at last
}

TEST_F(GridRefreshRepaintTest, AValueChangedOnTheServerRepaintsItsCellAlone)
{
    open(8, 400);
    auto read = rows(0, 8);
    read[3][1] = QStringLiteral("renamed on the server");
    reread(read);
    EXPECT_EQ(grid.value(grid.rowOfView(3), 1).toString(), QStringLiteral("renamed on the server"));
    EXPECT_TRUE(painted.region.contains(cell(3, 1).center()));
    EXPECT_FALSE(painted.region.contains(cell(3, 0).center()));
    EXPECT_FALSE(painted.region.intersects(rowBand(2)));
    EXPECT_FALSE(painted.region.intersects(rowBand(4)));
    EXPECT_TRUE(onScreen() == freshPaint());
}

// What else a refresh changes is repainted, whatever it is: the screen is a fresh paint of the rows read.
TEST_F(GridRefreshRepaintTest, RowsAndColumnsAddedOrRemovedShowAsAFreshPaint)
{
    struct Case {
        const char *what;
        QList<QList<QVariant>> read;
        QStringList columns;
    };
    const std::vector<Case> cases{
        {"a row removed", rows(0, 7), columns},
        {"a row added", rows(0, 9), columns},
        {"a row removed from the middle", [&] { auto r = rows(0, 8); r.removeAt(2); return r; }(), columns},
        {"a column added", withColumnAdded(),
         QStringList{"_id", "name", "n", "added"}},
        {"a column removed", withColumnRemoved(),
         QStringList{"_id", "name"}},
        {"no rows", {}, columns},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reopen();
        reread(c.read, c.columns);
        EXPECT_EQ(grid.rowCount(), c.read.size());
        EXPECT_EQ(grid.columnCount(), c.columns.size());
        EXPECT_FALSE(painted.region.isEmpty());
        EXPECT_TRUE(onScreen() == freshPaint());
    }
}

// A value set in a shown row before a change within the same bulk change resets the
// grid (a row hidden and shown again) is shown too, though the grid noted what
// it showed only when the reset began.
TEST_F(GridRefreshRepaintTest, AValueSetBeforeTheResetBeganIsShown)
{
    open(8, 400);
    grid.beginBulk();
    grid.setValue(grid.rowOfView(2), 1, QStringLiteral("set before the reset"));
    grid.setRowHidden(grid.rowOfView(5), true);
    grid.setRowHidden(grid.node(5), false);
    grid.endBulk();
    settle();
    EXPECT_EQ(grid.index(2, 1).data().toString(), QStringLiteral("set before the reset"));
    EXPECT_TRUE(view->rowsLaidOut());
    EXPECT_TRUE(onScreen() == freshPaint());
}

// The headers repaint after a refresh only when their sections show something else.
TEST_F(GridRefreshRepaintTest, HeadersRepaintOnlyWhenTheirSectionsShowSomethingElse)
{
    struct Case {
        const char *what;
        QList<QList<QVariant>> read;
        QStringList columns;
        bool captions, numbers; // whether the column captions, the row numbers show something else
    };
    const std::vector<Case> cases{
        {"the same rows", rows(0, 8), columns, false, false},
        {"values changed", rows(100, 8), columns, false, false},
        {"a row more", rows(0, 9), columns, false, true},
        {"a caption renamed", rows(0, 8), QStringList{"_id", "title", "n"}, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reopen();
        view->selectionModel()->clearCurrentIndex(); // the current cell's row number is lit until the reset
        settle();
        QWidget *captions = view->horizontalHeader()->viewport(), *numbers = view->verticalHeader()->viewport();
        PaintedRegion captionsPainted, numbersPainted;
        captions->installEventFilter(&captionsPainted);
        numbers->installEventFilter(&numbersPainted);
        reread(c.read, c.columns);
        EXPECT_EQ(!captionsPainted.region.isEmpty(), c.captions);
        EXPECT_EQ(!numbersPainted.region.isEmpty(), c.numbers);
        EXPECT_TRUE(onScreen(captions) == freshPaint(captions));
        EXPECT_TRUE(onScreen(numbers) == freshPaint(numbers));
        EXPECT_EQ(view->model()->headerData(1, Qt::Horizontal).toString(), c.columns[1]);
    }
}

// A refresh waits for its server with the model half made, and the window
// may be asked to paint meanwhile (the event loop turns while the wait is
// long): the grid and its headers keep showing the rows from before until the
// reset ends, and then repaint only what the rows read made look different.
TEST_F(GridRefreshRepaintTest, APaintAskedWhileTheServerIsWaitedForShowsTheRowsFromBefore)
{
    struct Case {
        const char *what;
        QList<QList<QVariant>> read;
        bool gridPainted;
    };
    const std::vector<Case> cases{
        {"the same rows", rows(0, 8), false},
        {"a value changed", [&] { auto r = rows(0, 8); r[4][1] = QStringLiteral("renamed"); return r; }(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reopen();
        view->selectionModel()->clearCurrentIndex();
        settle();
        const QImage before = onScreen();
        QWidget *captions = view->horizontalHeader()->viewport();
        PaintedRegion captionsPainted;
        captions->installEventFilter(&captionsPainted);
        painted.region = {};
        grid.beginBulk();
        (void)grid.takeContents();
        // The window repaints while the server is waited for.
        view->update();
        view->viewport()->update();
        captions->update();
        settle();
        EXPECT_TRUE(painted.region.isEmpty());
        EXPECT_TRUE(onScreen() == before);
        fixture::loadRows(grid, columns, c.read);
        grid.endBulk();
        settle();
        EXPECT_TRUE(view->rowsLaidOut());
        EXPECT_EQ(!painted.region.isEmpty(), c.gridPainted);
        if (c.gridPainted) {
            EXPECT_FALSE(painted.region.intersects(rowBand(0)));
        }
        EXPECT_TRUE(captionsPainted.region.isEmpty());
        EXPECT_TRUE(onScreen() == freshPaint()); // a fresh paint is a paint: looked at last
        EXPECT_TRUE(onScreen(captions) == freshPaint(captions));
        captions->removeEventFilter(&captionsPainted);
    }
}

// With the columns sharing the grid's width, a refresh of the same columns
// lays out and repaints nothing of the captions; columns added or removed
// share the width again, as a fresh paint shows them.
TEST_F(GridRefreshRepaintTest, CaptionsSharingTheWidthRepaintOnlyWhenTheColumnsChange)
{
    struct Case {
        const char *what;
        QList<QList<QVariant>> read;
        QStringList columns;
        bool captions;
    };
    const std::vector<Case> cases{
        {"the same columns", rows(0, 8), columns, false},
        {"a column added", withColumnAdded(),
         QStringList{"_id", "name", "n", "added"}, true},
        {"a column removed", withColumnRemoved(),
         QStringList{"_id", "name"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reopen();
        view->setColAutoWidth(true);
        view->selectionModel()->clearCurrentIndex();
        settle();
        QHeaderView *header = view->horizontalHeader();
        QWidget *captions = header->viewport();
        PaintedRegion captionsPainted;
        captions->installEventFilter(&captionsPainted);
        reread(c.read, c.columns);
        settle();
        EXPECT_EQ(!captionsPainted.region.isEmpty(), c.captions);
        ASSERT_EQ(header->count(), c.columns.size());
        int sum = 0, widest = 0, narrowest = INT_MAX;
        for (int s = 0; s < header->count(); ++s) {
            sum += header->sectionSize(s);
            widest = std::max(widest, header->sectionSize(s));
            narrowest = std::min(narrowest, header->sectionSize(s));
        }
        EXPECT_EQ(sum, view->viewport()->width());
        EXPECT_LE(widest - narrowest, 1);
        EXPECT_TRUE(onScreen(captions) == freshPaint(captions));
        EXPECT_TRUE(onScreen() == freshPaint());
        captions->removeEventFilter(&captionsPainted);
    }
}

// The reset ends the selection and the current cell: their rows are repainted as plain rows.
TEST_F(GridRefreshRepaintTest, TheRowsSelectedBeforeAreRepaintedUnselected)
{
    open(8, 400);
    view->setCurrentIndex(grid.index(5, 1));
    view->selectionModel()->select(grid.index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    settle();
    ASSERT_EQ(view->selectionModel()->selectedRows().size(), 2);
    reread(rows(0, 8));
    EXPECT_FALSE(view->selectionModel()->hasSelection());
    EXPECT_TRUE(painted.region.contains(cell(2, 2).center()));
    EXPECT_TRUE(painted.region.contains(cell(5, 1).center()));
    EXPECT_FALSE(painted.region.intersects(rowBand(0)));
    EXPECT_TRUE(onScreen() == freshPaint());
}

// A refresh compares each cell shown before with the one read again in the
// form the loader stored it (BSON bytes, a number, texts made when read, bytes
// many rows share): a cell read as it was repaints nothing, whatever number
// its shared bytes got this time or whichever form holds its text; a cell
// that reads differently, or stands elsewhere in its cell (its column now
// typed in as numbers, number texts now standing at the right), is repainted,
// and only it.
TEST_F(GridRefreshRepaintTest, StoredCellsRepaintOnlyWhereTheyReadOrStandDifferently)
{
    static const auto upper = [](std::string_view b) { return QString::fromLatin1(b.data(), qsizetype(b.size())).toUpper(); };
    const uint8_t made = cellTextMakerId(+upper);
    const kelvara::BsonDocument doc = kelvara::BsonDocument::fromJson(R"({"a": {"x": [1, 2]}, "b": {"x": [1, 3]}})");
    using Set = std::function<void(CellRowBuilder &, int)>;
    const auto text = [](const char *t) { return Set([t](CellRowBuilder &b, int s) { b.setLatin1(s, t, std::strlen(t)); }); };
    const auto bson = [doc](const char *key) { return Set([doc, key](CellRowBuilder &b, int s) { b.setBsonValue(s, doc.value(key).raw()); }); };
    const auto madeOf = [made](const char *bytes) {
        return Set([made, bytes](CellRowBuilder &b, int s) { b.setMadeText(s, made, bytes, std::strlen(bytes)); });
    };
    const auto sharedOf = [made](const char *bytes) {
        return Set([made, bytes](CellRowBuilder &b, int s) { b.setSharedMadeText(s, SharedCellBytes(made, bytes)); });
    };
    const auto number = [](double d) { return Set([d](CellRowBuilder &b, int s) { b.setDouble(s, d); }); };
    const auto date = [](int64_t ms) { return Set([ms](CellRowBuilder &b, int s) { b.setUtcDateTime(s, ms); }); };
    struct Case {
        const char *what;
        Set before, after;
        bool painted;
        std::function<void(GridModel &)> readAs = [](GridModel &) {};
        // Cells repainted by nothing (row, column): the rows around, the row's other cells.
        std::vector<std::pair<int, int>> untouched = {{2, 1}, {4, 1}, {3, 0}, {3, 2}};
    };
    const std::vector<Case> cases{
        {"a BSON document read as it was", bson("a"), bson("a"), false},
        {"a BSON document with an element changed", bson("a"), bson("b"), true},
        {"a made text read as it was", madeOf("xy"), madeOf("xy"), false},
        {"a made text of other bytes", madeOf("xy"), madeOf("xz"), true},
        {"shared bytes read again under another number", sharedOf("ab"), sharedOf("ab"), false},
        {"shared bytes changed", sharedOf("ab"), sharedOf("ac"), true},
        {"a text stored in another form", text("XY"), madeOf("xy"), false},
        {"a number read as it was", number(2.5), number(2.5), false},
        {"a date a second later", date(1700000000000), date(1700000001000), true},
        // Every cell of the column stands at the right now; the other columns stay.
        {"a number text in a column now typed in as numbers", text("12"), text("12"), true,
         [](GridModel &g) { g.setColumnInput(1, CellInput::Integer); }, {{2, 0}, {4, 2}, {3, 0}}},
        // The number texts (the keys too) stand at the right now, the numbers stood there before.
        {"a number text now standing at the right", text("12"), text("12"), true,
         [](GridModel &g) { g.setNumberTextsAligned(true); }, {{2, 1}, {4, 1}, {2, 2}}},
    };
    // The rows shown, the cell of row 3 in column "name" set as given.
    const auto load = [&](const Set &cell, const std::function<void(GridModel &)> &readAs) {
        for (const QString &c : columns) grid.addColumn(c);
        thread_local CellRowBuilder b;
        for (int i = 0; i < 8; ++i) {
            const QList<QVariant> r = row(i);
            for (int c = 0; c < r.size(); ++c) {
                const int slot = grid.column(c).slot;
                if (i == 3 && c == 1) cell(b, slot);
                else b.setValue(slot, r[c]);
            }
            backupGridRow(grid, grid.appendRowCells(b.take()));
        }
        grid.addStatusColumn();
        grid.setNumberTextsAligned(false);
        readAs(grid);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reopen();
        view->selectionModel()->clearCurrentIndex();
        grid.beginBulk();
        (void)grid.takeContents();
        load(c.before, [](GridModel &) {});
        grid.endBulk();
        settle();
        ASSERT_TRUE(onScreen() == freshPaint());
        painted.region = {};
        grid.beginBulk();
        (void)grid.takeContents();
        load(c.after, c.readAs);
        grid.endBulk();
        settle();
        EXPECT_TRUE(view->rowsLaidOut());
        EXPECT_EQ(painted.region.contains(cell(3, 1).center()), c.painted);
        for (const auto &[r, col] : c.untouched) EXPECT_FALSE(painted.region.intersects(cell(r, col))) << r << ", " << col;
        EXPECT_TRUE(onScreen() == freshPaint()); // a fresh paint is a paint: looked at last
    }
}

} // namespace
