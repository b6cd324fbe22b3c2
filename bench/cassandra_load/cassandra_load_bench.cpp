// Tables of 10,000, 30,000 and 300,000 rows of 10 columns on the Cassandra test
// server (3.11), each read whole into the Cassandra window ("all" mode from the
// last-record button) and, beside it, with raw Thrift execute_cql3_query calls
// that page by token in pages of 10,000 rows.  The table at the end gives the
// ratio, the resident memory each window load kept per row and the cell bytes
// per row.  A second table gives the window's next page of 100 rows with the
// rest of the 30,000- and 300,000-row tables shown, beside the window's loader
// alone and the raw client reading the same 100 rows.  prepare_round_trip
// gives what one prepared statement costs a load that has to prepare it.
// Only the tables of the sizes a filter names are seeded.  Instructions per
// load: valgrind --tool=callgrind kelvara_bench_cassandra_load
// --benchmark_filter=window_all/30000/ (a profile per load).
//   build/bench/cassandra_load/kelvara_bench_cassandra_load [--benchmark_filter=/30000/]
#include "bench/cassandra_load/raw_token_pages.h"
#include "bench/support/load_report.h"
#include "common/cassandra/cql_values.h"
#include "common/cassandra/tests/cassandra_peer.h"
#include "common/core/settings.h"
#include "widecolumn/cassandra/cassandra_loader.h"
#include "widecolumn/cassandra/cassandra_view.h"

#include <QApplication>
#include <QLocale>
#include <QUuid>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(what)
#endif
#include <algorithm>
#include <cstdio>
#include <map>

using namespace kelvara;

