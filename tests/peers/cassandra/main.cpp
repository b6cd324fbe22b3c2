// kelvara-peer-cassandra: a Cassandra 2.0 Thrift test server (framed transport,
// binary protocol) on 127.0.0.1 that keeps everything in memory.
//   kelvara-peer-cassandra --port N [--version 2.0.17] [--user u:pw]
//                          [--log-writes] [--log-calls] [--stall-write N:MS] [--lose-write N]
//                          [--read-bound N] [--forget-prepared N] [--idle-timeout-ms N] [--max-frame-bytes N]
//                          [--drop-connection-at OPERATION:N]
// --read-bound makes a select of a user table that reads more than N rows answer
// TimedOutException, as a real server's read time-out (rpc_timeout) would.
// --forget-prepared makes every Nth execution of a prepared statement find the
// server restarted: every prepared statement is forgotten first, so that one
// is answered "Prepared query with ID ... not found".
// --log-calls prints a "call <operation> <keyspace, statement or id>" line for
// every call a client makes, before it is answered.
// --idle-timeout-ms, --max-frame-bytes and --drop-connection-at: see
// tests/peers/thrift/peer_connections.h.
// For tests of writes whose answer is lost: --log-writes prints every prepared
// insert, update and delete with its bound values (hex) as it is executed;
// --stall-write makes the Nth of them wait MS milliseconds after it was
// executed before it answers; --lose-write never executes the Nth and answers
// it only after a minute.
#include "cass_engine.h"
#include "cassandra_api/Cassandra.h"
#include "tests/peers/thrift/peer_connections.h"

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/server/TThreadedServer.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TServerSocket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>

using namespace apache::thrift;
using namespace kelvara::peer;

namespace {

struct Options {
    int port = 0;
    std::string version = "2.0.17";
    std::string user, password;
    bool logWrites = false;
    bool logCalls = false;
    int stallWrite = 0, stallMs = 0, loseWrite = 0;
    long long readBound = 0;
    int forgetPrepared = 0;
    kelvara::peer::ConnectionOptions connections;
};

std::atomic<int> g_writes{0};
std::atomic<int> g_preparedRuns{0};
std::mutex g_logMutex;

std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "-" : out;
}

[[noreturn]] void invalid(const std::string &why)
{
    cql::InvalidRequestException e;
    e.why = why;
    throw e;
}

// One handler per client connection: its keyspace and login belong to it.
class Session : public cql::CassandraIf {
public:
    Session(Engine &engine, const Options &opts) : engine_(engine), opts_(opts) {}

    void login(const cql::AuthenticationRequest &req) override
    {
        logCall("login", {});
        if (opts_.user.empty()) {
            loggedIn_ = true;
            return;
        }
        auto u = req.credentials.find("username");
        auto p = req.credentials.find("password");
        if (u == req.credentials.end() || p == req.credentials.end()) {
            cql::AuthenticationException e;
            e.why = "Required key 'username' and 'password' are missing";
            throw e;
        }
        if (u->second != opts_.user || p->second != opts_.password) {
            cql::AuthenticationException e;
            e.why = "Username and/or password are incorrect";
            throw e;
        }
        loggedIn_ = true;
    }

    void set_keyspace(const std::string &keyspace) override
    {
        logCall("set_keyspace", keyspace);
        requireLogin();
        engine_.checkKeyspace(keyspace);
        keyspace_ = keyspace;
    }

    void describe_version(std::string &out) override
    {
        logCall("describe_version", {});
        out = engine_.v3() ? "20.1.0" : "19.39.0";
    }

    void execute_cql3_query(cql::CqlResult &out, const std::string &query, const cql::Compression::type compression,
                            const cql::ConsistencyLevel::type consistency) override
    {
        logCall("execute_cql3_query", query);
        requireLogin();
        if (compression != cql::Compression::NONE)
            invalid("Only compression NONE is supported by this server");
        const Statement st = parse(query);
        if (st.kind == Statement::Kind::Use) {
            use(st, out);
            return;
        }
        engine_.checkReadLevel(st, consistency);
        out = engine_.execute(st, {}, keyspace_);
    }

    void prepare_cql3_query(cql::CqlPreparedResult &out, const std::string &query,
                            const cql::Compression::type compression) override
    {
        logCall("prepare_cql3_query", query);
        requireLogin();
        if (compression != cql::Compression::NONE)
            invalid("Only compression NONE is supported by this server");
        out = engine_.prepare(parse(query), keyspace_, query);
    }

    void execute_prepared_cql3_query(cql::CqlResult &out, const int32_t itemId, const std::vector<std::string> &values,
                                     const cql::ConsistencyLevel::type consistency) override
    {
        logCall("execute_prepared_cql3_query", std::to_string(itemId));
        requireLogin();
        if (opts_.forgetPrepared > 0 && ++g_preparedRuns % opts_.forgetPrepared == 0)
            engine_.forgetPrepared();
        const PreparedInfo p = engine_.prepared(itemId);
        using K = Statement::Kind;
        const K kind = p.statement.kind;
        if (kind == K::Use) {
            use(p.statement, out);
            return;
        }
        engine_.checkReadLevel(p.statement, consistency);
        const bool write = kind == K::Insert || kind == K::Update || kind == K::Delete;
        const int n = write ? ++g_writes : 0;
        if (write && n == opts_.loseWrite) {
            std::this_thread::sleep_for(std::chrono::minutes(1));
            invalid("This write was lost");
        }
        out = engine_.execute(p.statement, values, p.keyspace);
        if (!write)
            return;
        if (opts_.logWrites) {
            std::lock_guard lock(g_logMutex);
            std::cout << "write " << n << ' ' << (kind == K::Insert ? "insert" : kind == K::Update ? "update" : "delete") << ' '
                      << p.statement.table;
            for (const std::string &v : values)
                std::cout << ' ' << hex(v);
            std::cout << std::endl;
        }
        if (n == opts_.stallWrite)
            std::this_thread::sleep_for(std::chrono::milliseconds(opts_.stallMs));
    }

private:
    void logCall(const char *operation, std::string what) const
    {
        if (!opts_.logCalls)
            return;
        std::replace(what.begin(), what.end(), '\n', ' ');
        std::lock_guard lock(g_logMutex);
        std::cout << "call " << operation << ' ' << what << std::endl;
    }

