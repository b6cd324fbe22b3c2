#include "common/gui/progress_dialog.h"
#include "common/core/call_cancel.h"
#include "common/gui/widget_prompt.h"
#include "tests/support/immediate_progress.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::gui;

namespace {

void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// A load of total items that updates every tenth, as the browsers' loaders do.
int load(LongOperation &op, int total, int cancelAfter)
{
    int done = 0;
    for (int i = 1; i <= total; ++i) {
        done = i;
        if (i == cancelAfter) QMetaObject::invokeMethod(op.dialog()->cancelButton(), "click", Qt::QueuedConnection);
        op.step(i, total, QStringLiteral("Load Progress :: %1 of %2 documents loaded.").arg(i).arg(total));
        if (op.cancelled()) break;
    }
    return done;
}

TEST(ProgressDialog, CancelRaisesTheFlagAndTheDialogStays)
{
    QWidget owner;
    auto *dlg = new ProgressDialog(&owner);
    dlg->show();
    EXPECT_EQ(dlg->windowTitle(), "Status...");
    EXPECT_EQ(dlg->statusLabel()->text(), "Load Progress ::");
    EXPECT_FALSE(dlg->cancelled());
    dlg->cancelButton()->click();
    EXPECT_TRUE(dlg->cancelled());
    EXPECT_TRUE(dlg->isVisible());
    // Neither Escape nor a close request ends it; only the caller does.
    QTest::keyClick(dlg, Qt::Key_Escape);
    dlg->close();
    EXPECT_TRUE(dlg->isVisible());
    QPointer<ProgressDialog> guard(dlg);
    dlg->finish();
    flushDeletes();
    EXPECT_TRUE(guard.isNull());
}

TEST(ProgressDialog, CancelDuringALoadStopsAfterTheCurrentItem)
{
    QWidget window;
    window.show();
    QWidget mainWindow;
    int done = 0;
    QPointer<ProgressDialog> dialog;
    {
        LongOperation op(&window, &mainWindow);
        dialog = op.dialog();
        EXPECT_FALSE(window.isEnabled());
        EXPECT_FALSE(mainWindow.isEnabled());
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        done = load(op, 100, 25);
        EXPECT_EQ(dialog->bar()->value(), 30);
        EXPECT_EQ(dialog->statusLabel()->text(), "Load Progress :: 30 of 100 documents loaded.");
    }
    EXPECT_EQ(done, 30); // the click arrives at the next update, after the 30th item
    EXPECT_TRUE(window.isEnabled());
    EXPECT_TRUE(mainWindow.isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    flushDeletes();
    EXPECT_TRUE(dialog.isNull());
}

TEST(ProgressDialog, FewerThanTenItemsNeverUpdateButShowAndClose)
{
    QWidget window;
    QPointer<ProgressDialog> dialog;
    {
        LongOperation op(&window);
        dialog = op.dialog();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(load(op, 9, -1), 9);
        EXPECT_EQ(dialog->statusLabel()->text(), "Load Progress ::");
        EXPECT_EQ(dialog->bar()->value(), 0);
    }
    flushDeletes();
    EXPECT_TRUE(dialog.isNull());
}

TEST(ProgressDialog, PlacedBesideAWindowOwnerAndCentredOnAWidgetOwnersWindow)
{
    QWidget window;
    window.setGeometry(100, 120, 800, 600);
    window.show();
    auto *beside = new ProgressDialog(&window);
    beside->show();
    EXPECT_EQ(beside->pos(), window.frameGeometry().topLeft() + QPoint(50, 50));
    beside->finish();

    auto *child = new QWidget(&window);
    child->setGeometry(0, 0, 10, 10);
    auto *centred = new ProgressDialog(child);
    centred->show();
    const QPoint off = centred->frameGeometry().center() - window.frameGeometry().center();
    EXPECT_LE(off.manhattanLength(), 4); // rounding of odd sizes only
    centred->finish();
    flushDeletes();
}

} // namespace

// A wait that is over at once shows nothing; one that lasts shows the dialog and
// keeps the GUI answering (the timer below only fires from the wait's event
// processing, and only then lets the work end); failures come back to the caller.
TEST(ProgressDialog, AWaitShowsTheDialogOnlyWhenItLastsAndRethrows)
{
    QWidget owner;
    {
        LongOperation op(&owner, nullptr, false);
        int result = 0;
        EXPECT_TRUE(op.waitFor([&] { result = 42; }));
        EXPECT_EQ(result, 42);
        EXPECT_FALSE(op.dialog()->isVisible());
    }
    {
        LongOperation op(&owner, nullptr, false);
        std::atomic<bool> release{false};
        bool shownWhileWaiting = false;
        QTimer::singleShot(0, &owner, [&] {
            shownWhileWaiting = op.dialog()->isVisible();
            release = true;
        });
        EXPECT_TRUE(op.waitFor([&] {
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }, {QString(), {}, 0}));
        EXPECT_TRUE(release);
        EXPECT_TRUE(shownWhileWaiting);
    }
    {
        LongOperation op(&owner, nullptr, false);
        EXPECT_THROW((void)op.waitFor([] { throw std::runtime_error("server gone"); }), std::runtime_error);
    }
    flushDeletes();
}

namespace {

// A call that blocks until released, as one on a silent server does.
struct BlockedCall {
    std::mutex lock;
    std::condition_variable wake;
    bool released = false;
    void release()
    {
        std::lock_guard<std::mutex> g(lock);
        released = true;
        wake.notify_all();
    }
    void operator()()
    {
        std::unique_lock<std::mutex> l(lock);
        wake.wait(l, [&] { return released; });
    }
};

// An operation whose dialog shows at once and whose Cancel is pressed, from
// the GUI's own event processing, as soon as it shows; and a call to hold
// meanwhile.
struct CancelledOnceShown {
    test::ImmediateProgress progress;
    QWidget window;
    LongOperation op{&window, nullptr, false};
    BlockedCall call;
    QTimer timer;
    CancelledOnceShown()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (!op.dialog()->isVisible()) return;
            timer.stop();
            QTest::mouseClick(op.dialog()->cancelButton(), Qt::LeftButton);
        });
        timer.start(5);
    }
};

} // namespace

