// Opening a 30-document bucket from the main window's tree, and pressing
// Refresh in its window, beside a plain libcurl read of a stored view with
// include_docs (parsed, as any client must) of the same documents, on the
// Couchbase test server in the same run (bench/support/open_bench.h).
#include "bench/support/open_bench.h"
#include "common/core/prompt.h"
#include "common/core/settings.h"
#include "common/http/http_client.h"
#include "common/http/rest.h"
#include "documentstores/couchbase/tests/couchbase_cluster.h"
#include "documentstores/couchbaseview/couchbase_view.h"
#include "shell/connectors/connectors.h"
#include "shell/main/db_config_dialog.h"
#include "tests/support/isolated_user_dirs.h"

#include <QApplication>
#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

using namespace kelvara;

namespace {

constexpr int kDocuments = 30;

size_t collect(char *data, size_t size, size_t count, void *out)
{
    static_cast<std::string *>(out)->append(data, size * count);
    return size * count;
}

// One handle for every read, as a client keeping its connection would; the
// view's rows.
int viewRead(CURL *curl, const std::string &url)
{
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERPWD, "Administrator:password");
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
    test::CouchbaseCluster cluster(test::seedDocuments("shop", kDocuments));
    // The raw read's stored view: every key, the documents by include_docs.
    {
        auto client = cluster.client();
        client->setUrl(cluster.viewUrl());
        const QString reply = restPut(*client, QStringLiteral("/shop/_design/bench"),
                                      R"({"views":{"keys":{"map":"function(doc, meta) { emit(meta.id, null); }"}}})",
                                      QStringLiteral("application/json"));
        if (!getRestError(reply).isEmpty()) throw std::runtime_error(reply.toStdString());
    }
    CURL *curl = curl_easy_init();
    {
        MainWindow window;
        window.execConfigDialog = [](DbConfigDialog &) { return false; };
        window.resize(1280, 800);
        window.show();
        registerConnectors(window);
        registerCouchbaseOpener(window);
        DatabaseTreeModel &tree = window.tree();
        // The password stored encrypted, as the configuration dialog stores it.
        const QModelIndex db =
            tree.addDatabase(QStringLiteral("Local Couchbase"), QStringLiteral("Couchbase"), cluster.registeredConfig());
        // Connected and listed by the real connector, as expanding its node does.
        if (!window.connectDatabase(db)) return 1;
        bench::OpenBenchmarks b;
        b.main = &window;
        b.node = bench::treeChild(tree, db, QStringLiteral("shop"));
        if (!b.node.isValid()) return 1;
        b.rows = kDocuments;
        b.rawName = "raw/libcurl_stored_view_include_docs";
        const std::string url =
            cluster.viewUrl().toStdString() + "/shop/_design/bench/_view/keys?stale=false&include_docs=true";
        b.rawRead = [curl, url] { return viewRead(curl, url); };
        b.check = [&prompt] { return prompt.script.errors().join(QStringLiteral(" | ")); };
        bench::runOpenBenchmarks(&argc, argv, b);
    }
    curl_easy_cleanup(curl);
    return 0;
}
