// The transfer window driven as a user drives it: choices from the database
// tree, the mapping grid, the checks before a start, a run whose counters
// move, a cancel, the log page, and closing the window while a run goes on.
#include "app/tests/transfer/transfer_window_fixture.h"
#include "shell/main/tests/small_screen_fit.h"

#include "common/cassandra/cql_schema.h"
#include "common/core/prompt.h"
#include "common/http/tests/test_printers.h"
#include "tests/support/test_support.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <csignal>
#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::testing;

namespace {

class TransferWindowTest : public ::testing::Test {
protected:
    void SetUp() override { f = std::make_unique<TransferWindowFixture>(documents()); }
    void TearDown() override { f.reset(); }
    virtual int documents() const { return 300; }

    template <class T>
    static T *child(TransferWindow *w, const char *name)
    {
        return w->findChild<T *>(QString::fromLatin1(name));
    }
    static void click(TransferWindow *w, const char *name) { QTest::mouseClick(child<QPushButton>(w, name), Qt::LeftButton); }
    static QStringList targets(TransferWindow *w)
    {
        QStringList out;
        for (const auto &r : w->mapping()->rows())
            out << r.target;
        return out;
    }
    // The mapping row whose target starts with prefix.
    static int rowOf(TransferWindow *w, const QString &prefix)
    {
        const auto &rows = w->mapping()->rows();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].target.startsWith(prefix))
                return int(i);
        return -1;
    }
    // Picks a source attribute for a mapping row through the grid's drop-down
    // (the cell's own editor: the editor of a cell left before may still be
    // about, waiting to be deleted).
    static void pickSource(TransferWindow *w, int row, const QString &source)
    {
        ASSERT_GE(row, 0);
        auto *grid = child<QTableView>(w, "tlMap");
        const QModelIndex cell = w->mapping()->index(row, MappingModel::SourceColumn);
        grid->setCurrentIndex(cell);
        grid->edit(cell);
        auto *box = qobject_cast<QComboBox *>(grid->indexWidget(cell));
        ASSERT_NE(box, nullptr);
        const int at = box->findText(source);
        ASSERT_GE(at, 0) << source.toStdString();
        ASSERT_TRUE(TransferWindowFixture::pick(box, at));
        grid->setCurrentIndex(w->mapping()->index(row, MappingModel::TargetColumn));
        ASSERT_EQ(w->mapping()->rows()[size_t(row)].source, source);
    }

    ScopedScriptedPrompt prompt;
    std::unique_ptr<TransferWindowFixture> f;
};

TEST_F(TransferWindowTest, EachUseOfTheCommandOpensANewWindowListingEveryDatabase)
{
    EXPECT_TRUE(f->main->action("actDataTransfer")->isEnabled());
    TransferWindow *first = f->openWindow();
    TransferWindow *second = f->openWindow();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->windowTitle(), "Data Transfer");
    auto *sources = child<QComboBox>(first, "cbSourceDB");
    QStringList items;
    for (int i = 0; i < sources->count(); ++i)
        items << sources->itemText(i);
    EXPECT_EQ(items, (QStringList{"JSON File", "local", "couch", "cass", "cb"}));
    EXPECT_EQ(child<QComboBox>(first, "cbTargetDB")->count(), 4);
    EXPECT_EQ(sources->currentIndex(), -1);
    EXPECT_FALSE(child<QPushButton>(first, "bCancel")->isEnabled());
}