// Before the dialog is due the GUI keeps running its timers and painting
// (the windows are not disabled yet); then the dialog shows with the call's
// text and the windows are disabled until the call returns.
TEST(ProgressDialog, AWaitKeepsTheGuiGoingBeforeAndAfterTheDialogShows)
{
    const int old = progressDelayMs();
    setProgressDelayMs(300);
    QWidget window, mainWindow;
    window.show();
    BlockedCall call;
    int ticksBeforeDialog = 0, ticksWithDialog = 0;
    bool disabledWithDialog = false;
    QString text;
    QTimer tick;
    LongOperation op(&window, &mainWindow, false);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (!op.dialog()->isVisible()) {
            ++ticksBeforeDialog;
            EXPECT_TRUE(window.isEnabled());
            return;
        }
        disabledWithDialog = !window.isEnabled() && !mainWindow.isEnabled();
        text = op.dialog()->statusLabel()->text();
        if (++ticksWithDialog == 3) call.release();
    });
    tick.start(10);
    EXPECT_TRUE(op.waitFor(std::ref(call), {QStringLiteral("Drop Progress :: users"), {}}));
    tick.stop();
    setProgressDelayMs(old);
    EXPECT_GE(ticksBeforeDialog, 5);
    // The call ends on the third tick with the dialog; a busy machine may fit
    // one more tick in before the wait returns.
    EXPECT_GE(ticksWithDialog, 3);
    EXPECT_TRUE(disabledWithDialog);
    EXPECT_EQ(text, "Drop Progress :: users");
    op.finish();
    EXPECT_TRUE(window.isEnabled());
    EXPECT_TRUE(mainWindow.isEnabled());
    flushDeletes();
}

