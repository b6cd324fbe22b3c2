// The "Query Data" page running mongo shell commands and SQL through the real
// mongosh against the MongoDB test server.
#include "common/mongo/shell_locator.h"
#include "common/core/json_cell.h"
#include "common/core/prompt.h"
#include "app/tests/mongodb/mongodb_fixture.h"

#include "tests/support/freeze_harness.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QMdiArea>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace kelvara;
using gui::GridModel;


namespace {

// Compares captions exactly, including case, and returns the index of the first match as a model
// column, the kind value() takes, or -1 when no column has that caption.
int columnOf(const GridModel &m, const QString &caption)
{
    for (int c = 0; c < m.columnTotal(); ++c)
        if (m.column(c).caption == caption) return c;
    return -1;
}

// Each test gets a window of its own, because gtest builds a new fixture object per test. Members
// are destroyed in reverse order, so the scripted prompt goes before the window fixture that was
// built first. w is a plain pointer that this class never deletes.
class ShellQueryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        w = fx.openCollection("items", 100);
        // A fatal failure in SetUp keeps the test body from running, so the tests use w without a
        // null check.
        ASSERT_NE(w, nullptr);
        // Set again for each test, so the path that the cancelled-dialog test puts here does not
        // reach the next one.
        settings().mongoDBshellExe = QString::fromStdString(test::npmBin("mongosh"));
        // Connected after the collection is opened, so loads signalled before this point leave
        // lastLoadStatus empty. Passing w as the context object ends the connection when the
        // window is destroyed.
        QObject::connect(w, &ViewWindow::loaded, w, [this] { lastLoadStatus = w->statusText(); });
    }
    // Runs one query to its end: callers read the grid, the memo and the prompts straight after it
    // returns.
    void run(const QString &query)
    {
        // Only the messages are cleared, so errors() speaks for this run alone while file dialog
        // answers queued beforehand stay in place. lastLoadStatus is not reset and keeps the text
        // of the last load signalled.
        prompt.script.messages.clear();
        w->queryEditor()->setPlainText(query);
        w->runQuery();
    }

    kelvara::testing::MongoWindowFixture fx;
    ScopedScriptedPrompt prompt;
    MongoDBView *w = nullptr;
    QString lastLoadStatus;
};

TEST_F(ShellQueryTest, FindLandsInTheGridAndSelectsItsCollection)
{
    // Starts from another collection, so that finding "items" selected afterwards shows that the
    // run changed the selection.
    w->collectionBox()->setCurrentIndex(w->collectionBox()->findText("empty"));
    run(QStringLiteral("db.items.find({ n: { $lt: 5 } }).sort({ n: 1 })"));
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();
    GridModel *m = w->queryModel();
    ASSERT_EQ(m->rowCount(), 5);
    // Sorted by n, the five rows hold 0 to 4, so view row 4 is the document with n = 4.
    // rowOfView() turns the view row into the model row that value() expects.
    EXPECT_EQ(cellText(m->value(m->rowOfView(4), columnOf(*m, "n"))), "4");
    EXPECT_EQ(cellText(m->value(m->rowOfView(4), columnOf(*m, "_id"))), "65a000000000000000000004");
    // The value does not fit in 32 bits, so this also checks that large integers reach the cell
    // with all their digits.
    EXPECT_EQ(cellText(m->value(m->rowOfView(4), columnOf(*m, "big"))), "9000000000004");
    // Field names differing only in case must stay separate columns. If both were missing, both
    // lookups would give -1 and the check would fail.
    EXPECT_NE(columnOf(*m, "Name"), columnOf(*m, "name"));
    EXPECT_EQ(w->collectionBox()->currentText(), "items");
    EXPECT_EQ(lastLoadStatus, "Collection Status :: 5 documents loaded. ");
    EXPECT_FALSE(w->queryPaging()->isEnabled()); // shell results are not paged
    EXPECT_TRUE(w->isEnabled());
}