// Choosing the database shown again lists the objects its server holds now: a
// database made after the window opened, and not one dropped since (its
// choice goes with it); the other side's choice stays.
TEST_F(TransferWindowTest, ChoosingADatabaseAgainListsTheObjectsItsServerHoldsNow)
{
    TransferWindow *w = f->openWindow();
    ASSERT_TRUE(f->choose(w, "cbSourceDB", "local"));
    ASSERT_TRUE(f->choose(w, "cbSourceObj", "items"));
    const QStringList sourceChoices = w->mapping()->sourceChoices();
    EXPECT_TRUE(sourceChoices.contains("name"));
    ASSERT_TRUE(f->choose(w, "cbTargetDB", "couch"));
    EXPECT_TRUE(f->items(w, "cbTargetObj").contains("target"));
    EXPECT_FALSE(f->items(w, "cbTargetObj").contains("made_later"));

    HttpClient http;
    http.setUrl(f->couchPeer.url());
    ASSERT_TRUE(getRestError(restPut(http, QStringLiteral("/made_later"), {}, QStringLiteral("application/json"))).isEmpty());
    ASSERT_TRUE(f->choose(w, "cbTargetDB", "couch"));
    EXPECT_TRUE(f->items(w, "cbTargetObj").contains("made_later")) << f->items(w, "cbTargetObj").join(", ").toStdString();
    ASSERT_TRUE(f->choose(w, "cbTargetObj", "made_later"));
    EXPECT_EQ(child<QComboBox>(w, "cbTargetDB")->currentText(), "couch");

    ASSERT_TRUE(getRestError(restDelete(http, QStringLiteral("/made_later"))).isEmpty());
    ASSERT_TRUE(f->choose(w, "cbTargetDB", "couch"));
    EXPECT_FALSE(f->items(w, "cbTargetObj").contains("made_later"));
    EXPECT_TRUE(f->items(w, "cbTargetObj").contains("target"));
    EXPECT_EQ(child<QComboBox>(w, "cbTargetObj")->currentIndex(), -1);
    EXPECT_EQ(child<QComboBox>(w, "cbSourceObj")->currentText(), "items");
    EXPECT_EQ(w->mapping()->sourceChoices(), sourceChoices);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join('\n').toStdString();
}

// Refresh Database List: the lists show what the tree then holds (a
// collection and a table made meanwhile, a database registered meanwhile);
// what is chosen and still there stays chosen, with its mapping.
TEST_F(TransferWindowTest, RefreshDatabaseListUpdatesTheListsAndKeepsTheChoices)
{
    TransferWindow *w = f->openWindow();
    ASSERT_TRUE(f->choose(w, "cbSourceDB", "local"));
    ASSERT_TRUE(f->choose(w, "cbSourceObj", "items"));
    ASSERT_TRUE(f->choose(w, "cbTargetDB", "cass"));
    ASSERT_TRUE(f->choose(w, "cbTargetObj", "people"));
    pickSource(w, rowOf(w, "name "), "name");

    f->client->database("shop").collection("later").insert(mongo::BsonDocument::fromJson(R"({"x": 1})").get());
    f->cassandraPeer.connect()->execute("create table shop.later (id int primary key)", 1);
    f->main->tree().addDatabase(QStringLiteral("couch2"), QStringLiteral("CouchDB"),
                                TransferWindowFixture::config(DatabaseType::CouchDB, f->couchPeer.port()));
    EXPECT_EQ(f->items(w, "cbTargetDB"), (QStringList{"local", "couch", "cass", "cb", "couch2"}));
    EXPECT_EQ(child<QComboBox>(w, "cbTargetDB")->currentText(), "cass");
    EXPECT_FALSE(f->items(w, "cbSourceObj").contains("later"));

    f->main->action(QStringLiteral("actRefresh"))->trigger();
    EXPECT_TRUE(f->items(w, "cbSourceObj").contains("later")) << f->items(w, "cbSourceObj").join(", ").toStdString();
    EXPECT_TRUE(f->items(w, "cbTargetObj").contains("later")) << f->items(w, "cbTargetObj").join(", ").toStdString();
    EXPECT_EQ(child<QComboBox>(w, "cbSourceDB")->currentText(), "local");
    EXPECT_EQ(child<QComboBox>(w, "cbSourceObj")->currentText(), "items");
    EXPECT_EQ(child<QComboBox>(w, "cbTargetDB")->currentText(), "cass");
    EXPECT_EQ(child<QComboBox>(w, "cbTargetObj")->currentText(), "people");
    ASSERT_GE(rowOf(w, "name "), 0);
    EXPECT_EQ(w->mapping()->rows()[size_t(rowOf(w, "name "))].source, "name");
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join('\n').toStdString();
}

