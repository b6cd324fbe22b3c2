// Reading a whole table into the grid, where the rows of each statement after
// the first are made into cells as the reply is read: every value shows and
// keeps its stored bytes as a paged load (rows kept whole) gives them, a table
// whose columns change in the middle of the read shows every row as read, and
// a read the server breaks off keeps the rows of the statements before it.
#include "common/cassandra/tests/cassandra_types_table.h"
#include "widecolumn/cassandra/cassandra_loader.h"
#include "widecolumn/cassandra/tests/cassandra_fixture.h"

#include <csignal>

using namespace kelvara;
using namespace kelvara::testing;
using gui::GridModel;

namespace {

// The texts of a column by the row's key k, in the grid's order.
QStringList columnTexts(const GridModel &grid, const char *name)
{
    QStringList out;
    const int c = gui::getColIndexByName(grid, name);
    for (int r = 0; r < grid.rowCount(); ++r) out << (c < 0 ? QStringLiteral("-") : cellText(grid.value(grid.rowOfView(r), c)));
    return out;
}

// Each cell of b as the same cell of a: its kind, its text and the stored bytes kept for it.
void expectSameGrids(const GridModel &a, const CassandraGridLoader &la, const GridModel &b, const CassandraGridLoader &lb)
{
    ASSERT_EQ(visibleCaptions(a), visibleCaptions(b));
    ASSERT_EQ(a.rowCount(), b.rowCount());
    EXPECT_EQ(la.memory().stored.size(), lb.memory().stored.size());
    for (int r = 0; r < a.rowCount(); ++r)
        for (int c = 0; c < a.columnTotal(); ++c) {
            const gui::GridRow *ra = a.rowOfView(r), *rb = b.rowOfView(r);
            const QVariant va = a.value(ra, c), vb = b.value(rb, c);
            const std::string at = "row " + std::to_string(r) + " " + a.column(c).caption.toStdString();
            EXPECT_EQ(va.typeId(), vb.typeId()) << at;
            EXPECT_EQ(cellText(va), cellText(vb)) << at;
            const std::string *ka = la.memory().stored.find(ra, c, va), *kb = lb.memory().stored.find(rb, c, vb);
            ASSERT_EQ(ka != nullptr, kb != nullptr) << at;
            if (ka) {
                EXPECT_EQ(*ka, *kb) << at;
            }
        }
}

class LoadAll : public CassandraTest {};
class LoadAllTypes : public CassandraTest {};

// Every CQL type of the release, with nulls, empty collections, extreme
// values and frozen keys: three rows written three times over under other
// ids, read in statements of one row (the first kept whole, the others made
// as they are read) and page by page.
TEST_P(LoadAllTypes, EveryTypeShowsAndKeepsItsBytesAsAPagedLoadGivesThem)
{
    const int major = v3() ? 3 : 2, minor = v3() ? 11 : 1;
    for (const QString &s : test::typesSchema(major, minor, "vals")) conn->execute(s, ALL);
    ensureProtocolVersion(*conn, ONE);
    const int pv = conn->protocolVersion();
    for (int id = 1; id <= 9; ++id) {
        const int n = (id - 1) % 3 + 1;
        QStringList names{"id", "ck", "fk"}, marks{"?", "?", "?"};
        std::vector<std::string> values = test::typesKey(n, pv);
        values[0] = cqlIntToBytes(id);
        for (const test::TypesColumn &col : test::typesColumns(major, minor)) {
            const test::Bytes b = n == 3 ? std::nullopt : (n == 1 ? col.row1 : col.row2)(pv);
            if (!b) continue;
            names << QString::fromLatin1(col.name);
            marks << QStringLiteral("?");
            values.push_back(*b);
        }
        const auto p = conn->prepare(QStringLiteral("insert into vals (%1) values (%2)").arg(names.join(','), marks.join(',')));
        conn->executePrepared(p.itemId, values, ALL);
    }

    GridModel paged, whole;
    CassandraGridLoader byPage(*conn, ONE), all(*conn, ONE);
    byPage.setTable(ks, "vals");
    ASSERT_TRUE(byPage.load(paged, CassLoadMode::Refresh, 2, false).ok());
    while (paged.rowCount() < 9) ASSERT_GT(byPage.load(paged, CassLoadMode::NextPage, 2, false).added, 0);
    all.setTable(ks, "vals");
    all.setChunkRows(1, 1);
    const CassLoadResult r = all.load(whole, CassLoadMode::Refresh, 0, false);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    EXPECT_GT(all.tableStatements(), 9);
    expectSameGrids(paged, byPage, whole, all);
}

// A column added while the table is read: the statements read before it show
// the rows as they were, those after it the new column too; no row is lost
// or shown twice, whichever statement the change meets (one whose rows were
// to be made as read, with the columns mapped before).
TEST_P(LoadAll, AColumnAddedInTheMiddleOfTheReadShowsInTheRowsReadAfterIt)
{
    constexpr int kRows = 400;
    conn->execute("create table t (k int primary key, v text)", ALL);
    const auto p = conn->prepare("insert into t (k, v) values (?, ?)");
    for (int i = 0; i < kRows; ++i) conn->executePrepared(p.itemId, {cqlIntToBytes(i), "v" + std::to_string(i)}, ALL);
    QStringList ids;
    for (const auto &row : reader()->execute("select k from t", ONE).rows) ids << cqlIntToStr(row.columns[0].value);

    GridModel grid;
    CassandraGridLoader loader(*conn, ONE);
    loader.setTable(ks, "t");
    loader.setChunkRows(60, 20); // statements of 20, 40, 60, 60...
    auto other = reader();
    bool changed = false;
    const CassLoadResult r = loader.load(grid, CassLoadMode::Refresh, 0, false, [&](qint64 done, qint64) {
        if (done == 30 && !changed) {
            changed = true;
            other->execute("alter table t add w int", ALL);
            for (int i = 0; i < kRows; ++i) other->execute(QStringLiteral("update t set w = %1 where k = %1").arg(i), ALL);
        }
        return true;
    });
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    ASSERT_EQ(columnTexts(grid, "k"), ids);
    const QStringList v = columnTexts(grid, "v"), w = columnTexts(grid, "w");
    int withW = 0;
    for (int i = 0; i < kRows; ++i) {
        EXPECT_EQ(v[i], "v" + ids[i]) << i;
        // Before the change the rows had no w: shown as null; after it, their k.
        if (w[i] == ids[i]) ++withW;
        else EXPECT_EQ(w[i], QString()) << i;
    }
    EXPECT_GT(withW, kRows / 2);
}

KELVARA_BOTH_GENERATIONS(LoadAll);
// User types and tuples came with 2.1.
INSTANTIATE_TEST_SUITE_P(Cassandra, LoadAllTypes, ::testing::Values("2.1.9", "3.11.4"));

// The server gone in the middle of the read: the load says so and keeps the
// rows of the statements read whole before, in order; none of a statement
// whose reply did not come whole.
TEST(LoadAllBrokenOff, TheRowsBeforeAFailureStayAndTheFailureIsReported)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    test::CassandraPeer peer("3.11.4");
    auto conn = peer.connectToNewKeyspace("ks");
    conn->execute("create table t (k int primary key, v text)", ALL);
    const auto p = conn->prepare("insert into t (k, v) values (?, ?)");
    for (int i = 0; i < 3000; ++i) conn->executePrepared(p.itemId, {cqlIntToBytes(i), std::string(200, char('a' + i % 26))}, ALL);
    QStringList ids;
    for (const auto &row : peer.connect()->execute("select k from ks.t", ONE).rows) ids << cqlIntToStr(row.columns[0].value);

    GridModel grid;
    CassandraGridLoader loader(*conn, ONE);
    loader.setTable("ks", "t");
    loader.setChunkRows(1000, 100); // statements of 100, 200, 400, 800, 1000...
    const CassLoadResult r = loader.load(grid, CassLoadMode::Refresh, 0, false, [&](qint64 done, qint64) {
        if (done == 150) ::kill(peer.pid(), SIGKILL);
        return true;
    });
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(r.lost.isEmpty());
    // Whole statements only: the killed server's last reply was either whole or not taken.
    const int shown = grid.rowCount();
    EXPECT_TRUE(shown == 300 || shown == 700) << shown;
    EXPECT_EQ(columnTexts(grid, "k"), ids.mid(0, shown));
    const QStringList v = columnTexts(grid, "v");
    for (int i = 0; i < shown; ++i) ASSERT_EQ(v[i], QString(200, QChar('a' + ids[i].toInt() % 26))) << i;
}

} // namespace
