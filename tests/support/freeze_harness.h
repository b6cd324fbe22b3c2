#pragma once
// The "server stopped" harness of the window tests: a test server's process
// is stopped (SIGSTOP by its process id) while a window operation runs, and
// resumed (SIGCONT) 3 s later by a thread of its own, so a GUI thread that
// blocks on the server cannot hold the resume up: such a test fails rather
// than hangs.  Meanwhile:
//  - every client notes the thread it sends, receives and connects on
//    (common/core/server_wait_watch.h): a server call made on the GUI thread is
//    reported by name, however short it was and whatever the machine's load;
//  - a 20 ms GUI timer counts the turns of the GUI thread's event loop while
//    the progress dialog shows and records the longest time the GUI thread went
//    without its events: only a gap of a large part of the stop (half of it)
//    counts as a freeze, as a busy machine delays a healthy GUI thread by far
//    less, while a GUI thread that waits on the server loses the whole stop;
//  - the progress dialog is watched (its caption and every status text it
//    shows) and, when asked, its Cancel is pressed while the server is stopped.
//
//     const test::FreezeReport r = test::runWithServerStopped(fx.peer.process.pid(), [&] {
//         QTest::mouseClick(w->refreshButton(), Qt::LeftButton);   // returns once the load is over
//     });
//     test::expectNoFreeze(r);          // no server call on the GUI thread, its events served, the dialog shown
//     EXPECT_FALSE(r.endedWhileStopped); // it waited for the server...
//     EXPECT_EQ(w->viewModel()->rowCount(), 100); // ...and loaded the right rows
//
// Header-only: for test programs linking the GUI library.
#include "common/core/server_wait_watch.h"
#include "common/gui/progress_dialog.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

namespace kelvara::test {

// What the GUI thread did while the operation ran with the server stopped.
struct FreezeReport {
    // The longest time the 20 ms timer did not fire while the server was
    // stopped (from the start of the operation until the resume, or until the
    // operation returned when that was first).
    qint64 longestGapMs = 0;
    // The progress dialog was visible while the server was stopped.
    bool dialogShown = false;
    // Its caption and the status texts it showed, in order, each once.
    QString dialogTitle;
    QStringList dialogTexts;
    // Cancel of the dialog was pressed while the server was stopped, and how often.
    bool cancelPressed = false;
    int cancelsPressed = 0;
    // The operation returned before the server was resumed.
    bool endedWhileStopped = false;
    // How long the server stays stopped for an operation that waits for it.
    qint64 stopMs = 0;
    // Turns of the GUI thread's event loop (ticks of the timer it served)
    // while the progress dialog showed and the server was stopped.
    int turnsWithDialog = 0;
    // How often the GUI thread itself sent to, received from or connected to
    // a server while the operation ran, and the first of those calls in order
    // ("Thrift receive", ...).
    int guiThreadServerWaitCount = 0;
    QStringList guiThreadServerWaits;
    std::string guiThreadServerWaitText; // both, for a failure message
};

// While a waiting operation's dialog shows, the GUI thread serves its events
// many times (about 100 in a 3 s stop); one that is blocked serves none.
inline constexpr int kFewestTurnsWithDialog = 5;

enum class FreezeAction {
    WaitForResume,      // let the operation wait for the server
    CancelWhileStopped, // press Cancel once the dialog shows
    CancelEveryWait,    // press Cancel on every dialog that shows while the server is stopped
};

// The name of a case of a table run both ways: "<name>_CompletesAfterResume"
// or "<name>_CancelledAtOnce" (Case has a `name`).
template <typename Case>
std::string freezeCaseName(const ::testing::TestParamInfo<std::tuple<Case, FreezeAction>> &info)
{
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) == FreezeAction::WaitForResume ? "_CompletesAfterResume" : "_CancelledAtOnce");
}

// The visible progress dialog, if any.
inline gui::ProgressDialog *visibleProgressDialog()
{
    for (QWidget *t : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<gui::ProgressDialog *>(t); d && d->isVisible()) return d;
    return nullptr;
}