TEST_F(TransferWindowTest, TheFetchLimitTakesOneToTenToTheEighteen)
{
    TransferWindow *w = f->openWindow();
    auto *limit = child<QLineEdit>(w, "seRowLimit");
    ASSERT_NE(limit, nullptr);
    EXPECT_EQ(limit->text(), "100");
    const struct {
        const char *typed;
        bool accepted;
    } cases[] = {{"1", true}, {"1000000000000000000", true}, {"999999999999999999", true},
                 {"0", false}, {"1000000000000000001", false}, {"-5", false}, {"12a", false}};
    for (const auto &c : cases) {
        limit->clear();
        QTest::keyClicks(limit, c.typed);
        EXPECT_EQ(limit->text() == QLatin1String(c.typed) && limit->hasAcceptableInput(), c.accepted) << c.typed;
    }
}

TEST_F(TransferWindowTest, StartChecksSpeakInTheirOrder)
{
    TransferWindow *w = f->openWindow();
    auto startSays = [&](const QString &message) {
        prompt.script.clear();
        click(w, "bStart");
        EXPECT_EQ(prompt.script.errors(), QStringList{message});
        EXPECT_FALSE(w->isRunning());
    };
    startSays("Data source is not specified.");
    ASSERT_TRUE(f->choose(w, "cbSourceDB", "JSON File"));
    EXPECT_TRUE(child<QLineEdit>(w, "eJSONFile")->isEnabled());
    EXPECT_FALSE(child<QComboBox>(w, "cbSourceObj")->isEnabled());
    startSays("Target database is not specified.");
    ASSERT_TRUE(f->choose(w, "cbTargetDB", "local"));
    startSays("Source JSON file is not specified.");
    prompt.script.fileNames.push_back(QStringLiteral("/nonexistent/source.jsn"));
    QTest::mouseClick(child<QToolButton>(w, "bJSONFile"), Qt::LeftButton);
    startSays("Source JSON file does not exist.");
    const test::TempDir dir;
    test::writeFile(dir.file("a.jsn"), "{\"a\": 1}\r\n");
    prompt.script.fileNames.push_back(QString::fromStdString(dir.file("a.jsn")));
    QTest::mouseClick(child<QToolButton>(w, "bJSONFile"), Qt::LeftButton);
    startSays("Target object is not specified.");
    ASSERT_TRUE(f->choose(w, "cbTargetObj", "items"));
    // The target's first document names the rows.
    EXPECT_EQ(targets(w), (QStringList{"_id", "n", "name", "age"}));
    w->mapping()->setData(w->mapping()->index(2, MappingModel::TargetColumn), "N");
    startSays("Duplicate attribute name is specified n");

    // The same object on both sides.
    ASSERT_TRUE(f->choose(w, "cbSourceDB", "local"));
    ASSERT_TRUE(f->choose(w, "cbSourceObj", "items"));
    startSays("Please choose the different database object to transfer data to.");
}

