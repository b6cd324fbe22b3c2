// Documents per second of the CouchDB window's loads and exports on
// pouchdb-server, beside a plain libcurl read of _all_docs?include_docs=true
// (parsed, as any client must), and the cost of the temporary views: the
// first query of a map function builds its index on the server, every page
// writes and deletes a design document of its own.
#include "common/core/prompt.h"
#include "common/core/settings.h"
#include "common/gui/grid_model.h"
#include "common/http/couchbase_rest.h"
#include "common/http/couchdb_rest.h"
#include "common/http/rest.h"
#include "common/http/tests/http_peers.h"
#include "documentstores/couchdb/couchdb_json_io.h"
#include "documentstores/couchdb/couchdb_loader.h"
#include "documentstores/couchdb/couchdb_view.h"

#include <QApplication>
#include <QFileInfo>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <nlohmann/json.hpp>

using namespace kelvara;

namespace {

constexpr int kDocuments = 20000;
test::CouchDbPeer *peer = nullptr;

void seed(HttpClient &client, const QString &db)
{
    restPut(client, "/" + db, {}, "application/json");
    for (int start = 0; start < kDocuments; start += 5000) {
        Json docs = Json::array();
        for (int i = start; i < start + 5000; ++i)
            docs.push_back({{"_id", QString::asprintf("doc%05d", i).toStdString()},
                            {"name", "Name " + std::to_string(i)},
                            {"n", i},
                            {"price", i + 0.25},
                            {"flag", i % 2 == 0},
                            {"tags", {"a", "b"}},
                            {"address", {{"city", "Town"}, {"zip", std::to_string(10000 + i)}}}});
        restPost(client, "/" + db + "/_bulk_docs", QString::fromStdString(Json{{"docs", docs}}.dump()),
                 "application/json");
    }
}

size_t collect(char *data, size_t size, size_t count, void *out)
{
    static_cast<std::string *>(out)->append(data, size * count);
    return size * count;
}

void BM_PlainAllDocsRead(benchmark::State &state)
{
    const std::string url = peer->url().toStdString() + "/bench/_all_docs?include_docs=true";
    for (auto _ : state) {
        std::string body;
        CURL *curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        const CURLcode rc = curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        const nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
        if (rc != CURLE_OK || !reply.is_object() || reply["rows"].size() != size_t(kDocuments))
            state.SkipWithError("the read did not give every document");
    }
    state.counters["docs_per_s"] = benchmark::Counter(double(kDocuments) * state.iterations(), benchmark::Counter::kIsRate);
}

// The first query of the default map function on a database never indexed.
void BM_TemporaryViewFirstBuild(benchmark::State &state)
{
    HttpClient client;
    client.setUrl(peer->url());
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString db = QStringLiteral("cold%1").arg(round++);
        seed(client, db);
        state.ResumeTiming();
        if (getCoachRecCount(client, db, getDefaultMapFunction(), {}) != kDocuments)
            state.SkipWithError("the count is wrong");
    }
}

// What a page's temporary design document costs once the index stands: the
// count request (write, one-row query, delete) of a warm view.
void BM_TemporaryViewPerPage(benchmark::State &state)
{
    HttpClient client;
    client.setUrl(peer->url());
    getCoachRecCount(client, "bench", getDefaultMapFunction(), {});
    for (auto _ : state)
        benchmark::DoNotOptimize(getCoachRecCount(client, "bench", getDefaultMapFunction(), {}));
}

// The loader in "all" mode into a grid, as the window runs it.
void BM_LoadAllIntoGrid(benchmark::State &state)
{
    HttpClient client;
    client.setUrl(peer->url());
    const qint64 rowLimit = state.range(0);
    for (auto _ : state) {
        gui::GridModel grid;
        CouchGridLoader loader(client, grid, false);
        loader.makeFixedColumns();
        const double total = getCoachRecCount(client, "bench", getDefaultMapFunction(), {});
        const CouchLoadResult r =
            loader.load({"bench", getDefaultMapFunction(), {}, 0, qint64(total), bulkBatchSize(rowLimit)});
        if (r.loaded != kDocuments)
            state.SkipWithError("the grid did not get every document");
    }
    state.counters["docs_per_s"] = benchmark::Counter(double(kDocuments) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_ExportDatabase(benchmark::State &state)
{
    HttpClient client;
    client.setUrl(peer->url());
    test::TempDir dir;
    const QString file = QString::fromStdString(dir.file("bench.jsn"));
    for (auto _ : state) {
        const CouchTransferResult r =
            exportCouchDatabase(client, "bench", file, std::nullopt, 0, kDocuments, bulkBatchSize(100));
        if (r.written != kDocuments)
            state.SkipWithError("the export did not write every document");
    }
    state.counters["docs_per_s"] = benchmark::Counter(double(kDocuments) * state.iterations(), benchmark::Counter::kIsRate);
}

// The window itself: opened with a page of 100, then ">|" reads the rest in
// "all" mode, then the grid's "JSON" export writes every row to a file.
void BM_WindowLoadAllAndExport(benchmark::State &state)
{
    auto client = std::make_shared<HttpClient>();
    client->setUrl(peer->url());
    const QString config = QStringLiteral(R"({"host":"127.0.0.1","port":%1,"protocol":"http"})").arg(peer->port());
    test::TempDir dir;
    const QString file = QString::fromStdString(dir.file("grid.jsn"));
    ScopedScriptedPrompt prompt;
    for (auto _ : state) {
        auto *w = new CouchDBView(nullptr, nullptr, client, config);
        w->setDatabases({QStringLiteral("bench")});
        w->setRowLimit(100);
        w->load(LoadSender::MainWindow);
        w->load(LoadSender::Last);
        if (w->viewModel()->rowCount() != kDocuments)
            state.SkipWithError("the grid did not get every document");
        prompt.script.answers = {Answer::Yes};
        prompt.script.fileNames = {file};
        w->exportGridToJson(*w->viewModel(), true);
        if (QFileInfo(file).size() < kDocuments * 100)
            state.SkipWithError("the export did not write the rows");
        state.PauseTiming();
        delete w;
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["docs_per_s"] = benchmark::Counter(double(kDocuments) * state.iterations(), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_WindowLoadAllAndExport)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PlainAllDocsRead)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_TemporaryViewFirstBuild)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_TemporaryViewPerPage)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_LoadAllIntoGrid)->Arg(100)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExportDatabase)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    setDefaultSettings();
    test::CouchDbPeer server;
    peer = &server;
    HttpClient client;
    client.setUrl(server.url());
    seed(client, "bench");
    // The default view's index is built once here; its cost is BM_TemporaryViewFirstBuild's.
    getCoachRecCount(client, "bench", getDefaultMapFunction(), {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
