#pragma once
// Starts the HBase test server on a free local port for the tests of one
// binary and opens client connections to it.
#include "common/hbase/hbase_client.h"
#include "tests/support/test_support.h"

#include <QStringList>
#include <chrono>
#include <csignal>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvara::test {

class HBasePeer {
public:
    // extraArgs: the server's test options ("--log-calls", "--transport buffered",
    // "--scanner-lease-ms 300", ...).
    explicit HBasePeer(const std::vector<std::string> &extraArgs = {}) : port_(freePort())
    {
        std::vector<std::string> args{"--port", std::to_string(port_)};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        process_.startAndWaitForPort(program(), args, port_);
    }

    static std::string program() { return hbasePeerProgram(); }
    int port() const { return port_; }
    // The server's process id, to stop it (SIGSTOP) and go on (SIGCONT) in a test.
    int pid() const { return process_.pid(); }
    std::string log() const { return process_.log(); }
    // Lines of the log holding text.
    int logCount(const std::string &text) const { return process_.logCount(text); }
    // Waits until the log holds text at least count times (a scanner's
    // lease running out: "expired"); false when it did not within the wait.
    bool waitForLog(const std::string &text, int count = 1,
                    std::chrono::milliseconds wait = std::chrono::seconds(30)) const
    {
        return process_.waitForLog(text, count, wait);
    }

    // The gateway's process stops, as when it is restarted or fails: every
    // connection is closed, the port refuses new ones and its scanners are
    // gone.  The tables stay, as the cluster behind a gateway keeps them.
    void stopGateway() const { signalGateway(SIGUSR1, "gateway stopped"); }
    // It listens again, counting its scanners from 0 as a new process does.
    void startGateway() const { signalGateway(SIGUSR2, "gateway started"); }
    void restartGateway() const
    {
        stopGateway();
        startGateway();
    }

    std::unique_ptr<hbase::HBaseConnection> connect() const
    {
        auto c = std::make_unique<hbase::HBaseConnection>("127.0.0.1", port_);
        c->open();
        return c;
    }

private:
    void signalGateway(int signal, const std::string &done) const
    {
        const int before = logCount(done);
        if (::kill(pid(), signal) != 0 || !waitForLog(done, before + 1))
            throw std::runtime_error("the HBase test server did not say \"" + done + "\":\n" + log());
    }

    int port_;
    ChildProcess process_;
};

// The table "t" of the family "cf" with rows k000, k001, ... (one cell "cf:q"
// each, its value the row's number); the keys in order.
inline QStringList keyedHBaseTable(hbase::HBaseConnection &c, int rows)
{
    hbase::ColumnDescriptor cf;
    cf.name = "cf";
    c.api().createTable("t", {cf});
    QStringList keys;
    for (int i = 0; i < rows; ++i) {
        keys << QStringLiteral("k%1").arg(i, 3, 10, QLatin1Char('0'));
        hbase::Mutation m;
        m.column = "cf:q";
        m.value = std::to_string(i);
        c.api().mutateRow("t", keys.back().toStdString(), {m}, {});
    }
    return keys;
}

} // namespace kelvara::test