TEST_F(TransferWindowTest, WideColumnTargetsListTheirOwnAttributes)
{
    TransferWindow *w = f->openWindow();
    // Choosing the Cassandra database connects it, as expanding its node does.
    ASSERT_TRUE(f->choose(w, "cbTargetDB", "cass"));
    auto *onlySelected = child<QCheckBox>(w, "cbOnlySelected");
    EXPECT_TRUE(onlySelected->isChecked());
    EXPECT_FALSE(onlySelected->isEnabled());
    ASSERT_TRUE(f->choose(w, "cbTargetObj", "people"));
    EXPECT_EQ(targets(w), (QStringList{"id (int)(Primary Key)", "name (text)", "age (int)"}));
    click(w, "bAddAttr");
    EXPECT_EQ(w->mapping()->rowCount(), 3);
    ASSERT_TRUE(f->choose(w, "cbSourceDB", "local"));
    ASSERT_TRUE(f->choose(w, "cbSourceObj", "items"));
    EXPECT_EQ(w->mapping()->sourceChoices(), (QStringList{"_id", "n", "name", "age"}));
    prompt.script.clear();
    click(w, "bStart");
    EXPECT_EQ(prompt.script.errors(), QStringList{"Primary key mapping is not specified for the column id (int)(Primary Key)"});
    click(w, "bClear");
    EXPECT_EQ(targets(w), QStringList{"id (int)(Primary Key)"});

    // A Cassandra 3 source lists its columns too.
    ASSERT_TRUE(f->choose(w, "cbSourceDB", "cass"));
    ASSERT_TRUE(f->choose(w, "cbSourceObj", "people"));
    EXPECT_EQ(w->mapping()->sourceChoices(), (QStringList{"id (int)(Primary Key)", "name (text)", "age (int)"}));

    // Another kind of target unlocks the check box again.
    ASSERT_TRUE(f->choose(w, "cbTargetDB", "couch"));
    EXPECT_TRUE(onlySelected->isEnabled());
}

TEST_F(TransferWindowTest, ACouchbaseTargetAsksForTheSaslPasswordOnlyForItsBinaryPort)
{
    TransferWindow *w = f->openWindow();
    ASSERT_TRUE(f->choose(w, "cbTargetDB", "cb"));
    ASSERT_TRUE(f->choose(w, "cbTargetObj", "sasl"));
    EXPECT_EQ(prompt.script.errors(), QStringList{});
    EXPECT_EQ(targets(w), QStringList{"id"});
    EXPECT_FALSE(child<QLineEdit>(w, "eSASLPwd")->isHidden());
    EXPECT_EQ(w->bucketPort(), f->dataPort);
    ASSERT_TRUE(f->choose(w, "cbSourceDB", "local"));
    ASSERT_TRUE(f->choose(w, "cbSourceObj", "items"));
    prompt.script.clear();
    click(w, "bStart");
    EXPECT_EQ(prompt.script.errors(), QStringList{"Bucket SASL password is not specified."});
    ASSERT_TRUE(f->choose(w, "cbTargetObj", "plain"));
    EXPECT_TRUE(child<QLineEdit>(w, "eSASLPwd")->isHidden());
    EXPECT_EQ(w->bucketPort(), f->proxyPort);
}

// The server shows whether a bucket has a password: "default" has none, so the
// start asks for none.  A passworded bucket of a cluster registered without an
// administrator, whose view port wants the bucket's own password, is still a
// target: its key is listed and its data port known.
TEST_F(TransferWindowTest, CouchbaseTargetsWithoutAPasswordOrWithoutAnAdministrator)
{
    TransferWindow *w = f->openWindow();
    ASSERT_TRUE(f->choose(w, "cbSourceDB", "local"));
    ASSERT_TRUE(f->choose(w, "cbSourceObj", "items"));
    ASSERT_TRUE(f->choose(w, "cbTargetDB", "cb"));
    ASSERT_TRUE(f->choose(w, "cbTargetObj", "default"));
    EXPECT_FALSE(child<QLineEdit>(w, "eSASLPwd")->isHidden());
    pickSource(w, rowOf(w, "id"), "n");
    prompt.script.clear();
    prompt.script.answers = {Answer::No}; // only the checks run
    click(w, "bStart");
    EXPECT_EQ(prompt.script.errors(), QStringList{});
    EXPECT_EQ(prompt.script.texts(PromptKind::Question), QStringList{"Are you sure to start data load operation?"});

    const int kv = test::freePort();
    test::CouchbasePeer open{std::string(), {"--kv-port", std::to_string(kv), "--bucket", "locked:pa;ss"}};
    ASSERT_TRUE(test::waitForPort(kv));
    f->main->tree().addDatabase(QStringLiteral("cbopen"), QStringLiteral("Couchbase"),
                                TransferWindowFixture::couchbaseConfig(open, false));
    TransferWindow *w2 = f->openWindow();
    prompt.script.clear();
    ASSERT_TRUE(f->choose(w2, "cbTargetDB", "cbopen"));
    ASSERT_TRUE(f->choose(w2, "cbTargetObj", "locked"));
    EXPECT_EQ(prompt.script.errors(), QStringList{});
    EXPECT_EQ(targets(w2), QStringList{"id"});
    EXPECT_FALSE(child<QLineEdit>(w2, "eSASLPwd")->isHidden());
    EXPECT_EQ(w2->bucketPort(), kv);
}

