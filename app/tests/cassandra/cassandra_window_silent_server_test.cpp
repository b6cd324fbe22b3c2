// The Cassandra window while its server has stopped answering (its process
// paused by SIGSTOP and resumed 3 s later): a Refresh, a CQL query and a post
// wait off the GUI thread behind the progress dialog, the application keeps
// handling its events, and the operation completes with the right rows once
// the server is back.  Cancel during the silence ends the operation at once
// and leaves the window usable; a cancelled post keeps what it wrote and the
// rest stays marked for the next post.
#include "common/core/server_wait_watch.h"
#include "common/gui/progress_dialog.h"
#include "tests/support/immediate_progress.h"
#include "app/tests/cassandra/cassandra_window_fixture.h"
#include "tests/support/test_support.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

using namespace kelvara;
using namespace kelvara::testing;
using gui::GridModel;

namespace {

gui::ProgressDialog *visibleProgressDialog()
{
    for (QWidget *t : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<gui::ProgressDialog *>(t); d && d->isVisible()) return d;
    return nullptr;
}

// Pauses the server process (at once, or once readyToStop says so, asked
// from a thread of its own) and resumes it resumeAfterMs later from a 20 ms
// GUI timer, so the resume itself needs a GUI thread that handles its events;
// should the GUI thread block after all, a thread resumes the server after
// 10 s, so the test fails instead of hanging.  While the server is paused
// the timer notes whether the progress dialog showed and, from then on, the
// longest pause between its ticks; and every server call the GUI thread (the
// thread that made it) makes meanwhile is noted by its client.
class SilentServer {
public:
    SilentServer(pid_t server, int resumeAfterMs, std::function<bool()> readyToStop = {})
        : server_(server), resumeAfterMs_(resumeAfterMs)
    {
        if (!readyToStop) stop();
        pauser_ = std::thread([this, ready = std::move(readyToStop)] {
            if (ready) {
                const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (!ready() && std::chrono::steady_clock::now() < giveUp)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                stop();
            }
            std::unique_lock<std::mutex> l(lock_);
            if (!ended_.wait_for(l, std::chrono::seconds(10), [this] { return resumed_; })) {
                resumed_ = true;
                resumedByFallback_ = true;
                ::kill(server_, SIGCONT);
            }
        });
        sinceTick_.start();
        ticks_.setInterval(20);
        QObject::connect(&ticks_, &QTimer::timeout, [this] {
            const qint64 gap = sinceTick_.restart();
            if (!silent()) return;
            // Gaps count from the first wait on: building a window is work of the GUI thread.
            if (dialogWhileSilent_) longestGapMs_ = std::max(longestGapMs_, gap);
            if (visibleProgressDialog()) dialogWhileSilent_ = true;
            if (onSilentTick) onSilentTick();
            if (std::chrono::steady_clock::now() - stoppedAt() >= std::chrono::milliseconds(resumeAfterMs_)) resume();
        });
        ticks_.start();
    }
    ~SilentServer()
    {
        resume();
        pauser_.join();
    }
    void resume()
    {
        std::lock_guard<std::mutex> g(lock_);
        if (stopped_ && !resumed_) ::kill(server_, SIGCONT);
        resumed_ = true;
        ended_.notify_all();
    }
    // Paused and not resumed yet.
    bool silent() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return stopped_ && !resumed_;
    }
    bool stopped() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return stopped_;
    }
    bool resumedByFallback() const { return resumedByFallback_; }
    bool dialogWhileSilent() const { return dialogWhileSilent_; }
    // The longest pause of the GUI timer while the server was paused and the
    // progress dialog had shown (a GUI thread that waits on the server does not
    // tick at all until the fallback resumes the server: resumedByFallback()).
    qint64 longestGapMs() const { return longestGapMs_; }
    // The server calls the GUI thread made itself while this lived.
    const ServerWaitWatch &guiThreadServerWaits() const { return watch_; }
    // Called on every tick while the server is paused.
    std::function<void()> onSilentTick;

