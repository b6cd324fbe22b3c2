// Rows per second of the HBase window filling its grid with a whole table in
// "all" mode, beside a raw Thrift loop of scannerGet (one row per
// call) and of scannerGetList (the batched path) over the same table.
// Besides the rate, each benchmark reports the growth of the process's
// resident memory while it ran ("rss_mb": the grid it built, for the loader)
// and the process's peak so far ("peak_mb").
#include "common/core/settings.h"
#include "widecolumn/hbase/hbase_view.h"
#include "tests/peers/hbase/hbase_peer_fixture.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

using namespace kelvara;
using namespace kelvara::hbase;

namespace {

constexpr int kRows = 100000;
const char *const kTable = "bench";

double residentMb()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double peakMb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

struct Setup {
    test::HBasePeer peer;
    std::unique_ptr<HBaseConnection> conn = peer.connect();
    Setup()
    {
        std::vector<ColumnDescriptor> families;
        for (const char *f : {"info", "stats", "notes"}) {
            ColumnDescriptor d;
            d.name = f;
            families.push_back(d);
        }
        conn->api().createTable(kTable, families);
        std::vector<Mutation> cells(15);
        for (int i = 0; i < kRows; ++i) {
            char key[16];
            std::snprintf(key, sizeof key, "row%06d", i);
            int n = 0;
            for (const char *f : {"info", "stats", "notes"})
                for (int q = 0; q < 5; ++q) {
                    cells[n].column = std::string(f) + ":q" + std::to_string(q);
                    cells[n].value = "value " + std::to_string(i) + "-" + std::to_string(q) + " Zoë";
                    ++n;
                }
            conn->api().mutateRow(kTable, key, cells, {});
        }
    }
};

Setup &setup()
{
    static Setup s; // the server stops when the process exits
    return s;
}

void report(benchmark::State &state, qint64 rows, double rssBefore)
{
    state.counters["rows_per_s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsRate);
    state.counters["rss_mb"] = residentMb() - rssBefore;
    state.counters["peak_mb"] = peakMb();
}

// The HBase window itself (offscreen), its loader run by the last-record
// button's sender: "all" mode on "View Data", with its progress dialog.
void BM_WindowLoadAll(benchmark::State &state)
{
    qint64 rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const double before = residentMb();
        auto connection = setup().peer.connect();
        auto *w = new HBaseView(nullptr, std::move(connection),
                                QStringLiteral(R"({"host": "127.0.0.1", "port": %1})").arg(setup().peer.port()));
        w->setTables({QString::fromLatin1(kTable)});
        w->selectTable(QString::fromLatin1(kTable));
        state.ResumeTiming();
        w->load(LoadSender::Last);
        rows = w->viewModel()->rowCount();
        if (rows != kRows)
            state.SkipWithError("not every row was loaded");
        state.PauseTiming();
        report(state, rows, before); // with the grid still alive
        delete w;
        QApplication::processEvents();
        state.ResumeTiming();
    }
}

// A raw walk over the table: scannerGet (batch 0) or scannerGetList of batch rows.
void rawScan(benchmark::State &state, int batch)
{
    HbaseClient &api = setup().conn->api();
    qint64 rows = 0;
    const double before = residentMb();
    for (auto _ : state) {
        const ScannerID id = api.scannerOpen(kTable, "", {}, {});
        std::vector<TRowResult> r;
        rows = 0;
        for (;;) {
            if (batch > 0)
                api.scannerGetList(r, id, batch);
            else
                api.scannerGet(r, id);
            if (r.empty())
                break;
            rows += qint64(r.size());
            benchmark::DoNotOptimize(r);
        }
        api.scannerClose(id);
        if (rows != kRows)
            state.SkipWithError("not every row was read");
    }
    report(state, rows, before);
}

void BM_RawScannerGet(benchmark::State &state) { rawScan(state, 0); }
void BM_RawScannerGetList(benchmark::State &state) { rawScan(state, kScanBatch); }

// The loader's own share: the same rows, read beforehand, put into a grid.
void BM_GridFillOnly(benchmark::State &state)
{
    HbaseClient &api = setup().conn->api();
    std::vector<TRowResult> all;
    const ScannerID id = api.scannerOpen(kTable, "", {}, {});
    for (std::vector<TRowResult> r;;) {
        api.scannerGetList(r, id, 1000);
        if (r.empty())
            break;
        all.insert(all.end(), r.begin(), r.end());
    }
    api.scannerClose(id);
    for (auto _ : state) {
        state.PauseTiming();
        auto grid = std::make_unique<gui::GridModel>();
        HBaseGridLayout layout(*grid, TextEncoding());
        layout.addRowKeyColumn();
        state.ResumeTiming();
        for (const TRowResult &r : all)
            layout.appendResult(r);
        state.PauseTiming();
        grid.reset();
        state.ResumeTiming();
    }
    state.counters["rows_per_s"] = benchmark::Counter(double(all.size()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_RawScannerGet)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_RawScannerGetList)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_WindowLoadAll)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_GridFillOnly)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    setDefaultSettings();
    setup();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
