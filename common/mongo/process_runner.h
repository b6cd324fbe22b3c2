#pragma once
// Runs an outside program with an argument list (never through a command
// shell) and waits for it while the GUI, when there is one, keeps handling events.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kelvara::mongo {

struct ProcessRequest {
    QString program;
    QStringList arguments;
    QString workDir;
    QString stdinFile;   // empty: no input
    QString stdoutFile;  // empty: standard output is kept in ProcessResult::output
    QStringList extraEnvironment; // "NAME=value" entries added to the caller's environment
};

struct ProcessResult {
    bool started = false;   // false: the program could not be started (missing, not executable)
    bool finished = false;  // false: the wait was cut short because the application is closing
    bool crashed = false;
    int exitCode = -1;
    QString errorText;      // why it did not start or crashed
    QByteArray output;      // standard output, when not sent to a file
    QByteArray errorOutput; // standard error
};

// Starts the program and waits for its end.  With a QCoreApplication running,
// events are processed during the wait and the wait ends (the process is
// stopped) when the application is about to quit.
ProcessResult runProcessAndWait(const ProcessRequest &request);

// The programs runProcessAndWait has started in this process, oldest first
// (what a test reads to know that no outside program ran for an action).
QStringList startedPrograms();

// True when the path names an existing executable file.
bool isExecutableFile(const QString &path);

} // namespace kelvara::mongo