private:
    void stop()
    {
        std::lock_guard<std::mutex> g(lock_);
        if (resumed_) return;
        // Held until every thread of the server has stopped: a thread the
        // kernel has not scheduled since the signal could still answer.
        EXPECT_TRUE(test::stopProcess(server_)) << "the server process " << server_ << " did not stop";
        stopped_ = true;
        stoppedAt_ = std::chrono::steady_clock::now();
    }
    std::chrono::steady_clock::time_point stoppedAt() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return stoppedAt_;
    }

    pid_t server_;
    int resumeAfterMs_;
    mutable std::mutex lock_;
    std::condition_variable ended_;
    bool stopped_ = false, resumed_ = false;
    std::chrono::steady_clock::time_point stoppedAt_;
    std::atomic<bool> resumedByFallback_{false};
    std::thread pauser_;
    QTimer ticks_;
    QElapsedTimer sinceTick_;
    qint64 longestGapMs_ = 0;
    bool dialogWhileSilent_ = false;
    const ServerWaitWatch watch_;
};

// When the test has failed by the end of a wait: how long the wait took and
// the calls the server logged meanwhile (--log-calls), on the error output.
class ServerLogOnFailure {
public:
    ServerLogOnFailure(const test::CassandraPeer &peer, const char *wait) : peer_(peer), wait_(wait), logAt_(peer.log().size())
    {
        took_.start();
    }
    ~ServerLogOnFailure()
    {
        if (::testing::Test::HasFailure())
            std::fprintf(stderr, "[%s] %lld ms; the server logged:\n%s\n", wait_, static_cast<long long>(took_.elapsed()),
                         peer_.log().substr(logAt_).c_str());
    }

private:
    const test::CassandraPeer &peer_;
    const char *wait_;
    size_t logAt_;
    QElapsedTimer took_;
};

void clickCancel()
{
    if (gui::ProgressDialog *d = visibleProgressDialog()) d->cancelButton()->click();
}

constexpr int kSilenceMs = 3000;
// A GUI thread that waits on the server loses the whole silence; a busy
// machine delays a healthy one by far less than half of it.
constexpr qint64 kLongestGuiPauseMs = kSilenceMs / 2;

class CassandraSilentServer : public CassandraWindowTest {
protected:
    // The fixture's 250 rows are written first; the sixth write of a post
    // after them answers 2 s late, so a test that stops the server once a
    // post has written five rows finds the post still writing, however fast
    // the post and however late the thread that stops the server.
    std::vector<std::string> peerOptions() const override { return {"--log-writes", "--log-calls", "--stall-write", "256:2000"}; }
    // Edits the names of rows 0..count-1 of the view grid (loaded by id order of the grid).
    QStringList editNames(CassandraView *w, int count, const QString &prefix)
    {
        GridModel *m = w->viewModel();
        const int id = gui::getColIndexByName(*m, "id"), name = gui::getColIndexByName(*m, "name");
        QStringList expected;
        for (int r = 0; r < count; ++r) {
            gui::GridRow *row = m->rowOfView(r);
            const QString key = m->value(row, id).toString();
            m->setValue(row, name, prefix + key);
            m->markChanged(row);
            expected << QStringLiteral("id=%1|name=%2%1").arg(key, prefix);
        }
        return expected;
    }
    int markedRows(CassandraView *w) const
    {
        GridModel *m = w->viewModel();
        int marked = 0;
        for (int r = 0; r < m->rowCount(); ++r) marked += m->rowStatus(m->rowOfView(r)).isEmpty() ? 0 : 1;
        return marked;
    }
    // Rows of items whose name starts with prefix, as "id=..|name=.." (price and tags cut off).
    QStringList storedNames(const QString &prefix) const
    {
        QStringList out;
        for (const QString &row : rowsOf("items")) {
            const QStringList parts = row.split('|');
            if (parts.size() >= 2 && parts[1].startsWith("name=" + prefix)) out << parts[0] + '|' + parts[1];
        }
        return out;
    }

    static void expectWaitedOffTheGuiThread(const SilentServer &silent)
    {
        EXPECT_EQ(silent.guiThreadServerWaits().count(), 0u)
            << "the GUI thread itself waited for the server: " << silent.guiThreadServerWaits().describe();
        EXPECT_FALSE(silent.resumedByFallback()) << "the GUI thread waited on the silent server";
        EXPECT_LT(silent.longestGapMs(), kLongestGuiPauseMs);
        EXPECT_TRUE(silent.dialogWhileSilent());
    }

