// The HBase window driven through its controls against the HBase test server:
// opening from the tree, paging, filters, editing and posting, table
// definition, JSON export and import, and what it says when things fail.
#include "app/tests/hbase/hbase_window_fixture.h"
#include "common/gui/app_icons.h"
#include "shell/main/tests/small_screen_fit.h"

#include "common/core/json_cell.h"
#include "common/gui/button_popup.h"
#include "common/gui/data_grid.h"
#include "widecolumn/hbase/hbase_designer_page.h"
#include "common/core/document_file.h"
#include "tests/support/freeze_harness.h"
#include "tests/support/grid_exports.h"
#include "tests/support/test_support.h"
#include "tests/support/typing.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

using namespace kelvara;
using namespace kelvara::hbase;
using namespace kelvara::hbase::testing;

namespace {

class HBaseViewTest : public HBaseWindowTest {
protected:
    // 250 rows k000..k249 over the families a, b and c.
    void seed(int rows = 250)
    {
        createTable({"a", "b", "c"});
        for (int i = 0; i < rows; ++i) {
            char key[16];
            std::snprintf(key, sizeof key, "k%03d", i);
            const std::string n = std::to_string(i);
            putRow(key, {put("a:x", "x" + n), put("a:y", "y" + n), put("b:z", "z" + n)});
        }
    }
    QPushButton *button(QWidget *w, const char *name) { return w->findChild<QPushButton *>(QLatin1String(name)); }
    void click(QWidget *w, const char *name)
    {
        QPushButton *b = button(w, name);
        ASSERT_TRUE(b) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    int column(HBaseView *v, gui::GridModel *m, const std::string &wire)
    {
        for (int c = 0; c < m->columnTotal(); ++c)
            if (v->layout(*m).wireColumn(c) == wire)
                return c;
        return -1;
    }
    QString cell(HBaseView *v, gui::GridModel *m, int viewRow, const std::string &wire)
    {
        const int c = wire == "rowkey" ? v->layout(*m).rowKeyColumn() : column(v, m, wire);
        return c < 0 ? QStringLiteral("<no column>") : cellText(m->value(m->rowOfView(viewRow), c));
    }
    int viewRowOf(HBaseView *v, gui::GridModel *m, const QString &key)
    {
        for (int r = 0; r < m->rowCount(); ++r)
            if (cell(v, m, r, "rowkey") == key)
                return r;
        return -1;
    }
    // Types a value into a cell key by key, as the user does in the grid's editor.
    void type(gui::DataGrid *grid, int viewRow, int column, const QString &text)
    {
        gui::GridModel *m = grid->gridModel();
        ASSERT_GE(column, 0);
        test::typeOverCell(grid, m->index(viewRow, m->viewOfColumn(column)), text);
    }
    // Pastes a value into a cell through its popup, as the user gives a long
    // text or a binary cell (which has no field to type in) its value.
    void paste(gui::DataGrid *grid, int viewRow, int column, const QString &text)
    {
        gui::GridModel *m = grid->gridModel();
        ASSERT_GE(column, 0);
        test::pasteIntoCell(grid, m->index(viewRow, m->viewOfColumn(column)), text);
    }
    // A text of this many characters in lines of 64, as a long text pasted is.
    static QString longText(int characters)
    {
        QString out;
        out.reserve(characters);
        for (int line = 0; out.size() < characters; ++line) {
            out += QStringLiteral("%1 ").arg(line, 8, 10, QLatin1Char('0'));
            out += QString(54, QLatin1Char('a' + line % 26));
            out += QLatin1Char('\n');
        }
        out.truncate(characters - 1);
        return out + QLatin1Char('.');
    }
    QStringList bandsAndCaptions(gui::GridModel *m)
    {
        QStringList out;
        for (int vc = 0; vc < m->columnCount(); ++vc) {
            const gui::GridColumn &c = m->column(m->columnOfView(vc));
            out << c.band + "/" + c.caption;
        }
        return out;
    }
};

TEST_F(HBaseViewTest, OpensATableFromTheTreeAndPagesOneHundredTwoHundredThenAll)
{
    seed();
    HBaseView *v = open(table());
    ASSERT_TRUE(v);
    EXPECT_EQ(v->windowTitle(), "HBase :: Local HBase");
    // Its tab shows the picture of its database's node in the tree.
    EXPECT_EQ(v->windowIcon().cacheKey(), gui::databaseKindIcon(QStringLiteral("HBase")).cacheKey());
    EXPECT_EQ(v->currentTable(), table());
    EXPECT_EQ(v->headerCaption()->text(), QStringLiteral("HBase :: %1 (127.0.0.1:%2)").arg(table()).arg(peer_->port()));
    gui::GridModel *m = v->viewModel();
    EXPECT_EQ(m->rowCount(), 100);
    EXPECT_EQ(v->statusText(), "Table Status :: 100 rows loaded. ");
    EXPECT_EQ(bandsAndCaptions(m), (QStringList{"Column Families/Attributes/rowkey", "a/a", "a/x", "a/y", "b/b", "b/z", "c/c"}));
    EXPECT_EQ(cell(v, m, 5, "a:y"), "y5");

    watchProgress(v);
    click(v, "bNextPage"); // the grid shows its first rows, so this scrolls on; at the end it loads
    while (m->rowCount() < 200 && button(v, "bNextPage")->isEnabled())
        click(v, "bNextPage");
    EXPECT_EQ(m->rowCount(), 200);
    EXPECT_EQ(v->statusText(), "Table Status :: 200 rows loaded. ");
    EXPECT_TRUE(progress.contains("Load Progress :: 200 of 200 rows loaded.")) << progress.join(" | ").toStdString();

    // The last-record button loads the rest, then focuses the last row (which
    // shows the selection in the status bar); the loader's own status comes first.
    v->load(LoadSender::Last);
    EXPECT_EQ(m->rowCount(), 250);
    EXPECT_EQ(v->statusText(), "Table Status :: 250 rows loaded. ");
    click(v, "bLast");
    EXPECT_EQ(m->rowCount(), 250);
    EXPECT_EQ(v->viewGrid()->focusedRow(), m->rowOfView(249));
    EXPECT_TRUE(progress.contains("Load Progress :: 210 of full table load.")) << progress.join(" | ").toStdString();
    EXPECT_EQ(cell(v, m, 249, "rowkey"), "k249");
    EXPECT_TRUE(v->isEnabled());
    EXPECT_TRUE(main->isEnabled());
    // Nothing is left to post after a load.
    EXPECT_FALSE(v->postButton(v->viewGrid())->isEnabled());
}

TEST_F(HBaseViewTest, ARowLimitOfZeroLoadsOneRowPerRefreshOrNextPage)
{
    seed(5);
    HBaseView *v = open(table(), 0);
    ASSERT_TRUE(v);
    gui::GridModel *m = v->viewModel();
    EXPECT_EQ(m->rowCount(), 1);
    EXPECT_EQ(v->statusText(), "Table Status :: 1 rows loaded. ");
    click(v, "bNextPage");
    EXPECT_EQ(m->rowCount(), 2);
    EXPECT_EQ(cell(v, m, 1, "rowkey"), "k001");
    click(v, "bRefresh");
    EXPECT_EQ(m->rowCount(), 1);
    click(v, "bLast"); // "all" takes no limit
    EXPECT_EQ(m->rowCount(), 5);
    // The query page pages the same way.
    v->queryEditor()->setPlainText("PrefixFilter ('k')");
    click(v, "bRun");
    EXPECT_EQ(v->queryModel()->rowCount(), 1);
}

TEST_F(HBaseViewTest, TheQueryPageRunsAFilterAndARefusedFilterLeavesTheWindowWorking)
{
    seed(30);
    HBaseView *v = open(table());
    ASSERT_TRUE(v);
    // Lower-case operator words are written in upper case before the filter goes out.
    v->queryEditor()->setPlainText("PrefixFilter ('k01')\n or SingleColumnValueFilter ('b', 'z', =, 'binary:z25')");
    QTest::keyClick(v->queryEditor(), Qt::Key_F8);
    EXPECT_TRUE(v->queryPageActive());
    gui::GridModel *q = v->queryModel();
    EXPECT_EQ(q->rowCount(), 11);
    EXPECT_EQ(cell(v, q, 10, "rowkey"), "k025");
    EXPECT_EQ(v->statusText(), "Table Status :: 11 rows loaded. ");
    EXPECT_EQ(v->viewModel()->rowCount(), 30); // the other page keeps its rows

    v->queryEditor()->setPlainText("PrefixFilter ('k01'");
    click(v, "bRun");
    ASSERT_EQ(prompts.script.errors().size(), 1);
    EXPECT_TRUE(prompts.script.errors()[0].startsWith("Invalid filter expression.")) << prompts.script.errors()[0].toStdString();
    EXPECT_EQ(q->rowCount(), 0);
    EXPECT_EQ(q->columnCount(), 1); // the row key's band alone
    EXPECT_TRUE(v->isEnabled());
    EXPECT_TRUE(main->isEnabled());

    // The connection was opened anew: a good filter runs again, and only the selection runs.
    v->queryEditor()->setPlainText("KeyOnlyFilter () AND PrefixFilter ('k00')\nthis line is not selected");
    QTextCursor c = v->queryEditor()->textCursor();
    c.setPosition(0);
    c.movePosition(QTextCursor::EndOfLine, QTextCursor::KeepAnchor);
    v->queryEditor()->setTextCursor(c);
    click(v, "bRun");
    EXPECT_EQ(q->rowCount(), 10);
    EXPECT_EQ(cell(v, q, 0, "a:x"), ""); // KeyOnlyFilter: empty values
}

TEST_F(HBaseViewTest, BinaryAndUtf8CellsShowAndEditedAreStoredByteForByte)
{
    createTable({"cf"});
    const std::string binary("\x00\x01\xfe\xff", 4);
    const std::string latin1("caf\xe9", 4);
    putRow("edit", {put("cf:text", "gr\xc3\xb6\xc3\x9f" "e"), put("cf:bin", binary)});
    putRow("neighbour", {put("cf:text", latin1), put("cf:bin", binary), put("cf:pad", "  kept as is  ")});
    const StoredRows before = readAll();
    HBaseView *v = open(table());
    ASSERT_TRUE(v);
    gui::GridModel *m = v->viewModel();
    const int edit = viewRowOf(v, m, "edit");
    EXPECT_EQ(cell(v, m, edit, "cf:text"), QStringLiteral("größe"));
    EXPECT_EQ(cell(v, m, edit, "cf:bin"), base64Text(binary));
    EXPECT_EQ(cell(v, m, viewRowOf(v, m, "neighbour"), "cf:text"), base64Text(latin1));

    type(v->viewGrid(), edit, column(v, m, "cf:text"), QStringLiteral("Straße € 語"));
    paste(v->viewGrid(), edit, column(v, m, "cf:bin"), base64Text(std::string("\xca\xfe\x00", 3)));
    EXPECT_TRUE(v->postButton(v->viewGrid())->isEnabled());
    click(v, "bPostChanges");
    EXPECT_EQ(prompts.script.texts(PromptKind::Question).last(), "Are you sure to post data changes to the current table?");
    EXPECT_TRUE(prompts.script.errors().isEmpty()) << prompts.script.errors().join("|").toStdString();
    StoredRows expected = before;
    expected["edit"]["cf:text"] = "Stra\xc3\x9f" "e \xe2\x82\xac \xe8\xaa\x9e";
    expected["edit"]["cf:bin"] = std::string("\xca\xfe\x00", 3);
    EXPECT_EQ(readAll(), expected); // the neighbour is byte-identical
    EXPECT_FALSE(v->postButton(v->viewGrid())->isEnabled());
}

TEST_F(HBaseViewTest, AddsClearsAndDeletesArePostedAndARowAddedThenDeletedSendsNothing)
{
    createTable({"a", "b"});
    putRow("keep", {put("a:x", "1"), put("b:y", "2")});
    putRow("gone", {put("a:x", "3")});
    putRow("same", {put("a:x", "stored")});
    HBaseView *v = open(table());
    ASSERT_TRUE(v);
    gui::DataGrid *g = v->viewGrid();
    gui::GridModel *m = v->viewModel();

    // The key of a stored row takes no edit.
    const int keyCol = v->layout(*m).rowKeyColumn();
    EXPECT_FALSE(m->flags(m->index(viewRowOf(v, m, "keep"), m->viewOfColumn(keyCol))) & Qt::ItemIsEditable);

    // Clear a cell; clearing the key does nothing.
    g->setCurrentIndex(m->index(viewRowOf(v, m, "keep"), m->viewOfColumn(keyCol)));
    click(v, "bClearData");
    EXPECT_EQ(m->rowStatus(m->rowOfView(viewRowOf(v, m, "keep"))), "");
    g->setCurrentIndex(m->index(viewRowOf(v, m, "keep"), m->viewOfColumn(column(v, m, "b:y"))));
    click(v, "bClearData");

    // Delete a stored row.
    g->setCurrentIndex(m->index(viewRowOf(v, m, "gone"), 0));
    click(v, "bDelRow");

    // Add a row with a key and a cell.
    click(v, "bAddRow");
    type(g, 0, keyCol, QStringLiteral("new"));
    type(g, 0, column(v, m, "a:x"), QStringLiteral("fresh"));

    // Add a row under a stored row's key and delete it again before posting.
    click(v, "bAddRow");
    type(g, 0, keyCol, QStringLiteral("same"));
    type(g, 0, column(v, m, "a:x"), QStringLiteral("never sent"));
    g->setCurrentIndex(m->index(0, 0));
    g->selectRow(0);
    click(v, "bDelRow");

    click(v, "bPostChanges");
    EXPECT_TRUE(prompts.script.errors().isEmpty()) << prompts.script.errors().join("|").toStdString();
    const StoredRows expected = {
        {"keep", {{"a:x", "1"}, {"b:y", ""}}}, // cleared: an empty value
        {"new", {{"a:x", "fresh"}}},
        {"same", {{"a:x", "stored"}}},
    };
    EXPECT_EQ(readAll(), expected);
    EXPECT_FALSE(v->postButton(g)->isEnabled());
}

TEST_F(HBaseViewTest, AFailedPostNamesTheRowAndPostingAgainWritesOnlyTheRest)
{
    createTable({"a", "b"});
    putRow("r1", {put("a:x", "1")});
    putRow("r2", {put("b:y", "2")});
    HBaseView *v = open(table());
    ASSERT_TRUE(v);
    gui::GridModel *m = v->viewModel();
    type(v->viewGrid(), viewRowOf(v, m, "r1"), column(v, m, "a:x"), "one");
    type(v->viewGrid(), viewRowOf(v, m, "r2"), column(v, m, "b:y"), "two");
    // Family b goes away behind the window's back.
    api().disableTable(table_);
    api().deleteTable(table_);
    createTable({"a"});
    click(v, "bPostChanges");
    ASSERT_EQ(prompts.script.errors().size(), 1);
    const QString e = prompts.script.errors()[0];
    EXPECT_TRUE(e.startsWith("Data change error: Row r2: ")) << e.toStdString();
    EXPECT_TRUE(e.contains("1 rows were written")) << e.toStdString();
    EXPECT_EQ(readAll(), (StoredRows{{"r1", {{"a:x", "one"}}}}));
    EXPECT_TRUE(v->postButton(v->viewGrid())->isEnabled());
    EXPECT_EQ(m->rowStatus(m->rowOfView(viewRowOf(v, m, "r1"))), "");
    EXPECT_EQ(m->rowStatus(m->rowOfView(viewRowOf(v, m, "r2"))), "Changed");
}

TEST_F(HBaseViewTest, APostLeftWithoutAnswerSaysTheRowMayHaveBeenWrittenAndTheNextPostReadsItBack)
{
    std::optional<test::HBasePeer> own;
    auto raw = startOwnServer(own, 2);
    // A window on a connection that waits 300 ms for an answer.
    auto connection = std::make_unique<HBaseConnection>("127.0.0.1", own->port(), std::chrono::seconds(10),
                                                        std::chrono::milliseconds(300));
    connection->open();
    auto window = std::make_unique<HBaseView>(nullptr, std::move(connection), connConfig(own->port()));
    HBaseView *v = window.get();
    v->setTables({"t"});
    v->show();
    v->selectTable("t");
    v->load(LoadSender::Selector);
    gui::GridModel *m = v->viewModel();
    ASSERT_EQ(m->rowCount(), 2);
    type(v->viewGrid(), viewRowOf(v, m, "r101"), column(v, m, "cf:q"), "new");
    {
        StoppedServer stopped(*own);
        click(v, "bPostChanges");
    }
    ASSERT_EQ(prompts.script.errors().size(), 1);
    const QString e = prompts.script.errors()[0];
    EXPECT_TRUE(e.startsWith("Data change error: Row r101: No answer came from the server (")) << e.toStdString();
    EXPECT_TRUE(e.endsWith("so the row may have been written or not. The next post reads it back first.\n"
                           "0 rows were written and 0 rows deleted before it; the rows not posted are still marked."))
        << e.toStdString();
    EXPECT_TRUE(v->postButton(v->viewGrid())->isEnabled());
    EXPECT_EQ(m->rowStatus(m->rowOfView(viewRowOf(v, m, "r101"))), "Changed");
    EXPECT_TRUE(v->isEnabled());

    // The write waited in the server's socket and lands once it goes on; the
    // next post finds it there and marks the row posted.
    auto stored = [&] { return storedCell(*raw, "t", "r101", "cf:q").value_or(TCell()); };
    for (int i = 0; i < 1000 && stored().value != "new"; ++i)
        QTest::qWait(20);
    const TCell landed = stored();
    ASSERT_EQ(landed.value, "new");
    click(v, "bPostChanges");
    EXPECT_EQ(prompts.script.errors().size(), 1) << prompts.script.errors().join("|").toStdString();
    EXPECT_EQ(stored().timestamp, landed.timestamp); // not sent twice
    EXPECT_FALSE(v->postButton(v->viewGrid())->isEnabled());
    EXPECT_EQ(m->rowStatus(m->rowOfView(viewRowOf(v, m, "r101"))), "");
}

TEST_F(HBaseViewTest, NewColumnsAreAddedToAFamilyWithTheirChecks)
{
    createTable({"a", "b"});
    putRow("r", {put("a:x", "1")});
    HBaseView *v = open(table());
    ASSERT_TRUE(v);
    gui::DataGrid *g = v->viewGrid();
    gui::GridModel *m = v->viewModel();
    g->setCurrentIndex(m->index(0, m->viewOfColumn(column(v, m, "b:"))));
    click(v, "bAddNewAttr");
    ASSERT_TRUE(v->attributePopup()->isVisible());
    EXPECT_EQ(v->attributeFamilyBox()->currentText(), "b"); // the focused column's family
    v->attributePopup()->click(1);
    v->attributeNameEdit()->setText("X");
    v->attributeFamilyBox()->setCurrentText("a");
    v->attributePopup()->click(1);
    EXPECT_EQ(prompts.script.errors(), (QStringList{"Atribute name is not specified.", "Attrubute already exists in column family a"}));
    EXPECT_TRUE(v->attributePopup()->isVisible());
    v->attributeNameEdit()->setText("new");
    v->attributePopup()->click(1);
    EXPECT_FALSE(v->attributePopup()->isVisible());
    const int c = column(v, m, "a:new");
    ASSERT_GE(c, 0);
    EXPECT_EQ(m->column(c).band, "a");
    type(g, 0, c, "value");
    click(v, "bPostChanges");
    EXPECT_EQ(readAll()["r"], (std::map<std::string, std::string>{{"a:x", "1"}, {"a:new", "value"}}));
}

TEST_F(HBaseViewTest, CreateTruncateCompactAndDropATable)
{
    createTable({"seed"});
    HBaseView *v = open(table());
    ASSERT_TRUE(v);
    click(v, "bCreateNewTable");
    HBaseDesignerPage *d = v->designerPage();
    EXPECT_EQ(v->pages()->currentWidget(), d);
    const std::string made = table_ + "_new";
    d->tableNameEdit()->setText(QString::fromStdString(made));
    d->familyNameEdit()->setText("info");
    click(d, "bDSAdd");
    d->familyNameEdit()->setText("data");
    click(d, "bDSAdd");
    click(d, "bCFApply");
    EXPECT_TRUE(prompts.script.errors().isEmpty()) << prompts.script.errors().join("|").toStdString();
    EXPECT_EQ(v->currentTable(), QString::fromStdString(made));
    EXPECT_EQ(v->pages()->currentWidget(), v->viewPage());
    EXPECT_FALSE(v->pages()->isTabVisible(v->pages()->indexOf(d)));
    EXPECT_EQ(bandsAndCaptions(v->viewModel()), (QStringList{"Column Families/Attributes/rowkey", "data/data", "info/info"}));
    std::map<std::string, ColumnDescriptor> described;
    api().getColumnDescriptors(described, made);
    ASSERT_EQ(described.size(), 2u);
    const ColumnDescriptor &info = described.at("info:");
    EXPECT_EQ(info.maxVersions, 3);
    EXPECT_EQ(info.compression, "NONE");
    EXPECT_FALSE(info.inMemory);
    EXPECT_EQ(info.timeToLive, -1);
    EXPECT_EQ(info.bloomFilterType, "NONE");
    EXPECT_TRUE(info.blockCacheEnabled);

    // Truncate keeps the families.
    putRow("r", {put("info:q", "v")}, made);
    click(v, "bRefresh");
    EXPECT_EQ(v->viewModel()->rowCount(), 1);
    click(v, "bTruncateTable");
    EXPECT_EQ(prompts.script.texts(PromptKind::Question).last(),
              QStringLiteral("Are you sure to truncate data from the table %1 ?").arg(QString::fromStdString(made)));
    EXPECT_EQ(prompts.script.texts(PromptKind::Information).last(), "Table has been truncated.");
    std::map<std::string, ColumnDescriptor> after;
    api().getColumnDescriptors(after, made);
    EXPECT_EQ(after, described);
    EXPECT_TRUE(readAll(made).empty());
    EXPECT_EQ(v->viewModel()->rowCount(), 0);

    click(v, "bCompactTable");
    EXPECT_EQ(prompts.script.texts(PromptKind::Information).last(), "Table compact request has been submitted.");

    click(v, "bDropTable");
    EXPECT_EQ(prompts.script.texts(PromptKind::Question).last(),
              QStringLiteral("Are you sure to drop the table %1 ?").arg(QString::fromStdString(made)));
    EXPECT_EQ(prompts.script.texts(PromptKind::Information).last(),
              QStringLiteral("Table %1 has been dropped.").arg(QString::fromStdString(made)));
    EXPECT_EQ(v->tableBox()->findText(QString::fromStdString(made)), -1);
    EXPECT_TRUE(v->currentTable().isEmpty());
    EXPECT_EQ(v->viewModel()->rowCount(), 0);
    std::vector<std::string> names;
    api().getTableNames(names);
    EXPECT_EQ(std::count(names.begin(), names.end(), made), 0);
    // With no table, the commands say so.
    click(v, "bDropTable");
    EXPECT_EQ(prompts.script.errors().last(), "Table is not selected.");
    click(v, "bAddRow");
    EXPECT_EQ(prompts.script.errors().last(), "Table is not selected.");
}

TEST_F(HBaseViewTest, JsonExportThenImportIntoAnEmptyTableGivesTheSameRows)
{
    createTable({"a", "b"});
    putRow("r1", {put("a:x", "plain"), put("a:", "own"), put("b:bin", std::string("\x00\xff", 2))});
    putRow("r\xc3\xbc", {put("b:n", "42"), put("b:lead", "007"), put("a:sp", " spaced ")});
    const StoredRows stored = readAll();
    createTable({"a", "b"}, table_ + "_copy");
    HBaseView *v = open(table());
    ASSERT_TRUE(v);

    test::TempDir dir;
    const QString file = QString::fromStdString(dir.file("table.jsn"));
    click(v, "bSaveToJSON");
    ASSERT_TRUE(v->exportPopup()->isVisible());
    v->exportPopup()->click(1);
    EXPECT_EQ(prompts.script.errors().last(), "JSON file is not specified,");
    EXPECT_TRUE(v->exportPopup()->isVisible());
    prompts.script.fileNames = {file};
    v->exportPopup()->chooseFile();
    v->exportPopup()->click(1);
    EXPECT_FALSE(v->exportPopup()->isVisible());
    EXPECT_EQ(prompts.script.errors().size(), 1);

    v->selectTable(QString::fromStdString(table_ + "_copy"));
    prompts.script.fileNames = {file};
    click(v, "bLoadFromJson");
    EXPECT_EQ(prompts.script.texts(PromptKind::Question).last(),
              QStringLiteral("Are you sure to import data to the table %1_copy ?").arg(table()));
    EXPECT_EQ(prompts.script.texts(PromptKind::Information).last(),
              QStringLiteral("2 rows have been imported to the table %1_copy").arg(table()));
    EXPECT_EQ(readAll(table_ + "_copy"), stored);
}

TEST_F(HBaseViewTest, TheImportGoesOnPastDocumentsThatWriteNoRowAndStopsAtOneThatDoesNotParse)
{
    createTable({"cf"});
    HBaseView *v = open(table());
    ASSERT_TRUE(v);
    test::TempDir dir;
    auto import = [&](const char *text) {
        prompts.script.clear();
        test::writeFile(dir.file("in.jsn"), text);
        prompts.script.fileNames = {QString::fromStdString(dir.file("in.jsn"))};
        click(v, "bLoadFromJson");
        EXPECT_TRUE(v->isEnabled());
        EXPECT_TRUE(main->isEnabled());
    };
    import(R"({"rowkey": "a", "cf": "1"} {"cf": "no key"} {"rowkey": "b", "nope": "x"} {"rowkey": "c", "cf": "3", "nope": "y"})");
    EXPECT_TRUE(prompts.script.errors().isEmpty()) << prompts.script.errors().join("|").toStdString();
    EXPECT_EQ(prompts.script.texts(PromptKind::Information),
              QStringList{QStringLiteral("2 rows have been imported to the table %1\n"
                                         "2 documents were not imported:\n"
                                         "  document 2: it has no row key (\"rowkey\").\n"
                                         "  document 3: none of its fields names a column family of the table (\"nope\").\n"
                                         "1 documents were imported without the fields that name no column family of the table:\n"
                                         "  document 4: \"nope\"")
                              .arg(table())});
    EXPECT_EQ(readAll(), (StoredRows{{"a", {{"cf:", "1"}}}, {"c", {{"cf:", "3"}}}}));

    import("not JSON at all");
    ASSERT_EQ(prompts.script.errors().size(), 1);
    EXPECT_TRUE(prompts.script.errors()[0].contains("0 rows have been imported")) << prompts.script.errors()[0].toStdString();
}

TEST_F(HBaseViewTest, ADisabledTableAndALostServerAreReportedAndTheWindowStaysUsable)
{
    createTable({"cf"});
    putRow("r", {put("cf:q", "v")});
    api().disableTable(table_);
    HBaseView *v = open(table());
    ASSERT_TRUE(v);
    EXPECT_EQ(prompts.script.errors(), QStringList{QStringLiteral("Table %1 is disabled.").arg(table())});
    EXPECT_EQ(v->viewModel()->rowCount(), 0);
    EXPECT_TRUE(v->isEnabled());
    api().enableTable(table_);
    click(v, "bRefresh");
    EXPECT_EQ(v->viewModel()->rowCount(), 1);

    // A server of its own, stopped between two pages.
    std::optional<test::HBasePeer> own;
    startOwnServer(own, 30);
    database(own->port());
    HBaseView *w = open("t", 10);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->viewModel()->rowCount(), 10);
    own.reset();
    prompts.script.clear();
    w->load(LoadSender::NextPage);
    ASSERT_EQ(prompts.script.errors().size(), 1);
    EXPECT_EQ(w->viewModel()->rowCount(), 10);
    EXPECT_TRUE(w->isEnabled());
    EXPECT_TRUE(main->isEnabled());
    EXPECT_FALSE(w->scanner(*w->viewModel()).isOpen());
}

// A table disabled between two pages: the next page says so and the rows
// shown stay; enabled again, the pages go on after them.
TEST_F(HBaseViewTest, ATableDisabledBetweenTwoPagesIsReportedByTheNextPage)
{
    createTable({"cf"});
    for (int i = 0; i < 25; ++i) putRow("r" + std::to_string(100 + i), {put("cf:q", "v")});
    HBaseView *v = open(table(), 10);
    ASSERT_TRUE(v);
    gui::GridModel *m = v->viewModel();
    ASSERT_EQ(m->rowCount(), 10);
    api().disableTable(table_);
    prompts.script.clear();
    v->load(LoadSender::NextPage);
    EXPECT_EQ(prompts.script.errors(), QStringList{QStringLiteral("Table %1 is disabled.").arg(table())});
    EXPECT_EQ(m->rowCount(), 10);
    EXPECT_TRUE(v->isEnabled());
    EXPECT_TRUE(main->isEnabled());

    api().enableTable(table_);
    prompts.script.clear();
    v->load(LoadSender::NextPage);
    EXPECT_TRUE(prompts.script.errors().isEmpty()) << prompts.script.errors().join("|").toStdString();
    ASSERT_EQ(m->rowCount(), 20);
    EXPECT_EQ(cell(v, m, 9, "rowkey"), "r109");
    EXPECT_EQ(cell(v, m, 10, "rowkey"), "r110");
    EXPECT_EQ(cell(v, m, 19, "rowkey"), "r119");
}

TEST_F(HBaseViewTest, AScannerTheServerDroppedBetweenTwoPagesGoesOnAfterTheLastRowShown)
{
    // A server that drops a scanner left idle for 300 ms, as HBase does once its lease runs out.
    test::HBasePeer own({"--scanner-lease-ms", "300"});
    const QStringList expected = test::keyedHBaseTable(*own.connect(), 25);
    database(own.port());
    HBaseView *v = open("t", 10);
    ASSERT_TRUE(v);
    gui::GridModel *m = v->viewModel();
    ASSERT_EQ(m->rowCount(), 10);
    const auto keys = [&] {
        QStringList out;
        for (int r = 0; r < m->rowCount(); ++r) out << cell(v, m, r, "rowkey");
        return out;
    };
    for (const LoadSender sender : {LoadSender::NextPage, LoadSender::Last}) {
        const ScannerID idle = *v->scanner(*m).id();
        ASSERT_TRUE(own.waitForLog("scanner " + std::to_string(idle) + " expired"));
        v->load(sender);
        EXPECT_TRUE(prompts.script.errors().isEmpty()) << prompts.script.errors().join("|").toStdString();
        EXPECT_NE(v->scanner(*m).id(), idle);
    }
    EXPECT_EQ(keys(), expected);
    EXPECT_EQ(v->statusText(), "Table Status :: 25 rows loaded. ");
}

// A window left alone until the gateway closed its idle connection (HBase's
// hbase.thrift.server.socket.read.timeout): the next page, a post, an export
// and an import each go out on a fresh connection, and every row is written
// once, never reported as one that may have been written.
TEST_F(HBaseViewTest, AWindowLeftIdleUntilTheServerClosedItsConnectionPagesPostsExportsAndImports)
{
    test::HBasePeer own({"--idle-timeout-ms", "300", "--log-calls"});
    const QStringList keys = test::keyedHBaseTable(*own.connect(), 25);
    {
        ColumnDescriptor cf;
        cf.name = "cf";
        own.connect()->api().createTable("u", {cf});
    }
    // The window's connection is the only one left open: counted from before it, each wait ends
    // once the server closed the connection the window used last.
    int closed = own.logCount("closed a connection idle for");
    database(own.port());
    HBaseView *v = open("t", 10);
    ASSERT_TRUE(v);
    gui::GridModel *m = v->viewModel();
    ASSERT_EQ(m->rowCount(), 10);
    const auto serverClosedIt = [&] { return own.waitForLog("closed a connection idle for", ++closed); };
    const auto noErrors = [&] { return prompts.script.errors().join("|").toStdString(); };

    ASSERT_TRUE(serverClosedIt()) << own.log();
    v->load(LoadSender::NextPage);
    EXPECT_EQ(m->rowCount(), 20);
    EXPECT_TRUE(prompts.script.errors().isEmpty()) << noErrors();

    type(v->viewGrid(), viewRowOf(v, m, "k003"), column(v, m, "cf:q"), "posted once");
    const int writes = own.logCount("call mutateRow");
    ASSERT_TRUE(serverClosedIt()) << own.log();
    click(v, "bPostChanges");
    EXPECT_TRUE(prompts.script.errors().isEmpty()) << noErrors();
    EXPECT_EQ(own.logCount("call mutateRow"), writes + 1);
    EXPECT_FALSE(v->postButton(v->viewGrid())->isEnabled());

    test::TempDir dir;
    const QString file = QString::fromStdString(dir.file("t.jsn"));
    ASSERT_TRUE(serverClosedIt()) << own.log();
    click(v, "bSaveToJSON");
    prompts.script.fileNames = {file};
    v->exportPopup()->chooseFile();
    v->exportPopup()->click(1);
    EXPECT_TRUE(prompts.script.errors().isEmpty()) << noErrors();

    v->selectTable(QStringLiteral("u"));
    ASSERT_TRUE(serverClosedIt()) << own.log();
    prompts.script.fileNames = {file};
    click(v, "bLoadFromJson");
    EXPECT_TRUE(prompts.script.errors().isEmpty()) << noErrors();
    EXPECT_TRUE(prompts.script.texts(PromptKind::Information).contains("25 rows have been imported to the table u"));
    EXPECT_EQ(own.logCount("call mutateRow"), writes + 1 + 25);

    auto check = own.connect();
    EXPECT_EQ(storedCell(*check, "u", "k003", "cf:q").value_or(TCell()).value, "posted once");
    EXPECT_EQ(storedCell(*check, "u", "k024", "cf:q").value_or(TCell()).value, "24");
}

// A row above a framed gateway's frame limit (2 MB unless
// hbase.regionserver.thrift.framed.max_frame_size_in_mb is raised), too large
// to leave whole before the gateway closes the connection without an answer:
// the window says the row was not written and why; the row stays marked with
// its value and the next post works.
TEST_F(HBaseViewTest, ARowAboveTheGatewaysFrameLimitIsNotWrittenAndTheWindowSaysWhy)
{
    test::HBasePeer own({"--max-frame-bytes", std::to_string(2 * 1024 * 1024)});
    test::keyedHBaseTable(*own.connect(), 2);
    database(own.port());
    HBaseView *v = open("t");
    ASSERT_TRUE(v);
    gui::GridModel *m = v->viewModel();
    // Too large to leave whole before the gateway closes the connection.
    const int mb = test::unsendableMegabytes(3);
    const QString tooLong = longText(mb * 1024 * 1024);
    paste(v->viewGrid(), viewRowOf(v, m, "k000"), column(v, m, "cf:q"), tooLong);
    type(v->viewGrid(), viewRowOf(v, m, "k001"), column(v, m, "cf:q"), "small");
    click(v, "bPostChanges");
    ASSERT_EQ(prompts.script.errors().size(), 1);
    const QString e = prompts.script.errors()[0];
    EXPECT_TRUE(e.startsWith(QStringLiteral("Data change error: Row k000: The row was not written. The request was %1.0 MB, "
                                            "more than the 2 MB a framed HBase Thrift server takes by default "
                                            "(hbase.regionserver.thrift.framed.max_frame_size_in_mb): the server closed "
                                            "the connection without carrying it out.")
                                 .arg(mb)))
        << e.left(500).toStdString();
    EXPECT_FALSE(e.contains("may have been")) << e.left(500).toStdString();
    // Nothing was written: the refused row holds what it held, and the post stopped before the next.
    auto check = own.connect();
    EXPECT_EQ(storedCell(*check, "t", "k000", "cf:q").value_or(TCell()).value, "0");
    EXPECT_EQ(storedCell(*check, "t", "k001", "cf:q").value_or(TCell()).value, "1");
    // Both rows keep their values, marked for the next post.
    EXPECT_TRUE(cell(v, m, viewRowOf(v, m, "k000"), "cf:q") == tooLong) << "the refused row lost its pasted value";
    EXPECT_EQ(m->rowStatus(m->rowOfView(viewRowOf(v, m, "k000"))), "Changed");
    EXPECT_EQ(m->rowStatus(m->rowOfView(viewRowOf(v, m, "k001"))), "Changed");

    // Cut down to what fits, it goes with the other row on a fresh connection.
    const QString fits = longText(1024 * 1024);
    paste(v->viewGrid(), viewRowOf(v, m, "k000"), column(v, m, "cf:q"), fits);
    click(v, "bPostChanges");
    EXPECT_EQ(prompts.script.errors().size(), 1) << prompts.script.errors().join("|").toStdString();
    EXPECT_TRUE(storedCell(*check, "t", "k000", "cf:q").value_or(TCell()).value == fits.toStdString());
    EXPECT_EQ(storedCell(*check, "t", "k001", "cf:q").value_or(TCell()).value, "small");
}

// The same row on a gateway whose frame limit was raised: it is carried out,
// and when its answer is lost the window says it may have been written, as for
// any write left without an answer; the next post reads it back and finds it.
TEST_F(HBaseViewTest, ARowAboveTheDefaultFrameLimitWhoseAnswerIsLostMayHaveBeenWrittenAndIsReadBack)
{
    // Two rows written to make the table, then the post's write.
    test::HBasePeer own({"--max-frame-bytes", std::to_string(4 * 1024 * 1024), "--drop-connection-at", "mutateRow:3"});
    test::keyedHBaseTable(*own.connect(), 2);
    database(own.port());
    HBaseView *v = open("t");
    ASSERT_TRUE(v);
    gui::GridModel *m = v->viewModel();
    const QString big = longText(3 * 1024 * 1024);
    paste(v->viewGrid(), viewRowOf(v, m, "k000"), column(v, m, "cf:q"), big);
    click(v, "bPostChanges");
    ASSERT_EQ(prompts.script.errors().size(), 1);
    const QString e = prompts.script.errors()[0];
    EXPECT_TRUE(e.startsWith("Data change error: Row k000: No answer came from the server (")) << e.left(300).toStdString();
    EXPECT_TRUE(e.contains("so the row may have been written or not. The next post reads it back first.\n"))
        << e.left(300).toStdString();
    EXPECT_FALSE(e.contains("not written")) << e.left(300).toStdString();
    EXPECT_EQ(m->rowStatus(m->rowOfView(viewRowOf(v, m, "k000"))), "Changed");
    auto check = own.connect();
    const TCell landed = storedCell(*check, "t", "k000", "cf:q").value_or(TCell());
    ASSERT_TRUE(landed.value == big.toStdString()) << "the write was not carried out";

    click(v, "bPostChanges");
    EXPECT_EQ(prompts.script.errors().size(), 1) << prompts.script.errors().join("|").left(300).toStdString();
    EXPECT_EQ(storedCell(*check, "t", "k000", "cf:q").value_or(TCell()).timestamp, landed.timestamp); // not sent twice
    EXPECT_EQ(m->rowStatus(m->rowOfView(viewRowOf(v, m, "k000"))), "");
}

// A gateway restarted between two loads (or a balancer sending the window's
// next connection to another gateway) counts its scanners from 0 again, so
// another client's scanners may hold the id the window's scan had.  The next
// page holds exactly the rows after the last one shown, of this table, and a
// Refresh its first rows; the other client's scanners are neither read nor
// closed by the window.
TEST_F(HBaseViewTest, AGatewayRestartedWhileAnotherClientScansGivesTheNextPageOfThisTable)
{
    test::HBasePeer own;
    const QStringList keys = test::keyedHBaseTable(*own.connect(), 25);
    database(own.port());
    HBaseView *v = open("t", 10);
    ASSERT_TRUE(v);
    gui::GridModel *m = v->viewModel();
    const auto shown = [&] {
        QStringList out;
        for (int r = 0; r < m->rowCount(); ++r) out << cell(v, m, r, "rowkey");
        return out;
    };
    ASSERT_EQ(shown(), keys.mid(0, 10));
    {
        auto c = own.connect();
        ColumnDescriptor cf;
        cf.name = "cf";
        c->api().createTable("other", {cf});
        for (int i = 0; i < 30; ++i) c->api().mutateRow("other", "o" + std::to_string(100 + i), {put("cf:q", "x")}, {});
    }
    std::unique_ptr<HBaseConnection> other;
    std::vector<ScannerID> taken;
    // The gateway restarts; the other client opens scanners until one has the window's id.
    const auto restartWhileAnotherClientScans = [&] {
        const ScannerID windows = *v->scanner(*m).id();
        own.restartGateway();
        other = own.connect();
        taken.clear();
        for (ScannerID id = -1; id < windows;) taken.push_back(id = other->api().scannerOpen("other", "", {}, {}));
        ASSERT_EQ(taken.back(), windows);
    };
    const auto otherScannersUntouched = [&] {
        for (const ScannerID id : taken) {
            std::vector<TRowResult> rows;
            try {
                other->api().scannerGetList(rows, id, 1);
            } catch (const IllegalArgument &) {
                ADD_FAILURE() << "the other client's scanner " << id << " was closed";
                continue;
            }
            ASSERT_EQ(rows.size(), 1u) << "scanner " << id;
            EXPECT_EQ(rows[0].row, "o100") << "the other client's scanner " << id << " was read";
        }
    };

    restartWhileAnotherClientScans();
    click(v, "bNextPage"); // the grid shows its first rows, so this scrolls on; at the end it loads
    while (m->rowCount() < 20 && button(v, "bNextPage")->isEnabled())
        click(v, "bNextPage");
    EXPECT_TRUE(prompts.script.errors().isEmpty()) << prompts.script.errors().join("|").toStdString();
    EXPECT_EQ(shown(), keys.mid(0, 20));
    otherScannersUntouched();

    restartWhileAnotherClientScans();
    click(v, "bRefresh");
    EXPECT_TRUE(prompts.script.errors().isEmpty()) << prompts.script.errors().join("|").toStdString();
    EXPECT_EQ(shown(), keys.mid(0, 10));
    otherScannersUntouched();
}

TEST_F(HBaseViewTest, ClosingClosesBothScannersAndTheWindowsOwnConnection)
{
    seed(30);
    HBaseView *first = open(table(), 10);
    HBaseView *second = open(table(), 10);
    ASSERT_TRUE(first && second);
    EXPECT_NE(&first->connection(), &second->connection());
    first->queryEditor()->setPlainText("PrefixFilter ('k0')");
    first->runQuery();
    const ScannerID viewId = *first->scanner(*first->viewModel()).id();
    const ScannerID queryId = *first->scanner(*first->queryModel()).id();
    first->parentWidget()->close();
    QApplication::processEvents();
    std::vector<TRowResult> r;
    EXPECT_THROW(api().scannerGet(r, viewId), IllegalArgument);
    EXPECT_THROW(api().scannerGet(r, queryId), IllegalArgument);
    // The other window of the same database goes on working.
    second->load(LoadSender::NextPage);
    EXPECT_EQ(second->viewModel()->rowCount(), 20);
    EXPECT_TRUE(prompts.script.errors().isEmpty()) << prompts.script.errors().join("|").toStdString();
}

TEST_F(HBaseViewTest, ClosingWithUnpostedChangesPostsThemOrStaysOpenOnItsConnection)
{
    createTable({"cf"});
    putRow("r", {put("cf:q", "v")});
    HBaseView *v = open(table());
    ASSERT_TRUE(v);
    gui::GridModel *m = v->viewModel();
    type(v->viewGrid(), 0, column(v, m, "cf:q"), "w");
    QWidget *sub = v->parentWidget();
    prompts.script.answers = {Answer::Cancel};
    EXPECT_FALSE(sub->close());
    // Still open, on a connection that still works.
    click(v, "bRefresh");
    EXPECT_EQ(cell(v, m, 0, "cf:q"), "v");
    type(v->viewGrid(), 0, column(v, m, "cf:q"), "w");
    prompts.script.answers = {Answer::Yes};
    EXPECT_TRUE(sub->close());
    EXPECT_EQ(readAll()["r"]["cf:q"], "w");
    EXPECT_TRUE(prompts.script.errors().isEmpty()) << prompts.script.errors().join("|").toStdString();
}

// A window that goes without being closed (the application quitting) while
// its server is stopped leaves its open scanner to the server: the GUI thread
// neither waits on the server nor reconnects to it.
TEST_F(HBaseViewTest, AWindowGoneWithTheApplicationNeverWaitsOnAStoppedServer)
{
    seed(30);
    HBaseView *v = open(table(), 10);
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->scanner(*v->viewModel()).id().has_value()) << "no scanner left open to close";
    QWidget *sub = v->parentWidget();
    const test::FreezeReport r = test::runWithServerStopped(peer_->pid(), [&] { delete sub; });
    EXPECT_TRUE(r.endedWhileStopped) << "the window's teardown waited for the server";
    test::expectGuiThreadFree(r);
}