TEST_F(ShellQueryTest, GetIndexesGivesOneRowPerIndex)
{
    fx.client->database("shop").collection("items").drop();
    auto items = fx.client->database("shop").collection("items");
    // Inserting into the dropped collection creates it anew with just its _id_ index, so the index
    // created next makes exactly two.
    items.insert(mongo::BsonDocument::fromJson(R"({"n": 1, "city": "Oslo"})"));
    fx.client->database("shop").runCommand(
        mongo::BsonDocument::fromJson(R"({"createIndexes": "items", "indexes": [{"key": {"city": 1}, "name": "city_1"}]})"));
    run(QStringLiteral("db.items.getIndexes()"));
    GridModel *m = w->queryModel();
    ASSERT_EQ(m->rowCount(), 2) << w->outputMemo()->toPlainText().toStdString();
    const int name = columnOf(*m, "name");
    // Stops here on -1, which must not go to value() as a column.
    ASSERT_GE(name, 0);
    EXPECT_EQ(cellText(m->value(m->rowOfView(0), name)), "_id_");
    EXPECT_EQ(cellText(m->value(m->rowOfView(1), name)), "city_1");
}

TEST_F(ShellQueryTest, SyntaxErrorsAndScalarsLandInTheOutput)
{
    run(QStringLiteral("db.items.find({ n: ) })"));
    EXPECT_EQ(w->queryModel()->rowCount(), 0);
    // isVisible() also needs every parent to be shown; isVisibleTo(w) asks only whether the memo
    // would show if w did.
    EXPECT_TRUE(w->outputMemo()->isVisible() || w->outputMemo()->isVisibleTo(w));
    EXPECT_TRUE(w->outputMemo()->toPlainText().contains("SyntaxError")) << w->outputMemo()->toPlainText().toStdString();
    EXPECT_TRUE(w->isEnabled());

    run(QStringLiteral("db.items.countDocuments({ flag: true })"));
    EXPECT_EQ(w->queryModel()->rowCount(), 0);
    // A bare number is no document, so it fills no row and appears as text; trimmed() drops the
    // line end around it.
    EXPECT_EQ(w->outputMemo()->toPlainText().trimmed(), "125");
    EXPECT_TRUE(w->outputMemo()->isVisibleTo(w));

    // A statement the shell waits to see completed prints nothing at all.
    run(QStringLiteral("db.items.find({ n: "));
    EXPECT_EQ(w->outputMemo()->toPlainText(), "No output data.");
}

TEST_F(ShellQueryTest, SqlIsTranslatedIntoTheEditorAndRun)
{
    run(QStringLiteral("select n, city from items where n < 3"));
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();
    // The editor's text is replaced by the translated command, so the user sees what was run.
    EXPECT_TRUE(w->queryEditor()->toPlainText().startsWith("db.items.find")) << w->queryEditor()->toPlainText().toStdString();
    GridModel *m = w->queryModel();
    // n < 3 matches n = 0, 1 and 2.
    EXPECT_EQ(m->rowCount(), 3) << w->outputMemo()->toPlainText().toStdString();
    EXPECT_GE(columnOf(*m, "city"), 0);
    EXPECT_TRUE(w->isEnabled());
    EXPECT_TRUE(fx.main->isEnabled());
}

TEST_F(ShellQueryTest, SqlWithSetFunctionsLandsInTheGridLikeAFind)
{
    // The cities repeat every three documents, so n = 0 to 29 gives three groups of ten.
    run(QStringLiteral("select city, count(*), max(n) from items where n < 30 group by city order by city"));
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();
    EXPECT_TRUE(w->queryEditor()->toPlainText().startsWith("db.items.aggregate")) << w->queryEditor()->toPlainText().toStdString();
    GridModel *m = w->queryModel();
    ASSERT_EQ(m->rowCount(), 3) << w->outputMemo()->toPlainText().toStdString();
    // The translation names the computed columns itself: count(*) becomes cntVar_ and max(n)
    // becomes maxVal_n.
    const int city = columnOf(*m, "city"), count = columnOf(*m, "cntVar_"), max = columnOf(*m, "maxVal_n");
    ASSERT_TRUE(city >= 0 && count >= 0 && max >= 0);
    const char *const cities[] = {"Bergen", "Oslo", "Trondheim"};
    // In the order of the cities above: Oslo has n = 0, 3, ... 27, Bergen ends at 28 and Trondheim
    // at 29.
    const char *const maxima[] = {"28", "27", "29"};
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(cellText(m->value(m->rowOfView(r), city)), cities[r]);
        EXPECT_EQ(cellText(m->value(m->rowOfView(r), count)), "10");
        EXPECT_EQ(cellText(m->value(m->rowOfView(r), max)), maxima[r]);
    }
    // The status counts the rows of the result, three groups, not the thirty documents behind
    // them.
    EXPECT_EQ(lastLoadStatus, "Collection Status :: 3 documents loaded. ");
}

