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
    // "All" starts with a statement of 1,000 rows, which holds the 50 left.
    EXPECT_EQ(loader.lastStatement(), "select * from " + ks + ".users where token(id) > token(?) limit 1000");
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
    EXPECT_EQ(loader.lastStatement(), "select * from " + ks + ".users limit 1000"); // the first statement holds them all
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

// Each server call goes to the runner (a window hands it to a thread of its
// own): a load whose statement read the table to its end hands over nothing
// more, whether the page or the whole table was asked for.
TEST_P(CassandraLoader, ALoadThatReadTheTableToItsEndHandsNoFurtherCall)
{
    struct Case {
        const char *table;
        CassLoadMode mode;
        qint64 limit;
        int rows;  // in the grid after the load
        int calls; // handed to the runner
    };
    const Case cases[] = {
        {"events", CassLoadMode::Refresh, 100, 45, 1}, // a table smaller than the page
        {"events", CassLoadMode::All, 100, 45, 1},     // every row in the first statement
        {"users", CassLoadMode::Refresh, 100, 100, 1},
        {"users", CassLoadMode::NextPage, 100, 200, 1},
        {"users", CassLoadMode::NextPage, 100, 250, 1}, // the last 50
        {"users", CassLoadMode::NextPage, 100, 250, 1}, // nothing left: the call that finds so
        {"users", CassLoadMode::Refresh, 250, 250, 1},  // a page of exactly the table's rows
    };
    GridModel grid;
    CassandraGridLoader loader(*conn, ONE);
    QString table;
    for (const Case &c : cases) {
        if (table != c.table) loader.setTable(ks, c.table);
        table = c.table;
        int calls = 0;
        const CassLoadResult r = loader.load(grid, c.mode, c.limit, false, {}, [&](const std::function<void()> &work) {
            ++calls;
            work();
        });
        ASSERT_TRUE(r.ok()) << r.error.toStdString();
        EXPECT_EQ(grid.rowCount(), c.rows) << c.table << " " << int(c.mode);
        EXPECT_EQ(calls, c.calls) << c.table << " " << int(c.mode) << " " << c.rows;
    }
    EXPECT_EQ(column(grid, "id (int)(*)"), serverOrder("users", "id"));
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

// The row limit of the statement a load is taking rows from, each time it changes.
struct StatementLimits {
    const CassandraGridLoader &loader;
    QList<int> seen;
    CassLoadProgress progress(qint64 cancelAt = 0)
    {
        return [this, cancelAt](qint64 done, qint64) {
            const QString s = loader.lastStatement();
            const int limit = s.mid(s.lastIndexOf(QStringLiteral(" limit ")) + 7).toInt();
            if (seen.isEmpty() || seen.back() != limit) seen << limit;
            return cancelAt == 0 || done < cancelAt;
        };
    }
};

// Reading every row, the first statement is small and each one after it asks
// for twice the rows, up to the chunk: every row arrives once, in the server's
// order, across the borders of statements and of a clustered table's partitions.
TEST_P(CassandraLoader, AllRowsComeInStatementsThatStartSmallAndGrowToTheChunk)
{
    GridModel grid;
    CassandraGridLoader loader(*conn, ONE);
    loader.setTable(ks, "users");
    loader.setChunkRows(80, 10);
    StatementLimits limits{loader, {}};
    ASSERT_EQ(loader.load(grid, CassLoadMode::Refresh, 3, false).added, 3);
    const CassLoadResult r = loader.load(grid, CassLoadMode::All, 3, false, limits.progress());
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    EXPECT_EQ(limits.seen, (QList<int>{10, 20, 40, 80}));
    EXPECT_EQ(r.added, 247);
    EXPECT_EQ(column(grid, "id (int)(*)"), serverOrder("users", "id"));
    // A page in between asks for its own rows; the next "all" starts small again.
    StatementLimits again{loader, {}};
    loader.load(grid, CassLoadMode::Refresh, 0, false, again.progress());
    EXPECT_EQ(again.seen, (QList<int>{10, 20, 40, 80}));
    EXPECT_EQ(column(grid, "id (int)(*)"), serverOrder("users", "id"));

    // Four partitions of about 11 rows, read on inside a partition and after it.
    GridModel events;
    CassandraGridLoader clustered(*conn, ONE);
    clustered.setTable(ks, "events");
    clustered.setChunkRows(8, 1);
    clustered.load(events, CassLoadMode::Refresh, 0, false);
    EXPECT_EQ(events.rowCount(), 45);
    EXPECT_EQ(column(events, "v (text)"), serverOrder("events", "v"));
    EXPECT_GT(clustered.tableStatements(), 45 / 8 + 1);
}

// A cancel inside the small first statement, while the next is read ahead:
// paging goes on right after the last row shown, and "all" then gives the rest once.
TEST_P(CassandraLoader, ACancelInsideTheFirstSmallStatementKeepsPagingAfterTheLastRowShown)
{
    GridModel grid;
    CassandraGridLoader loader(*conn, ONE);
    loader.setTable(ks, "users");
    loader.setChunkRows(200, 30);
    StatementLimits limits{loader, {}};
    const CassLoadResult r = loader.load(grid, CassLoadMode::Refresh, 0, false, limits.progress(20));
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(limits.seen, QList<int>{30});
    EXPECT_EQ(grid.rowCount(), 20);
    EXPECT_EQ(loader.serverRows(), 20);
    loader.load(grid, CassLoadMode::NextPage, 7, false);
    EXPECT_EQ(column(grid, "id (int)(*)"), serverOrder("users", "id").mid(0, 27));
    StatementLimits rest{loader, {}};
    const CassLoadResult all = loader.load(grid, CassLoadMode::All, 7, false, rest.progress());
    EXPECT_TRUE(all.ok()) << all.error.toStdString();
    EXPECT_EQ(rest.seen, (QList<int>{30, 60, 120, 200})); // the 227 rows left
    EXPECT_EQ(column(grid, "id (int)(*)"), serverOrder("users", "id"));
}

// Reading every row, the cells of a statement's rows are made on a thread of
// their own: each row gets its own cells and the same kept bytes as a load
// page by page, across statements, nulls and values whose text loses bytes.
TEST_P(CassandraLoader, AllRowsInChunksHoldTheCellsAndKeptBytesOfPagedLoads)
{
    conn->execute("create table mixed (id int primary key, at timestamp, ref uuid, ok boolean, d decimal, n varint, "
                  "l blob, big bigint, f float, t text)",
                  ALL);
    const auto p = conn->prepare("insert into mixed (id, at, ref, ok, d, n, l, big, f, t) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    const TextEncoding utf8(TextEncoding::Kind::Utf8);
    for (int i = 0; i < 23; ++i) {
        const auto v = [&](const char *type, const QString &text) { return cqlValueToBytes(type, text, utf8); };
        std::vector<std::string> row{cqlIntToBytes(i),
                                     cqlTimestampToBytes(1400000000000LL + i * 86400123LL),
                                     v("uuid", QStringLiteral("6f1c0e2a-3b4d-4e5f-8a9b-%1").arg(i, 12, 10, QLatin1Char('0'))),
                                     cqlBooleanToBytes(i % 2),
                                     v("decimal", i % 3 ? QStringLiteral("%1.25").arg(i) : QStringLiteral("1E+%1").arg(i)),
                                     v("varint", QString::number(i * 1000003)),
                                     std::string("\x00\xff", 2) + char(i),
                                     cqlBigintToBytes(-int64_t(i) * 1000000007LL),
                                     v("float", QStringLiteral("%1.5").arg(i)),
                                     "row " + std::to_string(i) + " \xc3\xa6"};
        if (i % 5 == 0) row[size_t(1 + i % 9)].clear(); // an empty value here and there
        conn->executePrepared(p.itemId, row, ALL);
    }
    // Nulls in rows of the later statements too, which are read over the rows of earlier ones.
    for (int id = 3; id < 23; id += 4)
        conn->execute(QStringLiteral("update mixed set t = null, ok = null where id = %1").arg(id), ALL);

    GridModel paged, whole;
    CassandraGridLoader byPage(*conn, ONE), all(*conn, ONE);
    byPage.setTable(ks, "mixed");
    byPage.load(paged, CassLoadMode::Refresh, 4, false);
    while (paged.rowCount() < 23) ASSERT_GT(byPage.load(paged, CassLoadMode::NextPage, 4, false).added, 0);
    all.setTable(ks, "mixed");
    all.setChunkRows(5);
    all.load(whole, CassLoadMode::Refresh, 3, false);
    const CassLoadResult r = all.load(whole, CassLoadMode::All, 3, false);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    ASSERT_EQ(whole.rowCount(), 23);
    ASSERT_EQ(visibleCaptions(whole), visibleCaptions(paged));
    EXPECT_GT(all.tableStatements(), 4);
    for (int row = 0; row < 23; ++row)
        for (int c = 0; c < paged.columnTotal(); ++c) {
            const QVariant a = paged.value(paged.rowOfView(row), c), b = whole.value(whole.rowOfView(row), c);
            EXPECT_EQ(a.typeId(), b.typeId()) << row << " " << c;
            EXPECT_EQ(cellText(a), cellText(b)) << row << " " << c;
        }
    // The decimals and varints whose text gives other bytes keep their bytes, row by row.
    EXPECT_GT(byPage.memory().stored.size(), 0u);
    EXPECT_EQ(all.memory().stored.size(), byPage.memory().stored.size());
    const int dCol = visibleCaptions(whole).indexOf("d (decimal)");
    for (int row = 0; row < 23; ++row) {
        const std::string *a = byPage.memory().stored.find(paged.rowOfView(row), dCol, paged.value(paged.rowOfView(row), dCol));
        const std::string *b = all.memory().stored.find(whole.rowOfView(row), dCol, whole.value(whole.rowOfView(row), dCol));
        ASSERT_EQ(a != nullptr, b != nullptr) << row;
        if (a) {
            EXPECT_EQ(*a, *b) << row;
        }
    }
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
