#pragma once
// Runs an outside program with an argument list (never through a command
// shell) and waits for it while the GUI, when there is one, keeps handling events.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <mutex>

namespace kelvara::mongo {

// Ends a running process from another thread (the Cancel of a progress
// dialog while the process is waited for on a helper thread).
class ProcessStopper {
public:
    ProcessStopper() = default;
    ~ProcessStopper();
    ProcessStopper(const ProcessStopper &) = delete;
    ProcessStopper &operator=(const ProcessStopper &) = delete;
    // Kills the process now when it runs, or as soon as it has started; safe
    // from any thread, and harmless once it has ended (it is held by a process
    // descriptor, never by a number another process could have taken over).
    void stop();
    bool stopRequested() const;

private:
    friend struct ProcessRun;
    void attach(qint64 pid);
    void detach();
    mutable std::mutex lock_;
    int pidfd_ = -1;
    bool stop_ = false;
};

struct ProcessRequest {
    QString program;
    QStringList arguments;
    QString workDir;
    QString stdinFile;   // empty: no input
    QString stdoutFile;  // empty: standard output is kept in ProcessResult::output
    QStringList extraEnvironment; // "NAME=value" entries added to the caller's environment
    ProcessStopper *stopper = nullptr; // may end the run from another thread
};

struct ProcessResult {
    bool started = false;   // false: the program could not be started (missing, not executable)
    bool finished = false;  // false: the wait was cut short (the application is closing, or the stopper ended it)
    bool stopped = false;   // the stopper ended it
    bool crashed = false;
    int exitCode = -1;
    QString errorText;      // why it did not start or crashed
    QByteArray output;      // standard output, when not sent to a file
    QByteArray errorOutput; // standard error
};

// Starts the program and waits for its end.  On the thread of a running
// QCoreApplication events are processed during the wait and the wait ends
// (the process is stopped) when the application is about to quit; on any other
// thread the wait blocks until the process ends or request.stopper ends it.
ProcessResult runProcessAndWait(const ProcessRequest &request);

// The programs runProcessAndWait has started in this process, oldest first
// (what a test reads to know that no outside program ran for an action).
QStringList startedPrograms();

// True when the path names an existing executable file.
bool isExecutableFile(const QString &path);

} // namespace kelvara::mongo
