// The CouchDB window waits for a server that does not answer without
// freezing the application: every server call runs off the GUI thread behind
// the progress dialog, the operation ends once the server answers again, and
// Cancel ends it at once.  A temporary view (of the query page) whose index
// the server builds for longer than the client's time-out is waited for.
#include "common/core/server_wait_watch.h"
#include "common/gui/data_grid.h"
#include "common/gui/progress_dialog.h"
#include "common/http/http_client.h"
#include "app/tests/couchdb/couchdb_window_fixture.h"
#include "documentstores/couchdb/tests/scripted_couch.h"
#include "shell/main/database_tree_model.h"
#include "tests/support/immediate_progress.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <signal.h>
#include <thread>
#include <vector>

using namespace kelvara;
using namespace kelvara::test;
using gui::GridModel;

namespace {

// The server process stopped (SIGSTOP) until the test resumes it, or until a
// thread of its own does after resumeAfter: should the GUI thread block after
// all, the test then fails instead of hanging.
class PausedServer {
public:
    PausedServer(int pid, std::chrono::milliseconds resumeAfter) : pid_(pid)
    {
        EXPECT_TRUE(test::stopProcess(pid_)) << "the server process " << pid_ << " did not stop";
        resumer_ = std::thread([this, resumeAfter] {
            std::unique_lock<std::mutex> l(lock_);
            if (!changed_.wait_for(l, resumeAfter, [this] { return resumed_; }))
                resumeLocked();
        });
    }
    ~PausedServer()
    {
        resume();
        resumer_.join();
    }
    PausedServer(const PausedServer &) = delete;
    PausedServer &operator=(const PausedServer &) = delete;

    void resume()
    {
        std::lock_guard<std::mutex> g(lock_);
        resumeLocked();
        changed_.notify_all();
    }
    bool stopped() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return !resumed_;
    }

private:
    void resumeLocked()
    {
        if (resumed_)
            return;
        resumed_ = true;
        ::kill(pid_, SIGCONT);
    }
    int pid_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool resumed_ = false;
    std::thread resumer_;
};

gui::ProgressDialog *visibleProgress()
{
    for (QWidget *t : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<gui::ProgressDialog *>(t); d && d->isVisible())
            return d;
    return nullptr;
}

// A 20 ms timer on the GUI thread, counting how often it fired while the
// server was stopped and whether a progress dialog showed meanwhile; and the
// server calls the GUI thread itself made, as its clients note them.
struct GuiWatch {
    explicit GuiWatch(const PausedServer &server)
    {
        QObject::connect(&timer, &QTimer::timeout, [this, &server] {
            if (!server.stopped())
                return;
            ++ticksWhileStopped;
            dialogWhileStopped = dialogWhileStopped || visibleProgress() != nullptr;
            if (onTick)
                onTick();
        });
        timer.start(20);
    }
    const ServerWaitWatch serverWaits;
    QTimer timer;
    int ticksWhileStopped = 0;
    bool dialogWhileStopped = false;
    std::function<void()> onTick;
};

// Sets a cell as the grid's editor does, which marks the row changed.
void edit(GridModel &m, int viewRow, const QString &column, const QString &text)
{
    m.setData(m.index(viewRow, m.viewOfColumn(gui::getColIndexByName(m, column))), text, Qt::EditRole);
}

// Documents d000, d001... holding only their number n.
Json idsAndNumbers(int n)
{
    Json docs = Json::array();
    for (int i = 0; i < n; ++i)
        docs.push_back({{"_id", QString::asprintf("d%03d", i).toStdString()}, {"n", i}});
    return docs;
}

class CouchWindowWait : public CouchWindowTest {
protected:
    CouchDBView *activeWindow() const
    {
        const auto subs = main->mdiArea()->subWindowList();
        return subs.isEmpty() ? nullptr : qobject_cast<CouchDBView *>(subs.last()->widget());
    }
    ImmediateProgress immediate;
};