// Stops the server, runs operation on the GUI thread (a command of a window
// that returns once it is over), and resumes the server after resumeAfter, or
// at once after the operation returned when it was cancelled.
inline FreezeReport runWithServerStopped(pid_t server, const std::function<void()> &operation,
                                         FreezeAction action = FreezeAction::WaitForResume,
                                         std::chrono::milliseconds resumeAfter = std::chrono::seconds(3))
{
    using Clock = std::chrono::steady_clock;
    FreezeReport report;
    report.stopMs = resumeAfter.count();
    std::mutex lock;
    std::condition_variable wake;
    bool resumeNow = false;
    std::atomic<bool> resumed{false};
    std::atomic<Clock::rep> resumedAt{0};
    if (!stopProcess(server)) {
        ::kill(server, SIGCONT);
        ADD_FAILURE() << "the server process " << server << " could not be stopped";
        return report;
    }
    std::thread resumer([&] {
        std::unique_lock<std::mutex> l(lock);
        wake.wait_for(l, resumeAfter, [&] { return resumeNow; });
        resumedAt = Clock::now().time_since_epoch().count();
        resumed = true;
        ::kill(server, SIGCONT);
    });
    const auto resume = [&] {
        {
            std::lock_guard<std::mutex> g(lock);
            resumeNow = true;
        }
        wake.notify_all();
        if (resumer.joinable()) resumer.join();
    };

    // A gap counts up to the resume: what the GUI does with the answer afterwards is not waiting.
    Clock::time_point lastTick = Clock::now();
    bool lastTickWhileStopped = true;
    const auto noteGap = [&] {
        Clock::time_point until = Clock::now();
        if (resumed) until = std::min(until, Clock::time_point(Clock::duration(resumedAt.load())));
        if (lastTickWhileStopped)
            report.longestGapMs =
                std::max<qint64>(report.longestGapMs, std::chrono::duration_cast<std::chrono::milliseconds>(until - lastTick).count());
        lastTick = Clock::now();
        lastTickWhileStopped = !resumed;
    };
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(20);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        noteGap();
        const bool stopped = !resumed;
        gui::ProgressDialog *d = visibleProgressDialog();
        if (!d) return;
        if (report.dialogTitle.isEmpty()) report.dialogTitle = d->windowTitle();
        const QString text = d->statusLabel()->text();
        if (report.dialogTexts.isEmpty() || report.dialogTexts.last() != text) report.dialogTexts << text;
        if (!stopped) return;
        report.dialogShown = true;
        ++report.turnsWithDialog;
        if ((action == FreezeAction::CancelWhileStopped && !report.cancelPressed) ||
            (action == FreezeAction::CancelEveryWait && !d->cancelled())) {
            report.cancelPressed = true;
            ++report.cancelsPressed;
            QTest::mouseClick(d->cancelButton(), Qt::LeftButton);
        }
    });
    heartbeat.start();
    {
        const ServerWaitWatch watch;
        try {
            operation();
        } catch (...) {
            heartbeat.stop();
            resume();
            throw;
        }
        report.guiThreadServerWaitCount = int(watch.count());
        report.guiThreadServerWaitText = watch.describe();
        for (const std::string &what : watch.waits()) report.guiThreadServerWaits << QString::fromStdString(what);
    }
    heartbeat.stop();
    report.endedWhileStopped = !resumed;
    noteGap();
    resume();
    return report;
}

// The GUI thread waited for nothing of the server: it made no server call
// itself and never went half the stop without its events.
inline void expectGuiThreadFree(const FreezeReport &r)
{
    EXPECT_EQ(r.guiThreadServerWaitCount, 0) << "the GUI thread itself waited for the server: " << r.guiThreadServerWaitText;
    EXPECT_LE(r.longestGapMs, r.stopMs / 2) << "the GUI thread went " << r.longestGapMs << " ms of the " << r.stopMs
                                            << " ms stop without its events";
}

// The operation waited for the server off the GUI thread: expectGuiThreadFree,
// its event loop turning while the dialog showed (unless Cancel ended the
// wait), and the progress dialog shown with its caption.
inline void expectNoFreeze(const FreezeReport &r)
{
    expectGuiThreadFree(r);
    EXPECT_TRUE(r.dialogShown) << "no progress dialog while the server was stopped";
    EXPECT_EQ(r.dialogTitle.toStdString(), "Status...");
    if (!r.cancelPressed) {
        EXPECT_GE(r.turnsWithDialog, kFewestTurnsWithDialog)
            << "the GUI thread served its events " << r.turnsWithDialog << " times while the dialog showed";
    }
}

// Cancel ended the operation while the server was still stopped.
inline void expectCancelledAtOnce(const FreezeReport &r)
{
    EXPECT_TRUE(r.cancelPressed) << "no progress dialog to cancel while the server was stopped";
    EXPECT_TRUE(r.endedWhileStopped) << "Cancel did not end the operation before the server was resumed";
}

} // namespace kelvara::test
