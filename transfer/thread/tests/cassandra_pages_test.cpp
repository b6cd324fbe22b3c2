// Reading a whole Cassandra table page by page: every row once, in the
// server's order, whatever the page size and however long a partition is.
#include "transfer/thread/cassandra_table_reader.h"
#include "transfer/thread/tests/transfer_fixture.h"

#include "common/cassandra/cql_schema.h"
#include "common/cassandra/cql_values.h"

using namespace kelvara;
using namespace kelvara::transfertest;

namespace {

struct PagesCase {
    const char *name;
    const char *version;
    const char *create;
    std::vector<std::string> keys; // the rows' key texts: "k:c" or "k"
    int pageSize;
};

void PrintTo(const PagesCase &c, std::ostream *os) { *os << c.name; }

class CassandraPages : public ::testing::TestWithParam<PagesCase> {};

// Key texts of the rows: partition key values and clustering values joined by ":".
std::vector<std::string> readAll(CassandraConnection &conn, const QString &ks, const QString &table, int page)
{
    CassandraTableReader reader(conn, ks, table, 1, page);
    std::vector<std::string> out;
    cql::CqlRow row;
    while (reader.next(row)) {
        std::string key;
        for (const CassandraColumn &c : reader.columns()) {
            if (c.kind == CassandraColumn::Kind::Regular)
                continue;
            key += (key.empty() ? "" : ":") +
                   getCqlColumnValue(row, c.name, conn.encoding(), c.type, conn.protocolVersion()).toStdString();
        }
        out.push_back(key);
    }
    return out;
}

TEST_P(CassandraPages, ReadEveryRowOnce)
{
    const PagesCase &c = GetParam();
    test::CassandraPeer peer(c.version);
    auto conn = peer.connect();
    const QString ks = testName();
    conn->execute("create keyspace " + ks + " with replication = {'class': 'SimpleStrategy', 'replication_factor': 1}", 1);
    conn->setKeyspace(ks);
    conn->execute(QString::fromLatin1(c.create), 1);
    for (const std::string &key : c.keys) {
        const QStringList values = QString::fromStdString(key).split(':');
        QStringList literals;
        for (const QString &v : values)
            literals << (v.front().isDigit() ? v : cqlStringLiteral(v));
        const QStringList columns = QStringList{"k", "c", "d"}.mid(0, values.size());
        conn->execute(QStringLiteral("insert into t (%1, v) values (%2, 'x')").arg(columns.join(','), literals.join(',')), 1);
    }
    // The whole table in one statement is the order the pages must give.
    std::vector<std::string> expected = readAll(*conn, ks, "t", 10000);
    ASSERT_EQ(expected.size(), c.keys.size());
    EXPECT_EQ(readAll(*conn, ks, "t", c.pageSize), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, CassandraPages,
    ::testing::Values(
        PagesCase{"PartitionsLongerThanAPage", "2.0.17", "create table t (k text, c int, v text, primary key (k, c))",
                  {"a:1", "a:2", "a:3", "a:4", "a:5", "a:6", "a:7", "b:1", "c:1", "c:2", "c:3"}, 3},
        PagesCase{"PagesEndingOnAPartition", "2.0.17", "create table t (k text, c int, v text, primary key (k, c))",
                  {"a:1", "a:2", "b:1", "b:2", "c:1", "c:2"}, 2},
        PagesCase{"NoClusteringColumns", "3.11.4", "create table t (k text primary key, v text)",
                  {"a", "b", "c", "d", "e"}, 2},
        PagesCase{"CompositeKeys", "3.11.4", "create table t (k text, c int, d text, v text, primary key ((k, c), d))",
                  {"a:1:x", "a:1:y", "a:1:z", "a:2:x", "b:1:x", "b:1:y"}, 2},
        PagesCase{"PageOfOne", "2.0.17", "create table t (k text, c int, v text, primary key (k, c))",
                  {"a:1", "a:2", "b:1"}, 1}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