    test::ImmediateProgress progress;
};

TEST_P(CassandraSilentServer, OpeningTheNextPageAndATruncateWaitForTheServerWithoutFreezing)
{
    CassandraView *w = nullptr;
    {
        SCOPED_TRACE("open");
        const ServerLogOnFailure told(*peer, "open");
        SilentServer silent(peer->pid(), kSilenceMs);
        w = open("shop", "items", 100);
        expectWaitedOffTheGuiThread(silent);
    }
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();
    EXPECT_EQ(w->keyspaceBox()->currentText(), "shop");
    EXPECT_EQ(w->columnFamilyBox()->currentText(), "items");
    EXPECT_EQ(w->viewModel()->rowCount(), 100);

    {
        SCOPED_TRACE("next page");
        const ServerLogOnFailure told(*peer, "next page");
        SilentServer silent(peer->pid(), kSilenceMs);
        w->load(LoadSender::NextPage);
        expectWaitedOffTheGuiThread(silent);
    }
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();
    GridModel *m = w->viewModel();
    ASSERT_EQ(m->rowCount(), 200);
    QSet<QString> ids;
    for (int r = 0; r < m->rowCount(); ++r) ids.insert(m->value(m->rowOfView(r), gui::getColIndexByName(*m, "id")).toString());
    EXPECT_EQ(ids.size(), 200) << "the next page repeated rows";

    {
        SCOPED_TRACE("truncate");
        const ServerLogOnFailure told(*peer, "truncate");
        SilentServer silent(peer->pid(), kSilenceMs);
        button(w, "bTruncateCF")->click();
        expectWaitedOffTheGuiThread(silent);
    }
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();
    EXPECT_EQ(prompt.script.texts(PromptKind::Information).value(0), "Column family has been truncated.");
    EXPECT_EQ(w->viewModel()->rowCount(), 0);
    EXPECT_TRUE(rowsOf("items").isEmpty());
}

TEST_P(CassandraSilentServer, RefreshQueryAndPostWaitForTheServerWithoutFreezing)
{
    CassandraView *w = open("shop", "items", 100);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->viewModel()->rowCount(), 100);

    {
        SilentServer silent(peer->pid(), kSilenceMs);
        QTest::mouseClick(w->refreshButton(), Qt::LeftButton);
        expectWaitedOffTheGuiThread(silent);
    }
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();
    EXPECT_EQ(w->viewModel()->rowCount(), 100);
    EXPECT_EQ(w->statusText(), "View Data :: 100 of 100 rows loaded.");
    EXPECT_TRUE(w->isEnabled());
    EXPECT_TRUE(main->isEnabled());

    w->activateQueryPage();
    w->queryEditor()->setPlainText("select * from items where id = 42");
    {
        SilentServer silent(peer->pid(), kSilenceMs);
        QTest::mouseClick(w->runButton(), Qt::LeftButton);
        expectWaitedOffTheGuiThread(silent);
    }
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();
    GridModel *q = w->queryModel();
    ASSERT_EQ(q->rowCount(), 1);
    EXPECT_EQ(q->value(q->rowOfView(0), gui::getColIndexByName(*q, "name")).toString(), "item 42");

    w->activateViewPage();
    const QStringList expected = editNames(w, 5, "waited ");
    {
        SilentServer silent(peer->pid(), kSilenceMs);
        QTest::mouseClick(button(w, "bPostChanges"), Qt::LeftButton);
        expectWaitedOffTheGuiThread(silent);
    }
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();
    EXPECT_EQ(markedRows(w), 0);
    EXPECT_FALSE(button(w, "bPostChanges")->isEnabled());
    QStringList stored = storedNames("waited ");
    stored.sort();
    QStringList want = expected;
    want.sort();
    EXPECT_EQ(stored, want);
}

