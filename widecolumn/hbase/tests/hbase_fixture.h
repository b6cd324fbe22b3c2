#pragma once
// One HBase test server per test binary, a connection per test and a table
// named after the test, with helpers that write and read rows through the
// raw interface, so the tests check what reached the server byte for byte.
#include "tests/peers/hbase/hbase_peer_fixture.h"
#include "tests/support/freeze_harness.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvara::hbase::testing {

// Row key -> column -> value bytes.
using StoredRows = std::map<std::string, std::map<std::string, std::string>>;

inline Mutation put(const std::string &column, const std::string &value)
{
    Mutation m;
    m.column = column;
    m.value = value;
    return m;
}

// A server of the test's own, which the test may stop, with the table "t" of
// the family "cf" holding rows r100, r101, ... (one cell "cf:q" each).
inline std::unique_ptr<HBaseConnection> startOwnServer(std::optional<test::HBasePeer> &server, int rows)
{
    server.emplace();
    auto c = server->connect();
    ColumnDescriptor cf;
    cf.name = "cf";
    c->api().createTable("t", {cf});
    for (int i = 0; i < rows; ++i)
        c->api().mutateRow("t", "r" + std::to_string(100 + i), {put("cf:q", "v")}, {});
    return c;
}

// The server process stopped (SIGSTOP) while this lives: requests reach its
// socket and wait there unanswered; it goes on (SIGCONT) when this goes.
class StoppedServer {
public:
    explicit StoppedServer(const test::HBasePeer &server) : pid_(server.pid())
    {
        EXPECT_TRUE(kelvara::test::stopProcess(pid_)) << "the server process " << pid_ << " did not stop";
    }
    ~StoppedServer() { ::kill(pid_, SIGCONT); }
    StoppedServer(const StoppedServer &) = delete;
    StoppedServer &operator=(const StoppedServer &) = delete;

private:
    int pid_;
};

// A cell as the table holds it now (value and time stamp); nothing when it has none.
inline std::optional<TCell> storedCell(HBaseConnection &c, const std::string &table, const std::string &row,
                                       const std::string &column)
{
    TScan scan;
    scan.__set_startRow(row);
    scan.__set_stopRow(row + '\0');
    std::vector<TRowResult> rows;
    const ScannerID id = c.api().scannerOpenWithScan(table, scan, {});
    c.api().scannerGetList(rows, id, 1);
    c.api().scannerClose(id);
    if (rows.empty() || !rows[0].columns.count(column))
        return std::nullopt;
    return rows[0].columns.at(column);
}

class HBaseTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!peer_)
            peer_ = std::make_unique<test::HBasePeer>();
    }
    void SetUp() override
    {
        conn_ = peer_->connect();
        table_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    HBaseConnection &conn() { return *conn_; }
    HbaseClient &api() { return conn_->api(); }
    QString table() const { return QString::fromStdString(table_); }

    void createTable(const std::vector<std::string> &families, const std::string &name = {})
    {
        std::vector<ColumnDescriptor> ds;
        for (const auto &f : families) {
            ColumnDescriptor d;
            d.name = f;
            ds.push_back(d);
        }
        api().createTable(name.empty() ? table_ : name, ds);
    }
    void putRow(const std::string &key, const std::vector<Mutation> &cells, const std::string &name = {})
    {
        api().mutateRow(name.empty() ? table_ : name, key, cells, {});
    }
    StoredRows readAll(const std::string &name = {})
    {
        StoredRows rows;
        const ScannerID id = api().scannerOpen(name.empty() ? table_ : name, "", {}, {});
        for (;;) {
            std::vector<TRowResult> r;
            api().scannerGetList(r, id, 1000);
            if (r.empty())
                break;
            for (const auto &row : r)
                for (const auto &[col, cell] : row.columns)
                    rows[row.row][col] = cell.value;
        }
        api().scannerClose(id);
        return rows;
    }

    // One server for the whole binary; its destructor stops it when the binary exits.
    static inline std::unique_ptr<test::HBasePeer> peer_;
    std::unique_ptr<HBaseConnection> conn_;
    std::string table_;
};

} // namespace kelvara::hbase::testing
