// Opening a 30-document bucket from the main window's tree, and pressing
// Refresh in its window, beside a plain libcurl read of a stored view with
// include_docs (parsed, as any client must) of the same documents; and the
// window's next page of 100 documents of a larger bucket beside a plain read
// of that page of the stored view (after the last row read: startkey,
// startkey_docid and skip=1, as a client reading page by page asks); on the
// Couchbase test server in the same run (bench/support/open_bench.h).
#include "bench/support/curl_rows.h"
#include "bench/support/open_bench.h"
#include "common/http/http_client.h"
#include "common/http/rest.h"
#include "documentstores/couchbase/tests/couchbase_cluster.h"
#include "documentstores/couchbase/couchbase_view.h"
#include "shell/connectors/connectors.h"
#include "shell/main/object_windows.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

using namespace kelvara;

namespace {

constexpr int kDocuments = 30;
constexpr int kPage = 100;
constexpr int kPagedDocuments = kPage * (bench::kNextPages + 2);

// "shop" of kDocuments documents and "events" of kPagedDocuments.
std::string seed()
{
    nlohmann::json all = nlohmann::json::parse(test::seedDocuments("shop", kDocuments));
    all.update(nlohmann::json::parse(test::seedDocuments("events", kPagedDocuments)));
    return all.dump();
}

// The raw client's pages of a stored view's rows, each after the last row read.
struct RawPages {
    CURL *curl;
    std::string url; // of the view
    nlohmann::json lastKey;
    std::string lastId;

    int read()
    {
        std::string page = url + "?stale=false&include_docs=true&limit=" + std::to_string(kPage);
        if (!lastId.empty())
            page += "&skip=1&startkey=" + bench::urlEncoded(curl, lastKey.dump()) +
                    "&startkey_docid=" + bench::urlEncoded(curl, lastId);
        const nlohmann::json reply = bench::readJson(curl, page, "Administrator:password");
        const nlohmann::json *rows = bench::replyRows(reply);
        if (!rows || rows->empty()) return -1;
        lastKey = rows->back().value("key", nlohmann::json());
        lastId = rows->back().value("id", std::string());
        return int(rows->size());
    }
};

} // namespace

int main(int argc, char **argv)
{
    bench::OpenBenchApplication app(argc, argv, kPage);
    test::CouchbaseCluster cluster(seed());
    // The raw reads' stored view: every key, the documents by include_docs.
    for (const QString &bucket : {QStringLiteral("shop"), QStringLiteral("events")}) {
        auto client = cluster.client();
        client->setUrl(cluster.viewUrl());
        const QString reply = restPut(*client, "/" + bucket + "/_design/bench",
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
        b.pagedNode = bench::treeChild(window.tree(), db, QStringLiteral("events"));
        b.pageRows = kPage;
        RawPages raw{curl, cluster.viewUrl().toStdString() + "/events/_design/bench/_view/keys", {}, {}};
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
