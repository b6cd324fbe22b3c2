// The one way a window calls its server: every kind of call (one of its own,
// an operation's, a client routine's, a load's) is ended by the window's one
// interrupt hook on Cancel, and tells its caller what became of it.
#include "common/core/prompt.h"
#include "common/viewwindow/server_calls.h"
#include "common/viewwindow/view_window.h"
#include "tests/support/immediate_progress.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <gtest/gtest.h>

using namespace kelvara;

namespace {

class CallsWindow : public ViewWindow {
public:
    CallsWindow() : ViewWindow(nullptr) { buildFrame(); }
    QString placementKey() const override { return QStringLiteral("calls"); }
    QString queryTemplateFile() const override { return {}; }
    QString parentClassName() const override { return QStringLiteral("TfrmCallsView"); }
    void load(LoadSender) override {}
};

// Requests that block until the hook lets them go, one release per request,
// as calls on a silent server do until their socket is shut.  A watchdog lets
// everything go after a while, so a hook that is not called fails the test
// instead of hanging it.
struct Gate {
    std::mutex lock;
    std::condition_variable wake;
    int opened = 0, passed = 0;
    bool watchdog = false;
    void open()
    {
        std::lock_guard<std::mutex> g(lock);
        ++opened;
        wake.notify_all();
    }
    void request()
    {
        std::unique_lock<std::mutex> l(lock);
        if (!wake.wait_for(l, std::chrono::seconds(5), [&] { return opened > passed; })) watchdog = true;
        ++passed;
        throw std::runtime_error("cut off");
    }
};

// Presses Cancel of the first progress dialog that shows.
class CancelOnShow {
public:
    CancelOnShow()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget *t : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<gui::ProgressDialog *>(t); d && d->isVisible() && !d->cancelled()) {
                    timer_.stop();
                    QTest::mouseClick(d->cancelButton(), Qt::LeftButton);
                    return;
                }
        });
        timer_.start(5);
    }

private:
    QTimer timer_;
};

class ServerCallsTest : public ::testing::Test {
protected:
    void SetUp() override { window.show(); }

    test::ImmediateProgress progress;
    ScopedScriptedPrompt prompt;
    CallsWindow window;
    Gate gate;
    int hooks = 0;
    bool hookOnGuiThread = false;
    std::function<void()> hook = [this] {
        ++hooks;
        hookOnGuiThread = QThread::currentThread() == qApp->thread();
        gate.open();
    };
};

// Every way of calling ends the blocked call through the window's one hook.
// A call of its own, an operation's wait and a load's wait report the cancel
// (false, the cut-off call's failure dropped); a routine's runner hands the
// routine the failure, for it to account for the call, and the operation
// says it was cancelled.
TEST_F(ServerCallsTest, CancelEndsEveryKindOfCallThroughTheWindowsHook)
{
    ServerCalls calls(window, hook);
    const auto blocked = [this] { gate.request(); };
    struct Way {
        const char *name;
        std::function<void()> run;
    };
    const std::vector<Way> ways = {
        {"call", [&] { EXPECT_FALSE(calls.call(blocked, QStringLiteral("Drop Progress :: x"))); }},
        {"operation wait", [&] {
             ServerOperation op(calls);
             EXPECT_FALSE(op.wait(blocked));
             EXPECT_TRUE(op.cancelled());
         }},
        {"operation runner", [&] {
             ServerOperation op(calls);
             EXPECT_THROW(op.runner()(blocked), std::runtime_error);
             EXPECT_TRUE(op.cancelled());
         }},
        {"runner of calls of their own", [&] { EXPECT_THROW(calls.runner()(blocked), std::runtime_error); }},
        {"load wait", [&] {
             LoadGuard guard(window, window.viewGrid());
             EXPECT_FALSE(guard.wait(blocked, calls.options()));
             EXPECT_TRUE(guard.cancelled());
         }},
        {"load runner", [&] {
             LoadGuard guard(window, window.viewGrid());
             EXPECT_THROW(calls.loadRunner(guard)(blocked), std::runtime_error);
             EXPECT_TRUE(guard.cancelled());
         }},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        hooks = 0;
        hookOnGuiThread = false;
        CancelOnShow cancel;
        way.run();
        EXPECT_EQ(hooks, 1);
        EXPECT_TRUE(hookOnGuiThread);
        EXPECT_FALSE(gate.watchdog);
        EXPECT_TRUE(window.isEnabled());
    }
}

