// Clustered tables: the test server keeps CLUSTERING ORDER BY and answers
// relations on clustering columns as Cassandra does, and the table reader
// pages through any table with every row once, in the server's order, no
// statement reading more than its page.
#include "cassandra_peer.h"
#include "common/cassandra/cassandra_table_reader.h"
#include "common/cassandra/cql_schema.h"
#include "common/cassandra/cql_values.h"

#include <QLocale>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <set>

using namespace kelvara;
using kelvara::test::CassandraPeer;

using kelvara::test::whyOf;
using kelvara::test::ALL;
using kelvara::test::ONE;

namespace {

// The key columns of each row as "k:b:c" (ints and texts as written).
QStringList keysOf(const std::vector<cql::CqlRow> &rows, const QStringList &columns, const QStringList &types)
{
    QStringList out;
    for (const cql::CqlRow &row : rows) {
        QStringList parts;
        for (int i = 0; i < columns.size(); ++i)
            parts << getCqlColumnValue(row, columns[i], TextEncoding(), types[i], 3);
        out << parts.join(QLatin1Char(':'));
    }
    return out;
}

class ClusteringServer : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        peer = std::make_unique<CassandraPeer>(GetParam());
        conn = peer->connectToNewKeyspace("ks");
        // The table of CASSANDRA-7281: b descending, c ascending.
        conn->execute("create table foo (a int, b int, c int, PRIMARY KEY (a, b, c)) "
                      "WITH CLUSTERING ORDER BY (b DESC, c ASC)",
                      ALL);
        for (const char *bc : {"2, 0", "1, 0", "1, 1", "0, 0", "-1, 3"})
            conn->execute(QStringLiteral("insert into foo (a, b, c) values (0, %1)").arg(bc), ALL);
    }
    QStringList select(const QString &where)
    {
        return keysOf(conn->execute("select * from foo where a = 0" + where, ONE).rows, {"b", "c"}, {"int", "int"});
    }
    bool v3() const { return GetParam()[0] == '3'; }

    std::unique_ptr<CassandraPeer> peer;
    std::unique_ptr<CassandraConnection> conn;
};

TEST_P(ClusteringServer, RowsComeInTheDeclaredOrderAndRelationsCompareByValue)
{
    EXPECT_EQ(select(""), (QStringList{"2:0", "1:0", "1:1", "0:0", "-1:3"}));
    // A relation on one column compares values, whatever the column's order.
    EXPECT_EQ(select(" and b > 0"), (QStringList{"2:0", "1:0", "1:1"}));
    EXPECT_EQ(select(" and b < 1"), (QStringList{"0:0", "-1:3"}));
    EXPECT_EQ(select(" and b = 1 and c > 0"), (QStringList{"1:1"}));
    EXPECT_EQ(select(" and b >= 0 and b <= 1"), (QStringList{"1:0", "1:1", "0:0"}));
    // A tuple compares as a tuple of values, not in the table's order: the
    // rows after (1, 0) by value are those before it in the table's order.
    EXPECT_EQ(select(" and (b, c) > (1, 0)"), (QStringList{"2:0", "1:1"}));
    EXPECT_EQ(select(" and (b) < (1)"), (QStringList{"0:0", "-1:3"}));

    // The schema says which columns are descending.
    const CassandraSchema s = CassandraSchema::read(*conn, ONE, "ks", "foo");
    const auto clustering = s.clusteringKey();
    ASSERT_EQ(clustering.size(), 2u);
    EXPECT_EQ(clustering[0]->name, "b");
    EXPECT_TRUE(clustering[0]->descending);
    EXPECT_FALSE(clustering[1]->descending);
    EXPECT_EQ(clustering[0]->type, "int");
}

TEST_P(ClusteringServer, TextAndNumbersSortAsTheirTypesDo)
{
    conn->execute("create table words (k int, w text, n varint, PRIMARY KEY (k, w)) WITH CLUSTERING ORDER BY (w DESC)",
                  ALL);
    conn->execute("create table nums (k int, n varint, d double, PRIMARY KEY (k, n, d))", ALL);
    for (const char *w : {"b", "aa", "ab", "a"})
        conn->execute(QStringLiteral("insert into words (k, w) values (1, '%1')").arg(w), ALL);
    for (const char *nd : {"300, 1.5", "-2, 0", "5, -1.25", "5, 2", "-300, 7"})
        conn->execute(QStringLiteral("insert into nums (k, n, d) values (1, %1)").arg(nd), ALL);
    EXPECT_EQ(keysOf(conn->execute("select * from words where k = 1", ONE).rows, {"w"}, {"text"}),
              (QStringList{"b", "ab", "aa", "a"}));
    EXPECT_EQ(keysOf(conn->execute("select * from nums where k = 1", ONE).rows, {"n", "d"}, {"varint", "double"}),
              (QStringList{"-300:7.00", "-2:0.00", "5:-1.25", "5:2.00", "300:1.50"}));
}