TEST_F(TransferWindowTest, ARunMapsWritesAndLogs)
{
    TransferWindow *w = f->openWindow();
    ASSERT_TRUE(f->choose(w, "cbSourceDB", "local"));
    ASSERT_TRUE(f->choose(w, "cbSourceObj", "items"));
    ASSERT_TRUE(f->choose(w, "cbTargetDB", "couch"));
    ASSERT_TRUE(f->choose(w, "cbTargetObj", "target"));
    EXPECT_TRUE(targets(w).isEmpty());
    QTest::mouseClick(child<QCheckBox>(w, "cbOnlySelected"), Qt::LeftButton, {}, QPoint(5, 5));
    click(w, "bAddAttr");
    w->mapping()->setData(w->mapping()->index(0, MappingModel::TargetColumn), "title");
    pickSource(w, 0, "name");
    const test::TempDir dir;
    const QString discard = QString::fromStdString(dir.file("discarded.txt"));
    prompt.script.fileNames.push_back(discard);
    QTest::mouseClick(child<QToolButton>(w, "bDiscFile"), Qt::LeftButton);

    click(w, "bStart");
    EXPECT_EQ(prompt.script.texts(PromptKind::Question), QStringList{"Are you sure to start data load operation?"});
    EXPECT_EQ(w->windowTitle(), "Data Transfer :: (MongoDB) local@items -> (CouchDB) couch@target (Running)");
    EXPECT_FALSE(child<QPushButton>(w, "bStart")->isEnabled());
    EXPECT_TRUE(child<QPushButton>(w, "bCancel")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!w->isRunning(), 60000);
    EXPECT_EQ(w->windowTitle(), "Data Transfer :: (MongoDB) local@items -> (CouchDB) couch@target (Finished)");
    EXPECT_EQ(f->label(w, "lLoaded"), "Documents loaded :: 300");
    EXPECT_EQ(f->label(w, "lTotal"), "Total documents processed :: 300");
    EXPECT_EQ(f->label(w, "sbStatusPanel"), "Loaded 300 . Discarded 0 . Skipped 0 . Total processed 300");
    const QString log = child<QPlainTextEdit>(w, "memoLog")->toPlainText();
    EXPECT_TRUE(log.startsWith("Load operation started ")) << log.toStdString();
    EXPECT_TRUE(log.contains("(MongoDB) local@items -> (CouchDB) couch@target\n"));
    EXPECT_TRUE(log.endsWith("Loaded 300 documents.\nDiscarded 0 documents.\nSkipped 0 documents.\nTotal processed 300 documents."))
        << log.toStdString();
    EXPECT_TRUE(QFile::exists(discard));

    HttpClient http;
    http.setUrl(f->couchPeer.url());
    const Json all = Json::parse(restGet(http, "/target/_all_docs?include_docs=true&limit=1").toStdString());
    EXPECT_EQ(all["total_rows"], 300);
    Json doc = all["rows"][0]["doc"];
    doc.erase("_id");
    doc.erase("_rev");
    EXPECT_EQ(doc.size(), 1u);
    EXPECT_TRUE(doc["title"].get<std::string>().rfind("person ", 0) == 0) << doc.dump();

    // The log page: saved, printed, cleared.
    prompt.script.fileNames.push_back(QString::fromStdString(dir.file("run")));
    click(w, "bSave");
    EXPECT_EQ(QString::fromStdString(test::readFile(dir.file("run.txt"))), log);
    QPrinter pdf(QPrinter::HighResolution);
    pdf.setOutputFormat(QPrinter::PdfFormat);
    pdf.setOutputFileName(QString::fromStdString(dir.file("log.pdf")));
    w->printLogTo(&pdf);
    EXPECT_GT(QFileInfo(QString::fromStdString(dir.file("log.pdf"))).size(), 0);
    click(w, "bClearLog");
    EXPECT_TRUE(child<QPlainTextEdit>(w, "memoLog")->toPlainText().isEmpty());
}

