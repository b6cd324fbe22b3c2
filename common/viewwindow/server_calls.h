#pragma once
// How a browser window calls its server: every call runs off the GUI thread
// behind the progress dialog (gui::LongOperation::waitFor), Cancel ends the
// call in progress through the window's interrupt hook, and a failure comes
// back to the window or is shown by its error text.
//
// A window gives its hook once (ServerCalls member, made in its constructor):
//
//     calls_(*this, [c = conn_] { c->interrupt(); }, cassandraErrorText)
//
// and then:
//   - a call that is an operation of its own: calls_.call(work, text), or
//     calls_.attempt(work, text), which shows the failure itself;
//   - a load: LoadGuard guard(...); guard.wait(work, calls_.options());
//     a client routine under the load: calls_.loadRunner(guard);
//   - an operation of several calls (a post, an import, an export, a copy):
//     ServerOperation op(calls_); op.wait(work) or op.runner() for a client
//     routine; a second client it waits on (a copy's target) also ends on
//     Cancel through op.alsoInterrupt(hook).
// op.wait and calls_.call stop at Cancel: false, whatever the call threw.
// A runner (CallRunner) hands the routine every call, also after Cancel, and
// what the call threw, so it can account for every write; the routine asks
// the operation's cancelled() (its progress callback) to stop.
#include "common/core/call_runner.h"
#include "common/gui/progress_dialog.h"

#include <QString>
#include <exception>
#include <functional>
#include <memory>

namespace kelvara {

class LoadGuard;
class ViewWindow;

class ServerCalls {
public:
    // What the user is told of a failed call.
    using ErrorText = std::function<QString(const std::exception &)>;

    // interrupt ends the window's call in progress (shuts its socket, aborts
    // its request, interrupts its client); it runs on the GUI thread and must
    // not throw.  everyRequest: the hook ends only the request in progress
    // (HttpClient::abort), so after Cancel it is called again for every
    // request the call makes.  errorText: e.what() when none is given.
    ServerCalls(ViewWindow &window, std::function<void()> interrupt, ErrorText errorText = {},
                bool everyRequest = false);

    ViewWindow &window() const { return window_; }
    // The options of one call: the dialog's text, Cancel through the hook (and
    // also, for a call that waits on a second client too).
    gui::CallOptions options(const QString &text = {}, const std::function<void()> &also = {}) const;
    // The options of a client routine's calls (see the top of this file).
    gui::CallOptions routineOptions(const QString &text = {}, const std::function<void()> &also = {}) const;

    // One call that is an operation of its own (ViewWindow::serverCall): false
    // when the user cancelled; what work threw passes through.
    [[nodiscard]] bool call(const std::function<void()> &work, const QString &text = {});
    // call, with a failure shown in an error box: true only when work ran to its end.
    bool attempt(const std::function<void()> &work, const QString &text = {});
    // The error box's text for a failure.
    QString errorText(const std::exception &e) const;

    // A client routine's calls, each an operation of its own with its dialog
    // once it takes long.
    CallRunner runner(const QString &text = {});
    // A client routine's calls under a load's guard.
    CallRunner loadRunner(LoadGuard &guard, const QString &text = {}) const;

private:
    ViewWindow &window_;
    std::function<void()> interrupt_;
    ErrorText errorText_;
    bool everyRequest_;
};

// An operation of several server calls of a window under one progress dialog.
class ServerOperation {
public:
    // showNow false keeps the dialog hidden until a call passes the progress delay.
    explicit ServerOperation(ServerCalls &calls, bool showNow = false);
    ServerOperation(const ServerOperation &) = delete;
    ServerOperation &operator=(const ServerOperation &) = delete;

    gui::LongOperation &operation() { return op_; }
    gui::ProgressDialog *dialog() const { return op_.dialog(); }
    bool cancelled() const { return op_.cancelled(); }
    void step(int done, int total, const QString &text, int every = 10) { op_.step(done, total, text, every); }
    void finish() { op_.finish(); }
    // A second client the operation waits on (a copy's target, a writer's
    // connection) is ended by Cancel too, from now on.
    void alsoInterrupt(std::function<void()> hook);

    // One call: false once the user cancelled; what work threw passes through.
    bool wait(const std::function<void()> &work, const QString &text = {});
    // The calls of a client routine (see the top of server_calls.h).
    CallRunner runner(const QString &text = {});
    // One call as a routine's: made also after Cancel, what it threw passes
    // through; cancelled() tells a cancel.
    void run(const std::function<void()> &work, const QString &text = {}) { runner(text)(work); }

private:
    std::function<void()> also() const;

    ServerCalls &calls_;
    gui::LongOperation op_;
    std::shared_ptr<std::function<void()>> also_;
};

// Tells the user that the command named caption was cancelled before the
// server answered, so whether it took effect is not known.
void warnCommandCancelled(const QString &caption);

} // namespace kelvara
