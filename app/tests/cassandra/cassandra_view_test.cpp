// The Cassandra window driven through its widgets against the Cassandra test
// server of each generation: opening from the tree, paging, the CQL page,
// read-only system keyspaces, posting, definition and JSON files.
#include "common/gui/app_icons.h"
#include "common/gui/button_popup.h"
#include "common/gui/grid_export.h"
#include "common/gui/progress_dialog.h"
#include "common/viewwindow/object_export_popup.h"
#include "widecolumn/cassandra/cassandra_designer_page.h"
#include "app/tests/cassandra/cassandra_window_fixture.h"
#include "shell/main/tests/small_screen_fit.h"
#include "common/core/document_file.h"
#include "tests/support/grid_exports.h"
#include "tests/support/typing.h"
#include "tests/support/test_support.h"
#include "tests/support/xlsx_sheet.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextCursor>
#include <QTimeZone>

#include <map>

using namespace kelvara;
using namespace kelvara::testing;
using gui::GridModel;

namespace {


int columnNamed(const GridModel &m, const QString &name)
{
    for (int c = 0; c < m.columnTotal(); ++c)
        if (parseCassCaption(m.column(c).caption).name == name) return c;
    return -1;
}

QString cell(const GridModel &m, int viewRow, const QString &name)
{
    const int c = columnNamed(m, name);
    return c < 0 ? QStringLiteral("<no column>") : cellText(m.value(m.rowOfView(viewRow), c));
}

int rowWhere(const GridModel &m, const QString &name, const QString &value)
{
    for (int r = 0; r < m.rowCount(); ++r)
        if (cell(m, r, name) == value) return r;
    return -1;
}

// Types into a cell through the grid's own editor and commits it.
void typeInto(gui::DataGrid *grid, int viewRow, const QString &name, const QString &text)
{
    GridModel *m = grid->gridModel();
    const QModelIndex idx = m->index(viewRow, m->viewOfColumn(columnNamed(*m, name)));
    grid->setCurrentIndex(idx);
    grid->edit(idx);
    ASSERT_NE(grid->indexWidget(idx), nullptr) << name.toStdString() << " took no edit";
    auto *edit = grid->indexWidget(idx)->findChild<QLineEdit *>();
    ASSERT_NE(edit, nullptr);
    edit->selectAll();
    edit->insert(text);
    QTest::keyClick(edit, Qt::Key_Return);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QStringList actionTexts(MainWindow &main)
{
    QStringList out;
    for (QAction *a : main.actionMenu()->actions()) out << a->text();
    return out;
}

class CassandraWindow : public CassandraWindowTest {
protected:
    // A table "events" of one row whose timestamp is 8/16/2015 1:45:10.250 PM, opened in a window.
    CassandraView *openEvents()
    {
        auto c = reader();
        c->execute("create table events (id int primary key, at timestamp)", ALL);
        c->execute("insert into events (id, at) values (1, 1439732710250)", ALL);
        main->refreshDatabases();
        return open("shop", "events");
    }
    // Opens w's "Create Keyspace" popup from the Action menu, as a user does.
    static void openCreateKeyspace(MainWindow &main, CassandraView *w)
    {
        QAction *create = nullptr;
        for (QAction *a : main.actionMenu()->actions())
            if (a->text() == "Create Keyspace") create = a;
        ASSERT_NE(create, nullptr);
        create->trigger();
        ASSERT_TRUE(w->keyspacePopup()->isVisible());
    }
};

TEST_P(CassandraWindow, OpensAColumnFamilyFromTheTreeAndPagesOnToTheEnd)
{
    CassandraView *w = open("shop", "items");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->objectName(), "frm0");
    EXPECT_EQ(w->windowTitle(), "Cassandra :: Local ring");
    // Its tab shows the picture of its database's node in the tree.
    EXPECT_EQ(w->windowIcon().cacheKey(), gui::databaseKindIcon(QStringLiteral("Cassandra")).cacheKey());
    EXPECT_EQ(w->keyspaceBox()->currentText(), "shop");
    EXPECT_EQ(w->columnFamilyBox()->currentText(), "items");
    EXPECT_EQ(w->headerCaption()->text(), QStringLiteral("Cassandra :: shop.items (127.0.0.1:%1)").arg(peer->port()));
    GridModel *m = w->viewModel();
    EXPECT_EQ(visibleCaptions(*m), (QStringList{"id (int)(*)", "name (text)", "price (double)", "tags (set<text>)"}));
    EXPECT_EQ(m->rowCount(), 100);
    EXPECT_EQ(w->statusText(), "View Data :: 100 of 100 rows loaded.");
    EXPECT_EQ(w->viewLoader().lastStatement(), "select * from shop.items limit 100");

    w->viewGrid()->focusRow(m->rowOfView(99));
    QTest::mouseClick(button(w, "bNextPage"), Qt::LeftButton);
    EXPECT_EQ(m->rowCount(), 200);
    EXPECT_EQ(lastLoadStatus, "View Data :: 200 of 200 rows loaded.");
    QTest::mouseClick(button(w, "bLast"), Qt::LeftButton);
    EXPECT_EQ(m->rowCount(), 250);
    EXPECT_EQ(lastLoadStatus, "View Data :: 250 of 250 rows loaded.");
    // Every row once, in the server's order.
    QStringList ids, server;
    for (int r = 0; r < 250; ++r) ids << cell(*m, r, "id");
    for (const QString &row : rowsOf("items")) server << row.section('|', 0, 0).mid(3);
    EXPECT_EQ(ids, server);
    EXPECT_TRUE(w->isEnabled());
    EXPECT_TRUE(main->isEnabled());
    EXPECT_TRUE(actionTexts(*main).contains("Refresh Column Family"));
    EXPECT_TRUE(actionTexts(*main).contains("Import Data From JSON File"));
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();

    // A keyspace node opens the window with the keyspace's tables listed, none loaded.
    CassandraView *second = open("shop");
    EXPECT_EQ(second->objectName(), "frm1");
    EXPECT_EQ(second->columnFamilyBox()->count(), 1);
    EXPECT_EQ(second->columnFamilyBox()->currentIndex(), -1);
    EXPECT_EQ(second->viewModel()->rowCount(), 0);
}

// Refresh repaints what it changed (rows that read differently, the caption,
// the status), not the pages around them: hiding the already hidden designer
// page used to lay out and repaint the whole page area on every load.
TEST_P(CassandraWindow, RefreshRepaintsTheRowsAndNotTheToolsAroundThem)
{
    CassandraView *w = open("shop", "items");
    ASSERT_NE(w, nullptr);
    QWidget *rows = w->viewGrid()->viewport();
    QPushButton *print = button(w, "bPrintGrid");
    ASSERT_NE(print, nullptr);
    // No progress dialog however slow the machine: its disabling and enabling repaints everything.
    const int delay = gui::progressDelayMs();
    gui::setProgressDelayMs(600000);
    struct PaintCounter : QObject {
        std::map<QObject *, int> paints;
        bool eventFilter(QObject *o, QEvent *e) override
        {
            if (e->type() == QEvent::Paint) ++paints[o];
            return false;
        }
    } counter;
    // No current cell: the reset ends it, and its cell would look different.
    w->viewGrid()->selectionModel()->clearCurrentIndex();
    // What the open left to paint is painted before counting.
    QApplication::processEvents();
    QApplication::processEvents();
    rows->installEventFilter(&counter);
    print->installEventFilter(&counter);

    w->refreshButton()->click();
    // The rows read again are shown once the grid has laid them out and painted what that changed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->viewGrid()->rowsLaidOut(); }, 10000)) << "the rows were not laid out";
    QApplication::processEvents();
    gui::setProgressDelayMs(delay);
    EXPECT_EQ(w->viewModel()->rowCount(), 100);
    EXPECT_EQ(counter.paints[print], 0) << "Refresh repainted the tool buttons";
    EXPECT_EQ(counter.paints[rows], 0) << "Refresh repainted rows read as they were";
    EXPECT_FALSE(w->designerShown());
}

TEST_P(CassandraWindow, SystemKeyspacesAreReadOnly)
{
    CassandraView *w = open("system", v3() ? QString() : QStringLiteral("local"));
    if (v3()) {
        // 3.x keeps its schema in system_schema, as read-only as system itself.
        w->selectKeyspace("system_schema");
        w->keyspaceChanged();
        ASSERT_TRUE(w->selectColumnFamily("tables"));
        w->load(LoadSender::Selector);
    }
    GridModel *m = w->viewModel();
    ASSERT_GT(m->rowCount(), 0);
    EXPECT_FALSE(w->editPanel(w->viewGrid())->isEnabled());
    for (int vc = 0; vc < m->columnCount(); ++vc) EXPECT_TRUE(m->column(m->columnOfView(vc)).readOnly) << vc;
    // Neither the grid nor the server takes a change.
    w->importFromJson();
    EXPECT_EQ(prompt.script.errors().value(0), "Unable to load data to system keyspace.");
    w->dropKeyspace();
    EXPECT_EQ(prompt.script.errors().value(1), "Unable to drop system keyspace.");
}

TEST_P(CassandraWindow, TheCqlPageRunsSelectsCountsOtherStatementsAndReportsErrors)
{
    CassandraView *w = open("shop", "items");
    prompt.script.clear();
    w->queryEditor()->setPlainText("select * from shop.items where id = 7;");
    QTest::keyClick(w->queryEditor(), Qt::Key_F8);
    GridModel *q = w->queryModel();
    ASSERT_EQ(q->rowCount(), 1);
    EXPECT_EQ(cell(*q, 0, "name"), "item 7");
    EXPECT_EQ(w->statusText(), "Execute CQL Query :: 1 of 1 rows loaded.");
    EXPECT_EQ(w->queryLoader().lastStatement(), "select * from shop.items where id = 7 limit 100");

    w->queryEditor()->setPlainText("select count(*) from items");
    QTest::mouseClick(w->runButton(), Qt::LeftButton);
    EXPECT_EQ(visibleCaptions(*q), QStringList{"count (bigint)"});
    EXPECT_EQ(cell(*q, 0, "count"), "250");

    // Paging the query grid raises the limit by the rows shown.
    w->queryEditor()->setPlainText("select id, name from items");
    w->runQuery();
    EXPECT_EQ(q->rowCount(), 100);
    w->queryGrid()->focusRow(q->rowOfView(99));
    QTest::mouseClick(button(w, "bNextPage1"), Qt::LeftButton);
    EXPECT_EQ(q->rowCount(), 200);
    EXPECT_EQ(w->queryLoader().lastStatement(), "select id, name from items limit 200");
    EXPECT_EQ(lastLoadStatus, "Execute CQL Query :: 200 of 200 rows loaded.");

    // Any other statement runs once, with ";" inside its literal kept.
    w->queryEditor()->setPlainText("insert into items (id, name) values (1000, 'a;b');");
    w->runQuery();
    EXPECT_EQ(prompt.script.texts(PromptKind::Information), QStringList{"CQL statement has been executed."});
    EXPECT_TRUE(rowsOf("items").contains("id=1000|name=a;b|price=null|tags=null"));
    EXPECT_FALSE(w->editPanel(w->queryGrid())->isEnabled());

    // A syntax error: the server's message, no rows, the window usable again.
    w->queryEditor()->setPlainText("selec * from items");
    w->runQuery();
    EXPECT_EQ(prompt.script.errors().value(0), "line 1:0 no viable alternative at input 'selec'");
    w->queryEditor()->setPlainText("select * from nowhere.items");
    w->runQuery();
    EXPECT_EQ(prompt.script.errors().value(1), "Keyspace 'nowhere' does not exist");
    EXPECT_EQ(q->rowCount(), 0);
    EXPECT_TRUE(w->isEnabled());
    EXPECT_TRUE(main->isEnabled());

    // Without a keyspace a statement cannot run.
    w->keyspaceBox()->setCurrentIndex(-1);
    w->queryEditor()->setPlainText("select * from items");
    w->runQuery();
    EXPECT_EQ(prompt.script.errors().value(2), "Unable to determine the keyspace for this CQL statement.");
}

TEST_P(CassandraWindow, EditsAddsClearsAndDeletesArePostedAndReadBack)
{
    CassandraView *w = open("shop", "items", 0);
    gui::DataGrid *g = w->viewGrid();
    GridModel *m = w->viewModel();
    typeInto(g, rowWhere(*m, "id", "3"), "name", "renamed");
    typeInto(g, rowWhere(*m, "id", "4"), "tags", R"({ "x" , "y" })");
    // The key of a stored row takes no edit.
    const QModelIndex key = m->index(rowWhere(*m, "id", "5"), m->viewOfColumn(columnNamed(*m, "id")));
    g->setCurrentIndex(key);
    g->edit(key);
    EXPECT_EQ(g->indexWidget(key), nullptr);
    // Clear a cell, delete a row, add one.
    g->focusRow(m->rowOfView(rowWhere(*m, "id", "5")), columnNamed(*m, "price"));
    button(w, "bClearData")->click();
    g->focusRow(m->rowOfView(rowWhere(*m, "id", "6")));
    g->selectRow(rowWhere(*m, "id", "6"));
    button(w, "bDelRow")->click();
    button(w, "bAddRow")->click();
    ASSERT_EQ(m->rowStatus(m->rowOfView(0)), gui::kStatusInserted);
    typeInto(g, 0, "id", "900");
    typeInto(g, 0, "name", "new one");
    typeInto(g, 0, "price", "9.25");
    EXPECT_TRUE(button(w, "bPostChanges")->isEnabled());

    button(w, "bPostChanges")->click();
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();
    const QStringList rows = rowsOf("items");
    EXPECT_TRUE(rows.contains("id=3|name=renamed|price=3.50|tags=null")) << rows.mid(0, 5).join("\n").toStdString();
    EXPECT_TRUE(rows.contains(R"(id=4|name=item 4|price=4.50|tags={ "x" , "y" })"));
    EXPECT_TRUE(rows.contains("id=5|name=item 5|price=null|tags=null"));
    EXPECT_TRUE(rows.contains("id=900|name=new one|price=9.25|tags=null"));
    EXPECT_EQ(rows.filter(QRegularExpression("^id=6\\|")).size(), 0);
    EXPECT_EQ(rows.size(), 250);
    EXPECT_FALSE(button(w, "bPostChanges")->isEnabled());
}

// A table opened while empty has the columns its schema lists; a row added by
// keys, posted and read back by Refresh brings them in the order the select
// gives them.  Every caption stays over the cells of its own column, in the
// model and on the screen, after the post, the Refresh and a column change.
TEST_P(CassandraWindow, CaptionsStayOverTheirCellsAfterARowPostedToAnEmptyTableAndARefresh)
{
    // The columns are declared out of the order a select gives them in; time and smallint come with 2.2.
    reader()->execute(v3() ? "create table notes (id int primary key, t time, n smallint)"
                           : "create table notes (id int primary key, t text, n int)",
                      ALL);
    main->refreshDatabases();
    CassandraView *w = open("shop", "notes");
    ASSERT_NE(w, nullptr);
    gui::DataGrid *g = w->viewGrid();
    GridModel *m = w->viewModel();
    ASSERT_EQ(m->rowCount(), 0);
    const QString t = v3() ? "10:30:00" : "half past ten";
    const std::map<QString, QString> typed{{"id", "1"}, {"n", "7"}, {"t", t}};
    const std::map<QString, QString> shown{{"id", "1"}, {"n", "7"}, {"t", v3() ? "10:30:00.000000000" : t}};

    QTest::mouseClick(button(w, "bAddRow"), Qt::LeftButton);
    for (const auto &[name, text] : typed) test::typeOverCell(g, m->index(0, m->viewOfColumn(columnNamed(*m, name))), text);
    QTest::mouseClick(w->postButton(g), Qt::LeftButton);
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();

    // Each header section's caption over the cell of row 0 under it, in the order shown.
    const auto captionsOverCells = [&] {
        QStringList out;
        QHeaderView *h = g->horizontalHeader();
        for (int v = 0; v < h->count(); ++v) {
            const int section = h->logicalIndex(v);
            if (h->isSectionHidden(section)) continue;
            out << m->headerData(section, Qt::Horizontal).toString() + " over " +
                       m->data(m->index(0, section), Qt::DisplayRole).toString();
        }
        return out;
    };
    // A part of the window as the screen shows it, and as it paints afresh.
    const auto onScreen = [](QWidget *part) {
        const QPoint at = part->mapTo(part->window(), QPoint(0, 0));
        return part->screen()
            ->grabWindow(part->window()->winId(), at.x(), at.y(), part->width(), part->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    const auto painted = [](QWidget *part) { return part->grab().toImage().convertToFormat(QImage::Format_RGB32); };
    // Once the repaints asked for have come: one that was lost never comes.
    const auto showsAsPainted = [&](QWidget *part) {
        return QTest::qWaitFor([&] { return onScreen(part) == painted(part); }, 5000);
    };
    QWidget *captions = g->horizontalHeader()->viewport(), *cells = g->viewport();
    const auto expected = [&] {
        QStringList out;
        for (int v = 0; v < m->columnCount(); ++v) {
            const CassCaption c = parseCassCaption(m->headerData(v, Qt::Horizontal).toString());
            out << m->headerData(v, Qt::Horizontal).toString() + " over " + shown.at(c.name);
        }
        return out;
    };
    EXPECT_EQ(captionsOverCells(), expected()) << "after the post";

    QTest::mouseClick(w->refreshButton(), Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_EQ(m->rowCount(), 1);
    EXPECT_EQ(captionsOverCells(), expected()) << "after the Refresh";
    EXPECT_EQ(visibleCaptions(*m).size(), 3);
    EXPECT_TRUE(showsAsPainted(captions)) << "the captions on screen are not the ones the header paints";
    EXPECT_TRUE(showsAsPainted(cells)) << "the cells on screen are not the ones the grid paints";

    // A column added and the table read again: still each caption over its own cells.
    reader()->execute("alter table notes add a int", ALL);
    QTest::mouseClick(w->refreshButton(), Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_EQ(visibleCaptions(*m).size(), 4);
    EXPECT_EQ(captionsOverCells().filter(" over 7"), QStringList{v3() ? "n (smallint) over 7" : "n (int) over 7"});
    EXPECT_TRUE(showsAsPainted(captions)) << "after the column change";
    EXPECT_TRUE(showsAsPainted(cells)) << "after the column change";
}

// A posted edit shows in the grid and its exports as the server holds it, as
// after a Refresh: "007" typed into an int is 7, "2.50" into a double 2.5, and
// so for the key and the number of a new row.
TEST_P(CassandraWindow, PostedCellsShowAndExportWhatTheServerHoldsAsAfterARefresh)
{
    {
        auto c = reader();
        c->execute("create table stock (id int primary key, qty int, price double, note text)", ALL);
        c->execute("insert into stock (id, qty, price, note) values (1, 5, 2.25, 'x')", ALL);
        c->execute("insert into stock (id, qty, price, note) values (2, 7, 1.5, 'y')", ALL);
    }
    main->refreshDatabases();
    CassandraView *w = open("shop", "stock");
    ASSERT_NE(w, nullptr);
    gui::DataGrid *g = w->viewGrid();
    GridModel *m = w->viewModel();
    ASSERT_EQ(m->rowCount(), 2);
    const int one = rowWhere(*m, "id", "1");
    typeInto(g, one, "qty", "007");
    typeInto(g, one, "price", "2.50");
    typeInto(g, one, "note", "42");
    button(w, "bAddRow")->click();
    typeInto(g, 0, "id", "03");
    typeInto(g, 0, "qty", "04");
    button(w, "bPostChanges")->click();
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();

    // The rows as the grid shows them, by id.
    const auto shown = [&] {
        std::map<QString, QStringList> rows;
        for (int r = 0; r < m->rowCount(); ++r)
            rows[cell(*m, r, "id")] = QStringList{cell(*m, r, "qty"), cell(*m, r, "price"), cell(*m, r, "note")};
        return rows;
    };
    const QString idCaption = m->column(columnNamed(*m, "id")).caption;
    const auto exportBoth = [&](const std::string &name) {
        test::exportGridJson(prompt.script, g, QString::fromStdString(dirs.path() + "/" + name + ".jsn"));
        test::exportGridExcel(prompt.script, g, QString::fromStdString(dirs.path() + "/" + name + ".xlsx"));
    };
    const auto documents = [&](const std::string &name) {
        std::map<std::string, Json> out;
        JsonDocumentReader reader(QString::fromStdString(dirs.path() + "/" + name + ".jsn"));
        Json o;
        if (reader.open())
            while (reader.next(o) == JsonDocumentReader::Status::Document) out[o.value("id", Json()).dump()] = o;
        return out;
    };
    const auto sheet = [&](const std::string &name) {
        return test::workbookRows(test::workbookCells(QString::fromStdString(dirs.path() + "/" + name + ".xlsx")), idCaption);
    };
    const auto afterPost = shown();
    exportBoth("posted");
    QTest::mouseClick(w->refreshButton(), Qt::LeftButton);
    ASSERT_EQ(m->rowCount(), 3);
    EXPECT_EQ(afterPost, shown());
    exportBoth("refreshed");
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();
    ASSERT_TRUE(afterPost.count("1") && afterPost.count("3"));
    EXPECT_EQ(afterPost.at("1").value(0), "7");
    EXPECT_EQ(afterPost.at("3").value(0), "4");
    const auto posted = documents("posted");
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted, documents("refreshed"));
    const auto postedSheet = sheet("posted");
    ASSERT_EQ(postedSheet.size(), 3);
    EXPECT_EQ(postedSheet, sheet("refreshed"));
}

TEST_P(CassandraWindow, AFailedPostLeavesTheRestForTheNextPost)
{
    CassandraView *w = open("shop", "items", 10);
    gui::DataGrid *g = w->viewGrid();
    GridModel *m = w->viewModel();
    button(w, "bAddRow")->click();
    typeInto(g, 0, "id", "901");
    button(w, "bAddRow")->click();
    typeInto(g, 0, "name", "no key yet");
    button(w, "bPostChanges")->click();
    ASSERT_EQ(prompt.script.errors().size(), 1);
    EXPECT_TRUE(prompt.script.errors()[0].contains("Missing mandatory PRIMARY KEY part id")) << prompt.script.errors()[0].toStdString();
    EXPECT_TRUE(prompt.script.errors()[0].contains("1 of 2 rows were written"));
    EXPECT_TRUE(button(w, "bPostChanges")->isEnabled());
    EXPECT_TRUE(w->isEnabled());

    typeInto(g, 0, "id", "902");
    button(w, "bPostChanges")->click();
    EXPECT_EQ(prompt.script.errors().size(), 1);
    EXPECT_EQ(rowsOf("items").size(), 252);
    EXPECT_TRUE(rowsOf("items").contains("id=902|name=no key yet|price=null|tags=null"));
    EXPECT_EQ(m->rowStatus(m->rowOfView(0)), "");
}

// What a user does on a fresh server, as the README tells it: expanding the
// server creates no keyspace (it lists its system keyspaces); a window opened
// on one of them makes a keyspace through the Action menu's "Create Keyspace",
// the "Query Data" page makes a table in it, and choosing the keyspace again
// lists the table.
TEST_P(CassandraWindow, AKeyspaceAndATableAreMadeFromAWindowOnASystemKeyspace)
{
    EXPECT_TRUE(node("system").isValid());
    EXPECT_FALSE(node("mykeyspace").isValid());
    EXPECT_TRUE(prompt.script.texts(PromptKind::Information).isEmpty());
    CassandraView *w = open("system");
    ASSERT_NE(w, nullptr);
    ASSERT_NO_FATAL_FAILURE(openCreateKeyspace(*main, w));
    QTest::keyClicks(w->keyspaceNameEdit(), "demo");
    QTest::mouseClick(w->keyspacePopup()->button(1), Qt::LeftButton);
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();
    EXPECT_EQ(prompt.script.texts(PromptKind::Information), QStringList{"Keyspace demo has been created."});
    EXPECT_EQ(w->keyspaceBox()->currentText(), "demo");
    // The popup is gone once the keyspace is made: the next step is the "Query Data" page.
    EXPECT_FALSE(w->keyspacePopup()->isVisible());

    w->activateQueryPage();
    for (const char *statement : {"create table users (id int primary key, name text, city text)",
                                  "insert into users (id, name, city) values (1, 'Ada', 'London')"}) {
        w->queryEditor()->setPlainText(QString::fromLatin1(statement));
        QTest::mouseClick(button(w, "bRun"), Qt::LeftButton);
        ASSERT_TRUE(prompt.script.errors().isEmpty()) << statement << ": " << prompt.script.errors().join("\n").toStdString();
    }
    EXPECT_EQ(rowsOf("users", "demo"), QStringList{"id=1|city=London|name=Ada"});
    // Chosen again in its list, the keyspace lists its new table.
    QComboBox *keyspaces = w->keyspaceBox();
    keyspaces->showPopup();
    keyspaces->view()->setCurrentIndex(keyspaces->model()->index(keyspaces->currentIndex(), 0));
    QTest::keyClick(keyspaces->view(), Qt::Key_Return);
    EXPECT_EQ(keyspaces->currentText(), "demo");
    EXPECT_EQ(w->columnFamilyBox()->findText("users"), 0);
    main->refreshDatabases();
    EXPECT_TRUE(node("demo", "users").isValid());
}

// The "Create Keyspace" popup as a user works it: a refused name keeps it open
// for another try, "Create" makes the keyspace and closes it, "Cancel" closes
// it having made nothing.
TEST_P(CassandraWindow, KeyspacesAreCreatedAndDropped)
{
    CassandraView *w = open("shop", "items");
    ASSERT_NO_FATAL_FAILURE(openCreateKeyspace(*main, w));
    QTest::mouseClick(w->keyspacePopup()->button(1), Qt::LeftButton);
    EXPECT_EQ(prompt.script.errors().value(0), "Keyspace name is not specified.");
    EXPECT_TRUE(w->keyspacePopup()->isVisible());
    QTest::keyClicks(w->keyspaceNameEdit(), "Sales");
    {
        // The click lands on the box's check mark.
        QCheckBox *durable = w->durableWritesBox();
        QStyleOptionButton opt;
        opt.initFrom(durable);
        const QRect mark = durable->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, durable);
        QTest::mouseClick(durable, Qt::LeftButton, {}, mark.center());
    }
    EXPECT_FALSE(w->durableWritesBox()->isChecked());
    QTest::mouseClick(w->keyspacePopup()->button(1), Qt::LeftButton);
    EXPECT_EQ(prompt.script.texts(PromptKind::Information).value(0), "Keyspace sales has been created.");
    EXPECT_FALSE(w->keyspacePopup()->isVisible());
    EXPECT_EQ(w->keyspaceBox()->currentText(), "sales");
    reader("sales"); // the server has it under the name the selector shows

    ASSERT_NO_FATAL_FAILURE(openCreateKeyspace(*main, w));
    EXPECT_TRUE(w->keyspaceNameEdit()->text().isEmpty());
    QTest::keyClicks(w->keyspaceNameEdit(), "never");
    QTest::mouseClick(w->keyspacePopup()->button(0), Qt::LeftButton);
    EXPECT_FALSE(w->keyspacePopup()->isVisible());
    EXPECT_THROW(reader("never"), std::exception);
    EXPECT_EQ(prompt.script.texts(PromptKind::Information).size(), 1);

    w->dropKeyspace();
    EXPECT_EQ(prompt.script.texts(PromptKind::Information).value(1), "Keyspace sales has been dropped.");
    EXPECT_EQ(w->keyspaceBox()->findText("sales"), -1);
    EXPECT_THROW(reader("sales"), std::exception);
}

// The server restarted without the window's keyspace: the Refresh says it
// does not exist, the keyspace list becomes the server's own, and a keyspace
// of that name is made again from the window.
TEST_P(CassandraWindow, AKeyspaceGoneWithARestartIsListedNoMoreAndIsMadeAgain)
{
    CassandraView *w = open("shop", "items");
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->viewModel()->rowCount(), 100);
    peer->restart();
    QStringList serverKeyspaces;
    for (const cql::CqlRow &row :
         peer->connect()->execute(v3() ? "select keyspace_name from system_schema.keyspaces" : "select keyspace_name from system.schema_keyspaces", ONE).rows)
        serverKeyspaces << QString::fromStdString(row.columns.at(0).value);
    ASSERT_FALSE(serverKeyspaces.contains("shop"));

    QTest::mouseClick(w->refreshButton(), Qt::LeftButton);
    EXPECT_EQ(prompt.script.errors(), QStringList{"Keyspace 'shop' does not exist"});
    EXPECT_EQ(w->viewModel()->rowCount(), 0);
    QStringList listed;
    for (int i = 0; i < w->keyspaceBox()->count(); ++i) listed << w->keyspaceBox()->itemText(i);
    EXPECT_EQ(listed, serverKeyspaces);
    EXPECT_EQ(w->keyspaceBox()->currentIndex(), -1);
    EXPECT_EQ(w->columnFamilyBox()->count(), 0);
    EXPECT_EQ(w->headerCaption()->text(), QStringLiteral("Cassandra :: (127.0.0.1:%1)").arg(peer->port()));

    ASSERT_NO_FATAL_FAILURE(openCreateKeyspace(*main, w));
    QTest::keyClicks(w->keyspaceNameEdit(), "shop");
    QTest::mouseClick(w->keyspacePopup()->button(1), Qt::LeftButton);
    EXPECT_EQ(prompt.script.errors().size(), 1) << prompt.script.errors().join("\n").toStdString();
    EXPECT_EQ(prompt.script.texts(PromptKind::Information), QStringList{"Keyspace shop has been created."});
    EXPECT_EQ(w->keyspaceBox()->currentText(), "shop");
    EXPECT_NO_THROW(reader("shop")); // the server has it
}

TEST_P(CassandraWindow, ColumnFamiliesAreCreatedAlteredTruncatedAndDropped)
{
    CassandraView *w = open("shop", "items");
    CassandraDesignerPage *d = w->designerPage();
    w->createColumnFamily();
    ASSERT_TRUE(w->designerShown());
    EXPECT_EQ(w->pages()->currentWidget(), d);
    EXPECT_EQ(w->pages()->tabText(w->pages()->currentIndex()), "Manage Column Family");
    d->nameEdit()->setText("Orders");
    d->columnNameEdit()->setText("id");
    d->columnTypeBox()->setCurrentText("uuid");
    d->primaryKeyBox()->setChecked(true);
    d->addColumn();
    d->columnNameEdit()->setText("note");
    d->columnTypeBox()->setCurrentText("text");
    d->primaryKeyBox()->setChecked(false);
    d->addColumn();
    d->columnNameEdit()->setText("qty");
    d->columnTypeBox()->setCurrentText("int");
    d->addColumn();
    d->columnNameEdit()->setText("lines");
    d->columnTypeBox()->setCurrentText("map");
    EXPECT_EQ(d->collectionTypeEdit()->toPlainText(), "map<text,text>");
    EXPECT_FALSE(d->primaryKeyBox()->isEnabled());
    d->addColumn();
    EXPECT_EQ(d->columnList()->rowCount(), 4);
    d->applyButton()->click();
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();
    EXPECT_EQ(prompt.script.texts(PromptKind::Information).value(0), "Column family orders has been created.");
    EXPECT_FALSE(w->designerShown());
    EXPECT_EQ(w->columnFamilyBox()->currentText(), "orders");
    EXPECT_EQ(visibleCaptions(*w->viewModel()).size(), 4);

    // Alter: one column dropped, one changed, one added.
    reader()->execute("insert into orders (id, note, qty) values (550e8400-e29b-41d4-a716-446655440000, 'x', 2)", ALL);
    w->alterColumnFamily();
    ASSERT_TRUE(w->designerShown());
    EXPECT_TRUE(d->nameEdit()->isReadOnly());
    d->focusColumn(d->design().find("id"));
    EXPECT_EQ(d->removeColumn(), "Unable to drop primary key column.");
    d->focusColumn(d->design().find("qty"));
    EXPECT_EQ(d->removeColumn(), "");
    d->columnNameEdit()->setText("note");
    d->columnTypeBox()->setCurrentText("blob");
    d->addColumn();
    d->columnNameEdit()->setText("placed");
    d->columnTypeBox()->setCurrentText("timestamp");
    d->addColumn();
    d->applyButton()->click();
    EXPECT_EQ(prompt.script.texts(PromptKind::Information).value(1), "Column family orders has been altered.");
    const CassandraSchema s = CassandraSchema::read(*reader(), ONE, "shop", "orders");
    EXPECT_EQ(s.find("note")->type, "blob");
    EXPECT_EQ(s.find("qty"), nullptr);
    ASSERT_NE(s.find("placed"), nullptr);
    EXPECT_EQ(w->viewModel()->rowCount(), 1);

    w->truncateColumnFamily();
    EXPECT_EQ(prompt.script.texts(PromptKind::Information).value(2), "Column family has been truncated.");
    EXPECT_EQ(w->viewModel()->rowCount(), 0);
    EXPECT_TRUE(rowsOf("orders").isEmpty());
    w->dropColumnFamily();
    EXPECT_EQ(prompt.script.texts(PromptKind::Information).value(3), "Column family orders has been dropped.");
    EXPECT_EQ(w->columnFamilyBox()->findText("orders"), -1);
    EXPECT_TRUE(CassandraSchema::read(*reader(), ONE, "shop", "orders").isEmpty());
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();
}

TEST_P(CassandraWindow, AJsonExportImportedIntoAnEmptyCopyGivesTheSameRowsForEveryType)
{
    {
        auto c = reader();
        const char *columns = "id int, a ascii, t text, i int, bi bigint, vi varint, dc decimal, f float, d double, "
                              "b boolean, ts timestamp, u uuid, tu timeuuid, ip inet, bl blob, m map<text, int>, s set<text>, "
                              "l list<double>, PRIMARY KEY (id)";
        c->execute(QStringLiteral("create table every (%1)").arg(columns), ALL);
        c->execute(QStringLiteral("create table every_copy (%1)").arg(columns), ALL);
        c->execute("insert into every (id, a, t, i, bi, vi, dc, f, d, b, ts, u, tu, ip, bl, m, s, l) values (1, 'plain', "
                   "' spaced; text ', -7, 9007199254740993, 123456789012345678901234567890, 1.10, 0.1, 0.3, true, "
                   "'2015-08-20 13:45:10.250', 550e8400-e29b-41d4-a716-446655440000, e4a7b0a0-9b51-11e8-a8d5-f2801f1b9fd1, "
                   "'10.0.0.1', 0x00ff, {'k' : 1}, {'a', 'b'}, [1.5, 2])",
                   ALL);
        c->execute("insert into every (id, t) values (2, 'true')", ALL);
    }
    main->refreshDatabases();
    CassandraView *w = open("shop", "every");
    ASSERT_EQ(w->viewModel()->rowCount(), 2);
    const QString file = QString::fromStdString(dirs.path()) + "/every.jsn";
    w->openExportPopup();
    ASSERT_TRUE(w->exportPopup()->isVisible());
    w->exportPopup()->fileEdit()->setText(file);
    w->exportPopup()->click(1);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();

    ASSERT_TRUE(w->selectColumnFamily("every_copy"));
    w->load(LoadSender::Selector);
    prompt.script.fileNames.push_back(file);
    w->importFromJson();
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();
    EXPECT_EQ(prompt.script.texts(PromptKind::Information).last(), "2 rows have been imported to column family  shop.every_copy");
    EXPECT_EQ(rowsOf("every_copy"), rowsOf("every"));

    // The grid's own JSON export gives the same file content, row for row.
    const QString gridFile = QString::fromStdString(dirs.path()) + "/grid.jsn";
    ASSERT_TRUE(w->selectColumnFamily("every"));
    w->load(LoadSender::Selector);
    prompt.script.fileNames.push_back(gridFile);
    w->exportGridToJson(*w->viewModel(), true);
    EXPECT_EQ(test::readFile(gridFile.toStdString()), test::readFile(file.toStdString()));
}

TEST_P(CassandraWindow, ImportErrorsSayWhereTheyStoppedAndWhatWasWritten)
{
    CassandraView *w = open("shop", "items");
    const QString file = QString::fromStdString(dirs.path()) + "/bad.jsn";
    test::writeFile(file.toStdString(), "{\"id\": 500, \"name\": \"ok\"}\n{\"id\": 501, \"colour\": \"red\"}\n{\"id\": 502}\n");
    prompt.script.fileNames.push_back(file);
    w->importFromJson();
    ASSERT_EQ(prompt.script.errors().size(), 1);
    EXPECT_TRUE(prompt.script.errors()[0].startsWith("Object 2 of the file was not imported: ")) << prompt.script.errors()[0].toStdString();
    EXPECT_TRUE(prompt.script.errors()[0].contains("colour"));
    EXPECT_EQ(prompt.script.texts(PromptKind::Information).last(), "1 rows have been imported to column family  shop.items");
    EXPECT_EQ(rowsOf("items").size(), 251);

    test::writeFile(file.toStdString(), "not JSON at all");
    prompt.script.fileNames.push_back(file);
    w->importFromJson();
    EXPECT_TRUE(prompt.script.errors().value(1).contains("holds text outside any JSON object at byte 0")) << prompt.script.errors().value(1).toStdString();
    EXPECT_TRUE(w->isEnabled());
    EXPECT_TRUE(main->isEnabled());
}

TEST_P(CassandraWindow, ALostConnectionIsReportedAndNothingIsTakenForDone)
{
    CassandraView *w = open("shop", "items");
    GridModel *m = w->viewModel();
    typeInto(w->viewGrid(), 0, "name", "changed");
    const QString address = QStringLiteral("127.0.0.1:%1").arg(peer->port());
    peer.reset(); // the server goes away
    w->viewGrid()->focusRow(m->rowOfView(99));
    QTest::mouseClick(button(w, "bNextPage"), Qt::LeftButton);
    ASSERT_EQ(prompt.script.errors().size(), 1);
    EXPECT_TRUE(prompt.script.errors()[0].startsWith("The Cassandra server " + address + " cannot be reached: "))
        << prompt.script.errors()[0].toStdString();
    EXPECT_EQ(m->rowCount(), 100);
    EXPECT_EQ(w->statusText(), "View Data :: the 100 rows shown are from before the server could not be reached. "
                               "Refresh loads them again once it is back.");
    EXPECT_TRUE(w->isEnabled());
    EXPECT_TRUE(main->isEnabled());

    button(w, "bPostChanges")->click();
    ASSERT_EQ(prompt.script.errors().size(), 2);
    EXPECT_TRUE(prompt.script.errors()[1].contains("The connection to the Cassandra server failed")) << prompt.script.errors()[1].toStdString();
    EXPECT_EQ(m->rowStatus(m->rowOfView(0)), gui::kStatusChanged); // still to be posted
    EXPECT_TRUE(w->isEnabled());
}

TEST_P(CassandraWindow, EmptyTablesEmptyResultsAndFailedSelectsLoadZeroRows)
{
    reader()->execute("create table empty (id int primary key, note text)", ALL);
    main->refreshDatabases();
    CassandraView *w = open("shop", "empty");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->statusText(), "View Data :: 0 rows loaded.");
    EXPECT_EQ(visibleCaptions(*w->viewModel()), (QStringList{"id (int)(*)", "note (text)"}));

    w->queryEditor()->setPlainText("select * from empty");
    w->runQuery();
    EXPECT_EQ(w->statusText(), "Execute CQL Query :: 0 rows loaded.");
    w->queryEditor()->setPlainText("select * from items where id = 9999");
    w->runQuery();
    EXPECT_EQ(w->statusText(), "Execute CQL Query :: 0 rows loaded.");
    w->queryEditor()->setPlainText("select * from nowhere");
    w->runQuery();
    EXPECT_EQ(prompt.script.errors().size(), 1);
    EXPECT_EQ(w->statusText(), "Execute CQL Query :: 0 rows loaded.");

    // The table goes while the window shows it: the select fails.
    reader()->execute("drop table empty", ALL);
    w->activateViewPage();
    QTest::mouseClick(button(w, "bRefresh"), Qt::LeftButton);
    EXPECT_EQ(prompt.script.errors().size(), 2);
    EXPECT_EQ(w->statusText(), "View Data :: 0 rows loaded.");
}

// A timestamp typed from a selected cell, key by key, as the cells show
// instants (in the user's formats) or in ISO 8601 (a date, with or without a
// time, a fraction and a zone; a year before 1 in the ISO count), is the
// instant typed: the editor never
// rewrites the text under the typing, the cell shows the instant in its own
// form once Enter is pressed, and the post writes exactly that instant.
TEST_P(CassandraWindow, ATimestampTypedKeyByKeyIsTheInstantTypedInTheCellAndOnTheServer)
{
    const auto utc = [](int y, int mo, int d, int h, int mi, int s, int ms) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc());
    };
    struct Case {
        QLocale locale;
        const char *typed;
        QDateTime instant;
        const char *shown;
    };
    const QLocale c = QLocale::c(), us(QLocale::English, QLocale::UnitedStates);
    const Case cases[] = {
        {c, "6 Mar 2024 11:30:00", utc(2024, 3, 6, 11, 30, 0, 0), "6 Mar 2024 11:30:00"},
        {c, "2024-03-07T08:00:00", utc(2024, 3, 7, 8, 0, 0, 0), "7 Mar 2024 08:00:00"},
        {c, "7 Mar 2024 08:00:00.125", utc(2024, 3, 7, 8, 0, 0, 125), "7 Mar 2024 08:00:00.125"},
        {c, "2024-03-07T08:00:00.250+01:00", utc(2024, 3, 7, 7, 0, 0, 250), "7 Mar 2024 07:00:00.250"},
        {c, "2024-03-07T23:59Z", utc(2024, 3, 7, 23, 59, 0, 0), "7 Mar 2024 23:59:00"},
        {c, "2024-03-07", utc(2024, 3, 7, 0, 0, 0, 0), "7 Mar 2024"},
        {us, "3/6/2024 11:30:00 AM", utc(2024, 3, 6, 11, 30, 0, 0), "3/6/2024 11:30:00 AM"},
        {us, "2/29/2016 11:59:58.007 PM", utc(2016, 2, 29, 23, 59, 58, 7), "2/29/2016 11:59:58.007 PM"},
        {us, "2024-03-07T08:00:00", utc(2024, 3, 7, 8, 0, 0, 0), "3/7/2024 8:00:00 AM"},
        // Years before 1 in the ISO count, as typed and as shown: 0000 is 1 BC, -0044 is 45 BC.
        {c, "-0044-03-15T12:00:00Z", utc(-45, 3, 15, 12, 0, 0, 0), "15 Mar -0044 12:00:00"},
        {us, "2/29/0000 1:05:09 PM", utc(-1, 2, 29, 13, 5, 9, 0), "2/29/0000 1:05:09 PM"},
        {us, "12/31/-0001 11:59:59 PM", utc(-2, 12, 31, 23, 59, 59, 0), "12/31/-0001 11:59:59 PM"},
    };
    CassandraView *w = openEvents();
    ASSERT_NE(w, nullptr);
    GridModel *m = w->viewModel();
    gui::DataGrid *g = w->viewGrid();
    for (const Case &k : cases) {
        SCOPED_TRACE(k.typed);
        QLocale::setDefault(k.locale);
        QTest::mouseClick(button(w, "bRefresh"), Qt::LeftButton);
        const QModelIndex at = m->index(0, m->viewOfColumn(columnNamed(*m, "at")));
        test::typeOverCell(g, at, k.typed);
        EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();
        EXPECT_EQ(g->indexWidget(at), nullptr) << "Enter took the text";
        EXPECT_EQ(cell(*m, 0, "at"), k.shown);
        EXPECT_EQ(m->rowStatus(m->rowOfView(0)), gui::kStatusChanged);
        QTest::mouseClick(w->postButton(g), Qt::LeftButton);
        EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();
        const auto rows = reader()->execute("select at from events", ONE).rows;
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].columns[0].value, cqlTimestampToBytes(k.instant.toMSecsSinceEpoch()));
    }

    // Opening and closing the editor without a change writes nothing.
    QTest::mouseClick(button(w, "bRefresh"), Qt::LeftButton);
    const QModelIndex at = m->index(0, m->viewOfColumn(columnNamed(*m, "at")));
    g->setFocus();
    g->setCurrentIndex(at);
    QTest::keyClick(g, Qt::Key_F2);
    ASSERT_NE(g->indexWidget(at), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(m->rowStatus(m->rowOfView(0)), "");
}

