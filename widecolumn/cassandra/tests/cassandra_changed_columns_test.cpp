// A column added to or dropped from a table between two refreshes of a grid
// shows in the second as it is now, whether the server forgets the statements
// prepared on the table when its columns change (2.0.12, 2.1.3 and later) or
// keeps a prepared "select *" selecting the columns it had (2.1.2): a refresh
// prepares the statements of its read anew.
#include "widecolumn/cassandra/cassandra_loader.h"
#include "widecolumn/cassandra/tests/cassandra_fixture.h"

using namespace kelvara;
using namespace kelvara::testing;
using gui::GridModel;

namespace {

// Rows of ks.t: enough for a refresh to read them in several statements.
constexpr int kTableRows = 600;

// Every row of ks.t, refreshed, in statements of 50, 100, 200 and 200 rows:
// all but the first are prepared.
CassLoadResult loadAll(CassandraGridLoader &loader, GridModel &grid)
{
    loader.setChunkRows(200, 50);
    loader.setTable("ks", "t");
    return loader.load(grid, CassLoadMode::Refresh, 0, false);
}

// The texts of a column by the row's key k, "-" for a row without the column.
std::map<int, QString> columnByKey(const GridModel &grid, const char *name)
{
    std::map<int, QString> out;
    const int k = gui::getColIndexByName(grid, "k"), c = gui::getColIndexByName(grid, name);
    for (int r = 0; r < grid.rowCount(); ++r) {
        const gui::GridRow *row = grid.rowOfView(r);
        out[cellText(grid.value(row, k)).toInt()] = c < 0 ? QStringLiteral("-") : cellText(grid.value(row, c));
    }
    return out;
}

class ColumnsChangedBetweenLoads : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        conn = peer.connectToNewKeyspace("ks");
        conn->execute("create table t (k int primary key, v text)", ALL);
        for (int i = 0; i < kTableRows; ++i) conn->execute(QStringLiteral("insert into t (k, v) values (%1, 'v%1')").arg(i), ALL);
    }
    test::CassandraPeer peer{GetParam()};
    std::unique_ptr<CassandraConnection> conn;
    GridModel grid;
};

} // namespace

TEST_P(ColumnsChangedBetweenLoads, AColumnAddedBetweenTwoLoadsShowsInTheSecond)
{
    CassandraGridLoader loader(*conn, ONE);
    ASSERT_TRUE(loadAll(loader, grid).ok());
    conn->execute("alter table t add w int", ALL);
    for (int i = 0; i < kTableRows; ++i) conn->execute(QStringLiteral("update t set w = %1 where k = %2").arg(i * 3).arg(i), ALL);
    const CassLoadResult r = loadAll(loader, grid);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    std::map<int, QString> expected;
    for (int i = 0; i < kTableRows; ++i) expected[i] = QString::number(i * 3);
    EXPECT_EQ(columnByKey(grid, "w"), expected);
}

TEST_P(ColumnsChangedBetweenLoads, AColumnDroppedBetweenTwoLoadsIsGoneFromTheSecond)
{
    CassandraGridLoader loader(*conn, ONE);
    ASSERT_TRUE(loadAll(loader, grid).ok());
    conn->execute("alter table t drop v", ALL);
    const CassLoadResult r = loadAll(loader, grid);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    EXPECT_EQ(grid.rowCount(), kTableRows);
    EXPECT_LT(gui::getColIndexByName(grid, "v"), 0);
}

INSTANTIATE_TEST_SUITE_P(Cassandra, ColumnsChangedBetweenLoads, ::testing::Values("2.1.2", "3.11.4"),
                         [](const auto &info) { return "Release" + std::string(info.param[0] == '2' ? "212" : "3114"); });
