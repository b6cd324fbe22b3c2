// A grid page alone: its buttons reach the window through its signals, Post
// and Undo follow the grid's changes, and its focus moves page by page.
#include "common/gui/data_grid.h"
#include "common/gui/grid_model.h"
#include "common/viewwindow/grid_page.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using namespace kelvara;
using gui::DataGrid;
using gui::GridModel;

namespace {

struct PageFixture {
    explicit PageFixture(const GridPageOptions &options = {.rowWord = QStringLiteral("document"), .attributeButtons = true},
                         bool queryPage = false)
    {
        window = std::make_unique<QWidget>();
        grid = new DataGrid(new GridModel(window.get()));
        grid->gridModel()->setTrackEdits(true);
        page = new GridPage(grid, queryPage, options, window.get());
        page->setParent(window.get());
        page->resize(700, 300);
        window->resize(700, 300);
        window->show();
    }
    void fill(int rows)
    {
        GridModel *m = grid->gridModel();
        m->addColumn(QStringLiteral("n"), true, 80);
        m->addStatusColumn();
        for (int i = 0; i < rows; ++i) gui::backupGridRow(*m, m->appendRow({i}));
        QApplication::processEvents();
    }
    QPushButton *button(const QString &name) const { return page->findChild<QPushButton *>(name); }
    int focusedViewRow() const
    {
        const GridModel *m = grid->gridModel();
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->rowOfView(r) == grid->focusedRow()) return r;
        return -1;
    }

    std::unique_ptr<QWidget> window;
    DataGrid *grid = nullptr;
    GridPage *page = nullptr;
};

} // namespace

// Each button fires its own signal and no other: a swapped connection would
// post where the user asked to undo.
TEST(GridPage, EachButtonFiresItsOwnSignal)
{
    PageFixture f;
    f.fill(3);
    f.grid->gridModel()->markChanged(f.grid->gridModel()->rowOfView(0)); // Post and Undo enabled
    f.page->updateEditButtons();
    struct Case {
        const char *button;
        const char *signal;
    };
    const Case cases[] = {
        {"bAddRow", SIGNAL(addRowClicked())},       {"bDelRow", SIGNAL(deleteClicked())},
        {"bClearData", SIGNAL(clearClicked())},     {"bAddNewAttr", SIGNAL(addAttributeClicked())},
        {"bPostChanges", SIGNAL(postClicked())},    {"bUndoChanges", SIGNAL(undoClicked())},
        {"bFirst", SIGNAL(firstClicked())},         {"bPrevPage", SIGNAL(previousClicked())},
        {"bNextPage", SIGNAL(nextClicked())},       {"bLast", SIGNAL(lastClicked())},
    };
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (const Case &c : cases) spies.push_back(std::make_unique<QSignalSpy>(f.page, c.signal));
    QSignalSpy json(f.page, &GridPage::jsonViewRequested);
    for (size_t i = 0; i < std::size(cases); ++i) {
        QPushButton *b = f.button(QString::fromLatin1(cases[i].button));
        ASSERT_NE(b, nullptr) << cases[i].button;
        QTest::mouseClick(b, Qt::LeftButton);
        for (size_t j = 0; j < std::size(cases); ++j)
            EXPECT_EQ(spies[j]->count(), j <= i ? 1 : 0) << cases[i].button << " -> " << cases[j].signal;
    }
    EXPECT_EQ(json.count(), 0);
    QTest::mouseClick(f.button(QStringLiteral("bJSONView")), Qt::LeftButton);
    QTest::mouseClick(f.button(QStringLiteral("bAddJSON")), Qt::LeftButton);
    ASSERT_EQ(json.count(), 2);
    EXPECT_FALSE(json.at(0).at(0).toBool());
    EXPECT_TRUE(json.at(1).at(0).toBool()); // "Add JSON" views a new document
}

TEST(GridPage, PostAndUndoFollowTheGridsChanges)
{
    PageFixture f;
    f.fill(2);
    EXPECT_FALSE(f.page->postButton()->isEnabled());
    EXPECT_FALSE(f.page->undoButton()->isEnabled());
    GridModel *m = f.grid->gridModel();
    // A changed row reaches the page through the grid's signal, which enables both.
    m->setValue(m->rowOfView(1), gui::getColIndexByCaption(*m, QStringLiteral("n")), 42);
    m->markChanged(m->rowOfView(1));
    EXPECT_TRUE(f.page->postButton()->isEnabled());
    EXPECT_TRUE(f.page->undoButton()->isEnabled());
    gui::undoGridChanges(m);
    f.page->updateEditButtons();
    EXPECT_FALSE(f.page->postButton()->isEnabled());
    EXPECT_FALSE(f.page->undoButton()->isEnabled());
    // A switched-off edit panel makes the grid read-only; a disabled page around it does not.
    f.window->setEnabled(false);
    EXPECT_TRUE(f.page->editable());
    f.window->setEnabled(true);
    f.page->editPanel()->setEnabled(false);
    EXPECT_FALSE(f.page->editable());
}

TEST(GridPage, OptionsNameTheRowAndHideTheAttributeButtons)
{
    PageFixture table({.rowWord = QStringLiteral("record"), .attributeButtons = false}, true);
    EXPECT_EQ(table.button(QStringLiteral("bAddRec1"))->toolTip(), "Add record");
    EXPECT_EQ(table.button(QStringLiteral("bLast1"))->toolTip(), "Go to last record");
    EXPECT_TRUE(table.button(QStringLiteral("bAddNewAttr1"))->isHidden());
    EXPECT_TRUE(table.button(QStringLiteral("bAddJSON1"))->isHidden());
    // The query page's bar leaves its grid to the page that holds it.
    EXPECT_NE(table.grid->parentWidget(), table.page);

    PageFixture docs;
    EXPECT_EQ(docs.button(QStringLiteral("bAddRow"))->toolTip(), "Add document");
    EXPECT_FALSE(docs.button(QStringLiteral("bAddNewAttr"))->isHidden());
    EXPECT_EQ(docs.grid->parentWidget(), docs.page);
}

TEST(GridPage, FocusMovesAScreenAtATimeAndSaysWhenItRunsPastTheEnd)
{
    PageFixture f;
    f.fill(200);
    f.page->focusFirst();
    EXPECT_EQ(f.focusedViewRow(), 0);
    ASSERT_TRUE(f.page->focusNextPage());
    const int screen = f.focusedViewRow();
    EXPECT_GT(screen, 1);
    EXPECT_LT(screen, 199);
    f.page->focusPreviousPage();
    EXPECT_LT(f.focusedViewRow(), screen);
    // Screens down until one runs past the last row: that one focuses the last row.
    int steps = 0;
    while (f.page->focusNextPage() && steps < 200) ++steps;
    EXPECT_LT(steps, 200);
    EXPECT_EQ(f.focusedViewRow(), 199);
    f.page->focusFirst();
    f.page->focusLast();
    EXPECT_EQ(f.focusedViewRow(), 199);
}

TEST(GridPage, AnEmptyGridMovesNowhere)
{
    PageFixture f;
    f.page->focusFirst();
    f.page->focusPreviousPage();
    f.page->focusLast();
    EXPECT_TRUE(f.page->focusNextPage()); // nothing to load either
    EXPECT_EQ(f.grid->focusedRow(), nullptr);
}
