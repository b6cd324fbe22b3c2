// Databases of 10,000, 30,000 and 300,000 documents of 7 attributes on
// pouchdb-server, each read whole into the CouchDB window (its first page,
// then "all") and, beside it, with plain libcurl reads of
// _all_docs?include_docs=true in pages of 1,000 (each parsed, as any client
// must).  The table at the end gives the ratio, the resident memory each
// window load kept per row and the documents' JSON per row.  Then, on the
// 10,000-document database: what a temporary view costs (the first query
// builds its index, every page writes and deletes a design document) and the
// database's export to a JSON file.  And opening the 100,000-document one
// with "all" as the "View Data" page reads it (_all_docs) beside the
// temporary view it read through before and the raw read.
#include "bench/support/load_report.h"
#include "common/core/prompt.h"
#include "common/core/settings.h"
#include "common/http/couchbase_rest.h"
#include "common/http/couchdb_rest.h"
#include "common/http/rest.h"
#include "common/http/tests/http_peers.h"
#include "documentstores/couchdb/couchdb_json_io.h"
#include "documentstores/couchdb/couchdb_loader.h"
#include "documentstores/couchdb/couchdb_query.h"
#include "documentstores/couchdb/couchdb_view.h"

#include <QApplication>
#include <QUrl>
#include <curl/curl.h>
#include <nlohmann/json.hpp>

using namespace kelvara;

namespace {

constexpr int kRawPage = 1000;
test::CouchDbPeer *peer = nullptr;
// The messages the windows showed (the bench answers no one).
ScriptedPrompt *shown = nullptr;

QString databaseName(qint64 rows) { return QStringLiteral("bench%1").arg(rows); }

// The database's documents; returns the bytes of their JSON as stored (with _rev).
double seed(HttpClient &client, qint64 rows, const QString &db)
{
    restPut(client, "/" + db, {}, "application/json");
    double bytes = 0;
    for (qint64 start = 0; start < rows; start += 5000) {
        Json docs = Json::array();
        for (qint64 i = start; i < std::min(rows, start + 5000); ++i)
            docs.push_back({{"_id", QString::asprintf("doc%06lld", static_cast<long long>(i)).toStdString()},
                            {"name", "Name " + std::to_string(i)},
                            {"n", i},
                            {"price", double(i) + 0.25},
                            {"flag", i % 2 == 0},
                            {"tags", {"a", "b"}},
                            {"address", {{"city", "Town"}, {"zip", std::to_string(10000 + i)}}}});
        const Json answer = Json::parse(restPost(client, "/" + db + "/_bulk_docs",
                                                 QString::fromStdString(Json{{"docs", docs}}.dump()), "application/json")
                                            .toStdString(),
                                        nullptr, false);
        for (size_t k = 0; k < docs.size(); ++k) {
            Json stored = docs[k];
            if (answer.is_array() && k < answer.size() && answer[k].contains("rev")) stored["_rev"] = answer[k]["rev"];
            bytes += double(stored.dump().size());
        }
    }
    return bytes;
}

std::shared_ptr<HttpClient> windowClient;

QString config()
{
    return QStringLiteral(R"({"host":"127.0.0.1","port":%1,"protocol":"http"})").arg(peer->port());
}

bench::LoadMeter::Result windowLoad(qint64 rows)
{
    bench::LoadMeter meter;
    auto *w = new CouchDBView(nullptr, nullptr, windowClient, config());
    w->setDatabases({databaseName(rows)});
    w->selectDatabase(databaseName(rows));
    w->setRowLimit(100);
    w->load(LoadSender::MainWindow); // the first page, as opening shows it
    w->load(LoadSender::Last);       // then everything else ("all")
    const bench::LoadMeter::Result r = meter.stop(w->viewModel()->rowCount() == rows);
    delete w;
    QApplication::processEvents();
    return r;
}

size_t collect(char *data, size_t size, size_t count, void *out)
{
    static_cast<std::string *>(out)->append(data, size * count);
    return size * count;
}

// Pages of 1,000 by _all_docs, each continuing after the last key read.
double rawLoad(qint64 rows)
{
    const auto start = std::chrono::steady_clock::now();
    CURL *curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    const std::string base = peer->url().toStdString() + "/" + databaseName(rows).toStdString() +
                             "/_all_docs?include_docs=true&limit=" + std::to_string(kRawPage);
    qint64 read = 0;
    std::string after;
    for (;;) {
        std::string url = base;
        if (!after.empty())
            url += "&skip=1&startkey=" + QUrl::toPercentEncoding(QString::fromStdString(nlohmann::json(after).dump())).toStdString();
        std::string body;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        if (curl_easy_perform(curl) != CURLE_OK) break;
        const nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
        if (!reply.is_object() || !reply["rows"].is_array() || reply["rows"].empty()) break;
        read += qint64(reply["rows"].size());
        after = reply["rows"].back()["id"].get<std::string>();
        if (reply["rows"].size() < size_t(kRawPage)) break;
    }
    curl_easy_cleanup(curl);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return read == rows ? seconds : -1;
}

// The first query of the default map function on a database never indexed.
void BM_TemporaryViewFirstBuild(benchmark::State &state)
{
    HttpClient client;
    client.setUrl(peer->url());
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        HttpClient seeder;
        seeder.setUrl(peer->url());
        const QString db = QStringLiteral("cold%1").arg(round++);
        seed(seeder, 10000, db);
        state.ResumeTiming();
        if (getCoachRecCount(client, db, getDefaultMapFunction(), {}) != 10000) state.SkipWithError("the count is wrong");
    }
}