// Cancel calls the caller's hook on the GUI thread, which ends the blocked
// call; the wait reports the call cancelled and drops what the interrupted
// call threw.  The operation is over: a later call of it does not run.
TEST(ProgressDialog, CancelInterruptsABlockedCallThroughTheHook)
{
    CancelledOnceShown cancelled;
    LongOperation &op = cancelled.op;
    BlockedCall &call = cancelled.call;
    bool hookOnGuiThread = false;
    int hooks = 0;
    const bool done = op.waitFor(
        [&] {
            call();
            throw std::runtime_error("aborted by the hook");
        },
        {QString(), [&] {
             ++hooks;
             hookOnGuiThread = QThread::currentThread() == qApp->thread();
             call.release();
         }});
    EXPECT_FALSE(done);
    EXPECT_EQ(hooks, 1);
    EXPECT_TRUE(hookOnGuiThread);
    EXPECT_TRUE(op.cancelled());
    bool ranAgain = false;
    EXPECT_FALSE(op.waitFor([&] { ranAgain = true; }, {QString(), [] {}}));
    EXPECT_FALSE(ranAgain);
    // A call without a hook cannot be stopped and always runs (callers that
    // do not look at the answer go on as before).
    EXPECT_FALSE(op.waitFor([&] { ranAgain = true; }));
    EXPECT_TRUE(ranAgain);
    op.finish();
    flushDeletes();
}

// Cancel may come before the helper thread has taken the call to its
// connection, when the interrupt finds nothing to break off.  From the moment
// the hook runs the call's thread is told the call is cancelled, so a client
// that would make a connection anew for it sends nothing; a call made after
// Cancel by a routine that accounts for its calls itself is not.
TEST(ProgressDialog, ACallThatReachesItsConnectionAfterCancelIsToldItIsCancelled)
{
    CancelledOnceShown cancelled;
    LongOperation &op = cancelled.op;
    BlockedCall &call = cancelled.call;
    CallOptions options{QString(), [&] { call.release(); }};
    options.passFailure = true;
    bool beforeCancel = true, afterCancel = false;
    EXPECT_FALSE(op.waitFor(
        [&] {
            beforeCancel = callCancelRequested();
            call();
            afterCancel = callCancelRequested();
        },
        options));
    EXPECT_FALSE(beforeCancel);
    EXPECT_TRUE(afterCancel);
    bool laterCall = true;
    EXPECT_FALSE(op.waitFor([&] { laterCall = callCancelRequested(); }, options));
    EXPECT_FALSE(laterCall);
    EXPECT_FALSE(callCancelRequested());
    op.finish();
    flushDeletes();
}

// Without a hook the call cannot be cut short: Cancel takes effect when it
// returns, and the GUI keeps answering meanwhile.
TEST(ProgressDialog, CancelWithoutAHookWaitsForTheCallToReturn)
{
    CancelledOnceShown cancelled;
    LongOperation &op = cancelled.op;
    BlockedCall &call = cancelled.call;
    int ticksAfterCancel = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (!op.cancelled()) return;
        if (++ticksAfterCancel == 3) call.release();
    });
    tick.start(5);
    bool returned = false;
    EXPECT_FALSE(op.waitFor([&] {
        call();
        returned = true;
    }));
    tick.stop();
    EXPECT_TRUE(returned);
    // The GUI went on after Cancel until the call was let go (a tick may come before its end is seen).
    EXPECT_GE(ticksAfterCancel, 3);
    op.finish();
    flushDeletes();
}

// A call of its own disables the window and the main window once its dialog
// shows and restores them after, also when the user cancels it.
TEST(ProgressDialog, AServerCallOfItsOwnRestoresTheWindowsOnEveryWayOut)
{
    test::ImmediateProgress progress;
    QWidget window, mainWindow;
    window.show();
    bool disabled = false;
    EXPECT_TRUE(runServerCall(&window, &mainWindow, [&] {}));
    BlockedCall call;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ProgressDialog *d = nullptr;
        for (QWidget *t : QApplication::topLevelWidgets())
            if (auto *p = qobject_cast<ProgressDialog *>(t); p && p->isVisible()) d = p;
        if (!d) return;
        timer.stop();
        disabled = !window.isEnabled() && !mainWindow.isEnabled() && d->isEnabled();
        QTest::mouseClick(d->cancelButton(), Qt::LeftButton);
    });
    timer.start(5);
    EXPECT_FALSE(runServerCall(&window, &mainWindow, std::ref(call), {QString(), [&] { call.release(); }}));
    EXPECT_TRUE(disabled);
    EXPECT_TRUE(window.isEnabled());
    EXPECT_TRUE(mainWindow.isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    flushDeletes();
}

