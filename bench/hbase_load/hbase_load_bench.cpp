// Tables of 10,000, 30,000 and 300,000 rows of 3 families x 5 qualifiers on the
// HBase test server, each read whole into the HBase window ("all" mode from
// the last-record button) and, beside it, with a raw Thrift scanner read by
// scannerGetList in batches of 1,000.  The table at the end
// gives the ratio, the resident memory each window load kept per row and the
// row keys, column names and values per row.
#include "bench/support/load_report.h"
#include "common/core/settings.h"
#include "tests/peers/hbase/hbase_peer_fixture.h"
#include "widecolumn/hbase/hbase_view.h"

#include <QApplication>

#include <memory>
#include <set>
#include <string>

using namespace kelvara;
using namespace kelvara::hbase;

namespace {

constexpr int kRawBatch = 1000;
constexpr qint64 kSeedRowsPerConnection = 20000;

std::string tableName(qint64 rows) { return "bench" + std::to_string(rows); }

struct Setup {
    test::HBasePeer peer;
    std::unique_ptr<HBaseConnection> conn = peer.connect();

    // The table's rows; returns the bytes of their keys, column names and values.
    double seed(qint64 rows)
    {
        std::vector<ColumnDescriptor> families;
        for (const char *f : {"info", "stats", "notes"}) {
            ColumnDescriptor d;
            d.name = f;
            families.push_back(d);
        }
        conn->api().createTable(tableName(rows), families);
        std::vector<Mutation> cells(15);
        double bytes = 0;
        for (qint64 i = 0; i < rows; ++i) {
            // The test server's transport takes some 100 MB per connection: a fresh one now and then.
            if (i > 0 && i % kSeedRowsPerConnection == 0) conn = peer.connect();
            char key[32];
            std::snprintf(key, sizeof key, "row%06lld", static_cast<long long>(i));
            bytes += double(std::strlen(key));
            int n = 0;
            for (const char *f : {"info", "stats", "notes"})
                for (int q = 0; q < 5; ++q) {
                    cells[n].column = std::string(f) + ":q" + std::to_string(q);
                    cells[n].value = "value " + std::to_string(i) + "-" + std::to_string(q) + " Zoë";
                    bytes += double(cells[n].column.size() + cells[n].value.size());
                    ++n;
                }
            conn->api().mutateRow(tableName(rows), key, cells, {});
        }
        return bytes;
    }
};

Setup *setup = nullptr;
bench::LoadReport *report = nullptr;

// Seeds the table of that many rows the first time a benchmark of it runs, so
// a filtered run seeds only what it reads.
void seeded(qint64 rows)
{
    static std::set<qint64> done;
    if (done.insert(rows).second) report->setRawBytes(rows, setup->seed(rows));
}

bench::LoadMeter::Result windowLoad(qint64 rows)
{
    seeded(rows);
    bench::LoadMeter meter;
    auto *w = new HBaseView(nullptr, setup->peer.connect(),
                            QStringLiteral(R"({"host": "127.0.0.1", "port": %1})").arg(setup->peer.port()));
    const QString table = QString::fromStdString(tableName(rows));
    w->setTables({table});
    w->selectTable(table);
    w->setRowLimit(100);
    w->load(LoadSender::Selector); // the first page, as opening shows it
    w->load(LoadSender::Last);     // then everything else ("all")
    const bench::LoadMeter::Result r = meter.stop(w->viewModel()->rowCount() == rows);
    delete w;
    QApplication::processEvents();
    return r;
}

double rawLoad(qint64 rows)
{
    seeded(rows);
    // A connection of its own, as the window opens one.
    const std::unique_ptr<HBaseConnection> conn = setup->peer.connect();
    const auto start = std::chrono::steady_clock::now();
    HbaseClient &api = conn->api();
    const ScannerID id = api.scannerOpen(tableName(rows), "", {}, {});
    std::vector<TRowResult> r;
    qint64 read = 0;
    for (;;) {
        api.scannerGetList(r, id, kRawBatch);
        if (r.empty()) break;
        read += qint64(r.size());
        benchmark::DoNotOptimize(r.data());
    }
    api.scannerClose(id);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return read == rows ? seconds : -1;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    setDefaultSettings();
    Setup s;
    setup = &s;
    bench::LoadReport table(QStringLiteral("HBase, 15 cells"), QStringLiteral("HBaseView: a page of 100, then the last-record button (\"all\")"),
                             QStringLiteral("Thrift scannerOpen + scannerGetList(%1) to the end").arg(kRawBatch),
                             QStringLiteral("row keys + column names + values"));
    report = &table;
    table.addLoads(windowLoad, rawLoad);
    table.run(&argc, argv);
    return 0;
}
