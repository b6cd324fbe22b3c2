// 100,000 rows of a 10-column table on the Cassandra test server, loaded into
// a grid the way the Cassandra window's loader does it ("all", and the 1st,
// 10th and 100th page of 1,000 rows, continuing by token or by a raised
// limit), beside the raw Thrift execute_cql3_query of the same select.  Run
// one benchmark per process (--benchmark_filter) to read its own peak memory.
#include "common/cassandra/cql_values.h"
#include "common/cassandra/tests/cassandra_peer.h"
#include "widecolumn/cassandra/cassandra_loader.h"

#include <QCoreApplication>
#include <QLocale>
#include <QUuid>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

using namespace kelvara;

namespace {

constexpr int kRows = 100000;
constexpr int kPage = 1000;
constexpr int ONE = 1, ALL = 5;
test::CassandraPeer *peer = nullptr;
std::unique_ptr<CassandraConnection> conn;
std::vector<std::string> idsInOrder; // partition keys as the server orders them

double peakRssMb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

void seed()
{
    conn->execute("create keyspace bench WITH replication = {'class': 'SimpleStrategy', 'replication_factor' : 1}", ALL);
    conn->setKeyspace("bench");
    conn->execute("create table rows (id int primary key, name text, qty int, total bigint, price double, note text, "
                  "at timestamp, ref uuid, ok boolean, city text)",
                  ALL);
    const auto p = conn->prepare("insert into rows (id, name, qty, total, price, note, at, ref, ok, city) "
                                 "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (int i = 0; i < kRows; ++i) {
        const QByteArray uuid = QUuid::createUuid().toRfc4122();
        conn->executePrepared(p.itemId,
                              {cqlIntToBytes(i), "customer " + std::to_string(i), cqlIntToBytes(i % 97),
                               cqlBigintToBytes(int64_t(i) * 1000), cqlDoubleToBytes(i * 0.25),
                               "a note of some length for row " + std::to_string(i), cqlTimestampToBytes(1400000000000LL + i),
                               std::string(uuid.constData(), 16), cqlBooleanToBytes(i % 2), i % 3 ? "Oslo" : "Bergen"},
                              ALL);
    }
    for (const auto &row : conn->execute("select id from rows", ONE).rows) idsInOrder.push_back(row.columns[0].value);
}

void finish(benchmark::State &state, qint64 rowsPerIteration)
{
    state.counters["rows_per_s"] =
        benchmark::Counter(double(rowsPerIteration) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["peak_rss_MB"] = peakRssMb();
}

void BM_RawSelectAll(benchmark::State &state)
{
    for (auto _ : state) {
        const cql::CqlResult r = conn->execute("select * from rows", ONE);
        if (r.rows.size() != size_t(kRows)) state.SkipWithError("the select did not give every row");
        benchmark::DoNotOptimize(r);
    }
    finish(state, kRows);
}

void BM_LoaderAll(benchmark::State &state)
{
    for (auto _ : state) {
        auto grid = std::make_unique<gui::GridModel>();
        CassandraGridLoader loader(*conn, ONE);
        loader.setTable("bench", "rows");
        loader.load(*grid, CassLoadMode::Refresh, 0, false);
        state.PauseTiming();
        if (grid->rowCount() != kRows) state.SkipWithError("the grid did not get every row");
        grid.reset();
        state.ResumeTiming();
    }
    finish(state, kRows);
}

// The raw select a page sends: the Part's raised limit, or the token continuation.
void BM_RawPageByLimit(benchmark::State &state)
{
    const qint64 page = state.range(0);
    for (auto _ : state) {
        const cql::CqlResult r = conn->execute(QStringLiteral("select * from rows limit %1").arg(page * kPage), ONE);
        benchmark::DoNotOptimize(r);
    }
    finish(state, kPage);
}

void BM_RawPageByToken(benchmark::State &state)
{
    const qint64 page = state.range(0);
    for (auto _ : state) {
        cql::CqlResult r;
        if (page == 1) {
            r = conn->execute(QStringLiteral("select * from rows limit %1").arg(kPage), ONE);
        } else {
            const auto p = conn->prepare(QStringLiteral("select * from rows where token(id) > token(?) limit %1").arg(kPage));
            r = conn->executePrepared(p.itemId, {idsInOrder[size_t((page - 1) * kPage - 1)]}, ONE);
        }
        if (r.rows.size() != size_t(kPage)) state.SkipWithError("the page is not full");
        benchmark::DoNotOptimize(r);
    }
    finish(state, kPage);
}

// Loads pages 1 .. n-1 untimed, then times page n.
void loaderPage(benchmark::State &state, bool byToken)
{
    const qint64 page = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        auto grid = std::make_unique<gui::GridModel>();
        auto loader = std::make_unique<CassandraGridLoader>(*conn, ONE);
        if (byToken) loader->setTable("bench", "rows");
        else loader->setQuery("select * from rows", "bench", "rows");
        if (page > 1) {
            loader->load(*grid, CassLoadMode::Refresh, kPage, false);
            for (qint64 p = 2; p < page; ++p) loader->load(*grid, CassLoadMode::NextPage, kPage, false);
        }
        state.ResumeTiming();
        const CassLoadResult r = loader->load(*grid, page > 1 ? CassLoadMode::NextPage : CassLoadMode::Refresh, kPage, false);
        state.PauseTiming();
        if (r.added != kPage || loader->pagesByToken() != byToken) state.SkipWithError("the page was not read as meant");
        grid.reset();
        loader.reset();
        state.ResumeTiming();
    }
    finish(state, kPage);
}

void BM_LoaderPageByToken(benchmark::State &state) { loaderPage(state, true); }
void BM_LoaderPageByLimit(benchmark::State &state) { loaderPage(state, false); }

} // namespace

BENCHMARK(BM_RawSelectAll)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_LoaderAll)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_RawPageByToken)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_LoaderPageByToken)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_RawPageByLimit)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_LoaderPageByLimit)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    test::CassandraPeer server("3.11.4");
    peer = &server;
    conn = peer->connect();
    seed();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    conn.reset();
    return 0;
}
