// The "Create Table" page driven through its controls and list.
#include "widecolumn/hbase/hbase_designer_page.h"

#include "common/core/prompt.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::hbase;

namespace {

// Drives the page with no server: onCreate records what Apply sends instead of creating a table.
// The scripted prompts are declared before the page, so they exist before it and outlive it, and a
// message box it raises meets the script.
class HBaseDesignerPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        page.onCreate = [this](const QString &table, const std::vector<HBaseFamilySettings> &families) {
            created = table;
            sent = families;
            return true;
        };
    }
    // Enters a family as a user would. The edit is cleared first because key clicks insert into
    // the text already there, such as a selected row's name. The other controls keep their values,
    // so a test sets them before calling this.
    void typeFamily(const QString &name)
    {
        page.familyNameEdit()->clear();
        QTest::keyClicks(page.familyNameEdit(), name);
        QTest::mouseClick(page.button("bDSAdd"), Qt::LeftButton);
    }
    // The item must exist, so tests assert the row count before reading cells.
    QString cell(int row, int column) { return page.familyList()->item(row, column)->text(); }

    ScopedScriptedPrompt prompts;
    HBaseDesignerPage page;
    QString created;
    std::vector<HBaseFamilySettings> sent;
};

TEST_F(HBaseDesignerPageTest, FamiliesGetTheDefaultsAndANameInAnyCaseUpdatesItsRow)
{
    typeFamily("info");
    ASSERT_EQ(page.familyList()->rowCount(), 1);
    const QStringList defaults = {"info", "3", "NONE", "False", "-1", "NONE", "True"};
    for (int c = 0; c < 7; ++c)
        EXPECT_EQ(cell(0, c), defaults[c]) << c;
    page.maxVersionsEdit()->setValue(9);
    page.compressionBox()->setCurrentText("GZ");
    page.inMemoryBox()->setChecked(true);
    // "INFO" matches the row "info" without regard to case, so that row takes the new spelling
    // along with the three changed settings and no second row appears.
    typeFamily("INFO");
    ASSERT_EQ(page.familyList()->rowCount(), 1);
    EXPECT_EQ(cell(0, HBaseDesignerPage::ColName), "INFO");
    EXPECT_EQ(cell(0, HBaseDesignerPage::ColMaxVersions), "9");
    EXPECT_EQ(cell(0, HBaseDesignerPage::ColCompression), "GZ");
    EXPECT_EQ(cell(0, HBaseDesignerPage::ColInMemory), "True");

    // A blank name is refused.
    typeFamily("   ");
    EXPECT_EQ(prompts.script.errors(), QStringList{"Column family name is not provided."});
    EXPECT_EQ(page.familyList()->rowCount(), 1);
}

TEST_F(HBaseDesignerPageTest, SelectingARowShowsItsSettingsAndCellsEditTheFamily)
{
    // The two families get different settings: "a" has 60 and NONE, "b" has -1 and ROW. After "b"
    // is added the controls still show its values, so the checks on row 0 pass only if selecting a
    // row loads that row's settings.
    page.timeToLiveEdit()->setValue(60);
    typeFamily("a");
    page.timeToLiveEdit()->setValue(-1);
    page.bloomFilterBox()->setCurrentText("ROW");
    typeFamily("b");
    page.familyList()->setCurrentCell(0, 0);
    EXPECT_EQ(page.familyNameEdit()->text(), "a");
    EXPECT_EQ(page.timeToLiveEdit()->value(), 60);
    EXPECT_EQ(page.bloomFilterBox()->currentText(), "NONE");
    // Editing cells of the list.
    page.familyList()->item(1, HBaseDesignerPage::ColMaxVersions)->setText("12");
    // The check state is what drives this flag; the cell's text then follows it to "False".
    page.familyList()->item(1, HBaseDesignerPage::ColBlockCache)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(page.families().at(1).maxVersions, 12);
    EXPECT_FALSE(page.families().at(1).blockCacheEnabled);
    EXPECT_EQ(cell(1, HBaseDesignerPage::ColBlockCache), "False");
    // -5 is refused with an error, and both the family and the cell end at -1, the value "b" had
    // before the edit.
    page.familyList()->item(1, HBaseDesignerPage::ColTimeToLive)->setText("-5");
    EXPECT_EQ(page.families().at(1).timeToLive, -1);
    EXPECT_EQ(cell(1, HBaseDesignerPage::ColTimeToLive), "-1");
    // A total of one error also shows that the two valid edits above raised none.
    EXPECT_EQ(prompts.script.errors().size(), 1);

    page.familyList()->setCurrentCell(0, 0);
    QTest::mouseClick(page.button("bDSDel"), Qt::LeftButton);
    ASSERT_EQ(page.families().size(), 1);
    EXPECT_EQ(page.families().at(0).name, "b");
    // One No is scripted, so the first click keeps the family. The second click finds no scripted
    // answer left and goes through.
    prompts.script.answers = {Answer::No};
    QTest::mouseClick(page.button("bDSClear"), Qt::LeftButton);
    EXPECT_EQ(page.families().size(), 1);
    QTest::mouseClick(page.button("bDSClear"), Qt::LeftButton);
    EXPECT_TRUE(page.families().isEmpty());
    EXPECT_EQ(prompts.script.texts(PromptKind::Question).last(), "Are you sure to clear all column families?");
}

TEST_F(HBaseDesignerPageTest, ApplyChecksTheNameAndTheFamiliesFirst)
{
    // No name and no family yet, but only the name is reported: two clicks give two errors in all.
    // The second click has a name and so reaches the check of the families.
    QTest::mouseClick(page.button("bCFApply"), Qt::LeftButton);
    QTest::keyClicks(page.tableNameEdit(), "  t1 ");
    QTest::mouseClick(page.button("bCFApply"), Qt::LeftButton);
    EXPECT_EQ(prompts.script.errors(),
              (QStringList{"Table name is not provided.", "Table must have at least one column family."}));
    EXPECT_TRUE(created.isEmpty());
    typeFamily("cf");
    QTest::mouseClick(page.button("bCFApply"), Qt::LeftButton);
    // The blanks typed around the name are trimmed before it reaches onCreate.
    EXPECT_EQ(created, "t1");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "cf");
    page.reset();
    EXPECT_TRUE(page.tableNameEdit()->text().isEmpty());
    EXPECT_EQ(page.familyList()->rowCount(), 0);
}

} // namespace
