// Opening a 30-row table from the main window's tree, and pressing Refresh in
// its window, beside a plain Thrift scannerOpen + scannerGetList + scannerClose
// of the same rows, on the HBase test server in the same run
// (bench/support/open_bench.h).
#include "bench/support/open_bench.h"
#include "shell/connectors/connectors.h"
#include "shell/main/object_windows.h"
#include "tests/peers/hbase/hbase_peer_fixture.h"
#include "widecolumn/hbase/hbase_view.h"

using namespace kelvara;
using namespace kelvara::hbase;

namespace {

constexpr int kRows = 30;
constexpr int kPage = 100;
const std::string kTable = "orders";

void seed(HBaseConnection &c)
{
    std::vector<ColumnDescriptor> families;
    for (const char *f : {"info", "stats"}) {
        ColumnDescriptor d;
        d.name = f;
        families.push_back(d);
    }
    c.api().createTable(kTable, families);
    std::vector<Mutation> cells(6);
    for (int i = 0; i < kRows; ++i) {
        int n = 0;
        for (const char *f : {"info", "stats"})
            for (int q = 0; q < 3; ++q) {
                cells[n].column = std::string(f) + ":q" + std::to_string(q);
                cells[n].value = "value " + std::to_string(i) + "-" + std::to_string(q);
                ++n;
            }
        c.api().mutateRow(kTable, "row" + std::to_string(100 + i), cells, {});
    }
}

int scan(HbaseClient &api)
{
    const ScannerID id = api.scannerOpen(kTable, "", {}, {});
    std::vector<TRowResult> rows;
    api.scannerGetList(rows, id, kPage);
    api.scannerClose(id);
    return int(rows.size());
}

} // namespace

int main(int argc, char **argv)
{
    bench::OpenBenchApplication app(argc, argv, kPage);
    test::HBasePeer server;
    const std::unique_ptr<HBaseConnection> raw = server.connect();
    seed(*raw);
    MainWindow window;
    bench::showMainWindow(window);
    registerConnectors(window);
    registerObjectWindow(window, DatabaseType::HBase, hbaseWindowKind());
    const QModelIndex db = bench::connectDatabase(
        window, QStringLiteral("Local HBase"), QStringLiteral("HBase"),
        QStringLiteral(R"({"host": "127.0.0.1", "port": %1, "encoding": "UTF8", "infoport": 60010})").arg(server.port()));
    bench::OpenBenchmarks b;
    b.main = &window;
    b.node = bench::treeChild(window.tree(), db, QString::fromStdString(kTable));
    if (!b.node.isValid()) return 1;
    b.rows = kRows;
    b.rawName = "raw/scannerOpen_scannerGetList_scannerClose";
    b.rawRead = [&raw] { return scan(raw->api()); };
    b.check = [&app] { return app.errors(); };
    bench::runOpenBenchmarks(&argc, argv, b);
    return 0;
}