TEST_F(ShellQueryTest, SqlUpdateChangesEveryMatchingDocument)
{
    auto items = fx.client->database("shop").collection("items");
    run(QStringLiteral("update items set flag = 'seen' where city = 'Oslo' and n < 9"));
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();
    EXPECT_TRUE(w->queryEditor()->toPlainText().startsWith("db.items.updateMany")) << w->queryEditor()->toPlainText().toStdString();
    // Counted through the client connection, so the check rests on what the server stored and not
    // on what the window shows.
    EXPECT_EQ(items.count(mongo::BsonDocument::fromJson(R"({"flag": "seen"})").get()), 3); // n = 0, 3 and 6
    EXPECT_EQ(items.count(mongo::BsonDocument::fromJson(R"({"flag": "seen", "city": {"$ne": "Oslo"}})").get()), 0);
}

// Documents whose values say "Error:" are data; the shell's own errors (its
// error lines, its error stream, its exit status) are not.
TEST_F(ShellQueryTest, DocumentsMentioningErrorsLandInTheGrid)
{
    auto items = fx.client->database("shop").collection("items");
    // In the raw string \n is a JSON escape, so the stored note has a real line break and its
    // second line begins with "Uncaught:", much like a line of shell error output.
    items.insert(mongo::BsonDocument::fromJson(R"({"_id": "e1", "msg": "Error: disk full", "note": "errmsg: none\nUncaught: no"})"));
    run(QStringLiteral("db.items.find({ msg: 'Error: disk full' })"));
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();
    GridModel *m = w->queryModel();
    ASSERT_EQ(m->rowCount(), 1) << w->outputMemo()->toPlainText().toStdString();
    EXPECT_EQ(cellText(m->value(m->rowOfView(0), columnOf(*m, "msg"))), "Error: disk full");
    EXPECT_EQ(cellText(m->value(m->rowOfView(0), columnOf(*m, "note"))), "errmsg: none\nUncaught: no");
    EXPECT_FALSE(w->outputMemo()->isVisibleTo(w));

    // findOne gives a single document instead of a cursor; it must still become one row.
    run(QStringLiteral("db.items.findOne({ _id: 'e1' })"));
    ASSERT_EQ(w->queryModel()->rowCount(), 1) << w->outputMemo()->toPlainText().toStdString();
}

