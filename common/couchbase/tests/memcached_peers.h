#pragma once
// Test servers for the memcached client: the real memcached with SASL, and the
// Couchbase test server's key-value side, each on a free port of 127.0.0.1.
#include "tests/support/test_support.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kelvara::test {

// memcached -S with a SASL password database of its own (mech_list from the caller).
class MemcachedServer {
public:
    // users: SASL user (bucket name) -> password. sasl=false: no authentication, text protocol on.
    explicit MemcachedServer(std::map<std::string, std::string> users = {{"bucket1", "secret1"}},
                             std::string mechList = "plain", bool sasl = true);
    ~MemcachedServer();
    int port() const { return port_; }
    // Sets or changes a SASL password; memcached reads the database at each authentication.
    void setPassword(const std::string &user, const std::string &password);
    // Stops and starts it again on the same port (every connection is dropped, data is lost).
    void restart();

private:
    void start();
    void kill();
    TempDir dir_;
    std::string db_;
    ChildProcess process_;
    std::string mechList_;
    bool sasl_;
    int port_ = 0;
};

// node tests/peers/couchbase/kv.js with the given buckets ("name:password[:proxyPort]")
// and options ("--idle-timeout-ms", "200").
class KvPeer {
public:
    explicit KvPeer(const std::vector<std::string> &buckets, const std::vector<std::string> &options = {});
    int port() const { return port_; }
    // Sends "kelvara <hook>" to the data port and expects "OK".
    void hook(const std::string &words) const;
    // Waits until the server said text count times ("IDLE-CLOSE").
    bool waitForLog(const std::string &text, int count = 1) const { return process_.waitForLog(text, count); }
    // How many times the server said text (with "--log-requests": "CONNECT", "AUTH b1").
    int logCount(const std::string &text) const { return process_.logCount(text); }

private:
    ChildProcess process_;
    int port_ = 0;
};

// Sends one text line to 127.0.0.1:port and returns the reply text read until it ends
// with terminator (or the server closes).
std::string talk(int port, const std::string &bytes, const std::string &terminator = "\r\n");

} // namespace kelvara::test
