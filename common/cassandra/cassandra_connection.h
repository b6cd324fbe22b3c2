#pragma once
// One client connection to a Cassandra server over Thrift (framed transport,
// binary protocol).  It carries what belongs to this server alone: its text
// encoding and the collection format of its generation.
//
// Replies are read with bounds and every call has a deadline (ThriftChannel).
// A call that broke off (an error of the connection or of its reply, a
// time-out, a cancel) leaves the stream unusable, and so does the server
// closing the connection between two calls (a firewall's or load balancer's
// idle time-out, a restart); the next call then opens a fresh connection
// first and restores the session: the login, the keyspace last set (unless
// the server no longer has it) and, before each is next executed, the
// statements prepared on the old one.
#include "cassandra_api/Cassandra.h"
#include "common/cassandra/cassandra_error.h"
#include "common/cassandra/cql_result_reply.h"
#include "common/core/text_encoding.h"
#include "common/thrift/thrift_channel.h"

#include <QString>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvara {

namespace cql = kelvara::cassandra_api;


class CassandraConnection {
public:
    CassandraConnection();
    ~CassandraConnection();
    CassandraConnection(const CassandraConnection &) = delete;
    CassandraConnection &operator=(const CassandraConnection &) = delete;

    // Throws CassandraError "Unable to connect to the database host: host:port",
    // followed by a question about Thrift when the port refused the connection
    // (nothing listens there: a server from 2.2 on has Thrift off by default).
    // timeoutMs is the connect time-out and the longest silence within a reply.
    void connect(const QString &host, int port, int timeoutMs = 10000);
    // Logs in with "username" and "password"; the server's AuthenticationException passes through.
    // A fresh connection after a broken call logs in again with them.
    void login(const QString &user, const QString &password);
    void close();
    bool isOpen() const;

    // Reply bounds, time-outs and the deadline of every call.
    const thrift::ThriftLimits &limits() const { return limits_; }
    void setLimits(const thrift::ThriftLimits &limits);
    // What became of the last call: a write whose request had left but whose
    // reply never came (Unknown) may have been executed.
    thrift::CallOutcome lastOutcome() const;
    // From any thread: breaks off the calls in progress (on the schema
    // connection too); the next call reconnects.
    void interrupt() noexcept;
    // How many times interrupt() was called since connect(): a routine of
    // several calls that saw it change stops instead of trying another way.
    unsigned interrupts() const { return interrupts_.load(); }

    // A second connection to the same server with the same login, for reading
    // a table's schema while a statement runs on this one (each connection
    // carries one call at a time).  Opened at the first use, made anew like
    // this one after a broken call, closed with this one; it takes this
    // connection's encoding and protocol version at each use.  Null when it
    // cannot be opened (refused, or the login failed): the caller reads on
    // this connection instead.  The statements sent on it name their keyspace.
    CassandraConnection *schemaConnection();

    QString host() const { return host_; }
    int port() const { return port_; }

    // The generated Thrift client; valid while open.  A broken connection is
    // made anew (and its session restored) before it is handed out.
    cql::CassandraClient &rawApi();

    // Texts this connection sends and receives go through this encoding.
    const TextEncoding &encoding() const { return encoding_; }
    void setEncoding(const TextEncoding &e) { encoding_ = e; }

    // Width of collection counts and lengths: 3 or more means 4 bytes, else 2.
    // Set by the schema look-up of column types for this server only.
    int protocolVersion() const { return protocolVersion_; }
    void setProtocolVersion(int v) { protocolVersion_ = v; }

    // Makes keyspace the session's keyspace (set_keyspace), which also
    // checks that it exists.
    void setKeyspace(const QString &keyspace);
    // The same, but asks the server only when the session is not known to be
    // on that keyspace already: it was set through this connection and no
    // statement since may have switched it.  True when it asked.
    bool useKeyspace(const QString &keyspace);
    // Runs one CQL statement, compression NONE.
    cql::CqlResult execute(const QString &statement, int consistencyLevel);
    // The same, its result read into `into`, whose rows and byte strings are
    // written over (readCqlResultReply): a caller that hands back the rows of
    // an earlier statement spares their allocation.  With a sink the rows go
    // to it as they are read and `into` keeps none (readCqlResultReply).
    void execute(const QString &statement, int consistencyLevel, cql::CqlResult &into, CqlRowSink *sink = nullptr);
    // execute() in two halves, so that a call on another connection can be
    // out at the same time: the request, then its reply (which must be read
    // before any other call on this connection).
    void sendExecute(const QString &statement, int consistencyLevel);
    void receiveResult(cql::CqlResult &into, CqlRowSink *sink = nullptr);
    cql::CqlPreparedResult prepare(const QString &statement);
    // Runs a statement prepared through this connection.  A server that no
    // longer knows it (restarted, or its cache evicted it) answers that it is
    // not found: the statement is prepared again and sent once more, nothing
    // having run.  The caller goes on with the id prepare() gave.
    cql::CqlResult executePrepared(int32_t itemId, const std::vector<std::string> &values, int consistencyLevel);
    void executePrepared(int32_t itemId, const std::vector<std::string> &values, int consistencyLevel, cql::CqlResult &into,
                         CqlRowSink *sink = nullptr);

private:
    // A fresh connection when the last call broke off, with the login and keyspace again.
    void ensureReady();
    // The id under which the statement the caller prepared as itemId runs on
    // this connection: prepared again once after each fresh connection (a
    // restarted server knows none of the old ones).
    int32_t currentPreparedId(int32_t itemId);
    // The statement behind itemId prepared again after the server answered that
    // it does not know it; false when it cannot mean the same any more (the
    // session left the keyspace it was prepared on).
    bool prepareAgain(int32_t itemId);
    void rememberPrepared(const std::string &text, int32_t itemId);

    thrift::ThriftLimits limits_;
    std::unique_ptr<thrift::ThriftChannel> channel_;
    std::unique_ptr<cql::CassandraClient> client_;
    std::optional<std::pair<QString, QString>> credentials_;
    std::optional<QString> keyspace_;
    // The server's session is on keyspace_ (a USE statement may have moved it).
    bool onKeyspace_ = false;
    std::vector<int32_t> usePrepared_; // prepared statements that may switch the keyspace
    struct Prepared {
        std::string text;     // as sent
        int32_t id = 0;       // on the current connection
        unsigned connection = 0;
        std::optional<QString> keyspace; // the session's keyspace when prepared, when known
    };
    std::map<int32_t, Prepared> prepared_; // by the id the caller holds
    std::map<std::string, int32_t> preparedByText_;
    unsigned connections_ = 0;             // fresh connections since connect()
    bool restoring_ = false;
    TextEncoding encoding_;
    QString host_;
    int port_ = 0;
    int protocolVersion_ = 0;
    std::atomic<unsigned> interrupts_{0};
    // The schema connection; sideMutex_ guards the pointer against interrupt() from another thread.
    std::unique_ptr<CassandraConnection> side_;
    std::mutex sideMutex_;
};

// Whether running the statement may switch the session's keyspace: it holds
// the word USE anywhere (any case), so a false answer is certain.
bool cqlMaySwitchKeyspace(const QString &statement);

// The server's answer to a prepared statement it does not know (any release,
// "Prepared query with ID 12 not found (either the query was not prepared on
// this host ...)").
bool isForgottenPreparedStatement(const std::string &why);

// The message of any exception a Cassandra call may raise, for error boxes and
// logs.  A read at a consistency level the server takes for writes only keeps
// the server's words and says where the level is chosen.
QString cassandraErrorText(const std::exception &e);

} // namespace kelvara