// Runs long enough to be watched (the window reads the counters every 1.5 s): many
// documents into Cassandra, one statement each, more than a quiet machine writes
// before the first reading.
class LongRunTest : public TransferWindowTest {
protected:
    int documents() const override { return 100000; }
    TransferWindow *startLongRun()
    {
        TransferWindow *w = f->openWindow();
        EXPECT_TRUE(f->choose(w, "cbSourceDB", "local"));
        EXPECT_TRUE(f->choose(w, "cbSourceObj", "items"));
        EXPECT_TRUE(f->choose(w, "cbTargetDB", "cass"));
        EXPECT_TRUE(f->choose(w, "cbTargetObj", "people"));
        pickSource(w, rowOf(w, "id "), "n");
        pickSource(w, rowOf(w, "name "), "name");
        click(w, "bStart");
        EXPECT_TRUE(w->isRunning()) << prompt.script.errors().join('\n').toStdString();
        return w;
    }
};

TEST_F(LongRunTest, TheCountersMoveAndACancelStopsWithExactCounts)
{
    TransferWindow *w = startLongRun();
    // The counters move while the run goes on.
    QTRY_VERIFY_WITH_TIMEOUT(f->label(w, "lLoaded") != "Documents loaded :: 0" || !w->isRunning(), 60000);
    ASSERT_TRUE(w->isRunning()) << "the run ended before it could be watched";
    click(w, "bCancel");
    // Read once Cancel is clicked: the run may end between a reading before the click and the click.
    ASSERT_TRUE(w->isCancelling()) << "the run ended before it could be cancelled";
    EXPECT_EQ(prompt.script.texts(PromptKind::Question).last(), "Are you sure to cancel load operation?");
    QTRY_VERIFY_WITH_TIMEOUT(!w->isRunning(), 60000);
    EXPECT_TRUE(w->windowTitle().endsWith("(Finished)"));
    const QString log = child<QPlainTextEdit>(w, "memoLog")->toPlainText();
    EXPECT_TRUE(log.contains("Load operation cancelled at ")) << log.toStdString();
    // What the labels say is what the target holds.
    auto conn = f->cassandraPeer.connect();
    const cql::CqlResult count = conn->execute("select count(*) from shop.people", 1);
    ASSERT_EQ(count.rows.size(), 1u);
    const qint64 rows = getCqlColumnValue(count.rows[0], "count", conn->encoding(), "bigint", 3).toLongLong();
    EXPECT_EQ(f->label(w, "lLoaded"), QStringLiteral("Documents loaded :: %1").arg(rows));
    EXPECT_LT(rows, 100000);
}

TEST_F(LongRunTest, ClosingDuringARunAsksThenStopsTheRunFirst)
{
    TransferWindow *w = startLongRun();
    QPointer<TransferWindow> alive(w);
    QMdiSubWindow *sub = f->main->mdiArea()->subWindowList().last();
    prompt.script.answers.push_back(Answer::No);
    sub->close();
    EXPECT_TRUE(alive);
    EXPECT_TRUE(w->isRunning());
    prompt.script.answers.push_back(Answer::Yes);
    sub->close();
    QTRY_VERIFY_WITH_TIMEOUT(!alive, 30000);
    EXPECT_EQ(f->main->mdiArea()->subWindowList().size(), 0);
}

// Stops a process until this goes out of scope.
class Stopped {
public:
    explicit Stopped(int pid) : pid_(pid) { EXPECT_TRUE(test::stopProcess(pid_)) << "process " << pid_ << " did not stop"; }
    ~Stopped() { ::kill(pid_, SIGCONT); }
    Stopped(const Stopped &) = delete;
    Stopped &operator=(const Stopped &) = delete;

private:
    int pid_;
};