TEST_P(CassandraSilentServer, CancelDuringTheSilenceEndsALoadAtOnceAndTheWindowLoadsAgain)
{
    CassandraView *w = open("shop", "items", 100);
    ASSERT_NE(w, nullptr);
    for (const bool query : {false, true}) {
        SCOPED_TRACE(query ? "query" : "refresh");
        bool returnedWhileSilent = false;
        {
            SilentServer silent(peer->pid(), kSilenceMs);
            silent.onSilentTick = clickCancel;
            if (query) {
                w->activateQueryPage();
                w->queryEditor()->setPlainText("select * from items");
                QTest::mouseClick(w->runButton(), Qt::LeftButton);
            } else {
                QTest::mouseClick(w->refreshButton(), Qt::LeftButton);
            }
            returnedWhileSilent = silent.silent();
            silent.onSilentTick = nullptr;
            EXPECT_EQ(silent.guiThreadServerWaits().count(), 0u) << silent.guiThreadServerWaits().describe();
        }
        EXPECT_TRUE(returnedWhileSilent) << "Cancel waited for the server";
        EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();
        EXPECT_EQ(visibleProgressDialog(), nullptr);
        EXPECT_TRUE(w->isEnabled());
        EXPECT_TRUE(main->isEnabled());

        // The same window loads again from the server that is back.
        QTest::mouseClick(query ? w->runButton() : w->refreshButton(), Qt::LeftButton);
        EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();
        EXPECT_EQ((query ? w->queryModel() : w->viewModel())->rowCount(), 100);
        w->activateViewPage();
    }
}

TEST_P(CassandraSilentServer, ACancelledPostAcceptsTheRowsWrittenAndTheNextPostWritesTheRestOnce)
{
    CassandraView *w = open("shop", "items", 100);
    ASSERT_NE(w, nullptr);
    // Every row shown is edited, so that the post is still writing when the
    // server is stopped after its first rows, however busy the machine.
    constexpr int kEdited = 100;
    QStringList expected = editNames(w, kEdited, "cancelled ");
    // The server goes silent once the post has written a few rows.
    const int before = loggedWrites(*peer);
    ASSERT_EQ(before, 250) << "the write that answers late is not the post's sixth";
    bool returnedWhileSilent = false;
    {
        SilentServer silent(peer->pid(), kSilenceMs, [&] { return loggedWrites(*peer) >= before + 5; });
        silent.onSilentTick = clickCancel;
        QTest::mouseClick(button(w, "bPostChanges"), Qt::LeftButton);
        ASSERT_TRUE(silent.stopped());
        returnedWhileSilent = silent.silent();
        silent.onSilentTick = nullptr;
        EXPECT_EQ(silent.guiThreadServerWaits().count(), 0u) << silent.guiThreadServerWaits().describe();
    }
    EXPECT_TRUE(returnedWhileSilent) << "Cancel waited for the server";
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();
    EXPECT_TRUE(w->isEnabled());
    EXPECT_TRUE(main->isEnabled());
    // Rows written are accepted (and stored), the rest stay marked.
    const int marked = markedRows(w);
    EXPECT_GT(marked, 0);
    EXPECT_LE(marked, kEdited - 5);
    const QStringList storedBefore = storedNames("cancelled ");
    GridModel *m = w->viewModel();
    const int id = gui::getColIndexByName(*m, "id");
    for (int r = 0; r < kEdited; ++r) {
        gui::GridRow *row = m->rowOfView(r);
        if (m->rowStatus(row).isEmpty()) {
            EXPECT_TRUE(storedBefore.contains(QStringLiteral("id=%1|name=cancelled %1").arg(m->value(row, id).toString())))
                << "an accepted row is not on the server: " << r;
        }
    }
    EXPECT_TRUE(button(w, "bPostChanges")->isEnabled());

    QTest::mouseClick(button(w, "bPostChanges"), Qt::LeftButton);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();
    EXPECT_EQ(markedRows(w), 0);
    QStringList stored = storedNames("cancelled ");
    stored.sort();
    expected.sort();
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(rowsOf("items").size(), 250);
}

INSTANTIATE_TEST_SUITE_P(Cassandra, CassandraSilentServer, ::testing::Values("3.11.4"));

} // namespace