// A posted edit shows in the grid's exports as the table holds it, as an
// export after a Refresh does: binary text typed with its marker in capitals
// is the bytes it stands for, shown in their own "&base64;" form.
TEST_F(HBaseViewTest, ExportsAfterAPostShowWhatTheTableHoldsAsAfterARefresh)
{
    createTable({"cf"});
    putRow("r1", {put("cf:n", "5"), put("cf:bin", std::string("\x00\x01", 2))});
    putRow("r2", {put("cf:n", "7"), put("cf:bin", std::string("\x02", 1))});
    HBaseView *v = open(table());
    ASSERT_TRUE(v);
    gui::GridModel *m = v->viewModel();
    gui::DataGrid *g = v->viewGrid();
    type(g, viewRowOf(v, m, "r1"), column(v, m, "cf:n"), QStringLiteral("3"));
    paste(g, viewRowOf(v, m, "r1"), column(v, m, "cf:bin"), QStringLiteral("&BASE64;AAEC"));
    click(v, "bPostChanges");
    ASSERT_TRUE(prompts.script.errors().isEmpty()) << prompts.script.errors().join("|").toStdString();
    EXPECT_EQ(readAll()["r1"]["cf:bin"], std::string("\x00\x01\x02", 3));

    test::TempDir files;
    const auto exportBoth = [&](const std::string &name) {
        test::exportGridJson(prompts.script, g, QString::fromStdString(files.file(name + ".jsn")));
        test::exportGridExcel(prompts.script, g, QString::fromStdString(files.file(name + ".xlsx")));
    };
    exportBoth("posted");
    click(v, "bRefresh");
    exportBoth("refreshed");
    EXPECT_TRUE(prompts.script.errors().isEmpty()) << prompts.script.errors().join("|").toStdString();
    const auto documents = [&](const std::string &name) {
        std::map<std::string, Json> out;
        JsonDocumentReader reader(QString::fromStdString(files.file(name + ".jsn")));
        Json o;
        if (reader.open())
            while (reader.next(o) == JsonDocumentReader::Status::Document) out[o.value("rowkey", "")] = o;
        return out;
    };
    const auto posted = documents("posted");
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted, documents("refreshed"));
    const auto sheet = [&](const std::string &name) {
        return test::workbookRows(test::workbookCells(QString::fromStdString(files.file(name + ".xlsx"))), "rowkey");
    };
    const auto postedSheet = sheet("posted");
    ASSERT_EQ(postedSheet.size(), 2);
    EXPECT_EQ(postedSheet, sheet("refreshed"));
    EXPECT_EQ(cell(v, m, viewRowOf(v, m, "r1"), "cf:bin"), "&base64;AAEC");
}