TEST_F(ShellQueryTest, TheShellsOwnErrorsGoToTheOutputAndFillNoRows)
{
    struct Case {
        const char *query;
        const char *shown; // a part of the output memo's text
    };
    // The cases cover a script error, a server error, an exception thrown after a find, a
    // duplicate key after printed documents, and plain text on the error stream with no exception
    // at all.
    const Case cases[] = {
        {"foo.bar()", "ReferenceError: foo is not defined"},
        {"db.items.aggregate([{ $bogus: 1 }])", "MongoServerError"},
        {"db.items.find(); throw new Error('boom')", "Error: boom"},
        // Documents printed before the failure do not hide it.
        {"db.items.find({ n: 1 })\ndb.items.insertOne({ _id: ObjectId('65a000000000000000000001') })", "E11000"},
        {"db.items.find({ n: 1 })\nprocess.stderr.write('the disk is full\\n')", "the disk is full"},
    };
    for (const Case &c : cases) {
        run(QString::fromLatin1(c.query));
        // Holds even where a find printed documents first: a failed run shows none of them in the
        // grid.
        EXPECT_EQ(w->queryModel()->rowCount(), 0) << c.query;
        EXPECT_TRUE(w->outputMemo()->isVisibleTo(w)) << c.query;
        EXPECT_TRUE(w->outputMemo()->toPlainText().contains(QLatin1String(c.shown))) << c.query << ": "
                                                                                 << w->outputMemo()->toPlainText().toStdString();
        EXPECT_TRUE(w->isEnabled()) << c.query;
    }
    // A shell that ends with a failing exit status is reported in an error box.
    run(QStringLiteral("quit(4)"));
    // run() cleared the earlier messages, so the single error comes from quit(4).
    ASSERT_EQ(prompt.script.errors().size(), 1);
    EXPECT_TRUE(prompt.script.errors().first().startsWith("The MongoDB shell ended with exit code 4"))
        << prompt.script.errors().first().toStdString();
    EXPECT_EQ(w->queryModel()->rowCount(), 0);
}

// Without a shell the query page asks for one; cancelling gives its one error and runs nothing.
TEST_F(ShellQueryTest, CancellingTheShellDialogGivesOneErrorAndRunsNothing)
{
    // A machine where no shell can be found: the set one is gone, none installed, none on the PATH.
    settings().mongoDBshellExe = QStringLiteral("/nonexistent/mongosh");
    // An empty list means no folders are searched, whereas std::nullopt below brings back the
    // default ones.
    mongo::setMongoShellSearchFolders(QStringList{});
    // The environment belongs to the whole test process, so PATH is kept here and put back right
    // after the run, before the checks.
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", "/nonexistent");
    // Queued before the run because the dialog opens inside it; std::nullopt answers it as Cancel.
    prompt.script.fileNames.push_back(std::nullopt);
    run(QStringLiteral("db.items.find()"));
    mongo::setMongoShellSearchFolders(std::nullopt);
    qputenv("PATH", oldPath);
    EXPECT_EQ(prompt.script.texts(PromptKind::Information),
              QStringList{"Please specify MongoDB shell executable file mongosh"});
    EXPECT_EQ(prompt.script.errors(),
              QStringList{"Unable to parse command. Please specify MongoDB shell executable file mongosh"});
    EXPECT_EQ(w->queryModel()->rowCount(), 0);
    // Cancelling leaves the configured path as it was.
    EXPECT_EQ(settings().mongoDBshellExe, "/nonexistent/mongosh");
    EXPECT_TRUE(w->isEnabled());
    EXPECT_TRUE(fx.main->isEnabled());
}

