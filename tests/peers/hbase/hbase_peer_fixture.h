#pragma once
// Starts the HBase test server on a free local port for the tests of one
// binary and opens client connections to it.
#include "common/hbase/hbase_client.h"
#include "tests/support/test_support.h"

#include <memory>
#include <string>
#include <vector>

namespace kelvara::test {

class HBasePeer {
public:
    // extraArgs: the server's test options ("--log-calls").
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

    std::unique_ptr<hbase::HBaseConnection> connect() const
    {
        auto c = std::make_unique<hbase::HBaseConnection>("127.0.0.1", port_);
        c->open();
        return c;
    }

private:
    int port_;
    ChildProcess process_;
};

} // namespace kelvara::test