TEST_F(HBaseViewTest, TheActionMenuAndTheJsonViewOfARow)
{
    createTable({"cf", "other"});
    putRow("r", {put("cf:q", "1"), put("cf:w", "two"), put("other:", "solo")});
    HBaseView *v = open(table());
    ASSERT_TRUE(v);
    QStringList captions;
    for (QAction *a : v->commands())
        captions << a->text();
    EXPECT_EQ(captions, (QStringList{"Refresh Table", "Create Table", "Drop Table", "Compact Table", "Truncate Table",
                                     "Export Data To JSON File", "Import Data From JSON File", "Export Grid Data",
                                     "Copy Selected", "Copy All", "View as JSON Document", "Print", "Print Preview"}));
    v->viewGrid()->setCurrentIndex(v->viewModel()->index(0, 0));
    Json shown;
    bool editable = true;
    v->runViewer = [&](gui::JsonViewerDialog &d) {
        shown = Json::parse(d.memo()->toPlainText().toStdString());
        editable = d.editingMode();
        return true;
    };
    v->jsonView(false);
    EXPECT_EQ(shown, Json::parse(R"({"rowkey": "r", "cf": {"q": 1, "w": "two"}, "other": "solo"})"));
    EXPECT_FALSE(editable);
}

} // namespace

// Every page, shown or not, fits a 1280 x 800 screen with the navigation pane
// open and a 1024 x 768 one with it collapsed.
TEST_F(HBaseViewTest, TheWindowFitsSmallScreens)
{
    seed();
    ASSERT_TRUE(open(table()));
    EXPECT_EQ(test::smallScreenMisfits(*main, main->mdiArea()->subWindowList().last()), QStringList{});
}
