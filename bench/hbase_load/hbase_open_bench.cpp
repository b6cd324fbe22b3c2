// Opening a 30-row table from the main window's tree, and pressing Refresh in
// its window, beside a plain Thrift scannerOpen + scannerGetList + scannerClose
// of the same rows, on the HBase test server in the same run
// (bench/support/open_bench.h).
#include "bench/support/open_bench.h"
#include "common/core/prompt.h"
#include "common/core/settings.h"
#include "shell/connectors/connectors.h"
#include "shell/main/db_config_dialog.h"
#include "tests/peers/hbase/hbase_peer_fixture.h"
#include "tests/support/isolated_user_dirs.h"
#include "widecolumn/hbase/hbase_view.h"

#include <QApplication>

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
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    test::IsolatedUserDirs dirs;
    QApplication app(argc, argv);
    setDefaultSettings();
    settings().fetchSize = kPage;
    ScopedScriptedPrompt prompt;
    test::HBasePeer server;
    const std::unique_ptr<HBaseConnection> raw = server.connect();
    seed(*raw);
    {
        MainWindow window;
        window.execConfigDialog = [](DbConfigDialog &) { return false; };
        window.resize(1280, 800);
        window.show();
        registerConnectors(window);
        registerHBaseOpener(window);
        DatabaseTreeModel &tree = window.tree();
        const QModelIndex db = tree.addDatabase(
            QStringLiteral("Local HBase"), QStringLiteral("HBase"),
            QStringLiteral(R"({"host": "127.0.0.1", "port": %1, "encoding": "UTF8", "infoport": 60010})").arg(server.port()));
        // Connected and listed by the real connector, as expanding its node does.
        if (!window.connectDatabase(db)) return 1;
        bench::OpenBenchmarks b;
        b.main = &window;
        b.node = bench::treeChild(tree, db, QString::fromStdString(kTable));
        if (!b.node.isValid()) return 1;
        b.rows = kRows;
        b.rawName = "raw/scannerOpen_scannerGetList_scannerClose";
        b.rawRead = [&raw] { return scan(raw->api()); };
        b.check = [&prompt] { return prompt.script.errors().join(QStringLiteral(" | ")); };
        bench::runOpenBenchmarks(&argc, argv, b);
    }
    return 0;
}