// A typed text that is no value of its column's type (a timestamp cut short,
// a bare number, a double with a lone exponent, a set that does not close)
// keeps the editor open with the text as typed and a message; the cell keeps
// its value and a post writes nothing of it.
TEST_P(CassandraWindow, ATypedTextThatIsNoValueOfItsTypeIsRefusedAndNothingIsWritten)
{
    QLocale::setDefault(QLocale::c());
    CassandraView *w = openEvents();
    ASSERT_NE(w, nullptr);
    GridModel *m = w->viewModel();
    gui::DataGrid *g = w->viewGrid();
    const std::string stored = cqlTimestampToBytes(1439732710250);
    ASSERT_EQ(cell(*m, 0, "at"), "16 Aug 2015 13:45:10.250");
    const QModelIndex at = m->index(0, m->viewOfColumn(columnNamed(*m, "at")));
    for (const char *typed : {"6 Mar", "6", "2024-13-07"}) {
        SCOPED_TRACE(typed);
        prompt.script.clear();
        test::typeOverCell(g, at, typed);
        const QString refusal = QStringLiteral("\"%1\" is no date and time. Type one as the cells show them, for example "
                                               "3 Feb 2021 04:05:06.789, or in ISO 8601, for example 2021-02-03T04:05:06.789Z.")
                                    .arg(typed);
        EXPECT_EQ(prompt.script.errors(), QStringList{refusal});
        auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        ASSERT_NE(editor, nullptr) << "the editor stays open and keeps the focus";
        EXPECT_EQ(editor->text(), typed);
        EXPECT_EQ(cell(*m, 0, "at"), "16 Aug 2015 13:45:10.250");
        // The post does not take it either.
        QTest::mouseClick(w->postButton(g), Qt::LeftButton);
        QCoreApplication::processEvents();
        EXPECT_EQ(prompt.script.errors(), (QStringList{refusal, refusal}));
        EXPECT_EQ(reader()->execute("select at from events", ONE).rows.at(0).columns.at(0).value, stored);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCoreApplication::processEvents();
        EXPECT_EQ(g->indexWidget(at), nullptr);
        EXPECT_EQ(cell(*m, 0, "at"), "16 Aug 2015 13:45:10.250");
    }

    // Other typed columns are held to their type the same way, and so is their post.
    CassandraView *items = open("shop", "items");
    ASSERT_NE(items, nullptr);
    GridModel *im = items->viewModel();
    gui::DataGrid *ig = items->viewGrid();
    const QString price = cell(*im, 0, "price");
    const QStringList itemsStored = rowsOf("items");
    const struct {
        const char *column, *typed;
        QString refusal;
    } others[] = {
        {"price", "1e", "Value \"1e\" is not a valid double."},
        {"tags", "{\"a\", \"b\"", "Value \"{\"a\", \"b\"\" is not a valid set."},
    };
    for (const auto &c : others) {
        SCOPED_TRACE(c.typed);
        prompt.script.clear();
        test::typeOverCell(ig, im->index(0, im->viewOfColumn(columnNamed(*im, c.column))), c.typed);
        EXPECT_EQ(prompt.script.errors(), QStringList{c.refusal});
        auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        ASSERT_NE(editor, nullptr) << "the editor stays open and keeps the focus";
        EXPECT_EQ(editor->text(), c.typed);
        QTest::mouseClick(items->postButton(ig), Qt::LeftButton);
        QCoreApplication::processEvents();
        EXPECT_EQ(prompt.script.errors(), (QStringList{c.refusal, c.refusal}));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(cell(*im, 0, "price"), price);
    EXPECT_EQ(cell(*im, 0, "tags"), "");
    EXPECT_EQ(rowsOf("items"), itemsStored);
}

// The grid's Excel export writes the values of number columns as numbers,
// loaded ones and one typed in but not posted, and texts as strings, even
// those that read as numbers.
TEST_P(CassandraWindow, TheExcelExportWritesNumberColumnsAsNumbers)
{
    auto c = reader();
    c->execute("create table nums (id int primary key, b bigint, v varint, f float, d double, m decimal, t text)", ALL);
    c->execute("insert into nums (id, b, v, f, d, m, t) values (1, -9000000000, 123456789012, 1.5, 2.25, 10.125, '42')", ALL);
    main->refreshDatabases();
    CassandraView *w = open("shop", "nums");
    ASSERT_NE(w, nullptr);
    gui::DataGrid *g = w->viewGrid();
    QTest::mouseClick(button(w, "bAddRow"), Qt::LeftButton);
    typeInto(g, 0, "id", "2");
    typeInto(g, 0, "d", "-0.5");
    ASSERT_EQ(w->viewModel()->value(w->viewModel()->rowOfView(0), columnNamed(*w->viewModel(), "d")).typeId(),
              QMetaType::QString);  // typed, not posted
    test::TempDir dir;
    const QString path = QString::fromStdString(dir.file("nums.xlsx"));
    const auto rows = test::exportedXlsxRows(g, prompt.script, path);
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();
    ASSERT_EQ(rows.size(), 2);
    const std::map<QString, QString> loaded{{"id (int)(*)", "1"},  {"b (bigint)", "-9000000000"},
                                            {"v (varint)", "123456789012"}, {"f (float)", "1.5"},
                                            {"d (double)", "2.25"}, {"m (decimal)", "10.125"}};
    for (const auto &[caption, number] : loaded) {
        EXPECT_EQ(rows[1][caption].kind, "n") << caption.toStdString();
        EXPECT_EQ(rows[1][caption].text, number) << caption.toStdString();
    }
    EXPECT_EQ(rows[1]["t (text)"].kind, "s");
    EXPECT_EQ(rows[1]["t (text)"].text, "42");
    EXPECT_EQ(rows[0]["id (int)(*)"].kind, "n");
    EXPECT_EQ(rows[0]["d (double)"].kind, "n");
    EXPECT_EQ(rows[0]["d (double)"].text, "-0.5");
}

TEST_P(CassandraWindow, TheDesignerRefusesTypesAndOptionsTheGrammarDoesNotAllow)
{
    CassandraView *w = open("shop", "items");
    CassandraDesignerPage *d = w->designerPage();
    w->createColumnFamily();
    d->nameEdit()->setText("evil");
    d->columnNameEdit()->setText("id");
    d->columnTypeBox()->setCurrentText("int");
    d->primaryKeyBox()->setChecked(true);
    EXPECT_EQ(d->addColumn(), "");
    d->columnNameEdit()->setText("tags");
    d->columnTypeBox()->setCurrentText("set");
    d->primaryKeyBox()->setChecked(false);
    d->collectionTypeEdit()->setPlainText("set<text>, extra text");
    EXPECT_TRUE(d->addColumn().startsWith("The Collection Type Specification \"set<text>, extra text\""));
    EXPECT_EQ(d->columnList()->rowCount(), 1);
    d->tabs()->setCurrentIndex(1);
    d->findChild<QLineEdit *>("compaction")->setText("{ 'class' : 'LeveledCompactionStrategy' } and gc_grace_seconds = 0");
    d->applyButton()->click();
    ASSERT_EQ(prompt.script.errors().size(), 1);
    EXPECT_TRUE(prompt.script.errors()[0].startsWith("The compaction option \"")) << prompt.script.errors()[0].toStdString();
    EXPECT_TRUE(CassandraSchema::read(*reader(), ONE, "shop", "evil").isEmpty());
    EXPECT_TRUE(w->designerShown());

    d->findChild<QLineEdit *>("compaction")->setText("{ 'class' : 'SizeTieredCompactionStrategy', 'min_threshold' : 4 }");
    d->applyButton()->click();
    EXPECT_EQ(prompt.script.errors().size(), 1);
    EXPECT_FALSE(CassandraSchema::read(*reader(), ONE, "shop", "evil").isEmpty());

    // The keyspace popup's replication text is held to the same rule.
    w->createKeyspace();
    w->keyspaceNameEdit()->setText("other");
    w->replicationEdit()->setText("{'class': 'SimpleStrategy', 'replication_factor' : 1} and durable_writes = false; drop keyspace shop");
    w->keyspacePopupButton(1);
    ASSERT_EQ(prompt.script.errors().size(), 2);
    EXPECT_TRUE(prompt.script.errors()[1].startsWith("The Replication Strategy option \"")) << prompt.script.errors()[1].toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cassandra, CassandraWindow, ::testing::Values("2.0.17", "3.11.4"));

// A window whose connections the server (or a firewall on the way) closed
// while the user left it alone: the next page, a post, an export and an
// import each go out on a fresh connection, logged in and on the keyspace
// again, and every row is written once, never reported as maybe written.
class CassandraIdleWindow : public CassandraWindow {
protected:
    std::vector<std::string> peerOptions() const override { return {"--idle-timeout-ms", "300", "--log-writes"}; }

    // Waits until the server has closed every connection (the last line it
    // wrote of its connections names none open), and notes where its log stands.
    bool everyConnectionClosed()
    {
        const auto noneOpen = [this] {
            static const QRegularExpression ofConnections("^(connection #\\d+ opened|.*; open: .*)$",
                                                          QRegularExpression::MultilineOption);
            QString last;
            for (auto it = ofConnections.globalMatch(QString::fromStdString(peer->log())); it.hasNext();) last = it.next().captured();
            return last.endsWith(QLatin1String("; open: none"));
        };
        const bool closed = QTest::qWaitFor(noneOpen, 30000);
        mark_ = peer->log().size();
        return closed;
    }
    // Connections the server accepted since then.
    int openedSince() const
    {
        const std::string log = peer->log().substr(mark_);
        return int(QString::fromStdString(log).count(QRegularExpression("^connection #\\d+ opened$",
                                                                         QRegularExpression::MultilineOption)));
    }

private:
    size_t mark_ = 0;
};

TEST_P(CassandraIdleWindow, AWindowLeftIdleUntilItsConnectionWasClosedPagesPostsExportsAndImports)
{
    reader()->execute("create table items_copy (id int primary key, name text, price double, tags set<text>)", ALL);
    main->refreshDatabases();
    CassandraView *w = open("shop", "items", 100);
    ASSERT_NE(w, nullptr);
    GridModel *m = w->viewModel();
    ASSERT_EQ(m->rowCount(), 100);
    const auto errors = [&] { return prompt.script.errors().join("\n").toStdString(); };

    // Each step starts once the server closed every connection the window has
    // (the tree's, which it borrows, and the one its Refresh reads the columns
    // on), so it goes out on connections opened after that.
    ASSERT_TRUE(everyConnectionClosed()) << peer->log();
    w->viewGrid()->focusRow(m->rowOfView(99));
    QTest::mouseClick(button(w, "bNextPage"), Qt::LeftButton);
    EXPECT_EQ(m->rowCount(), 200);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << errors();
    EXPECT_GT(openedSince(), 0) << peer->log();

    const QString id = cell(*m, 150, "id");
    typeInto(w->viewGrid(), 150, "name", "posted once");
    ASSERT_TRUE(everyConnectionClosed()) << peer->log();
    button(w, "bPostChanges")->click();
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << errors();
    EXPECT_GT(openedSince(), 0) << peer->log();
    EXPECT_EQ(peer->logCount(" update items "), 1) << peer->log();
    EXPECT_EQ(rowsOf("items").filter(QStringLiteral("|name=posted once|")),
              QStringList{QStringLiteral("id=%1|name=posted once|price=%1.50|tags=null").arg(id)});

    const QString file = QString::fromStdString(dirs.path()) + "/items.jsn";
    ASSERT_TRUE(everyConnectionClosed()) << peer->log();
    w->openExportPopup();
    w->exportPopup()->fileEdit()->setText(file);
    w->exportPopup()->click(1);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << errors();
    EXPECT_GT(openedSince(), 0) << peer->log();

    ASSERT_TRUE(w->selectColumnFamily("items_copy"));
    w->load(LoadSender::Selector);
    ASSERT_TRUE(everyConnectionClosed()) << peer->log();
    prompt.script.fileNames.push_back(file);
    w->importFromJson();
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << errors();
    EXPECT_GT(openedSince(), 0) << peer->log();
    EXPECT_TRUE(prompt.script.texts(PromptKind::Information)
                    .contains("250 rows have been imported to column family  shop.items_copy"));
    EXPECT_EQ(peer->logCount(" insert items_copy "), 250);
    EXPECT_EQ(rowsOf("items_copy"), rowsOf("items"));
}

INSTANTIATE_TEST_SUITE_P(Cassandra, CassandraIdleWindow, ::testing::Values("3.11.4"));

// Every page, shown or not, fits a 1280 x 800 screen with the navigation pane
// open and a 1024 x 768 one with it collapsed.
TEST_P(CassandraWindow, TheWindowFitsSmallScreens)
{
    ASSERT_NE(open("shop", "items"), nullptr);
    EXPECT_EQ(test::smallScreenMisfits(*main, main->mdiArea()->subWindowList().last()), QStringList{});
}

} // namespace