// The mongo shell processes this test program started that are still running.
QStringList runningShells()
{
    QStringList out;
    const QString self = QString::number(::getpid());
    // /proc also lists directories that are not processes, and a process may end between the
    // listing and the open; entries whose stat cannot be opened are skipped.
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        // pid (name) state ppid ...
        const QString line = QString::fromLatin1(stat.readAll());
        // The name may itself hold spaces or brackets, so the split starts after the last bracket
        // and the space behind it. From "812 (node) S 700 ..." it leaves rest[0] = "S" and rest[1]
        // = "700".
        const QStringList rest = line.mid(line.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
        // A zombie has already ended and only waits to be reaped, so it does not count as running.
        // The parent check limits the result to direct children of this process.
        if (rest.size() < 2 || rest[0] == QLatin1String("Z") || rest[1] != self) continue;
        // The command line is searched because the process name may be that of the interpreter
        // running the shell script.
        QFile cmd(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        if (cmd.open(QIODevice::ReadOnly) && cmd.readAll().contains("mongosh")) out << pid;
    }
    return out;
}

// A shell query shows the progress dialog while the shell runs, and its Cancel
// ends the shell's process at once: the window is back, nothing was loaded.
TEST_F(ShellQueryTest, ARunShowsTheProgressDialogAndCancelEndsTheShell)
{
    bool shellSeenRunning = false;
    test::FreezeReport seen;
    QTimer watch;
    // Fires from the event loop that turns while runQuery() is still at work, which is how the
    // test can act in the middle of run(). Until both the dialog and the shell process are there,
    // a tick does nothing and the next one looks again.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        gui::ProgressDialog *d = test::visibleProgressDialog();
        if (!d) return;
        // The shell has started (its first output would take seconds).
        if (runningShells().isEmpty()) return;
        shellSeenRunning = true;
        seen.dialogTitle = d->windowTitle();
        seen.dialogTexts << d->statusLabel()->text();
        EXPECT_FALSE(w->isEnabled());
        // Stopped before the click, so no later tick records the dialog a second time or clicks
        // again.
        watch.stop();
        QTest::mouseClick(d->cancelButton(), Qt::LeftButton);
    });
    watch.start(20);
    // The sleep comes first and lasts a minute, so no document can arrive before Cancel and the
    // progress text still says 0.
    run(QStringLiteral("sleep(60000); db.items.find()"));
    // Needed when the dialog never appeared and the handler did not stop the timer itself.
    watch.stop();
    ASSERT_TRUE(shellSeenRunning) << "no progress dialog while the shell ran";
    EXPECT_EQ(seen.dialogTitle, "Status...");
    EXPECT_EQ(seen.dialogTexts, QStringList{"Load Progress :: 0 documents retrieved."});
    EXPECT_TRUE(runningShells().isEmpty()) << "the shell still runs after Cancel";
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();
    EXPECT_EQ(w->queryModel()->rowCount(), 0);
    // A cancelled run still signals loaded, with a count of zero.
    EXPECT_EQ(lastLoadStatus, "Collection Status :: 0 documents loaded. ");
    EXPECT_TRUE(w->isEnabled());
    EXPECT_TRUE(fx.main->isEnabled());
    // The next run works as before.
    run(QStringLiteral("db.items.find({ n: 7 })"));
    EXPECT_EQ(w->queryModel()->rowCount(), 1);
}

// A new user types a query, the completion list still open, and clicks Run
// (events through the window system, as a pointer makes them): the click
// closes the list and runs the query.
TEST_F(ShellQueryTest, ClickingRunWithTheCompletionListOpenRunsTheQuery)
{
    auto items = fx.client->database("shop").collection("items");
    items.insert(mongo::BsonDocument::fromJson(R"({"qty": 5, "name": "bolt"})"));
    items.insert(mongo::BsonDocument::fromJson(R"({"qty": 5, "name": "nut"})"));
    w->activateQueryPage();
    QPlainTextEdit *editor = w->queryEditor();
    editor->setFocus();
    // Each piece ends where the editor offers its list.
    for (const char *piece : {"db.", "items.", "find(", "{qty: 5})"}) {
        QTest::keyClicks(editor, QString::fromLatin1(piece));
        // Lets the completion list open or update before the next piece is typed.
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(editor->toPlainText(), "db.items.find({qty: 5})");
    QWidget *list = w->completer()->popup();
    ASSERT_TRUE(list->isVisible()) << "the completion list is not open";

    QPushButton *runButton = w->runButton();
    QWindow *window = fx.main->windowHandle();
    // The click goes to the top-level window, so the button's centre is mapped through global
    // coordinates into that window's own.
    const QPoint at = window->mapFromGlobal(runButton->mapToGlobal(runButton->rect().center()));
    // Sent to the QWindow and not to the button: a click delivered straight to the widget would
    // pass by the open popup, whose handling of the click is the point here.
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_FALSE(list->isVisible());
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();
    GridModel *m = w->queryModel();
    ASSERT_EQ(m->rowCount(), 2) << "the query did not run: " << w->outputMemo()->toPlainText().toStdString();
    // The query has no sort, so the row order follows the inserts: bolt, then nut.
    EXPECT_EQ(cellText(m->value(m->rowOfView(1), columnOf(*m, "name"))), "nut");
    EXPECT_EQ(lastLoadStatus, "Collection Status :: 2 documents loaded. ");
}

} // namespace
