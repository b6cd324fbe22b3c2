#pragma once
// The test server's keyspaces, tables and rows, and the execution of parsed
// statements against them, answering as a Cassandra 2.x or 3.x server does.
#include "cassandra_api/cassandra_types.h"
#include "cql_parser.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelvara::peer {

namespace cql = kelvara::cassandra_api;

struct ColumnDef {
    enum class Kind { Partition, Clustering, Regular };
    std::string name;
    std::string type;
    Kind kind = Kind::Regular;
    int position = 0;
};

struct Table {
    std::string keyspace, name;
    std::vector<ColumnDef> columns; // as defined
    std::map<std::string, std::string> options;
    // key bytes -> column -> value bytes (a missing column is null)
    std::map<std::string, std::map<std::string, std::string>> rows;
    const ColumnDef *column(const std::string &n) const;
    // Partition key columns in key order, then clustering columns in order.
    std::vector<const ColumnDef *> keyColumns() const;
    bool isCounterTable() const;
};

struct Keyspace {
    std::string name, replication;
    bool durableWrites = true;
    std::map<std::string, Table> tables;
};

struct PreparedInfo {
    Statement statement;
    std::string keyspace; // the session keyspace when prepared
    std::vector<std::string> variableTypes, variableNames;
};

class Engine {
public:
    explicit Engine(std::string releaseVersion);

    bool v3() const { return major_ > 2; }
    bool atLeast(int major, int minor) const { return major_ > major || (major_ == major && minor_ >= minor); }
    // Throws cql::InvalidRequestException with Cassandra's reason.
    void checkKeyspace(const std::string &name);
    cql::CqlResult execute(const Statement &st, const std::vector<std::string> &bound, const std::string &sessionKs);
    cql::CqlPreparedResult prepare(const Statement &st, const std::string &sessionKs);
    const PreparedInfo &prepared(int32_t id);

private:
    Table &userTable(const Statement &st, const std::string &sessionKs);
    const Table *findTable(const std::string &ks, const std::string &name);
    Table systemTable(const std::string &ks, const std::string &name);
    void describe(const Table &t, const Statement &st, std::vector<std::string> &types,
                  std::vector<std::string> &names);
    cql::CqlResult select(const Table &t, const Statement &st, const std::vector<std::string> &bound);
    void insert(Table &t, const Statement &st, const std::vector<std::string> &bound);
    void update(Table &t, const Statement &st, const std::vector<std::string> &bound);
    void remove(Table &t, const Statement &st, const std::vector<std::string> &bound);
    void createTable(const Statement &st, const std::string &sessionKs);
    void alterTable(const Statement &st, const std::string &sessionKs);
    std::string keyOf(const Table &t, const std::vector<Condition> &where, const std::vector<std::string> &bound,
                      const char *what);
    std::optional<std::string> value(const ColumnDef &c, const Term &term, const std::vector<std::string> &bound);
    std::string unconfigured(const std::string &table) const;

    std::mutex mutex_;
    std::string release_;
    int major_ = 2, minor_ = 0;
    std::map<std::string, Keyspace> keyspaces_;
    std::map<int32_t, PreparedInfo> prepared_;
    int32_t nextId_ = 1001;
};

// Marshal class name of a CQL type ("org.apache.cassandra.db.marshal.Int32Type").
std::string validatorOf(const std::string &type);

} // namespace kelvara::peer
