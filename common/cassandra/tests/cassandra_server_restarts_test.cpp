// What a server does to a long read or to statements prepared earlier: it
// forgets prepared statements when it restarts (or its cache evicts them), and
// a read it cannot finish in time (too many tombstones, a failing replica)
// reaches a Thrift client as a read time-out.  Reads and writes go on with
// every row once.
#include "cassandra_peer.h"
#include "common/cassandra/cassandra_table_reader.h"
#include "common/cassandra/cql_schema.h"
#include "common/cassandra/cql_values.h"

#include <QLocale>
#include <gtest/gtest.h>
#include <set>

using namespace kelvara;
using kelvara::test::CassandraPeer;
using kelvara::test::whyOf;
using kelvara::test::ALL;
using kelvara::test::ONE;

namespace {

std::unique_ptr<CassandraConnection> keyspaceOn(const CassandraPeer &peer)
{
    auto c = peer.connectToNewKeyspace("ks");
    c->execute("create table t (k int, c int, v text, PRIMARY KEY (k, c))", ALL);
    return c;
}

// rows rows in partitions of partitionRows; their "k:c" keys.
std::set<std::string> fill(CassandraConnection &conn, int rows, int partitionRows)
{
    std::set<std::string> keys;
    const auto insert = conn.prepare("insert into ks.t (k, c, v) values (?, ?, 'x')");
    for (int i = 0; i < rows; ++i) {
        conn.executePrepared(insert.itemId, {cqlIntToBytes(i / partitionRows), cqlIntToBytes(i % partitionRows)}, ALL);
        keys.insert(std::to_string(i / partitionRows) + ":" + std::to_string(i % partitionRows));
    }
    return keys;
}

// Reads the whole table; the "k:c" key of every row read, as often as it came.
std::multiset<std::string> readAll(CassandraTableReader &reader, CassandraConnection &conn)
{
    std::multiset<std::string> read;
    cql::CqlRow row;
    while (reader.next(row))
        read.insert(getCqlColumnValue(row, "k", conn.encoding(), "int", 3).toStdString() + ":" +
                    getCqlColumnValue(row, "c", conn.encoding(), "int", 3).toStdString());
    reader.settle();
    return read;
}

int linesWith(const std::string &log, const std::string &text)
{
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
}

} // namespace

// Every second execution of a prepared statement finds the server restarted.
TEST(ForgottenPreparedStatements, AStatementIsPreparedAgainAndSentOnceMore)
{
    CassandraPeer peer("2.1.20", {}, {"--forget-prepared", "2", "--log-writes"});
    auto conn = keyspaceOn(peer);
    const std::set<std::string> keys = fill(*conn, 9, 3);
    // Each row was written once: a write the server did not know was not run before it was sent again.
    EXPECT_EQ(linesWith(peer.log(), "write "), 9) << peer.log();
    EXPECT_EQ(conn->execute("select * from ks.t", ONE).rows.size(), 9u);

    // The same statement prepared again gets the id the server gave it before, as Cassandra's do.
    auto other = peer.connect();
    other->setKeyspace("ks");
    EXPECT_EQ(other->prepare("select * from ks.t where k = ?").itemId, conn->prepare("select * from ks.t where k = ?").itemId);
    // A statement this connection did not prepare is the server's to report.
    EXPECT_EQ(whyOf([&] { conn->executePrepared(12345, {}, ONE); }),
              "Prepared query with ID 12345 not found (either the query was not prepared on this host (maybe the host "
              "has been restarted?) or you have prepared too many queries and it has been evicted from the internal "
              "cache)");
}

// The reader's statements that continue after the last row are prepared once
// and kept: each page goes on after the server forgot them.
TEST(ForgottenPreparedStatements, TheNextPageGoesOn)
{
    for (const bool readAhead : {false, true}) {
        SCOPED_TRACE(readAhead ? "reading ahead" : "page by page");
        CassandraPeer peer("3.11.4", {}, {"--forget-prepared", "2"});
        auto conn = keyspaceOn(peer);
        const std::set<std::string> keys = fill(*conn, 50, 12);
        CassandraTableReader reader(*conn, ONE);
        reader.open("ks", "t");
        reader.setStatementRows(4);
        reader.setReadAhead(readAhead);
        EXPECT_EQ(readAll(reader, *conn), std::multiset<std::string>(keys.begin(), keys.end()));
    }
}

struct TimeOutCase {
    const char *name;
    int bound;        // the most rows the server reads in time
    qint64 page;      // the rows a statement asks for
    bool readAhead;
    const char *error; // the read's error, or nullptr when every row is read
};

void PrintTo(const TimeOutCase &c, std::ostream *os) { *os << c.name; }

class ReadTimeOuts : public ::testing::TestWithParam<TimeOutCase> {};

// A page the server times out on is asked again for half as many rows; the
// rest of the read goes in pages of that size.  When the smaller page times
// out too, the read ends with the server's text and both sizes.
TEST_P(ReadTimeOuts, APageIsAskedAgainForHalfItsRows)
{
    const TimeOutCase &c = GetParam();
    CassandraPeer peer("2.2.19", {}, {"--read-bound", std::to_string(c.bound)});
    auto conn = keyspaceOn(peer);
    const std::set<std::string> keys = fill(*conn, 2300, 700);
    ASSERT_EQ(whyOf([&] { conn->execute(QStringLiteral("select * from ks.t limit %1").arg(c.page), ONE); }), "timed out");

    CassandraTableReader reader(*conn, ONE);
    reader.open("ks", "t");
    reader.setStatementRows(c.page);
    reader.setReadAhead(c.readAhead);
    if (!c.error) {
        EXPECT_EQ(readAll(reader, *conn), std::multiset<std::string>(keys.begin(), keys.end()));
        EXPECT_EQ(reader.statementRows(), c.page / 2);
        return;
    }
    try {
        readAll(reader, *conn);
        FAIL() << "the read went through";
    } catch (const std::exception &e) {
        EXPECT_EQ(cassandraErrorText(e), QString::fromLatin1(c.error));
    }
    EXPECT_EQ(reader.rowsTaken(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cassandra, ReadTimeOuts,
    ::testing::Values(
        TimeOutCase{"HalfAPageIsReadInTime", 500, 1000, false, nullptr},
        TimeOutCase{"HalfAPageIsReadInTimeWhileReadingAhead", 500, 1000, true, nullptr},
        TimeOutCase{"HalfAPageTimesOutToo", 300, 1000, false,
                    "Reading the column family ks.t timed out on the server for a page of 1000 rows and again for 500 "
                    "rows: Cassandra request timed out."},
        TimeOutCase{"APageAtTheFloorIsNotAskedAgain", 5, 10, true,
                    "Reading the column family ks.t timed out on the server for a page of 10 rows: Cassandra request "
                    "timed out."}),
    [](const auto &info) { return std::string(info.param.name); });