// After Cancel an operation's waits make no call, while its routine's runner
// still makes each (a post writes down what became of every row) and passes
// on what the call threw.
TEST_F(ServerCallsTest, AfterCancelARoutineStillMakesItsCallsAndWaitsDoNot)
{
    ServerCalls calls(window, hook);
    ServerOperation op(calls, true);
    op.operation().cancel();
    bool waited = false, routed = false;
    EXPECT_FALSE(op.wait([&] { waited = true; }));
    EXPECT_FALSE(waited);
    const CallRunner run = op.runner();
    run([&] { routed = true; });
    EXPECT_TRUE(routed);
    EXPECT_THROW(run([] { throw std::runtime_error("refused"); }), std::runtime_error);
    EXPECT_EQ(hooks, 0);
}

// A second client of an operation (a copy's target) is ended with the window's.
TEST_F(ServerCallsTest, ASecondClientOfAnOperationEndsWithTheWindowsOwn)
{
    ServerCalls calls(window, hook);
    ServerOperation op(calls);
    int targetHooks = 0;
    op.alsoInterrupt([&] {
        ++targetHooks;
        gate.open();
    });
    CancelOnShow cancel;
    EXPECT_FALSE(op.wait([&] {
        gate.request(); // the window's request
        gate.request(); // the target's, let go by its own hook
    }));
    EXPECT_EQ(hooks, 1);
    EXPECT_EQ(targetHooks, 1);
    EXPECT_FALSE(gate.watchdog);
}

// A client whose interrupt ends only the request in progress (an HTTP client)
// has every later request of the call ended too, and every request of a
// routine's call made after Cancel; other clients are interrupted once.
TEST_F(ServerCallsTest, EveryRequestAfterCancelEndsForAClientThatEndsOneAtATime)
{
    for (const bool everyRequest : {true, false}) {
        SCOPED_TRACE(everyRequest);
        hooks = 0;
        gate.opened = gate.passed = 0;
        gate.watchdog = false;
        ServerCalls calls(window, hook, {}, everyRequest);
        ServerOperation op(calls);
        const CallRunner run = op.runner();
        CancelOnShow cancel;
        int requests = 0;
        const auto threeRequests = [&] {
            for (int i = 0; i < 3; ++i) {
                ++requests;
                try {
                    gate.request();
                } catch (const std::runtime_error &) {
                }
            }
        };
        if (!everyRequest) {
            // Interrupted once, never again.
            gate.opened = 2; // two requests answered as a server would
            run(threeRequests);
            EXPECT_EQ(hooks, 1);
            EXPECT_EQ(requests, 3);
            continue;
        }
        run(threeRequests);
        EXPECT_TRUE(op.cancelled());
        run(threeRequests);
        EXPECT_EQ(requests, 6);
        EXPECT_GE(hooks, 6);
        EXPECT_FALSE(gate.watchdog);
    }
}

// attempt shows a failure in the window's own words, and nothing for a cancel.
TEST_F(ServerCallsTest, AttemptShowsAFailureInTheWindowsWordsAndACancelNot)
{
    ServerCalls calls(window, hook, [](const std::exception &e) { return QStringLiteral("Server said: ") + e.what(); });
    EXPECT_TRUE(calls.attempt([] {}));
    EXPECT_FALSE(calls.attempt([] { throw std::runtime_error("table exists"); }));
    EXPECT_EQ(prompt.script.errors(), QStringList{"Server said: table exists"});
    prompt.script.clear();
    CancelOnShow cancel;
    EXPECT_FALSE(calls.attempt([this] { gate.request(); }));
    EXPECT_TRUE(prompt.script.errors().isEmpty());
    EXPECT_EQ(hooks, 1);
}

} // namespace
