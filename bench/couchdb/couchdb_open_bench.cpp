// Opening a 30-document database from the main window's tree, and pressing
// Refresh in its window, beside a plain libcurl read of
// _all_docs?include_docs=true (parsed, as any client must) of the same
// documents, on pouchdb-server in the same run (bench/support/open_bench.h).
#include "bench/support/curl_rows.h"
#include "bench/support/open_bench.h"
#include "common/core/connection_config.h"
#include "common/http/http_client.h"
#include "common/http/rest.h"
#include "common/http/tests/http_peers.h"
#include "documentstores/couchdb/couchdb_view.h"
#include "shell/connectors/connectors.h"
#include "shell/main/object_windows.h"

#include <nlohmann/json.hpp>

using namespace kelvara;

namespace {

constexpr int kDocuments = 30;

void seed(const QString &url)
{
    HttpClient client;
    client.setUrl(url);
    restPut(client, QStringLiteral("/shop"), {}, QStringLiteral("application/json"));
    nlohmann::json docs = nlohmann::json::array();
    for (int i = 0; i < kDocuments; ++i)
        docs.push_back({{"_id", "doc" + std::to_string(100 + i)},
                        {"customer", "Customer " + std::to_string(i)},
                        {"n", i},
                        {"total", i * 3 + 0.5},
                        {"items", {1, 2, 3}},
                        {"address", {{"city", "Oslo"}, {"zip", "0150"}}}});
    restPost(client, QStringLiteral("/shop/_bulk_docs"), QString::fromStdString(nlohmann::json{{"docs", docs}}.dump()),
             QStringLiteral("application/json"));
}

} // namespace

int main(int argc, char **argv)
{
    bench::OpenBenchApplication app(argc, argv);
    test::CouchDbPeer server;
    seed(server.url());
    CURL *curl = curl_easy_init();
    {
        MainWindow window;
        bench::showMainWindow(window);
        registerConnectors(window);
        registerObjectWindow(window, DatabaseType::CouchDB, couchDBWindowKind());
        ConnectionConfig c;
        c.type = DatabaseType::CouchDB;
        c.host = QStringLiteral("127.0.0.1");
        c.port = server.port();
        c.protocol = QStringLiteral("http");
        c.proxyauthtype = QStringLiteral("None");
        const QModelIndex db =
            bench::connectDatabase(window, QStringLiteral("Local couch"), QStringLiteral("CouchDB"), buildConnConfig(c));
        bench::OpenBenchmarks b;
        b.main = &window;
        b.node = bench::treeChild(window.tree(), db, QStringLiteral("shop"));
        if (!b.node.isValid()) return 1;
        b.rows = kDocuments;
        b.rawName = "raw/libcurl_all_docs_include_docs";
        const std::string url = server.url().toStdString() + "/shop/_all_docs?include_docs=true";
        b.rawRead = [curl, url] { return bench::readJsonRows(curl, url); };
        b.check = [&app] { return app.errors(); };
        bench::runOpenBenchmarks(&argc, argv, b);
    }
    curl_easy_cleanup(curl);
    return 0;
}
