// Buckets of 1,000, 10,000 and 100,000 documents of 3 attributes on the
// Couchbase test server, each read whole into the Couchbase window (its first
// page, then "all") and, beside it, with plain libcurl reads of the route the
// window takes: a stored view whose rows carry the documents as their values,
// in pages of 1,000 by key (each parsed).  The table at the end gives the
// ratio, the resident memory each window load kept per row and the documents'
// JSON per row.  Then, on the 10,000-document bucket: the bucket copied into
// another bucket (binary protocol, SASL) and exported to a JSON document file,
// beside the raw memcached Set_ loops on the same server.
#include "bench/support/load_report.h"
#include "common/core/prompt.h"
#include "common/core/settings.h"
#include "common/http/couchbase_rest.h"
#include "common/http/http_client.h"
#include "documentstores/couchbase/bucket_transfer.h"
#include "documentstores/couchbase/bucket_writer.h"
#include "documentstores/couchbase/tests/couchbase_cluster.h"
#include "documentstores/couchbase/couchbase_view.h"
#include "common/couchbase/couchbase_client.h"
#include "raw_memcached.h"
#include "tests/support/isolated_user_dirs.h"

#include <QApplication>
#include <QUrl>
#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

using namespace kelvara;

namespace {

constexpr int kRawPage = 1000;
constexpr int kExtraDocs = 10000;

std::string bucketName(qint64 rows) { return "b" + std::to_string(rows); }

std::string key(qint64 i)
{
    char k[32];
    std::snprintf(k, sizeof k, "doc-%06lld", static_cast<long long>(i));
    return k;
}
// As test::seedDocuments makes them: {"id", "n", "name"}.
std::string value(qint64 i)
{
    return R"({"id":")" + key(i) + R"(","n":)" + std::to_string(i) + R"(,"name":"item )" + std::to_string(i) + "\"}";
}

std::string seedJson()
{
    std::string out = "{";
    for (const qint64 rows : bench::kLoadSizes) {
        out += (out.size() > 1 ? ",\"" : "\"") + bucketName(rows) + "\":{";
        for (qint64 i = 0; i < rows; ++i) out += (i ? ",\"" : "\"") + key(i) + "\":" + value(i);
        out += "}";
    }
    return out + "}";
}

double rawBytes(qint64 rows)
{
    double bytes = 0;
    for (qint64 i = 0; i < rows; ++i) bytes += double(value(i).size());
    return bytes;
}

test::CouchbaseCluster *cluster = nullptr;
std::shared_ptr<HttpClient> windowClient;

bench::LoadMeter::Result windowLoad(qint64 rows)
{
    bench::LoadMeter meter;
    auto *w = new CouchbaseView(nullptr, nullptr, windowClient, cluster->registeredConfig());
    const QString bucket = QString::fromStdString(bucketName(rows));
    w->setBuckets({bucket});
    w->selectBucket(bucket);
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

struct Curl {
    CURL *h = curl_easy_init();
    ~Curl() { curl_easy_cleanup(h); }
    long send(const std::string &method, const std::string &url, std::string *body, const std::string &payload = {})
    {
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        curl_easy_setopt(h, CURLOPT_USERPWD, "Administrator:password");
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, body);
        curl_slist *headers = curl_slist_append(nullptr, "Content-Type: application/json");
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, long(payload.size()));
        if (method == "GET") curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        long code = 0;
        if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
        curl_slist_free_all(headers);
        return code;
    }
};

std::string viewBase(qint64 rows) { return cluster->viewUrl().toStdString() + "/" + bucketName(rows); }

// The raw client's own view of every document by its key, stored once per
// bucket (as an application keeps its views): the rows carry the documents,
// as the window's view does, so no document is looked up again per row
// (include_docs, which the server answers with one read per row).
void storeRawView(qint64 rows)
{
    Curl c;
    std::string body;
    const std::string design = R"({"views":{"all":{"map":"function (doc, meta) { emit(meta.id, doc); }"}}})";
    c.send("PUT", viewBase(rows) + "/_design/dev_raw", &body, design);
}