// Each operation starts while the server is stopped; the server goes on after
// 3 s.  Meanwhile the GUI keeps running its timers and shows the progress
// dialog; afterwards the operation has done its work.
TEST_F(CouchWindowWait, EveryServerCallWaitsOffTheGuiThreadWhileTheServerIsStopped)
{
    const QString db = makeDatabase(idsAndNumbers(30));
    settings().fetchSize = 10;
    const QModelIndex node = databaseNode(db);
    ASSERT_TRUE(node.isValid());
    CouchDBView *w = nullptr;
    struct Step {
        const char *name;
        std::function<void()> run;
        std::function<void()> check;
    };
    const std::vector<Step> steps = {
        {"open from the tree", [&] { main->openObject(node); },
         [&] {
             w = activeWindow();
             ASSERT_NE(w, nullptr);
             EXPECT_EQ(w->databaseBox()->currentText(), db);
             EXPECT_EQ(w->viewModel()->rowCount(), 10);
         }},
        {"refresh", [&] { QTest::mouseClick(w->refreshButton(), Qt::LeftButton); },
         [&] { EXPECT_EQ(w->viewModel()->rowCount(), 10); }},
        {"next page",
         [&] {
             GridModel *m = w->viewModel();
             w->viewGrid()->focusRow(m->rowOfView(m->rowCount() - 1));
             QTest::mouseClick(w->findChild<QPushButton *>(QStringLiteral("bNextPage")), Qt::LeftButton);
         },
         [&] {
             GridModel *m = w->viewModel();
             ASSERT_EQ(m->rowCount(), 20);
             EXPECT_EQ(m->value(m->rowOfView(19), gui::getColIndexByName(*m, "_id")).toString(), "d019");
         }},
        {"query",
         [&] {
             w->activateQueryPage();
             w->queryEditor()->setPlainText(QStringLiteral("function(doc) { if (doc.n >= 25) emit(doc.n, doc); }"));
             QTest::mouseClick(w->runButton(), Qt::LeftButton);
         },
         [&] {
             GridModel *m = w->queryModel();
             ASSERT_EQ(m->rowCount(), 5);
             EXPECT_EQ(m->value(m->rowOfView(0), gui::getColIndexByName(*m, "_id")).toString(), "d025");
         }},
        {"post",
         [&] {
             w->activateViewPage();
             GridModel *m = w->viewModel();
             edit(*m, 0, QStringLiteral("n"), QStringLiteral("100"));
             prompt.script.answers.push_back(Answer::Yes);
             QTest::mouseClick(w->postButton(w->viewGrid()), Qt::LeftButton);
         },
         [&] {
             EXPECT_EQ(get("/" + db + "/d000")["n"], 100);
             EXPECT_FALSE(w->postButton(w->viewGrid())->isEnabled());
         }},
        {"compact",
         [&] {
             prompt.script.answers.push_back(Answer::Yes);
             w->compactDatabase();
         },
         [&] {
             EXPECT_EQ(prompt.script.texts(PromptKind::Information).value(0),
                       "Compact request has been sent to the database \"" + db + "\"");
         }},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        prompt.script.clear();
        {
            PausedServer paused(server().pid(), std::chrono::seconds(3));
            GuiWatch watch(paused);
            step.run();
            // The operation ended only once the server answered again.
            EXPECT_FALSE(paused.stopped());
            EXPECT_EQ(watch.serverWaits.count(), 0u) << "the GUI thread itself waited for " << watch.serverWaits.describe();
            EXPECT_GT(watch.ticksWhileStopped, 10) << "the GUI thread waited on the stopped server";
            EXPECT_TRUE(watch.dialogWhileStopped);
        }
        EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
        step.check();
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->isEnabled());
        EXPECT_TRUE(main->isEnabled());
    }
}

