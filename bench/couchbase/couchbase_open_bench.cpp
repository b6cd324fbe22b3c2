// Opening a 30-document bucket from the main window's tree, and pressing
// Refresh in its window, beside a plain libcurl read of a stored view with
// include_docs (parsed, as any client must) of the same documents, on the
// Couchbase test server in the same run (bench/support/open_bench.h).
#include "bench/support/curl_rows.h"
#include "bench/support/open_bench.h"
#include "common/http/http_client.h"
#include "common/http/rest.h"
#include "documentstores/couchbase/tests/couchbase_cluster.h"
#include "documentstores/couchbase/couchbase_view.h"
#include "shell/connectors/connectors.h"
#include "shell/main/object_windows.h"

#include <stdexcept>

using namespace kelvara;

namespace {

constexpr int kDocuments = 30;

} // namespace

int main(int argc, char **argv)
{
    bench::OpenBenchApplication app(argc, argv);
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
        bench::showMainWindow(window);
        registerConnectors(window);
        registerObjectWindow(window, DatabaseType::Couchbase, couchbaseWindowKind());
        // The password stored encrypted, as the configuration dialog stores it.
        const QModelIndex db = bench::connectDatabase(window, QStringLiteral("Local Couchbase"), QStringLiteral("Couchbase"),
                                                      cluster.registeredConfig());
        bench::OpenBenchmarks b;
        b.main = &window;
        b.node = bench::treeChild(window.tree(), db, QStringLiteral("shop"));
        if (!b.node.isValid()) return 1;
        b.rows = kDocuments;
        b.rawName = "raw/libcurl_stored_view_include_docs";
        const std::string url =
            cluster.viewUrl().toStdString() + "/shop/_design/bench/_view/keys?stale=false&include_docs=true";
        b.rawRead = [curl, url] { return bench::readJsonRows(curl, url, "Administrator:password"); };
        b.check = [&app] { return app.errors(); };
        bench::runOpenBenchmarks(&argc, argv, b);
    }
    curl_easy_cleanup(curl);
    return 0;
}
