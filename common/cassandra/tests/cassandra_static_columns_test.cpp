// Static columns: the test server keeps one value per partition, shows it on
// every row of the partition (and alone, clustering columns null, for a
// partition without rows), and refuses the statements Cassandra refuses; the
// schema reading and the table reader know them.
#include "cassandra_peer.h"
#include "common/cassandra/cassandra_table_reader.h"
#include "common/cassandra/cql_schema.h"
#include "common/cassandra/cql_values.h"

#include <QLocale>
#include <QStringList>
#include <gtest/gtest.h>
#include <set>

using namespace kelvara;
using kelvara::test::CassandraPeer;
using kelvara::test::whyOf;
using kelvara::test::ALL;
using kelvara::test::ONE;

namespace {

// Every row as "k:c:s:v", "-" for a null.
QStringList rowsOf(CassandraConnection &c, const QString &select)
{
    QStringList out;
    for (const cql::CqlRow &row : c.execute(select, ONE).rows) {
        QStringList cells;
        for (const char *name : {"k", "c", "s", "v"}) {
            const auto it = std::find_if(row.columns.begin(), row.columns.end(),
                                         [&](const cql::Column &col) { return col.name == name; });
            cells << (it == row.columns.end() || !it->__isset.value ? QStringLiteral("-")
                                                                    : cqlValueToStr(QStringLiteral("int"), it->value, {}));
        }
        out << cells.join(QLatin1Char(':'));
    }
    return out;
}

class StaticColumns : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        peer = std::make_unique<CassandraPeer>(GetParam());
        conn = peer->connectToNewKeyspace("ks");
        conn->execute("create table t (k int, c int, s int static, v int, PRIMARY KEY (k, c))", ALL);
        conn->execute("insert into t (k, c, s, v) values (1, 1, 10, 100)", ALL);
        conn->execute("insert into t (k, c, v) values (1, 2, 200)", ALL);
    }
    bool v3() const { return GetParam()[0] == '3'; }

    std::unique_ptr<CassandraPeer> peer;
    std::unique_ptr<CassandraConnection> conn;
};

TEST_P(StaticColumns, TheServerTakesWhatCassandraTakesAndRefusesTheRest)
{
    struct Case {
        const char *statement;
        const char *reason2x, *reason3x; // nullptr: taken
    } cases[] = {
        // Static cells alone: the partition key, and no clustering column.
        {"update t set s = 11 where k = 1", nullptr, nullptr},
        {"update t set s = 12 where k = 1 and c = 1",
         "Invalid restriction on clustering column c since the UPDATE statement modifies only static columns",
         "Invalid restrictions on clustering columns since the UPDATE statement modifies only static columns"},
        {"delete s from t where k = 1 and c = 2",
         "Invalid restriction on clustering column c since the DELETE statement modifies only static columns",
         "Invalid restrictions on clustering columns since the DELETE statement modifies only static columns"},
        // Regular cells need the whole key; with static cells beside them too.
        {"update t set v = 5 where k = 1", "Missing mandatory PRIMARY KEY part c", "Some clustering keys are missing: c"},
        {"update t set s = 14, v = 101 where k = 1 and c = 1", nullptr, nullptr},
        {"update t set s = 15, v = 6 where k = 1", "Missing mandatory PRIMARY KEY part c",
         "Some clustering keys are missing: c"},
        // An insert of static cells needs no clustering column; one of a row does.
        {"insert into t (k, s) values (2, 20)", nullptr, nullptr},
        {"insert into t (k, v) values (3, 30)", "Missing mandatory PRIMARY KEY part c", "Some clustering keys are missing: c"},
        {"create table bad (k int primary key, s int static)",
         "Static columns are only useful (and thus allowed) if the table has at least one clustering column",
         "Static columns are only useful (and thus allowed) if the table has at least one clustering column"},
    };
    for (const Case &c : cases) {
        const char *reason = v3() ? c.reason3x : c.reason2x;
        EXPECT_EQ(whyOf([&] { conn->execute(QString::fromLatin1(c.statement), ALL); }), reason ? reason : "<accepted>")
            << c.statement;
    }
    // The static value is the partition's, on each of its rows; partition 2 has static cells and no row.
    QStringList rows = rowsOf(*conn, "select * from t");
    rows.sort();
    EXPECT_EQ(rows, (QStringList{"1:1:14:101", "1:2:14:200", "2:-:20:-"}));
    // A relation on a clustering column reads rows only.
    EXPECT_EQ(rowsOf(*conn, "select * from t where k = 2 and c > 0"), QStringList());
    // The static cell goes with a delete of the row's static cells, and with it the partition that has no row.
    conn->execute("delete s from t where k = 2", ALL);
    EXPECT_EQ(rowsOf(*conn, "select * from t where k = 2"), QStringList());
}