    // USE moves this session to the keyspace, as set_keyspace does.
    void use(const Statement &st, cql::CqlResult &out)
    {
        engine_.checkKeyspace(st.keyspace);
        keyspace_ = st.keyspace;
        out = cql::CqlResult();
        out.type = cql::CqlResultType::VOID;
    }

    void requireLogin() const
    {
        if (!opts_.user.empty() && !loggedIn_)
            invalid("You have not logged in");
    }

    static Statement parse(const std::string &query)
    {
        try {
            return parseCql(query);
        } catch (const CqlSyntaxError &e) {
            invalid(e.what());
        }
    }

    Engine &engine_;
    const Options &opts_;
    std::string keyspace_;
    bool loggedIn_ = false;
};

class SessionFactory : public cql::CassandraIfFactory {
public:
    SessionFactory(Engine &engine, const Options &opts) : engine_(engine), opts_(opts) {}
    cql::CassandraIf *getHandler(const TConnectionInfo &) override { return new Session(engine_, opts_); }
    void releaseHandler(cql::CassandraIf *handler) override { delete handler; }

private:
    Engine &engine_;
    const Options &opts_;
};

// Each connection's processor, with the calls' events the options ask for.
class EventedProcessors : public TProcessorFactory {
public:
    EventedProcessors(std::shared_ptr<TProcessorFactory> processors, std::shared_ptr<TProcessorEventHandler> events)
        : processors_(std::move(processors)), events_(std::move(events))
    {
    }
    std::shared_ptr<TProcessor> getProcessor(const TConnectionInfo &connection) override
    {
        auto processor = processors_->getProcessor(connection);
        processor->setEventHandler(events_);
        return processor;
    }

private:
    std::shared_ptr<TProcessorFactory> processors_;
    std::shared_ptr<TProcessorEventHandler> events_;
};

server::TThreadedServer *g_server = nullptr;

void onSignal(int) { if (g_server) g_server->stop(); }

} // namespace

int main(int argc, char **argv)
{
    Options opts;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (kelvara::peer::parseConnectionOption(argc, argv, i, opts.connections))
            continue;
        if (a == "--port" && i + 1 < argc)
            opts.port = std::atoi(argv[++i]);
        else if (a == "--version" && i + 1 < argc)
            opts.version = argv[++i];
        else if (a == "--user" && i + 1 < argc) {
            const std::string up = argv[++i];
            const size_t colon = up.find(':');
            opts.user = up.substr(0, colon);
            opts.password = colon == std::string::npos ? std::string() : up.substr(colon + 1);
        } else if (a == "--log-writes") {
            opts.logWrites = true;
        } else if (a == "--log-calls") {
            opts.logCalls = true;
        } else if (a == "--read-bound" && i + 1 < argc) {
            opts.readBound = std::atoll(argv[++i]);
        } else if (a == "--forget-prepared" && i + 1 < argc) {
            opts.forgetPrepared = std::atoi(argv[++i]);
        } else if (a == "--lose-write" && i + 1 < argc) {
            opts.loseWrite = std::atoi(argv[++i]);
        } else if (a == "--stall-write" && i + 1 < argc) {
            const std::string nm = argv[++i];
            const size_t colon = nm.find(':');
            opts.stallWrite = std::atoi(nm.substr(0, colon).c_str());
            opts.stallMs = colon == std::string::npos ? 0 : std::atoi(nm.substr(colon + 1).c_str());
        } else {
            std::cerr << "usage: kelvara-peer-cassandra --port N [--version 2.0.17] [--user u:pw] [--log-writes] [--log-calls] "
                         "[--stall-write N:MS] [--lose-write N] [--read-bound N] [--forget-prepared N] "
                      << kelvara::peer::connectionOptionsUsage() << "\n";
            return 2;
        }
    }
    if (opts.port <= 0) {
        std::cerr << "kelvara-peer-cassandra: --port is required\n";
        return 2;
    }
    Engine engine(opts.version);
    engine.setReadBound(opts.readBound);
    std::shared_ptr<TProcessorFactory> processors =
        std::make_shared<cql::CassandraProcessorFactory>(std::make_shared<SessionFactory>(engine, opts));
    // Calls are logged by the sessions, with what they carry.
    if (CallEvents::wanted(false, opts.connections))
        processors = std::make_shared<EventedProcessors>(processors, std::make_shared<CallEvents>(false, opts.connections));
    server::TThreadedServer srv(
        processors,
        kelvara::peer::listeningSocket("127.0.0.1", opts.port, opts.connections),
        std::make_shared<kelvara::peer::ConnectionTransports>(opts.connections, true),
        std::make_shared<protocol::TBinaryProtocolFactory>());
    g_server = &srv;
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::cout << "kelvara-peer-cassandra " << opts.version << " listening on 127.0.0.1:" << opts.port << std::endl;
    srv.serve();
    return 0;
}