// Pages of 1,000 of an up-to-date index (as the window asks), each continuing
// after the last key read (the keys are unique).
double rawLoad(qint64 rows)
{
    const auto start = std::chrono::steady_clock::now();
    Curl c;
    const std::string base = viewBase(rows) + "/_design/dev_raw/_view/all?stale=false&limit=" + std::to_string(kRawPage);
    qint64 read = 0;
    std::string after;
    for (;;) {
        std::string url = base;
        if (!after.empty())
            url += "&skip=1&startkey=" + QUrl::toPercentEncoding(QString::fromStdString(nlohmann::json(after).dump())).toStdString();
        std::string body;
        if (c.send("GET", url, &body) != 200) break;
        const nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
        if (!reply.is_object() || !reply["rows"].is_array() || reply["rows"].empty()) break;
        for (const auto &row : reply["rows"])
            if (!row["value"].is_object()) return -1;
        read += qint64(reply["rows"].size());
        after = reply["rows"].back()["id"].get<std::string>();
        if (reply["rows"].size() < size_t(kRawPage)) break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return read == rows ? seconds : -1;
}

// ---- the bulk paths, on the 10,000-document bucket ----

std::unique_ptr<HttpClient> adminClient;

void count(benchmark::State &state, int docs = kExtraDocs)
{
    state.SetItemsProcessed(state.iterations() * docs);
    state.counters["docs_per_second"] = benchmark::Counter(double(state.iterations()) * docs, benchmark::Counter::kIsRate);
}

// As the window opens it: the bucket's details first, each key to the node and vbucket of its map.
std::unique_ptr<BucketWriter> writer(const char *bucket, const char *password)
{
    return cluster->writer(bucket, password);
}

void BM_RawSocketSetLoop(benchmark::State &state)
{
    bench::RawSocket s(cluster->dataPort());
    s.send(bench::binaryPacket(0x21, "", "PLAIN", std::string("raw\0raw\0rawpw", 13)));
    if (s.binaryReply() != 0) state.SkipWithError("authentication failed");
    const std::string extras(8, '\0');
    for (auto _ : state)
        for (int i = 0; i < kExtraDocs; ++i) {
            s.send(bench::binaryPacket(0x01, extras, key(i), value(i)));
            if (s.binaryReply() != 0) state.SkipWithError("store failed");
        }
    count(state);
}

void BM_ClientSetLoop(benchmark::State &state)
{
    auto client = std::make_unique<Tcouchbaseclient>();
    client->AddServer(QStringLiteral("127.0.0.1"), cluster->dataPort(), QStringLiteral("raw"), QStringLiteral("rawpw"));
    if (!client->LogIn() || !client->Auth()) state.SkipWithError("authentication failed");
    for (auto _ : state)
        for (int i = 0; i < kExtraDocs; ++i)
            if (client->Set_(QString::fromStdString(key(i)), QString::fromStdString(value(i))) != 0)
                state.SkipWithError("store failed");
    count(state);
}

void BM_CopyBucket(benchmark::State &state)
{
    BucketCopy copy;
    copy.bucket = QString::fromStdString(bucketName(kExtraDocs));
    copy.pageSize = int(state.range(0));
    for (auto _ : state) {
        auto w = writer("dst", "dstpw");
        const BucketTransferResult r = copyBucket(*adminClient, cluster->clusterUrl(), cluster->viewUrl(), copy, *w);
        if (!r.complete() || r.written != kExtraDocs) state.SkipWithError(r.error.toStdString().c_str());
    }
    count(state);
}

void BM_ExportBucket(benchmark::State &state)
{
    test::TempDir dir;
    BucketExport exp;
    exp.bucket = QString::fromStdString(bucketName(kExtraDocs));
    exp.path = QString::fromStdString(dir.file("export.jsn"));
    exp.pageSize = int(state.range(0));
    for (auto _ : state) {
        const BucketTransferResult r = exportBucketToJson(*adminClient, cluster->clusterUrl(), cluster->viewUrl(), exp);
        if (!r.complete() || r.written != kExtraDocs) state.SkipWithError(r.error.toStdString().c_str());
    }
    count(state);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    test::IsolatedUserDirs dirs; // the password codec's key stays out of the user's own folders
    setDefaultSettings();
    ScopedScriptedPrompt prompt;
    test::CouchbaseCluster server(seedJson(), {"--bucket", "dst:dstpw", "--bucket", "raw:rawpw"});
    cluster = &server;
    windowClient = std::shared_ptr<HttpClient>(server.client());
    adminClient = server.client();
    bench::LoadReport report(QStringLiteral("Couchbase, 3 attributes"),
                             QStringLiteral("CouchbaseView: a page of 100, then the last-record button (\"all\")"),
                             QStringLiteral("libcurl read of a stored view emitting the documents, pages of %1 by startkey, parsed")
                                 .arg(kRawPage),
                             QStringLiteral("compact JSON of the stored values"));
    for (const qint64 rows : bench::kLoadSizes) {
        report.setRawBytes(rows, rawBytes(rows));
        storeRawView(rows);
    }
    auto once = [](benchmark::internal::Benchmark *b) { b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime(); };
    once(benchmark::RegisterBenchmark("bulk/raw_socket_Set_loop", BM_RawSocketSetLoop));
    once(benchmark::RegisterBenchmark("bulk/raw_client_Set_loop", BM_ClientSetLoop));
    for (const int page : {1000, 5000}) {
        once(benchmark::RegisterBenchmark("bulk/copy_bucket_to_bucket", BM_CopyBucket)->Arg(page));
        once(benchmark::RegisterBenchmark("bulk/export_bucket_to_json_file", BM_ExportBucket)->Arg(page));
    }
    report.addLoads(windowLoad, rawLoad);
    report.run(&argc, argv);
    windowClient.reset();
    adminClient.reset();
    return 0;
}
