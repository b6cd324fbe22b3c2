#pragma once
// Test plumbing shared by every test target: ports, child servers, folders.
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace kelvara::test {

// Absolute paths of the source tree, the build tree and the Node.js executable.
std::string sourceDir();
std::string binaryDir();
std::string nodeExecutable();
// A program installed by npm into the source tree's node_modules/.bin.
std::string npmBin(const std::string &name);
// Our own Cassandra and HBase test servers, built beside the tests.
std::string cassandraPeerProgram();
std::string hbasePeerProgram();

// A TCP port on 127.0.0.1 that nothing listens on right now.
int freePort();

// Whole megabytes of a request that a connection on this machine cannot take
// whole while its server reads none of it (more than the kernel's largest send
// buffer, net.ipv4.tcp_wmem, and a server's first receive buffer together), at
// least `least`: its send fails once the server closes the connection.
int unsendableMegabytes(int least);

// True once something accepts connections on 127.0.0.1:port, false after the timeout.
bool waitForPort(int port, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A child process (a test server) that is stopped when this object goes.
// Its standard output and error go to a log file whose text is kept for failure messages.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    ~ChildProcess();

    // Starts program with args (no shell); extraEnv entries are added to the environment.
    // Throws std::runtime_error when it cannot start.
    void start(const std::string &program, const std::vector<std::string> &args,
               const std::map<std::string, std::string> &extraEnv = {},
               const std::string &workDir = {});
    // start(), then waits until the port accepts connections; throws with the log when not.
    void startAndWaitForPort(const std::string &program, const std::vector<std::string> &args, int port,
                             const std::map<std::string, std::string> &extraEnv = {},
                             const std::string &workDir = {},
                             std::chrono::milliseconds timeout = std::chrono::seconds(30));
    bool running() const;
    // SIGTERM, then SIGKILL after a short grace; waits for the exit.
    void stop();
    int pid() const { return pid_; }
    std::string log() const;
    // How many times the log holds text.
    int logCount(const std::string &text) const;
    // Waits until the log holds text at least count times (a server saying it
    // closed an idle connection); false when it did not within the wait.
    bool waitForLog(const std::string &text, int count = 1,
                    std::chrono::milliseconds wait = std::chrono::seconds(30)) const;

private:
    int pid_ = -1;
    std::string logPath_;
};

// A fresh folder removed with everything in it when this object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Every thread of the process is stopped (its state 'T' or 't').
bool allThreadsStopped(int pid);
// Stops the process (SIGSTOP) and returns once every thread of it is stopped:
// the signal takes effect only when the kernel next schedules each thread, so
// on a loaded machine a thread can still answer a request for some
// milliseconds after kill() returned.  False when the signal could not be
// sent or the process did not stop within wait.
bool stopProcess(int pid, std::chrono::milliseconds wait = std::chrono::seconds(10));
// Ends the process and its group at once (SIGKILL), as a server that was shut
// down, and returns once it has exited: its ports refuse connections from then
// on (its ChildProcess reaps it later).  False when the signal could not be
// sent or the process had not exited within wait.
bool killProcess(int pid, std::chrono::milliseconds wait = std::chrono::seconds(10));

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &bytes);

} // namespace kelvara::test