// What a page's temporary design document costs once the index stands.
void BM_TemporaryViewPerPage(benchmark::State &state)
{
    HttpClient client;
    client.setUrl(peer->url());
    const QString db = databaseName(10000);
    getCoachRecCount(client, db, getDefaultMapFunction(), {});
    for (auto _ : state) benchmark::DoNotOptimize(getCoachRecCount(client, db, getDefaultMapFunction(), {}));
}

void BM_ExportDatabase(benchmark::State &state)
{
    HttpClient client;
    client.setUrl(peer->url());
    test::TempDir dir;
    const QString file = QString::fromStdString(dir.file("bench.jsn"));
    for (auto _ : state) {
        const CouchTransferResult r =
            exportCouchDatabase(client, databaseName(10000), file, std::nullopt, 0, 10000, bulkBatchSize(100));
        if (r.written != 10000) state.SkipWithError("the export did not write every document");
    }
    state.counters["docs_per_s"] = benchmark::Counter(10000.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Opening the 100,000-document database (the first page of 100) and "all",
// as the "View Data" page reads it now (_all_docs, nothing written) and as it
// read it before: one temporary view of the default map function for the
// check, the count and the rows (the "Query Data" page with that map
// function still reads that way).  Beside them the raw libcurl read.
enum class Path { AllDocs, TemporaryView };

void openAndLoadAll(benchmark::State &state, Path path)
{
    constexpr qint64 rows = 100000;
    double open = 0, all = 0;
    for (auto _ : state) {
        const qsizetype errorsBefore = shown->errors().size();
        auto *w = new CouchDBView(nullptr, nullptr, windowClient, config());
        w->setDatabases({databaseName(rows)});
        w->selectDatabase(databaseName(rows));
        w->setRowLimit(100);
        const LoadSender first = path == Path::AllDocs ? LoadSender::MainWindow : LoadSender::Run;
        const auto start = std::chrono::steady_clock::now();
        w->load(first);
        const auto opened = std::chrono::steady_clock::now();
        w->load(LoadSender::Last);
        const auto end = std::chrono::steady_clock::now();
        open += std::chrono::duration<double>(opened - start).count();
        all += std::chrono::duration<double>(end - opened).count();
        const qint64 loaded = (path == Path::AllDocs ? w->viewModel() : w->queryModel())->rowCount();
        delete w;
        QApplication::processEvents();
        if (loaded != rows) {
            // How many it loaded and what the window said (a server error, a request that timed out).
            const std::string why = "the window did not load every document: " + std::to_string(loaded) + " of " +
                                    std::to_string(rows) + "; it said: " +
                                    shown->errors().mid(errorsBefore).join(" | ").toStdString();
            state.SkipWithError(why.c_str());
            break;
        }
    }
    state.counters["open_s"] = open / double(state.iterations());
    state.counters["all_s"] = all / double(state.iterations());
}

void BM_Open100kAllDocs(benchmark::State &state) { openAndLoadAll(state, Path::AllDocs); }
void BM_Open100kTemporaryViewBefore(benchmark::State &state) { openAndLoadAll(state, Path::TemporaryView); }

void BM_Read100kRawLibcurl(benchmark::State &state)
{
    for (auto _ : state)
        if (rawLoad(100000) < 0) state.SkipWithError("the raw read did not give every document");
}

} // namespace

BENCHMARK(BM_Open100kAllDocs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Open100kTemporaryViewBefore)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Read100kRawLibcurl)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TemporaryViewFirstBuild)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_TemporaryViewPerPage)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_ExportDatabase)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    setDefaultSettings();
    ScopedScriptedPrompt prompt;
    shown = &prompt.script;
    test::CouchDbPeer server;
    peer = &server;
    HttpClient client;
    client.setUrl(server.url());
    windowClient = std::make_shared<HttpClient>();
    windowClient->setUrl(server.url());
    bench::LoadReport report(QStringLiteral("CouchDB, 7 attributes"),
                             QStringLiteral("CouchDBView: a page of 100, then the last-record button (\"all\")"),
                             QStringLiteral("libcurl _all_docs?include_docs=true, pages of %1 by startkey, parsed").arg(kRawPage),
                             QStringLiteral("compact JSON of the stored documents"));
    // Seeding pouchdb is slow: with a --benchmark_filter only the databases it
    // names (by their size; "100k" for the 100,000 one), and the 10,000 one
    // that the view and export benchmarks read.
    const auto named = [&](qint64 rows) {
        return rows == 10000 || bench::sizeWanted(argc, argv, rows, rows == 100000 ? "100k" : nullptr);
    };
    if (named(100000)) seed(client, 100000, databaseName(100000));
    for (const qint64 rows : bench::kLoadSizes) {
        if (!named(rows)) continue;
        report.setRawBytes(rows, seed(client, rows, databaseName(rows)));
        // Each database's default view is built once here, before any run reads it.
        getCoachRecCount(client, databaseName(rows), getDefaultMapFunction(), {});
    }
    report.addLoads(windowLoad, rawLoad);
    report.run(&argc, argv);
    windowClient.reset();
    return 0;
}
