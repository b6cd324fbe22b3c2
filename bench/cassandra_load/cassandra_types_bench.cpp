// Tables of 1,000, 10,000 and 100,000 rows of the types Cassandra 2.1 to 3.11
// added (date, time, smallint, tinyint, duration, a tuple, a user type, a
// frozen list and a list of tuples) on the Cassandra test server (3.11), each
// read whole into a grid by the Cassandra window's loader (CassandraGridLoader,
// "all") and, beside it in the same run, with raw Thrift execute_cql3_query
// calls that page by token in pages of 10,000 rows.  The table at the end gives
// the ratio, the resident memory each load kept per row and the cell bytes per
// row.
//   build/bench/cassandra_load/kelvara_bench_cassandra_types
#include "bench/cassandra_load/raw_token_pages.h"
#include "bench/support/load_report.h"
#include "common/cassandra/cql_values.h"
#include "common/cassandra/tests/cassandra_peer.h"
#include "common/core/settings.h"
#include "common/gui/grid_model.h"
#include "widecolumn/cassandra/cassandra_loader.h"

#include <QCoreApplication>
#include <QLocale>

using namespace kelvara;

namespace {

constexpr int ONE = 1, ALL = 5;
constexpr int kRawPage = 10000;
test::CassandraPeer *peer = nullptr;
std::unique_ptr<CassandraConnection> conn;

std::string tableName(qint64 rows) { return "types" + std::to_string(rows); }

std::string field(const std::string &b) { return cqlIntToBytes(int32_t(b.size())) + b; }
std::string coll(const std::vector<std::string> &items)
{
    std::string out = cqlIntToBytes(int32_t(items.size()));
    for (const std::string &i : items) out += field(i);
    return out;
}

// The table's rows; returns the bytes of their cells.
double seed(qint64 rows)
{
    const std::string table = tableName(rows);
    conn->execute(QString::fromStdString("create table " + table +
                                         " (id int primary key, d date, t time, s smallint, ti tinyint, du duration, "
                                         "tu frozen<tuple<int, text, date>>, ad frozen<address>, fl frozen<list<int>>, "
                                         "lt list<frozen<tuple<int, text>>>)"),
                  ALL);
    const auto p = conn->prepare(QString::fromStdString("insert into " + table +
                                                        " (id, d, t, s, ti, du, tu, ad, fl, lt) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    const TextEncoding utf8(TextEncoding::Kind::Utf8);
    double bytes = 0;
    for (qint64 i = 0; i < rows; ++i) {
        const std::string date = cqlIntToBytes(int32_t(0x80000000u + uint32_t(i % 40000)));
        const std::vector<std::string> cells{
            cqlIntToBytes(int32_t(i)),
            date,
            cqlBigintToBytes((i * 1000003) % 86400000000000LL),
            cqlValueToBytes("smallint", QString::number(i % 30000), utf8),
            cqlValueToBytes("tinyint", QString::number(i % 100), utf8),
            cqlValueToBytes("duration", QStringLiteral("%1d%2h").arg(i % 365).arg(i % 24), utf8),
            field(cqlIntToBytes(int32_t(i))) + field("tuple " + std::to_string(i)) + field(date),
            field("street " + std::to_string(i)) + field(cqlIntToBytes(int32_t(i % 9999))),
            coll({cqlIntToBytes(1), cqlIntToBytes(int32_t(i))}),
            coll({field(cqlIntToBytes(int32_t(i))) + field("a"), field(cqlIntToBytes(2)) + field("b")})};
        for (const std::string &c : cells) bytes += double(c.size());
        conn->executePrepared(p.itemId, cells, ALL);
    }
    return bytes;
}

bench::LoadMeter::Result loaderLoad(qint64 rows)
{
    bench::LoadMeter meter;
    auto grid = std::make_unique<gui::GridModel>();
    CassandraGridLoader loader(*conn, ONE);
    loader.setTable(QStringLiteral("bench"), QString::fromStdString(tableName(rows)));
    const CassLoadResult r = loader.load(*grid, CassLoadMode::Refresh, 0, false);
    return meter.stop(r.ok() && grid->rowCount() == rows);
}

// Pages of 10,000 rows, each continuing after the last row's token.
double rawLoad(qint64 rows)
{
    return bench::rawTokenPages(*conn, tableName(rows), rows, kRawPage, ONE);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    setDefaultSettings();
    test::CassandraPeer server("3.11.4");
    peer = &server;
    conn = server.connect();
    conn->execute("create keyspace bench WITH replication = {'class': 'SimpleStrategy', 'replication_factor' : 1}", ALL);
    conn->setKeyspace("bench");
    conn->execute("create type address (street text, zip int)", ALL);
    bench::LoadReport report(QStringLiteral("Cassandra, 10 columns of the 2.1-3.11 types"),
                             QStringLiteral("CassandraGridLoader: every row (\"all\") into a grid"),
                             QStringLiteral("Thrift execute_cql3_query, token pages of %1").arg(kRawPage),
                             QStringLiteral("cell value bytes"));
    for (const qint64 rows : bench::kLoadSizes) report.setRawBytes(rows, seed(rows));
    report.addLoads(loaderLoad, rawLoad);
    report.run(&argc, argv);
    conn.reset();
    return 0;
}
