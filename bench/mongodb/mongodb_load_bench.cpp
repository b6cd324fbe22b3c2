// 100,000 documents of 20 attributes on the MongoDB test server, read into the
// MongoDB window's grid in "all" mode and, for comparison, walked with a plain
// libmongoc cursor that writes each document with bson_as_relaxed_extended_json.
#include "common/core/settings.h"
#include "common/mongo/mongo_client.h"
#include "common/mongo/tests/mongo_test_support.h"
#include "mongodb/browser/mongodb_view.h"

#include <QApplication>
#include <QComboBox>
#include <benchmark/benchmark.h>
#include <mongoc/mongoc.h>
#include <sys/resource.h>

using namespace kelvara;

namespace {

constexpr int kDocuments = 100000;
mongo::testing::MongoPeer *peer = nullptr;
std::shared_ptr<mongo::MongoClient> client;

long peakRssKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void seed()
{
    auto coll = client->database("bench").collection("docs");
    std::vector<mongo::BsonDocument> batch;
    for (int i = 0; i < kDocuments; ++i) {
        mongo::BsonDocument d;
        BSON_APPEND_INT32(d.get(), "n", i);
        for (int a = 1; a < 20; ++a) {
            const std::string key = "attr" + std::to_string(a);
            switch (a % 4) {
            case 0: BSON_APPEND_INT64(d.get(), key.c_str(), int64_t(i) * 1000 + a); break;
            case 1: BSON_APPEND_UTF8(d.get(), key.c_str(), ("value " + std::to_string(i * a)).c_str()); break;
            case 2: BSON_APPEND_DOUBLE(d.get(), key.c_str(), i * 0.5 + a); break;
            default: BSON_APPEND_BOOL(d.get(), key.c_str(), (i + a) % 2 == 0); break;
            }
        }
        batch.push_back(std::move(d));
        if (batch.size() == 5000) {
            coll.insertMany(batch);
            batch.clear();
        }
    }
    if (!batch.empty()) coll.insertMany(batch);
}

void BM_PlainCursorWalk(benchmark::State &state)
{
    const long before = peakRssKb();
    size_t bytes = 0;
    for (auto _ : state) {
        mongoc_collection_t *coll = mongoc_client_get_collection(client->raw(), "bench", "docs");
        bson_t filter = BSON_INITIALIZER;
        mongoc_cursor_t *cur = mongoc_collection_find_with_opts(coll, &filter, nullptr, nullptr);
        const bson_t *doc;
        int64_t n = 0;
        while (mongoc_cursor_next(cur, &doc)) {
            size_t len = 0;
            char *json = bson_as_relaxed_extended_json(doc, &len);
            bytes += len;
            bson_free(json);
            ++n;
        }
        mongoc_cursor_destroy(cur);
        mongoc_collection_destroy(coll);
        if (n != kDocuments) state.SkipWithError("the walk did not see every document");
    }
    benchmark::DoNotOptimize(bytes);
    state.counters["docs_per_s"] = benchmark::Counter(double(kDocuments) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["peak_rss_growth_MB"] = double(peakRssKb() - before) / 1024.0;
}

void BM_WindowLoadAll(benchmark::State &state)
{
    const long before = peakRssKb();
    for (auto _ : state) {
        auto *w = new MongoDBView(nullptr, nullptr, client, peer->connConfig("bench"));
        w->setDatabases({QStringLiteral("bench")});
        w->selectDatabase(QStringLiteral("bench"));
        w->databaseChanged();
        w->selectCollection(QStringLiteral("docs"));
        w->setRowLimit(0);
        w->load(LoadSender::MainWindow);
        if (w->viewModel()->rowCount() != kDocuments) state.SkipWithError("the grid did not get every document");
        state.PauseTiming();
        delete w;
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["docs_per_s"] = benchmark::Counter(double(kDocuments) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["peak_rss_growth_MB"] = double(peakRssKb() - before) / 1024.0;
}

} // namespace

BENCHMARK(BM_PlainCursorWalk)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_WindowLoadAll)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    setDefaultSettings();
    settings().mongoDBshellExe = QStringLiteral("/nonexistent/mongosh");
    mongo::testing::MongoPeer server;
    peer = &server;
    client = std::make_shared<mongo::MongoClient>(server.options());
    seed();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    client.reset();
    return 0;
}
