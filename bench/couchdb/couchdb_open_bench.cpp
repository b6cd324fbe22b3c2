// Opening a 30-document database from the main window's tree, and pressing
// Refresh in its window, beside a plain libcurl read of
// _all_docs?include_docs=true (parsed, as any client must) of the same
// documents, on pouchdb-server in the same run (bench/support/open_bench.h).
#include "bench/support/open_bench.h"
#include "common/core/connection_config.h"
#include "common/core/prompt.h"
#include "common/core/settings.h"
#include "common/http/http_client.h"
#include "common/http/rest.h"
#include "common/http/tests/http_peers.h"
#include "documentstores/couchdb/couchdb_view.h"
#include "shell/connectors/connectors.h"
#include "shell/main/db_config_dialog.h"
#include "tests/support/isolated_user_dirs.h"

#include <QApplication>
#include <curl/curl.h>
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

size_t collect(char *data, size_t size, size_t count, void *out)
{
    static_cast<std::string *>(out)->append(data, size * count);
    return size * count;
}

// One handle for every read, as a client keeping its connection would.
int allDocs(CURL *curl, const std::string &url)
{
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(curl) != CURLE_OK) return -1;
    const nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
    return reply.is_object() && reply["rows"].is_array() ? int(reply["rows"].size()) : -1;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    test::IsolatedUserDirs dirs;
    QApplication app(argc, argv);
    setDefaultSettings();
    settings().fetchSize = 100;
    ScopedScriptedPrompt prompt;
    test::CouchDbPeer server;
    seed(server.url());
    CURL *curl = curl_easy_init();
    {
        MainWindow window;
        window.execConfigDialog = [](DbConfigDialog &) { return false; };
        window.resize(1280, 800);
        window.show();
        registerConnectors(window);
        registerCouchDBOpener(window);
        ConnectionConfig c;
        c.type = DatabaseType::CouchDB;
        c.host = QStringLiteral("127.0.0.1");
        c.port = server.port();
        c.protocol = QStringLiteral("http");
        c.proxyauthtype = QStringLiteral("None");
        DatabaseTreeModel &tree = window.tree();
        const QModelIndex db = tree.addDatabase(QStringLiteral("Local couch"), QStringLiteral("CouchDB"), buildConnConfig(c));
        // Connected and listed by the real connector, as expanding its node does.
        if (!window.connectDatabase(db)) return 1;
        bench::OpenBenchmarks b;
        b.main = &window;
        b.node = bench::treeChild(tree, db, QStringLiteral("shop"));
        if (!b.node.isValid()) return 1;
        b.rows = kDocuments;
        b.rawName = "raw/libcurl_all_docs_include_docs";
        const std::string url = server.url().toStdString() + "/shop/_all_docs?include_docs=true";
        b.rawRead = [curl, url] { return allDocs(curl, url); };
        b.check = [&prompt] { return prompt.script.errors().join(QStringLiteral(" | ")); };
        bench::runOpenBenchmarks(&argc, argv, b);
    }
    curl_easy_cleanup(curl);
    return 0;
}
