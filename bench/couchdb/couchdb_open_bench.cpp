// Opening a 30-document database from the main window's tree, and pressing
// Refresh in its window, beside a plain libcurl read of
// _all_docs?include_docs=true (parsed, as any client must) of the same
// documents; and the window's next page of 100 documents of a larger database
// beside a plain read of that page (after the last id read: startkey and
// skip=1, as a client reading page by page asks); on pouchdb-server in the
// same run (bench/support/open_bench.h).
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
constexpr int kPage = 100;
constexpr int kPagedDocuments = kPage * (bench::kNextPages + 2);

void store(HttpClient &client, const QString &database, const nlohmann::json &docs)
{
    restPut(client, "/" + database, {}, QStringLiteral("application/json"));
    restPost(client, "/" + database + "/_bulk_docs", QString::fromStdString(nlohmann::json{{"docs", docs}}.dump()),
             QStringLiteral("application/json"));
}

void seed(const QString &url)
{
    HttpClient client;
    client.setUrl(url);
    nlohmann::json docs = nlohmann::json::array();
    for (int i = 0; i < kDocuments; ++i)
        docs.push_back({{"_id", "doc" + std::to_string(100 + i)},
                        {"customer", "Customer " + std::to_string(i)},
                        {"n", i},
                        {"total", i * 3 + 0.5},
                        {"items", {1, 2, 3}},
                        {"address", {{"city", "Oslo"}, {"zip", "0150"}}}});
    store(client, QStringLiteral("shop"), docs);
    docs = nlohmann::json::array();
    for (int i = 0; i < kPagedDocuments; ++i)
        docs.push_back({{"_id", "ev" + std::to_string(10000 + i)},
                        {"kind", "visit"},
                        {"page", "/shop/item/" + std::to_string(i)},
                        {"ms", i % 500},
                        {"tags", {"a", "b"}}});
    store(client, QStringLiteral("events"), docs);
}

// The raw client's pages of events: each continues after the last id read.
struct RawPages {
    CURL *curl;
    std::string url; // of the database
    std::string lastId;

    int read()
    {
        std::string page = url + "/_all_docs?include_docs=true&limit=" + std::to_string(kPage);
        if (!lastId.empty()) page += "&skip=1&startkey=" + bench::urlEncoded(curl, nlohmann::json(lastId).dump());
        const nlohmann::json reply = bench::readJson(curl, page);
        const nlohmann::json *rows = bench::replyRows(reply);
        if (!rows || rows->empty()) return -1;
        lastId = rows->back().value("id", std::string());
        return int(rows->size());
    }
};

} // namespace

int main(int argc, char **argv)
{
    bench::OpenBenchApplication app(argc, argv, kPage);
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
        b.pagedNode = bench::treeChild(window.tree(), db, QStringLiteral("events"));
        b.pageRows = kPage;
        RawPages raw{curl, server.url().toStdString() + "/events", {}};
        b.rawPageStart = [&raw] {
            raw.lastId.clear();
            raw.read(); // the window's first page, read when it opens
        };
        b.rawPageRead = [&raw] { return raw.read(); };
        bench::runOpenBenchmarks(&argc, argv, b);
    }
    curl_easy_cleanup(curl);
    return 0;
}