// A target that stops answering: Cancel gives the window back at once, the run
// ends within the clients' time-out, and what the labels say is what the target holds.
TEST_F(LongRunTest, CancelWithAHungTargetReturnsAtOnceAndTheRunEndsWithinTheTimeOut)
{
    // Short enough for the run to end soon after Cancel, long enough that a
    // busy machine's slow answers do not end it before the target is stopped.
    settings().httpTimeout = 5;
    TransferWindow *w = f->openWindow();
    ASSERT_TRUE(f->choose(w, "cbSourceDB", "local"));
    ASSERT_TRUE(f->choose(w, "cbSourceObj", "items"));
    ASSERT_TRUE(f->choose(w, "cbTargetDB", "couch"));
    ASSERT_TRUE(f->choose(w, "cbTargetObj", "target"));
    click(w, "bStart");
    ASSERT_TRUE(w->isRunning()) << prompt.script.errors().join('\n').toStdString();
    QTRY_VERIFY_WITH_TIMEOUT(f->label(w, "lLoaded") != "Documents loaded :: 0" || !w->isRunning(), 60000);
    {
        Stopped hung(f->couchPeer.pid());
        // Read once the target is stopped: the run may end between a reading before the stop and the stop.
        ASSERT_TRUE(w->isRunning() && !w->loadThread()->hasEnded()) << "the run ended before the target could be stopped";
        click(w, "bCancel");
        // Control is back while the thread still waits on the stopped server.
        EXPECT_TRUE(w->isRunning());
        EXPECT_EQ(child<QPushButton>(w, "bCancel")->text(), "Cancelling...");
        EXPECT_FALSE(child<QPushButton>(w, "bCancel")->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!w->isRunning(), 30000);
    }
    EXPECT_TRUE(w->windowTitle().endsWith("(Finished)"));
    EXPECT_EQ(child<QPushButton>(w, "bCancel")->text(), "Cancel");
    const QString log = child<QPlainTextEdit>(w, "memoLog")->toPlainText();
    EXPECT_TRUE(log.contains("Load operation cancelled at ")) << log.toStdString();
    // Every document counted as loaded is held; a request the stopped server took
    // may land after it runs again, and its documents are the ones named as maybe written.
    HttpClient http;
    http.setUrl(f->couchPeer.url());
    const qint64 held = Json::parse(restGet(http, "/target").toStdString())["doc_count"].get<qint64>();
    const qint64 loaded = f->label(w, "lLoaded").section(":: ", 1).toLongLong();
    const qint64 maybe = log.count("Load error: The document may have been written");
    EXPECT_GE(held, loaded);
    EXPECT_LE(held, loaded + maybe) << log.toStdString();
    EXPECT_LT(held, 100000);
}

} // namespace

namespace {

TEST_F(LongRunTest, QuittingDuringARunStopsItOrStaysOpen)
{
    TransferWindow *w = startLongRun();
    QPointer<TransferWindow> alive(w);
    prompt.script.answers.push_back(Answer::No);
    EXPECT_FALSE(f->main->close());
    EXPECT_TRUE(alive);
    EXPECT_TRUE(w->isRunning());
    // Yes: the run is cancelled and the application closes once it has ended,
    // without waiting for it here.
    prompt.script.answers.push_back(Answer::Yes);
    f->main->close();
    QTRY_VERIFY_WITH_TIMEOUT(!alive, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!f->main->isVisible(), 10000);
}

} // namespace

// Both pages, shown or not, fit a 1280 x 800 screen with the navigation pane
// open and a 1024 x 768 one with it collapsed.
TEST_F(TransferWindowTest, TheWindowFitsSmallScreens)
{
    ASSERT_NE(f->openWindow(), nullptr);
    EXPECT_EQ(test::smallScreenMisfits(*f->main, f->main->mdiArea()->subWindowList().last()), QStringList{});
}
