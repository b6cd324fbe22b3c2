/*
 * Runs an outside program to its end and reports how it went, while another thread may kill it.
 * runProcessAndWait sets up a QProcess from the request, starts it, adds the program to a list
 * shared by the whole process and ties the request's stopper to the child through a ProcessRun on
 * the stack. It then waits in a nested event loop on the application's thread, or blocks on
 * another one. The stopper's descriptor and flag are guarded by its mutex, so a stop may come
 * before, during or after the run.
 */
#include "common/mongo/process_runner.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QMutex>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

namespace kelvara::mongo {

namespace {
// Guards startedList(), since runs on several threads may add to it while another reads.
QMutex startedLock;
QStringList &startedList()
{
    static QStringList list;
    return list;
}
} // namespace

QStringList startedPrograms()
{
    QMutexLocker lock(&startedLock);
    return startedList();
}

ProcessStopper::~ProcessStopper() { detach(); }

void ProcessStopper::attach(qint64 pid)
{
    std::lock_guard<std::mutex> g(lock_);
    // A failed call gives -1, the same value as "no process attached", so the later steps neither
    // signal nor close it.
    pidfd_ = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    // A stop() that came before the process existed could only set the flag, so its kill is
    // delivered here.
    if (stop_ && pidfd_ >= 0) ::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
}

void ProcessStopper::detach()
{
    std::lock_guard<std::mutex> g(lock_);
    // Closed under the lock, so that stop() cannot signal through a descriptor number that has
    // just been given up.
    if (pidfd_ >= 0) ::close(pidfd_);
    pidfd_ = -1;
}

void ProcessStopper::stop()
{
    std::lock_guard<std::mutex> g(lock_);
    // Nothing clears the flag again: a stopper once used kills the next process attached to it at
    // once.
    stop_ = true;
    if (pidfd_ >= 0) ::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
}

bool ProcessStopper::stopRequested() const
{
    std::lock_guard<std::mutex> g(lock_);
    return stop_;
}

// Ties a request's stopper to the started process for the length of the run.
struct ProcessRun {
    ProcessStopper *stopper;
    ProcessRun(ProcessStopper *s, qint64 pid) : stopper(s)
    {
        if (stopper) stopper->attach(pid);
    }
    ~ProcessRun()
    {
        if (stopper) stopper->detach();
    }
};

bool isExecutableFile(const QString &path)
{
    const QFileInfo fi(path);
    return !path.isEmpty() && fi.exists() && fi.isFile() && fi.isExecutable();
}

ProcessResult runProcessAndWait(const ProcessRequest &request)
{
    ProcessResult result;
    QProcess proc;
    proc.setProgram(request.program);
    proc.setArguments(request.arguments);
    if (!request.workDir.isEmpty()) proc.setWorkingDirectory(request.workDir);
    // With the null device a child that reads its input sees the end at once instead of waiting on
    // a pipe.
    if (!request.stdinFile.isEmpty()) proc.setStandardInputFile(request.stdinFile);
    else proc.setStandardInputFile(QProcess::nullDevice());
    if (!request.stdoutFile.isEmpty()) proc.setStandardOutputFile(request.stdoutFile);
    if (!request.extraEnvironment.isEmpty()) {
        // setProcessEnvironment replaces the whole environment, so the caller's own is the
        // starting point.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString &e : request.extraEnvironment) {
            const qsizetype eq = e.indexOf(QLatin1Char('='));
            // Splits at the first '=': "A=b=c" sets A to "b=c". An entry with no '=' or no name
            // before it is skipped.
            if (eq > 0) env.insert(e.left(eq), e.mid(eq + 1));
        }
        proc.setProcessEnvironment(env);
    }

    proc.start(QIODevice::ReadOnly);
    if (!proc.waitForStarted(-1)) {
        result.errorText = proc.errorString();
        return result;
    }
    result.started = true;
    {
        QMutexLocker lock(&startedLock);
        startedList() << request.program;
    }
    // Declared after proc and so destroyed before it: the stopper lets go on every return below
    // while the QProcess still exists.
    const ProcessRun run(request.stopper, proc.processId());

    QCoreApplication *app = QCoreApplication::instance();
    bool aborted = false;
    if (app && QThread::currentThread() == app->thread()) {
        QEventLoop loop;
        QObject::connect(&proc, &QProcess::finished, &loop, &QEventLoop::quit);
        // Other errors, such as a failed read, do not mean that the process has ended, so they
        // leave the loop running.
        QObject::connect(&proc, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError e) {
            if (e == QProcess::Crashed || e == QProcess::FailedToStart) loop.quit();
        });
        QObject::connect(app, &QCoreApplication::aboutToQuit, &loop, [&] {
            aborted = true;
            loop.quit();
        });
        // If the process is already known to have ended, its finished signal is past and the loop
        // would wait for it forever.
        if (proc.state() != QProcess::NotRunning) loop.exec();
        // The loop also ends when the application quits (exit ends every running loop).
        if (proc.state() != QProcess::NotRunning) aborted = true;
    } else {
        proc.waitForFinished(-1);
    }
    if (aborted && proc.state() != QProcess::NotRunning) {
        proc.kill();
        proc.waitForFinished(2000);
        return result;
    }
    if (proc.state() != QProcess::NotRunning) proc.waitForFinished(-1);
    // Asked only after the process has ended, so a stop that arrives just as it ends by itself
    // also counts as stopped, and the output is not collected.
    if (request.stopper && request.stopper->stopRequested()) {
        result.stopped = true;
        return result;
    }
    result.finished = true;
    result.crashed = proc.exitStatus() == QProcess::CrashExit;
    result.exitCode = proc.exitCode();
    if (result.crashed) result.errorText = proc.errorString();
    if (request.stdoutFile.isEmpty()) result.output = proc.readAllStandardOutput();
    result.errorOutput = proc.readAllStandardError();
    return result;
}

} // namespace kelvara::mongo