namespace {

constexpr int ONE = 1, ALL = 5;
constexpr int kRawPage = 10000;
test::CassandraPeer *peer = nullptr;
std::shared_ptr<CassandraConnection> conn;

std::string tableName(qint64 rows) { return "rows" + std::to_string(rows); }

QString config()
{
    return QStringLiteral(R"({"host": "127.0.0.1", "port": %1, "encoding": "UTF8", "readlevel": "ONE", "writelevel": "ALL"})")
        .arg(peer->port());
}

// The table's rows; returns the bytes of their cells.
double seed(qint64 rows)
{
    conn->setKeyspace("bench");
    const std::string table = tableName(rows);
    conn->execute(QString::fromStdString("create table " + table +
                                         " (id int primary key, name text, qty int, total bigint, price double, note text, "
                                         "at timestamp, ref uuid, ok boolean, city text)"),
                  ALL);
    const auto p = conn->prepare(QString::fromStdString("insert into " + table +
                                                        " (id, name, qty, total, price, note, at, ref, ok, city) "
                                                        "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    double bytes = 0;
    for (qint64 i = 0; i < rows; ++i) {
        const QByteArray uuid = QUuid::createUuid().toRfc4122();
        const std::vector<std::string> cells{
            cqlIntToBytes(int32_t(i)),        "customer " + std::to_string(i),
            cqlIntToBytes(int32_t(i % 97)),   cqlBigintToBytes(int64_t(i) * 1000),
            cqlDoubleToBytes(double(i) * 0.25), "a note of some length for row " + std::to_string(i),
            cqlTimestampToBytes(1400000000000LL + i), std::string(uuid.constData(), 16),
            cqlBooleanToBytes(i % 2),         i % 3 ? "Oslo" : "Bergen"};
        for (const std::string &c : cells) bytes += double(c.size());
        conn->executePrepared(p.itemId, cells, ALL);
    }
    return bytes;
}

bench::LoadMeter::Result windowLoad(qint64 rows)
{
    // Under callgrind (threads not separated) each load is a profile of its
    // own: every thread's instructions from the window's opening to its last row.
    CALLGRIND_ZERO_STATS;
    bench::LoadMeter meter;
    auto *w = new CassandraView(nullptr, conn, config());
    w->setKeyspaces({QStringLiteral("bench")});
    w->selectKeyspace(QStringLiteral("bench"));
    w->keyspaceChanged();
    w->selectColumnFamily(QString::fromStdString(tableName(rows)));
    w->setRowLimit(100);
    w->load(LoadSender::Selector); // the first page, as opening shows it
    w->load(LoadSender::Last);     // then everything else ("all")
    const bench::LoadMeter::Result r = meter.stop(w->viewModel()->rowCount() == rows);
    CALLGRIND_DUMP_STATS_AT("window load");
    delete w;
    QApplication::processEvents();
    return r;
}

// Next page with many rows shown: the window (or its loader alone) shows
// rows - 100 rows of the table of that many rows, read in pages of 10,000,
// then takes the last page of 100; the raw client reads the same 100 rows
// after the same row's token.  The times are kept for the table at the end.
constexpr int kPage = 100;
std::map<std::string, std::vector<double>> pageTimes;

double since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void recordPage(benchmark::State &state, const std::string &name, double seconds, bool ok)
{
    if (!ok) state.SkipWithError("the page did not give its rows");
    state.SetIterationTime(seconds);
    pageTimes[name].push_back(seconds);
}

void windowNextPage(benchmark::State &state, qint64 rows)
{
    for (auto _ : state) {
        auto *w = new CassandraView(nullptr, conn, config());
        w->setKeyspaces({QStringLiteral("bench")});
        w->selectKeyspace(QStringLiteral("bench"));
        w->keyspaceChanged();
        w->selectColumnFamily(QString::fromStdString(tableName(rows)));
        w->setRowLimit(kRawPage - kPage);
        w->load(LoadSender::Selector);
        w->setRowLimit(kRawPage);
        while (w->viewModel()->rowCount() < rows - kPage) w->load(LoadSender::NextPage);
        w->setRowLimit(kPage);
        const bool before = w->viewModel()->rowCount() == rows - kPage;
        const auto start = std::chrono::steady_clock::now();
        w->load(LoadSender::NextPage);
        const double s = since(start);
        recordPage(state, "window/" + std::to_string(rows), s, before && w->viewModel()->rowCount() == rows);
        delete w;
        QApplication::processEvents();
    }
}

void loaderNextPage(benchmark::State &state, qint64 rows)
{
    for (auto _ : state) {
        gui::GridModel grid;
        CassandraGridLoader loader(*conn, ONE);
        loader.setTable(QStringLiteral("bench"), QString::fromStdString(tableName(rows)));
        loader.load(grid, CassLoadMode::Refresh, kRawPage - kPage, false);
        while (grid.rowCount() < rows - kPage) loader.load(grid, CassLoadMode::NextPage, kRawPage, false);
        const bool before = grid.rowCount() == rows - kPage;
        const auto start = std::chrono::steady_clock::now();
        loader.load(grid, CassLoadMode::NextPage, kPage, false);
        const double s = since(start);
        recordPage(state, "loader/" + std::to_string(rows), s, before && grid.rowCount() == rows);
    }
}

void rawNextPage(benchmark::State &state, qint64 rows)
{
    conn->setKeyspace("bench");
    const QString table = QString::fromStdString(tableName(rows));
    const auto after = [&](qint64 n) {
        return conn->prepare(QStringLiteral("select * from %1 where token(id) > token(?) limit %2").arg(table).arg(n)).itemId;
    };
    const int32_t pages = after(kRawPage), last = after(kPage);
    for (auto _ : state) {
        // To the row the window's last page starts after, untimed.
        cql::CqlResult r = conn->execute(QStringLiteral("select * from %1 limit %2").arg(table).arg(kRawPage - kPage), ONE);
        qint64 read = qint64(r.rows.size());
        while (read < rows - kPage && !r.rows.empty()) {
            cql::CqlResult page = conn->executePrepared(pages, {r.rows.back().columns.front().value}, ONE);
            read += qint64(page.rows.size());
            std::swap(r, page);
        }
        const std::string key = r.rows.empty() ? std::string() : r.rows.back().columns.front().value;
        const auto start = std::chrono::steady_clock::now();
        const cql::CqlResult page = conn->executePrepared(last, {key}, ONE);
        const double s = since(start);
        recordPage(state, "raw/" + std::to_string(rows), s, read == rows - kPage && qint64(page.rows.size()) == kPage);
    }
}

void registerNextPages()
{
    for (const qint64 rows : bench::kLoadSizes) {
        if (rows < 30000) continue;
        const std::string n = std::to_string(rows);
        for (const auto &[name, fn] : {std::pair{"window_next_page/", &windowNextPage}, std::pair{"loader_next_page/", &loaderNextPage},
                                       std::pair{"raw_next_page/", &rawNextPage}})
            benchmark::RegisterBenchmark((name + n).c_str(), [fn, rows](benchmark::State &st) { fn(st, rows); })
                ->Iterations(3)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
    }
}

double median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void printNextPages()
{
    if (pageTimes.empty()) return;
    std::printf("\nCassandra, next page of %d with the rest of the table shown (medians)\n", kPage);
    std::printf("  %8s %11s %11s %11s %14s %11s\n", "rows", "window ms", "loader ms", "raw ms", "window/loader", "window/raw");
    for (const qint64 rows : bench::kLoadSizes) {
        const std::string n = std::to_string(rows);
        const double w = median(pageTimes["window/" + n]), l = median(pageTimes["loader/" + n]), r = median(pageTimes["raw/" + n]);
        if (w <= 0 && l <= 0 && r <= 0) continue;
        std::printf("  %8lld %11.2f %11.2f %11.2f %14.2f %11.2f\n", static_cast<long long>(rows), w * 1e3, l * 1e3, r * 1e3,
                    l > 0 ? w / l : 0.0, r > 0 ? w / r : 0.0);
    }
    std::fflush(stdout);
}

// One prepare_cql3_query round trip of a statement the window's read of all
// rows sends (the server parses and describes it every time): what each
// statement a load prepares costs it, beside the load figures.
void prepareRoundTrip(benchmark::State &state)
{
    conn->setKeyspace("bench");
    const QString statement = QStringLiteral("select * from bench.%1 where token(id) > token(?) limit 1000")
                                  .arg(QString::fromStdString(tableName(30000)));
    for (auto _ : state) benchmark::DoNotOptimize(conn->prepare(statement).itemId);
}

// Pages of 10,000 rows, each continuing after the last row's token.
double rawLoad(qint64 rows)
{
    conn->setKeyspace("bench");
    return bench::rawTokenPages(*conn, tableName(rows), rows, kRawPage, ONE);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    setDefaultSettings();
    test::CassandraPeer server("3.11.4");
    peer = &server;
    conn = server.connect();
    conn->execute("create keyspace bench WITH replication = {'class': 'SimpleStrategy', 'replication_factor' : 1}", ALL);
    bench::LoadReport report(QStringLiteral("Cassandra, 10 columns"),
                             QStringLiteral("CassandraView: a page of 100, then the last-record button (\"all\")"),
                             QStringLiteral("Thrift execute_cql3_query, token pages of %1").arg(kRawPage),
                             QStringLiteral("cell value bytes"));
    // Seeding is slow: only the sizes the filter names (all without one);
    // prepare_round_trip reads the table of 30,000 rows.
    for (const qint64 rows : bench::kLoadSizes)
        if (bench::sizeWanted(argc, argv, rows, rows == 30000 ? "prepare" : nullptr)) report.setRawBytes(rows, seed(rows));
    report.addLoads(windowLoad, rawLoad);
    registerNextPages();
    benchmark::RegisterBenchmark("prepare_round_trip", &prepareRoundTrip)->Unit(benchmark::kMicrosecond);
    report.run(&argc, argv);
    printNextPages();
    conn.reset();
    return 0;
}
