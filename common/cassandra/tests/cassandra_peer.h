#pragma once
// Starts the Cassandra test server on a free port of 127.0.0.1 for one fixture.
#include "common/cassandra/cassandra_connection.h"
#include "tests/support/test_support.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelvara::test {

// The consistency levels the tests call with (Thrift's ConsistencyLevel numbers).
inline constexpr int ONE = 1, ALL = 5;

class CassandraPeer {
public:
    // extraArgs: the server's test options ("--log-writes", "--stall-write", "2:3000").
    explicit CassandraPeer(const std::string &version = "2.0.17", const std::string &userPassword = {},
                           const std::vector<std::string> &extraArgs = {})
    {
        port_ = freePort();
        std::vector<std::string> args{"--port", std::to_string(port_), "--version", version};
        if (!userPassword.empty()) {
            args.push_back("--user");
            args.push_back(userPassword);
        }
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        args_ = args;
        process_.startAndWaitForPort(cassandraPeerProgram(), args, port_);
    }

    // Stops the server and starts it again on the same port: every connection
    // is closed and everything it held is gone, prepared statements too.
    void restart()
    {
        process_.stop();
        process_.startAndWaitForPort(cassandraPeerProgram(), args_, port_);
    }

    int port() const { return port_; }
    // The server's process, to stop (SIGSTOP) and resume it.
    int pid() const { return process_.pid(); }
    // What the server printed: with --log-writes a "write N kind table values..." line per write.
    std::string log() const { return process_.log(); }
    int logCount(const std::string &text) const { return process_.logCount(text); }
    // Waits until the log holds text count times ("closed a connection idle for").
    bool waitForLog(const std::string &text, int count = 1) const { return process_.waitForLog(text, count); }

    std::unique_ptr<CassandraConnection> connect() const
    {
        auto c = std::make_unique<CassandraConnection>();
        c->connect(QStringLiteral("127.0.0.1"), port_, 5000);
        return c;
    }
    // A connection on a keyspace of that name made for it (SimpleStrategy, one replica).
    std::unique_ptr<CassandraConnection> connectToNewKeyspace(const QString &keyspace) const
    {
        auto c = connect();
        c->execute(QStringLiteral("create keyspace %1 WITH replication = {'class': 'SimpleStrategy', 'replication_factor' : 1}")
                       .arg(keyspace),
                   5);
        c->setKeyspace(keyspace);
        return c;
    }

private:
    int port_ = 0;
    std::vector<std::string> args_;
    ChildProcess process_;
};

// What the server answered a call: its reason for refusing it ("auth: " and
// the reason for a refused login, "timed out" for a read time-out), or
// "<accepted>".
inline std::string whyOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const cql::InvalidRequestException &e) {
        return e.why;
    } catch (const cql::AuthenticationException &e) {
        return "auth: " + e.why;
    } catch (const cql::TimedOutException &) {
        return "timed out";
    }
    return "<accepted>";
}

} // namespace kelvara::test