// Cancel in the progress dialog ends a load and a post at once, while the
// server is still stopped; the window stays usable and the next operation,
// with the server back, works.
TEST_F(CouchWindowWait, CancelEndsTheWaitAtOnce)
{
    const QString db = makeDatabase(idsAndNumbers(30));
    CouchDBView *w = open(db, 10);
    ASSERT_NE(w, nullptr) << prompt.script.errors().join("|").toStdString();
    GridModel *m = w->viewModel();
    // Clicks the button with the server stopped and Cancel as soon as the dialog shows.
    auto cancelDuring = [&](QPushButton *button) {
        PausedServer paused(server().pid(), std::chrono::seconds(8));
        GuiWatch watch(paused);
        bool cancelled = false;
        watch.onTick = [&] {
            if (gui::ProgressDialog *d = visibleProgress(); d && !cancelled) {
                cancelled = true;
                d->cancelButton()->click();
            }
        };
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(cancelled);
        EXPECT_TRUE(paused.stopped()) << "the operation waited for the server after Cancel";
        EXPECT_EQ(watch.serverWaits.count(), 0u) << "the GUI thread itself waited for " << watch.serverWaits.describe();
    };

    prompt.script.clear();
    cancelDuring(w->refreshButton());
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    EXPECT_TRUE(w->isEnabled());
    EXPECT_TRUE(main->isEnabled());
    EXPECT_EQ(visibleProgress(), nullptr);
    QTest::mouseClick(w->refreshButton(), Qt::LeftButton);
    ASSERT_EQ(m->rowCount(), 10);

    // A cancelled post leaves its row marked: what became of its write is not known.
    edit(*m, 1, QStringLiteral("n"), QStringLiteral("200"));
    prompt.script.answers.push_back(Answer::Yes);
    cancelDuring(w->postButton(w->viewGrid()));
    EXPECT_EQ(prompt.script.errors().size(), 1);
    EXPECT_TRUE(w->postButton(w->viewGrid())->isEnabled());
    EXPECT_TRUE(w->isEnabled());
    EXPECT_EQ(visibleProgress(), nullptr);

    // With the server back, the marked row is posted and a refresh shows it.
    // (The server takes the cancelled request it had received before this read.)
    get("/" + db + "/d001");
    prompt.script.clear();
    prompt.script.answers.push_back(Answer::Yes);
    QTest::mouseClick(w->postButton(w->viewGrid()), Qt::LeftButton);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(get("/" + db + "/d001")["n"], 200);
    EXPECT_FALSE(w->postButton(w->viewGrid())->isEnabled());
    QTest::mouseClick(w->refreshButton(), Qt::LeftButton);
    EXPECT_EQ(m->rowCount(), 10);
    EXPECT_EQ(w->statusText(), "Database Status :: 10 of total 30 documents loaded. ");
}

// A temporary view whose removal did not reach the server (the connection
// broke off, or Cancel ended it) stays there only until the next load, which
// removes it before anything else.
TEST_F(CouchWindowWait, ATemporaryViewLeftOnTheServerGoesWithTheNextLoad)
{
    ScriptedCouch couch("shop");
    for (int i = 0; i < 5; ++i)
        couch.put(QString::asprintf(R"({"_id":"d%03d","n":%d})", i, i).toStdString());
    const QPersistentModelIndex srv = registerServer(QStringLiteral("Scripted couch"), QString::fromStdString(couch.url()));
    CouchDBView *w = open("shop", 100, srv);
    ASSERT_NE(w, nullptr) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(couch.designDocuments(), std::vector<std::string>{});

    w->activateQueryPage();
    couch.failNext("DELETE", "/shop/_design/", ScriptedCouch::Fault::CutBeforeWrite);
    QTest::mouseClick(w->runButton(), Qt::LeftButton);
    EXPECT_EQ(w->queryModel()->rowCount(), 5);
    ASSERT_EQ(couch.designDocuments().size(), 1u);

    // Any load, the "View Data" page's too, removes it first.
    prompt.script.clear();
    QTest::mouseClick(w->refreshButton(), Qt::LeftButton);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(w->viewModel()->rowCount(), 5);
    EXPECT_EQ(couch.designDocuments(), std::vector<std::string>{});
}

// A view whose rows come later than the client's whole-request time-out (a
// server building the view's index) is waited for behind the progress dialog.
TEST_F(CouchWindowWait, AViewWaitingForItsIndexIsWaitedForBeyondTheTimeout)
{
    ScriptedCouch couch("shop");
    for (int i = 0; i < 5; ++i)
        couch.put(QString::asprintf(R"({"_id":"d%03d","n":%d})", i, i).toStdString());
    const QPersistentModelIndex srv = registerServer(QStringLiteral("Scripted couch"), QString::fromStdString(couch.url()));
    CouchDBView *w = open("shop", 100, srv);
    ASSERT_NE(w, nullptr) << prompt.script.errors().join("|").toStdString();
    w->client()->setTimeout(1);
    // The query page's count answers at once; the rows come after 2.5 s.
    w->activateQueryPage();
    couch.failNext("GET", "/shop/_design/", ScriptedCouch::Fault::StallAfterWrite, 2500, 1);
    bool dialogShown = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] { dialogShown = dialogShown || visibleProgress() != nullptr; });
    watch.start(20);
    prompt.script.clear();
    QTest::mouseClick(w->runButton(), Qt::LeftButton);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(w->queryModel()->rowCount(), 5);
    EXPECT_TRUE(dialogShown);
    // The client keeps its own time-out for everything else.
    EXPECT_EQ(w->client()->timeout(), 1);
}

} // namespace