TEST_P(ClusteringServer, RelationsCassandraRefusesAreRefused)
{
    conn->execute("create table t (k int, c1 int, c2 int, c3 int, v int, PRIMARY KEY (k, c1, c2, c3))", ALL);
    const std::string notRestricted =
        v3() ? "PRIMARY KEY column \"c2\" cannot be restricted as preceding column \"c1\" is not restricted"
             : "PRIMARY KEY column \"c2\" cannot be restricted (preceding column \"c1\" is either not restricted or by "
               "a non-EQ relation)";
    const std::string afterSlice =
        v3() ? "Clustering column \"c2\" cannot be restricted (preceding column \"c1\" is restricted by a non-EQ "
               "relation)"
             : "PRIMARY KEY column \"c2\" cannot be restricted (preceding column \"c1\" is either not restricted or by "
               "a non-EQ relation)";
    const std::string filtering = "Cannot execute this query as it might involve data filtering and thus may have "
                                  "unpredictable performance. If you want to execute this query despite the "
                                  "performance unpredictability, use ALLOW FILTERING";
    struct Case {
        const char *where;
        std::string reason;
    } cases[] = {
        {"k = 1 and c2 = 1", notRestricted},
        {"k = 1 and c1 > 1 and c2 > 1", afterSlice},
        {"k = 1 and c1 = 1 and (c2, c3) > (1, 1)",
         "Mixing single column relations and multi column relations on clustering columns is not allowed"},
        {"k = 1 and (c2, c3) > (1, 1)", "Clustering columns must appear in the PRIMARY KEY order in multi-column relations"},
        {"k > 1", "Only EQ and IN relation are supported on the partition key (unless you use the token() function)"},
        {"c1 > 1", filtering},
        {"v = 1", filtering},
        {"k = 1 and c1 = 1 and c1 > 0",
         v3() ? "Column \"c1\" cannot be restricted by both an equality and an inequality relation"
              : "c1 cannot be restricted by both an equality and an inequality relation"},
        {"k = 1 and c1 > 0 and c1 >= 2", "More than one restriction was found for the start bound on c1"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(whyOf([&] { conn->execute(QStringLiteral("select * from t where ") + c.where, ONE); }), c.reason)
            << c.where;
    // What the reader sends is taken.
    for (const char *where : {"k = 1 and (c1, c2, c3) > (1, 2, 3) limit 5", "k = 1 and c1 = 1 and c2 = 2 and c3 < 3 limit 5",
                              "token(k) > token(1) limit 5", "c1 > 1 limit 5 ALLOW FILTERING"})
        EXPECT_EQ(whyOf([&] { conn->execute(QStringLiteral("select * from t where ") + where, ONE); }), "<accepted>")
            << where;
}

TEST_P(ClusteringServer, TheDeclaredOrderMustFollowTheClusteringKey)
{
    EXPECT_EQ(whyOf([&] {
                  conn->execute("create table o1 (k int, a int, b int, PRIMARY KEY (k, a, b)) "
                                "WITH CLUSTERING ORDER BY (b DESC, a ASC)",
                                ALL);
              }),
              "The order of columns in the CLUSTERING ORDER directive must be the one of the clustering key (a must "
              "appear before b)");
    EXPECT_EQ(whyOf([&] {
                  conn->execute("create table o2 (k int, a int, v int, PRIMARY KEY (k, a)) "
                                "WITH CLUSTERING ORDER BY (a DESC, v ASC)",
                                ALL);
              }),
              "Only clustering key columns can be defined in CLUSTERING ORDER directive");
    EXPECT_EQ(whyOf([&] {
                  conn->execute("create table o3 (k int, a int, b int, PRIMARY KEY (k, a, b)) "
                                "WITH CLUSTERING ORDER BY (b DESC)",
                                ALL);
              }),
              "Missing CLUSTERING ORDER for column a");
}

INSTANTIATE_TEST_SUITE_P(Cassandra, ClusteringServer, ::testing::Values("2.0.17", "3.11.4"));

// A read of more rows than the server's bound answers TimedOutException, as a
// real server's read time-out would; reads within it are answered.
TEST(CassandraReadBound, ReadsBeyondTheBoundTimeOut)
{
    CassandraPeer peer("3.11.4", {}, {"--read-bound", "20"});
    auto conn = peer.connectToNewKeyspace("ks");
    conn->execute("create table t (k int, c int, PRIMARY KEY (k, c))", ALL);
    for (int i = 0; i < 30; ++i)
        conn->execute(QStringLiteral("insert into t (k, c) values (%1, %2)").arg(i % 2).arg(i), ALL);
    EXPECT_EQ(whyOf([&] { conn->execute("select * from t", ONE); }), "timed out");
    EXPECT_EQ(whyOf([&] { conn->execute("select count(*) from t", ONE); }), "timed out");
    EXPECT_EQ(conn->execute("select * from t limit 20", ONE).rows.size(), 20u);
    EXPECT_EQ(conn->execute("select * from t where k = 1", ONE).rows.size(), 15u);
    // The connection goes on after a time-out.
    EXPECT_EQ(conn->execute("select * from t where k = 0 limit 3", ONE).rows.size(), 3u);
}

// ---------------------------------------------------------------- the reader

struct ReadCase {
    const char *name;
    const char *version;
    const char *create;   // a table "t" whose key columns are k (text), then b, c, d (int) as the case has them
    std::vector<const char *> keys; // "k:b:c" per row
    int page;
};

void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

class TableReader : public ::testing::TestWithParam<ReadCase> {
protected:
    void SetUp() override
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        const ReadCase &c = GetParam();
        peer = std::make_unique<CassandraPeer>(c.version);
        conn = peer->connectToNewKeyspace("ks");
        conn->execute(QString::fromLatin1(c.create), ALL);
        const int parts = int(QString::fromLatin1(c.keys.front()).split(':').size());
        columns = QStringList{"k", "b", "c", "d"}.mid(0, parts);
        types = QStringList{"text", "int", "int", "int"}.mid(0, parts);
        for (const char *key : c.keys) {
            QStringList values = QString::fromLatin1(key).split(':');
            values[0] = cqlStringLiteral(values[0]);
            conn->execute(QStringLiteral("insert into t (%1, v) values (%2, 'x')").arg(columns.join(','), values.join(',')),
                          ALL);
        }
    }
    // The whole table in the server's order, in one statement.
    QStringList serverOrder() { return keysOf(peer->connect()->execute("select * from ks.t", ONE).rows, columns, types); }

    std::unique_ptr<CassandraPeer> peer;
    std::unique_ptr<CassandraConnection> conn;
    QStringList columns, types;
};

TEST_P(TableReader, PagesGiveEveryRowOnceInTheServersOrder)
{
    const ReadCase &c = GetParam();
    const QStringList expected = serverOrder();
    ASSERT_EQ(expected.size(), qsizetype(c.keys.size()));
    CassandraTableReader reader(*conn, ONE);
    reader.open("ks", "t");
    reader.setStatementRows(c.page);
    std::vector<cql::CqlRow> rows;
    cql::CqlRow row;
    while (reader.next(row)) rows.push_back(row);
    EXPECT_EQ(keysOf(rows, columns, types), expected);
    EXPECT_EQ(reader.rowsTaken(), qsizetype(c.keys.size()));
    EXPECT_NE(reader.lastStatement().indexOf(QStringLiteral(" limit %1").arg(c.page)), -1)
        << reader.lastStatement().toStdString();

    // Page by page, each page its own rows: the first page starts the table,
    // every later one starts right after the last row of the one before.
    CassandraTableReader pages(*conn, ONE);
    pages.open("ks", "t");
    pages.setStatementRows(c.page);
    QStringList paged;
    qint64 statementsBefore = 0;
    while (pages.fill(c.page)) {
        std::vector<cql::CqlRow> page;
        while (pages.take(row)) page.push_back(row);
        EXPECT_LE(qsizetype(page.size()), c.page);
        paged << keysOf(page, columns, types);
        // A page never needs more statements than the levels it climbs out of.
        EXPECT_LE(pages.statements() - statementsBefore, 4) << paged.join(' ').toStdString();
        statementsBefore = pages.statements();
        pages.settle();
    }
    EXPECT_EQ(paged, expected);
}

// Letters order partitions by token; within each the declared order.
INSTANTIATE_TEST_SUITE_P(
    Cassandra, TableReader,
    ::testing::Values(
        ReadCase{"DescendingPartitionsOfSeveralPages2", "2.0.17",
                 "create table t (k text, b int, v text, primary key (k, b)) with clustering order by (b desc)",
                 {"a:1", "a:2", "a:3", "a:4", "a:5", "a:6", "a:7", "b:1", "c:-1", "c:2", "c:30"}, 3},
        ReadCase{"DescendingPartitionsOfSeveralPages3", "3.11.4",
                 "create table t (k text, b int, v text, primary key (k, b)) with clustering order by (b desc)",
                 {"a:1", "a:2", "a:3", "a:4", "a:5", "a:6", "a:7", "b:1", "c:-1", "c:2", "c:30"}, 3},
        ReadCase{"MixedOrders2", "2.0.17",
                 "create table t (k text, b int, c int, v text, primary key (k, b, c)) "
                 "with clustering order by (b desc, c asc)",
                 {"a:2:0", "a:1:0", "a:1:1", "a:1:2", "a:0:0", "a:0:5", "a:-3:1", "b:1:1", "c:5:5", "c:5:6"}, 2},
        ReadCase{"MixedOrders3", "3.11.4",
                 "create table t (k text, b int, c int, v text, primary key (k, b, c)) "
                 "with clustering order by (b desc, c asc)",
                 {"a:2:0", "a:1:0", "a:1:1", "a:1:2", "a:0:0", "a:0:5", "a:-3:1", "b:1:1", "c:5:5", "c:5:6"}, 2},
        ReadCase{"ThreeLevelsOfMixedOrders", "3.11.4",
                 "create table t (k text, b int, c int, d int, v text, primary key (k, b, c, d)) "
                 "with clustering order by (b asc, c desc, d asc)",
                 {"a:1:2:1", "a:1:2:2", "a:1:1:1", "a:1:1:9", "a:2:9:0", "a:2:3:3", "a:2:3:4", "a:2:3:5", "b:0:0:0"}, 2},
        ReadCase{"AllDescendingTuple", "2.0.17",
                 "create table t (k text, b int, c int, v text, primary key (k, b, c)) "
                 "with clustering order by (b desc, c desc)",
                 {"a:1:1", "a:1:2", "a:2:1", "a:2:2", "a:3:0", "b:0:0", "b:0:1"}, 2},
        ReadCase{"AscendingTuple", "3.11.4", "create table t (k text, b int, c int, v text, primary key (k, b, c))",
                 {"a:1:1", "a:1:2", "a:2:1", "a:2:2", "a:3:0", "b:0:0", "b:0:1"}, 3},
        ReadCase{"NoClusteringColumns", "3.11.4", "create table t (k text primary key, v text)",
                 {"a", "b", "c", "d", "e"}, 2},
        ReadCase{"PageOfOne", "2.0.17",
                 "create table t (k text, b int, v text, primary key (k, b)) with clustering order by (b desc)",
                 {"a:1", "a:2", "b:1"}, 1}),
    [](const auto &info) { return std::string(info.param.name); });

// Each statement reads at most its page: a table far larger than the
// server's read bound is read whole, and a page costs the same statements
// and rows at the start of a long partition and deep inside it.
TEST(CassandraTableReaderBound, ATableLargerThanTheServersBoundIsReadInPages)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    CassandraPeer peer("2.0.17", {}, {"--read-bound", "50"});
    auto conn = peer.connectToNewKeyspace("ks");
    conn->execute("create table t (k int, b int, c int, v text, PRIMARY KEY (k, b, c)) "
                  "WITH CLUSTERING ORDER BY (b DESC, c ASC)",
                  ALL);
    const auto insert = conn->prepare("insert into t (k, b, c, v) values (?, ?, ?, 'x')");
    std::set<std::string> keys;
    for (int i = 0; i < 600; ++i) {
        const int k = i % 3, b = i / 30, c = i % 7;
        conn->executePrepared(insert.itemId, {cqlIntToBytes(k), cqlIntToBytes(b), cqlIntToBytes(c)}, ALL);
        keys.insert(std::to_string(k) + ":" + std::to_string(b) + ":" + std::to_string(c));
    }
    ASSERT_EQ(whyOf([&] { conn->execute("select * from t", ONE); }), "timed out");

    CassandraTableReader reader(*conn, ONE);
    reader.open("ks", "t");
    reader.setStatementRows(50);
    reader.setReadAhead(true);
    std::multiset<std::string> read;
    cql::CqlRow row;
    // Each row goes back to the reader once read, as the grid's loader does:
    // the thread reading ahead frees it, and nothing read moves.
    while (reader.next(row)) {
        read.insert(keysOf({row}, {"k", "b", "c"}, {"int", "int", "int"}).front().toStdString());
        reader.giveBack(std::move(row));
    }
    reader.settle();
    EXPECT_EQ(read, std::multiset<std::string>(keys.begin(), keys.end()));

    // Pages of 10 deep into the first partition: each a page of new rows, from
    // no more statements than the levels of its clustering columns and the
    // partition after them.
    CassandraTableReader pages(*conn, ONE);
    pages.open("ks", "t");
    pages.setStatementRows(10);
    std::set<std::string> seen;
    for (int p = 0; p < 15; ++p) {
        const qint64 before = pages.statements();
        int taken = 0;
        while (taken < 10 && pages.fill(10 - taken) && pages.take(row)) {
            ++taken;
            EXPECT_TRUE(seen.insert(keysOf({row}, {"k", "b", "c"}, {"int", "int", "int"}).front().toStdString()).second);
        }
        EXPECT_EQ(taken, 10);
        EXPECT_LE(pages.statements() - before, 3) << "page " << p;
        pages.settle();
    }
    EXPECT_EQ(seen.size(), 150u);
}

} // namespace