// A message box of the program never opens under a progress dialog, nor over
// windows that ignore it: while it is open no progress dialog shows, the
// windows the operation disabled take input, and the box is the modal window.
// A call still running shows its dialog again once the box is answered; an
// operation whose call is over stays out of sight until it ends.
namespace {

struct BoxSeen {
    QString text;
    bool progressVisible = true;
    bool boxEnabled = false;
    bool windowsEnabled = false;
};

// Answers the next message box with OK, noting what the user saw.
void answerBox(BoxSeen &seen, QWidget &window, QWidget &mainWindow)
{
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seen.text = box->text();
        seen.progressVisible = false;
        for (QWidget *t : QApplication::topLevelWidgets())
            if (qobject_cast<ProgressDialog *>(t) && t->isVisible()) seen.progressVisible = true;
        seen.boxEnabled = box->isEnabled();
        seen.windowsEnabled = window.isEnabled() && mainWindow.isEnabled();
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
}

} // namespace

TEST(ProgressDialog, AMessageBoxOpensWithNoProgressDialogOverItAndLeavesNothingModal)
{
    test::ImmediateProgress progress;
    WidgetPrompt prompt;
    QWidget mainWindow;
    mainWindow.show();
    QWidget window(&mainWindow);

    // The call failed; the operation is still alive when its error is shown.
    BoxSeen afterCall;
    {
        LongOperation op(&window, &mainWindow, true);
        ASSERT_TRUE(op.dialog()->isVisible());
        ASSERT_FALSE(mainWindow.isEnabled());
        EXPECT_THROW(op.waitFor([] { throw std::runtime_error("refused"); }), std::runtime_error);
        answerBox(afterCall, window, mainWindow);
        prompt.error(QStringLiteral("The server cannot be reached: refused"));
        EXPECT_FALSE(op.dialog()->isVisible()) << "the operation's call is over: its dialog stays out of sight";
    }
    EXPECT_EQ(afterCall.text, "The server cannot be reached: refused");
    EXPECT_FALSE(afterCall.progressVisible);
    EXPECT_TRUE(afterCall.boxEnabled);
    EXPECT_TRUE(afterCall.windowsEnabled);
    flushDeletes();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(mainWindow.isEnabled());
    EXPECT_TRUE(window.isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // A box opened while a call still runs: once it is answered the call's dialog shows again, with its Cancel.
    BoxSeen duringCall;
    bool dialogBackAfterBox = false, windowsDisabledAgain = false;
    {
        LongOperation op(&window, &mainWindow, false);
        BlockedCall call;
        QTimer boxOnce;
        boxOnce.setSingleShot(true);
        QObject::connect(&boxOnce, &QTimer::timeout, [&] {
            answerBox(duringCall, window, mainWindow);
            prompt.warning(QStringLiteral("Something to read while the server works."));
            dialogBackAfterBox = op.dialog()->isVisible();
            windowsDisabledAgain = !window.isEnabled() && !mainWindow.isEnabled();
            call.release();
        });
        QObject::connect(op.dialog(), &ProgressDialog::shown, &boxOnce, [&] {
            if (!duringCall.text.isEmpty()) return;
            boxOnce.start(0);
        });
        EXPECT_TRUE(op.waitFor(std::ref(call)));
    }
    EXPECT_EQ(duringCall.text, "Something to read while the server works.");
    EXPECT_FALSE(duringCall.progressVisible);
    EXPECT_TRUE(duringCall.boxEnabled);
    EXPECT_TRUE(duringCall.windowsEnabled);
    EXPECT_TRUE(dialogBackAfterBox);
    EXPECT_TRUE(windowsDisabledAgain);
    flushDeletes();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(mainWindow.isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}
