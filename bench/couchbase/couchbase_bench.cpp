// 50,000 documents of one bucket of the Couchbase test server copied into another
// bucket (binary protocol, SASL) and exported to a JSON document file, beside the
// raw memcached Set_ loops on the same server: the binary client's Set_ and a
// hand-written socket loop.  The copy's two halves are measured apart as well:
// reading every page of the temporary view, and storing every document.
#include "common/core/document_file.h"
#include "common/http/couchbase_rest.h"
#include "common/http/http_client.h"
#include "documentstores/couchbase/bucket_transfer.h"
#include "documentstores/couchbase/bucket_writer.h"
#include "documentstores/couchbase/tests/couchbase_cluster.h"
#include "documentstores/couchbase/view_pages.h"
#include "raw_memcached.h"

#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>
#include <memory>
#include <stdexcept>
#include <string>

using namespace kelvara;

namespace {

constexpr int kDocs = 50000;

std::string key(int i)
{
    char k[32];
    std::snprintf(k, sizeof k, "doc-%05d", i);
    return k;
}
// The documents the seed holds (test::seedDocuments): {"id", "n", "name"}.
std::string value(int i)
{
    return R"({"id":")" + key(i) + R"(","n":)" + std::to_string(i) + R"(,"name":"item )" + std::to_string(i) + "\"}";
}

struct Cluster {
    test::TempDir dir;
    std::unique_ptr<test::CouchbaseCluster> cluster;
    std::unique_ptr<HttpClient> client;
    Cluster()
    {
        Json docs = Json::object();
        for (int i = 0; i < kDocs; ++i) docs[key(i)] = Json::parse(value(i));
        cluster = std::make_unique<test::CouchbaseCluster>(
            Json{{"src", docs}}.dump(), std::vector<std::string>{"--bucket", "dst:dstpw", "--bucket", "raw:rawpw"});
        client = cluster->client();
        // The server builds the view's index once, as Couchbase keeps it; the runs read it.
        CouchbaseViewPager warm(*client, cluster->viewUrl(), "src", getDefaultMapFunction(), {}, 1);
        Json rows;
        if (warm.next(rows) != CouchbaseViewPager::Status::Rows) throw std::runtime_error("the source bucket is empty");
    }
};

Cluster &cluster()
{
    static Cluster c;
    return c;
}

void count(benchmark::State &state, int docs = kDocs)
{
    state.SetItemsProcessed(state.iterations() * docs);
    state.counters["docs_per_second"] = benchmark::Counter(double(state.iterations()) * docs, benchmark::Counter::kIsRate);
}

std::unique_ptr<BucketWriter> writer(const char *bucket, const char *password)
{
    return BucketWriter::open("127.0.0.1", cluster().cluster->dataPort(), true, bucket, password);
}

void BM_RawSocketSetLoop(benchmark::State &state)
{
    bench::RawSocket s(cluster().cluster->dataPort());
    s.send(bench::binaryPacket(0x21, "", "PLAIN", std::string("raw\0raw\0rawpw", 13)));
    if (s.binaryReply() != 0) state.SkipWithError("authentication failed");
    const std::string extras(8, '\0');
    for (auto _ : state)
        for (int i = 0; i < kDocs; ++i) {
            s.send(bench::binaryPacket(0x01, extras, key(i), value(i)));
            if (s.binaryReply() != 0) state.SkipWithError("store failed");
        }
    count(state);
}

void BM_ClientSetLoop(benchmark::State &state)
{
    auto client = cluster().cluster->reader("raw", "rawpw");
    for (auto _ : state)
        for (int i = 0; i < kDocs; ++i)
            if (client->Set_(QString::fromStdString(key(i)), QString::fromStdString(value(i))) != 0)
                state.SkipWithError("store failed");
    count(state);
}

void BM_CopyBucket(benchmark::State &state)
{
    Cluster &c = cluster();
    BucketCopy copy;
    copy.bucket = "src";
    copy.pageSize = int(state.range(0));
    for (auto _ : state) {
        auto w = writer("dst", "dstpw");
        const BucketTransferResult r = copyBucket(*c.client, c.cluster->clusterUrl(), c.cluster->viewUrl(), copy, *w);
        if (!r.complete() || r.written != kDocs) state.SkipWithError(r.error.toStdString().c_str());
    }
    count(state);
}

void BM_ExportBucket(benchmark::State &state)
{
    Cluster &c = cluster();
    BucketExport exp;
    exp.bucket = "src";
    exp.path = QString::fromStdString(c.dir.file("export.jsn"));
    exp.pageSize = int(state.range(0));
    for (auto _ : state) {
        const BucketTransferResult r = exportBucketToJson(*c.client, c.cluster->clusterUrl(), c.cluster->viewUrl(), exp);
        if (!r.complete() || r.written != kDocs) state.SkipWithError(r.error.toStdString().c_str());
    }
    count(state);
}

// The read half of a copy: every page of the view, parsed.
void BM_ViewReadsOnly(benchmark::State &state)
{
    Cluster &c = cluster();
    for (auto _ : state) {
        CouchbaseViewPager pager(*c.client, c.cluster->viewUrl(), "src", getDefaultMapFunction(), {}, int(state.range(0)));
        Json rows;
        qint64 read = 0;
        while (pager.next(rows) == CouchbaseViewPager::Status::Rows) read += qint64(rows.size());
        if (read != kDocs) state.SkipWithError("not every row was read");
    }
    count(state);
}

// The write half of a copy: every document through the store routine.
void BM_StoreWritesOnly(benchmark::State &state)
{
    std::vector<std::pair<QString, QString>> docs;
    for (int i = 0; i < kDocs; ++i) docs.emplace_back(QString::fromStdString(key(i)), QString::fromStdString(value(i)));
    for (auto _ : state) {
        auto w = writer("dst", "dstpw");
        for (const auto &[k, v] : docs) w->store(k, v);
    }
    count(state);
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    cluster();
    auto once = [](benchmark::internal::Benchmark *b) { b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime(); };
    once(benchmark::RegisterBenchmark("raw/socket_Set_loop", BM_RawSocketSetLoop));
    once(benchmark::RegisterBenchmark("raw/client_Set_loop", BM_ClientSetLoop));
    for (const int page : {1000, 5000}) {
        once(benchmark::RegisterBenchmark("copy/bucket_to_bucket", BM_CopyBucket)->Arg(page));
        once(benchmark::RegisterBenchmark("export/bucket_to_json_file", BM_ExportBucket)->Arg(page));
        once(benchmark::RegisterBenchmark("parts/view_reads_only", BM_ViewReadsOnly)->Arg(page));
    }
    once(benchmark::RegisterBenchmark("parts/store_writes_only", BM_StoreWritesOnly));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
