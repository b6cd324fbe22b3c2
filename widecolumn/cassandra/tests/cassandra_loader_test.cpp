// Loading and paging a grid from the Cassandra test server.
#include "widecolumn/cassandra/cassandra_loader.h"
#include "widecolumn/cassandra/tests/cassandra_fixture.h"

using namespace kelvara;
using namespace kelvara::testing;
using gui::GridModel;

namespace {


// The values of one column, visible rows in order.
QStringList column(const GridModel &m, const QString &caption)
{
    QStringList out;
    for (int c = 0; c < m.columnTotal(); ++c)
        if (m.column(c).caption == caption)
            for (int r = 0; r < m.rowCount(); ++r) out << cellText(m.value(m.rowOfView(r), c));
    return out;
}

class CassandraLoader : public CassandraTest {
protected:
    void SetUp() override
    {
        CassandraTest::SetUp();
        conn->execute("create table users (id int primary key, name text, score double, tags set<text>)", ALL);
        auto p = conn->prepare("insert into users (id, name, score) values (?, ?, ?)");
        for (int i = 0; i < 250; ++i)
            conn->executePrepared(p.itemId, {cqlIntToBytes(i), "user " + std::to_string(i), cqlDoubleToBytes(i + 0.5)}, ALL);
        conn->execute("create table events (p text, c int, v text, PRIMARY KEY (p, c))", ALL);
        auto e = conn->prepare("insert into events (p, c, v) values (?, ?, ?)");
        for (int i = 0; i < 45; ++i)
            conn->executePrepared(e.itemId, {"p" + std::to_string(i % 4), cqlIntToBytes(i), "v" + std::to_string(i)}, ALL);
    }
    // The ids of a whole table in the server's order.
    QStringList serverOrder(const QString &table, const QString &col)
    {
        QStringList out;
        auto c = reader();
        for (const auto &row : c->execute(QStringLiteral("select * from ") + table, ONE).rows)
            out << getCqlColumnValue(row, col, c->encoding(), table == "users" ? "int" : "text", 2);
        return out;
    }
};

TEST_P(CassandraLoader, PagesOfAColumnFamilyContinueByTokenAndMatchTheServersOrder)
{
    GridModel grid;
    CassandraGridLoader loader(*conn, ONE);
    loader.setTable(ks, "users");
    CassLoadResult r = loader.load(grid, CassLoadMode::Refresh, 100, false);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    EXPECT_EQ(loader.lastStatement(), "select * from " + ks + ".users limit 100");
    EXPECT_EQ(grid.rowCount(), 100);
    EXPECT_EQ(r.resultRows, 100);
    EXPECT_EQ(visibleCaptions(grid), (QStringList{"id (int)(*)", "name (text)", "score (double)", "tags (set<text>)"}));

    r = loader.load(grid, CassLoadMode::NextPage, 100, false);
    EXPECT_EQ(loader.lastStatement(), "select * from " + ks + ".users where token(id) > token(?) limit 100");
    EXPECT_EQ(grid.rowCount(), 200);
    EXPECT_EQ(r.resultRows, 200); // as the select with limit 200 would have answered
    r = loader.load(grid, CassLoadMode::All, 100, false);
    EXPECT_EQ(loader.lastStatement(), "select * from " + ks + ".users where token(id) > token(?) limit 10000");
    EXPECT_EQ(grid.rowCount(), 250);
    EXPECT_EQ(r.resultRows, 250);
    EXPECT_EQ(column(grid, "id (int)(*)"), serverOrder("users", "id"));
    EXPECT_EQ(gui::getGridRowCount(&grid), 250); // every row has its backup
    const int scoreCol = visibleCaptions(grid).indexOf("score (double)");
    EXPECT_EQ(cellText(grid.value(grid.rowOfView(0), scoreCol)).right(2), "50");
    // A column without a value is null, not an empty text.
    EXPECT_TRUE(isNullCell(grid.value(grid.rowOfView(0), visibleCaptions(grid).indexOf("tags (set<text>)"))));
}

// A page of a clustered table continues inside the last row's partition after
// that row, then with the partitions after it: each page reads its own rows.
TEST_P(CassandraLoader, ClusteredTablesPageOnFromTheLastRowShown)
{
    GridModel grid;
    CassandraGridLoader loader(*conn, ONE);
    loader.setTable(ks, "events");
    loader.load(grid, CassLoadMode::Refresh, 20, false);
    EXPECT_EQ(visibleCaptions(grid), (QStringList{"p (text)(*)", "c (int)(*)", "v (text)"}));
    EXPECT_EQ(loader.tableStatements(), 1);
    CassLoadResult r = loader.load(grid, CassLoadMode::NextPage, 20, false);
    EXPECT_EQ(r.resultRows, 40);
    EXPECT_EQ(r.added, 20);
    r = loader.load(grid, CassLoadMode::NextPage, 20, false);
    EXPECT_EQ(r.resultRows, 45);
    EXPECT_EQ(r.added, 5);
    EXPECT_EQ(column(grid, "v (text)"), serverOrder("events", "v"));
    // Three pages of four partitions of about 11 rows: a page's statements are
    // the rest of a partition and the partitions after it, never the rows before.
    EXPECT_LE(loader.tableStatements(), 3 * 3);
    EXPECT_EQ(loader.serverRows(), 45);
}

TEST_P(CassandraLoader, AZeroLimitReadsEverythingAndACancelKeepsTheRowsRead)
{
    GridModel grid;
    CassandraGridLoader loader(*conn, ONE);
    loader.setTable(ks, "users");
    loader.load(grid, CassLoadMode::Refresh, 0, false);
    EXPECT_EQ(loader.lastStatement(), "select * from " + ks + ".users limit 10000");
    EXPECT_EQ(grid.rowCount(), 250);
    // A table larger than a chunk is read chunk after chunk.
    loader.setChunkRows(40);
    const CassLoadResult all = loader.load(grid, CassLoadMode::Refresh, 0, false);
    EXPECT_EQ(grid.rowCount(), 250);
    EXPECT_EQ(all.resultRows, 250);
    EXPECT_EQ(loader.lastStatement(), "select * from " + ks + ".users where token(id) > token(?) limit 40");
    EXPECT_EQ(column(grid, "id (int)(*)"), serverOrder("users", "id"));

    int calls = 0;
    const CassLoadResult r = loader.load(grid, CassLoadMode::Refresh, 100, false, [&](qint64 done, qint64 total) {
        ++calls;
        EXPECT_EQ(total, 100);
        return done < 30;
    });
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(grid.rowCount(), 30);
    // The next page starts right after the last row read.
    loader.load(grid, CassLoadMode::NextPage, 100, false);
    EXPECT_EQ(grid.rowCount(), 130);
    EXPECT_EQ(column(grid, "id (int)(*)"), serverOrder("users", "id").mid(0, 130));
}

// While one chunk fills the grid the next is read; a cancel in the middle of a
// chunk drops the chunk read ahead, and paging goes on after the last row shown.
TEST_P(CassandraLoader, ACancelWhileTheNextChunkIsReadKeepsPagingAfterTheLastRowShown)
{
    GridModel grid;
    CassandraGridLoader loader(*conn, ONE);
    loader.setTable(ks, "users");
    loader.setChunkRows(40);
    const CassLoadResult r = loader.load(grid, CassLoadMode::Refresh, 0, false, [](qint64 done, qint64) { return done < 60; });
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(grid.rowCount(), 60);
    EXPECT_EQ(loader.serverRows(), 60);
    const CassLoadResult next = loader.load(grid, CassLoadMode::NextPage, 100, false);
    EXPECT_TRUE(next.ok()) << next.error.toStdString();
    EXPECT_EQ(grid.rowCount(), 160);
    EXPECT_EQ(column(grid, "id (int)(*)"), serverOrder("users", "id").mid(0, 160));
    // The rest, chunk after chunk, ends with every row once.
    loader.load(grid, CassLoadMode::All, 100, false);
    EXPECT_EQ(column(grid, "id (int)(*)"), serverOrder("users", "id"));
}

TEST_P(CassandraLoader, QueriesGetTheLimitRuleAndTheirTablesTypes)
{
    GridModel grid;
    CassandraGridLoader loader(*conn, ONE);
    loader.setQuery("select name, id from users", ks, "users");
    loader.load(grid, CassLoadMode::Refresh, 100, false);
    EXPECT_EQ(loader.lastStatement(), "select name, id from users limit 100");
    EXPECT_EQ(visibleCaptions(grid), (QStringList{"name (text)", "id (int)(*)"}));
    loader.load(grid, CassLoadMode::NextPage, 100, false);
    EXPECT_EQ(loader.lastStatement(), "select name, id from users limit 200");
    EXPECT_EQ(grid.rowCount(), 200);

    loader.setQuery("select count(*) from users", ks, "users");
    const CassLoadResult r = loader.load(grid, CassLoadMode::Refresh, 100, false);
    EXPECT_EQ(loader.lastStatement(), "select count(*) from users");
    EXPECT_EQ(visibleCaptions(grid), QStringList{"count (bigint)"});
    EXPECT_EQ(column(grid, "count (bigint)"), QStringList{"250"});
    EXPECT_EQ(r.resultRows, 1);
}

TEST_P(CassandraLoader, EmptyTablesAndFailingSelectsShowTheTablesColumns)
{
    conn->execute("create table empty (a text, b int, c blob, PRIMARY KEY (a, b))", ALL);
    GridModel grid;
    CassandraGridLoader loader(*conn, ONE);
    loader.setTable(ks, "empty");
    CassLoadResult r = loader.load(grid, CassLoadMode::Refresh, 100, false);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(grid.rowCount(), 0);
    EXPECT_EQ(visibleCaptions(grid), (QStringList{"a (text)(*)", "b (int)(*)", "c (blob)"}));

    // A select the server refuses: its reason, and the columns of its table.
    loader.setQuery("select * from users where name = 'x'", ks, "users");
    r = loader.load(grid, CassLoadMode::Refresh, 100, false);
    EXPECT_NE(r.error.indexOf("ALLOW FILTERING"), -1) << r.error.toStdString();
    EXPECT_EQ(visibleCaptions(grid).size(), 4);
    EXPECT_EQ(grid.rowCount(), 0);
}

TEST_P(CassandraLoader, ReadOnlyGridsAndCountersTakeNoEdits)
{
    conn->execute("create table hits (page text PRIMARY KEY, n counter)", ALL);
    conn->execute("update hits set n = n + 3 where page = 'home'", ALL);
    GridModel grid;
    CassandraGridLoader loader(*conn, ONE);
    loader.setTable(ks, "hits");
    loader.load(grid, CassLoadMode::Refresh, 100, false);
    EXPECT_FALSE(grid.column(0).readOnly);
    EXPECT_TRUE(grid.column(1).readOnly); // counters change by increments only
    EXPECT_EQ(cellText(grid.value(grid.rowOfView(0), 1)), "3");

    loader.setTable(ks, "users");
    loader.load(grid, CassLoadMode::Refresh, 10, true);
    for (int c = 0; c < grid.columnTotal(); ++c) EXPECT_TRUE(grid.column(c).readOnly) << c;
}

TEST_P(CassandraLoader, SystemTablesLoadFromTheirGenerationsKeyspace)
{
    GridModel grid;
    CassandraGridLoader loader(*conn, ONE);
    loader.setTable(v3() ? "system_schema" : "system", v3() ? "tables" : "schema_columnfamilies");
    const CassLoadResult r = loader.load(grid, CassLoadMode::Refresh, 100, true);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    EXPECT_GE(grid.rowCount(), 2);
    EXPECT_TRUE(column(grid, "keyspace_name (text)(*)").contains(ks));
}

KELVARA_BOTH_GENERATIONS(CassandraLoader);

} // namespace