TEST_P(StaticColumns, PreparedStatementsAreCheckedAlike)
{
    // From 3.0 the restriction is refused as the statement is prepared, before that as it runs.
    const std::string reason =
        v3() ? "Invalid restrictions on clustering columns since the UPDATE statement modifies only static columns"
             : "Invalid restriction on clustering column c since the UPDATE statement modifies only static columns";
    std::string why = whyOf([&] {
        const auto p = conn->prepare("update ks.t set s = ? where k = ? and c = ?");
        conn->executePrepared(p.itemId, {cqlIntToBytes(1), cqlIntToBytes(1), cqlIntToBytes(1)}, ALL);
    });
    EXPECT_EQ(why, reason);
    const auto p = conn->prepare("update ks.t set s = ? where k = ?");
    conn->executePrepared(p.itemId, {cqlIntToBytes(7), cqlIntToBytes(1)}, ALL);
    EXPECT_EQ(rowsOf(*conn, "select * from t"), (QStringList{"1:1:7:100", "1:2:7:200"}));
}

TEST_P(StaticColumns, TheSchemaNamesThemStatic)
{
    const CassandraSchema schema = CassandraSchema::read(*conn, ONE, "ks", "t");
    ASSERT_NE(schema.find("s"), nullptr);
    EXPECT_TRUE(schema.find("s")->isStatic());
    EXPECT_FALSE(schema.find("s")->isKey());
    EXPECT_FALSE(schema.find("v")->isStatic());
    EXPECT_EQ(schema.keyCount(), 2);
    EXPECT_TRUE(schema.hasStaticColumns());
}

// Partitions with static cells and no rows between partitions of rows: read
// in pages of every size, each row comes once, the static ones too.
TEST_P(StaticColumns, TheReaderReadsPartitionsOfStaticCellsAloneOnce)
{
    std::set<QString> expected;
    for (int k = 2; k < 12; ++k) {
        conn->execute(QStringLiteral("insert into t (k, s) values (%1, %2)").arg(k).arg(k * 10), ALL);
        if (k % 3 == 0) continue; // static cells alone
        for (int c = 0; c < k % 4 + 1; ++c)
            conn->execute(QStringLiteral("insert into t (k, c, v) values (%1, %2, %3)").arg(k).arg(c).arg(c), ALL);
    }
    const QStringList all = rowsOf(*conn, "select * from t");
    expected.insert(all.begin(), all.end());
    ASSERT_EQ(size_t(all.size()), expected.size());
    ASSERT_TRUE(all.contains("3:-:30:-"));

    for (const qint64 page : {1, 2, 3, 5}) {
        CassandraTableReader reader(*conn, ONE);
        reader.open("ks", "t");
        reader.setStatementRows(page);
        QStringList read;
        cql::CqlRow row;
        while (reader.next(row)) {
            QStringList cells;
            for (const char *name : {"k", "c", "s", "v"})
                for (const cql::Column &col : row.columns)
                    if (col.name == name)
                        cells << (col.__isset.value ? cqlValueToStr(QStringLiteral("int"), col.value, {}) : QStringLiteral("-"));
            read << cells.join(QLatin1Char(':'));
        }
        EXPECT_EQ(read, all) << "page " << page;
        if (page == 1) {
            // Pages of one row: a statement per row, one more that finds each partition of rows
            // ended, and the last that finds no partition after; a partition of static cells alone
            // is known to end with its row.
            std::set<QString> partitionsOfRows;
            for (const QString &r : all)
                if (r.section(QLatin1Char(':'), 1, 1) != QLatin1String("-")) partitionsOfRows.insert(r.section(QLatin1Char(':'), 0, 0));
            EXPECT_EQ(reader.statements(), qint64(all.size() + partitionsOfRows.size() + 1));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cassandra, StaticColumns, ::testing::Values("2.1.20", "2.2.19", "3.0.24", "3.11.4"));

} // namespace
