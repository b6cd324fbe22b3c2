// The Couchbase window's load "all" of a bucket of 1,000, 10,000 and 100,000
// documents of three attributes on the Couchbase test server, beside raw reads
// of the same documents in one request each (libcurl, parsed, as any client
// must): a stored view with include_docs, and a stored view of the window's
// own map function (each row's value the document).  Each load is the window
// as a user drives it: opened with a page of 100, then "Go to last document".
#include "common/core/prompt.h"
#include "common/core/settings.h"
#include "common/http/http_client.h"
#include "common/http/rest.h"
#include "documentstores/couchbase/tests/couchbase_cluster.h"
#include "documentstores/couchbase/couchbase_view.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <malloc.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

using namespace kelvara;

namespace {

const int kSizes[] = {1000, 10000, 100000};

std::string bucketOf(int docs) { return "load" + std::to_string(docs); }

// {"id": key, "n": i, "name": "item i"}, as the window's tests seed them.
std::string seed()
{
    nlohmann::ordered_json all = nlohmann::ordered_json::object();
    for (const int size : kSizes) {
        nlohmann::ordered_json docs = nlohmann::ordered_json::object();
        for (int i = 0; i < size; ++i) {
            char key[32];
            std::snprintf(key, sizeof key, "doc-%06d", i);
            docs[key] = {{"id", key}, {"n", i}, {"name", "item " + std::to_string(i)}};
        }
        all[bucketOf(size)] = std::move(docs);
    }
    return all.dump();
}

test::CouchbaseCluster *cluster = nullptr;

using Clock = std::chrono::steady_clock;

// The heap bytes the process has in use (glibc), whatever the allocator keeps
// in reserve from what earlier runs freed.
double heapInUse() { return double(mallinfo2().uordblks); }

// Microseconds per row of the timed runs.
void perRow(benchmark::State &state, double seconds, int docs)
{
    state.counters["us_per_row"] = seconds * 1e6 / (double(docs) * double(state.iterations()));
}

size_t collect(char *data, size_t size, size_t count, void *out)
{
    static_cast<std::string *>(out)->append(data, size * count);
    return size * count;
}

// One whole read of a stored view: "keys" (meta.id, no value) with include_docs,
// or "docs" (the window's map: each row's value the document).
std::string viewRead(const std::string &bucket, const std::string &view)
{
    const std::string url = cluster->viewUrl().toStdString() + "/" + bucket + "/_design/bench/_view/" + view +
                            (view == "keys" ? "?stale=false&include_docs=true" : "?stale=false");
    std::string body;
    CURL *curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERPWD, "Administrator:password");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) throw std::runtime_error("the view read failed");
    return body;
}

// One request of a stored view, parsed: the raw client.
void BM_RawViewRead(benchmark::State &state, const std::string &view)
{
    const int docs = int(state.range(0));
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const nlohmann::json reply = nlohmann::json::parse(viewRead(bucketOf(docs), view), nullptr, false);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        if (!reply.is_object() || reply["rows"].size() != size_t(docs))
            state.SkipWithError("the read did not give every document");
    }
    perRow(state, seconds, docs);
}

// The window: a page of 100, then "all".
void BM_WindowLoadAll(benchmark::State &state)
{
    const int docs = int(state.range(0));
    const QString bucket = QString::fromStdString(bucketOf(docs));
    auto client = std::make_shared<HttpClient>();
    client->setServerAuth(QStringLiteral("Administrator"), QStringLiteral("password"));
    ScopedScriptedPrompt prompt;
    double seconds = 0;
    // The heap the rows past the first page hold, from the first load.
    double grown = -1;
    for (auto _ : state) {
        double before = 0;
        const auto start = Clock::now();
        auto *w = new CouchbaseView(nullptr, nullptr, client, cluster->config());
        w->setBuckets({bucket});
        w->selectBucket(bucket);
        w->setRowLimit(100);
        w->load(LoadSender::MainWindow);
        if (grown < 0) before = heapInUse();
        w->load(LoadSender::Last);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        if (grown < 0) grown = heapInUse() - before;
        if (w->viewModel()->rowCount() != docs || !prompt.script.messages.empty())
            state.SkipWithError("the grid did not get every document");
        state.PauseTiming();
        delete w;
        QApplication::processEvents();
        state.ResumeTiming();
    }
    perRow(state, seconds, docs);
    state.counters["heap_bytes_per_row"] = grown / double(docs - 100);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    setDefaultSettings();
    test::CouchbaseCluster server(seed());
    cluster = &server;
    // The stored view of the raw reads, built once as the server keeps its index;
    // the window's temporary view of the same map is built by a first load.
    {
        auto client = server.client();
        client->setUrl(server.viewUrl());
        for (const int size : kSizes) {
            const QString reply = restPut(*client, "/" + QString::fromStdString(bucketOf(size)) + "/_design/bench",
                                          R"({"views":{"keys":{"map":"function(doc, meta) { emit(meta.id, null); }"},)"
                                          R"("docs":{"map":"function(doc) { emit(doc._id, doc); }"}}})",
                                          "application/json");
            if (!getRestError(reply).isEmpty()) throw std::runtime_error(reply.toStdString());
            viewRead(bucketOf(size), "keys");
            viewRead(bucketOf(size), "docs");
        }
    }
    benchmark::Initialize(&argc, argv);
    for (const int size : kSizes) {
        const int runs = size >= 100000 ? 1 : 3;
        benchmark::RegisterBenchmark("raw/view_read_include_docs", BM_RawViewRead, std::string("keys"))
            ->Arg(size)->Iterations(runs)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark("raw/view_read_of_the_window_map", BM_RawViewRead, std::string("docs"))
            ->Arg(size)->Iterations(runs)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark("window/load_all", BM_WindowLoadAll)
            ->Arg(size)->Iterations(runs)->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
