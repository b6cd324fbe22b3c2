// The load thread moving 100,000 documents between two databases of the
// MongoDB test server, beside the MongoDB window's collection copy on the same
// server; and moving 20,000 documents from a JSON file into pouchdb-server,
// beside the same file posted with plain _bulk_docs requests.  Each transfer
// runs with batched writes and with one write per document.
#include "common/core/connection_config.h"
#include "common/core/document_file.h"
#include "common/core/settings.h"
#include "common/http/rest.h"
#include "common/http/tests/http_peers.h"
#include "common/mongo/tests/mongo_test_support.h"
#include "mongodb/browser/mongodb_copy.h"
#include "transfer/thread/load_thread.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

using namespace kelvara;

namespace {

// Seeding sends a batch only when it holds 5000 documents, so this count must stay a multiple of
// 5000. 100000 gives 20 full batches.
constexpr int kMongoDocuments = 100000;
constexpr int kFileDocuments = 20000;
// Documents per _bulk_docs request in the plain posting run: 20000 documents make 40 requests.
constexpr int kBulkDocuments = 500;

// These point at objects local to main, so they are valid only while main runs. The helpers below
// read them without a null check.
mongo::testing::MongoPeer *mongoPeer = nullptr;
test::CouchDbPeer *couchPeer = nullptr;
std::unique_ptr<mongo::MongoClient> client;
test::TempDir *dir = nullptr;
QString jsonFile;
// Counted up before each use, so the first CouchDB database is bench1 and no run meets documents
// left by an earlier one.
int databaseNumber = 0;

// Fills bench.src once, before any benchmark runs. Both MongoDB benchmarks read this collection
// and write to collections of their own, so the source stays the same between runs.
void seedMongo()
{
    auto coll = client->database("bench").collection("src");
    std::vector<mongo::BsonDocument> batch;
    for (int i = 0; i < kMongoDocuments; ++i) {
        mongo::BsonDocument d;
        BSON_APPEND_INT32(d.get(), "n", i);
        BSON_APPEND_UTF8(d.get(), "name", ("person " + std::to_string(i)).c_str());
        // The cast comes before the multiplication because the product outgrows 32 bits from i =
        // 2148 on. The last document holds 99999 * 1000003 = 99999299997.
        BSON_APPEND_INT64(d.get(), "big", int64_t(i) * 1000003);
        BSON_APPEND_DOUBLE(d.get(), "score", i * 0.25);
        BSON_APPEND_BOOL(d.get(), "active", i % 2 == 0);
        BSON_APPEND_DATE_TIME(d.get(), "when", int64_t(1600000000000) + i);
        // The four texts differ by a: for i = 5 they are "value 0", "value 5", "value 10" and
        // "value 15".
        for (int a = 0; a < 4; ++a)
            BSON_APPEND_UTF8(d.get(), ("text" + std::to_string(a)).c_str(), ("value " + std::to_string(i * a)).c_str());
        batch.push_back(std::move(d));
        // Sending in slices keeps at most 5000 documents in memory. Nothing is sent after the
        // loop, so the last slice has to be a full one.
        if (batch.size() == 5000) {
            coll.insertMany(batch);
            batch.clear();
        }
    }
}

// Writes the one source file that both CouchDB benchmarks read, and sets jsonFile for them. Needs
// dir to be set. Each document nests an array and an object, so the readers handle more than flat
// values.
void writeJsonFile()
{
    jsonFile = QString::fromStdString(dir->file("documents.jsn"));
    JsonDocumentWriter out(jsonFile);
    out.open();
    for (int i = 0; i < kFileDocuments; ++i) {
        Json d = Json::object();
        d["n"] = i;
        d["name"] = "person " + std::to_string(i);
        d["score"] = i * 0.25;
        d["active"] = i % 2 == 0;
        d["tags"] = Json::array({"a", "b", std::to_string(i % 7)});
        d["address"] = Json{{"street", "Main " + std::to_string(i)}, {"city", "Town"}};
        for (int a = 0; a < 4; ++a)
            d["text" + std::to_string(a)] = "value " + std::to_string(i * a);
        out.writeJson(d);
    }
    out.close();
}

// The connection text for both ends of the MongoDB transfer. The port is that of the running test
// server, so this works only once mongoPeer is set.
QString mongoConfig()
{
    ConnectionConfig c;
    c.type = DatabaseType::MongoDB;
    c.host = QStringLiteral("127.0.0.1");
    c.port = mongoPeer->port;
    c.database = QStringLiteral("bench");
    return buildConnConfig(c);
}

QString couchConfig()
{
    ConnectionConfig c;
    c.type = DatabaseType::CouchDB;
    c.host = QStringLiteral("127.0.0.1");
    c.port = couchPeer->port();
    c.protocol = QStringLiteral("http");
    return buildConnConfig(c);
}

// Creates an empty database with a PUT on its name and returns that name. The caller drops it
// again with dropCouchDatabase.
QString freshCouchDatabase()
{
    const QString name = QStringLiteral("bench%1").arg(++databaseNumber);
    HttpClient h;
    h.setUrl(couchPeer->url());
    restPut(h, QLatin1Char('/') + name, {}, QStringLiteral("application/json"));
    return name;
}

void dropCouchDatabase(const QString &name)
{
    HttpClient h;
    h.setUrl(couchPeer->url());
    restDelete(h, QLatin1Char('/') + name);
}

// Drops a collection of the bench database; one that is not there yet is fine.
void dropCollection(const char *name)
{
    try {
        client->database("bench").collection(name).drop();
    } catch (const mongo::MongoError &) {
    }
}

// Runs one transfer to its end. The write mode is set before the thread starts, and the counters
// are read only after wait() returns, when the thread no longer changes them. Every run gets a new
// LoadThread, so its counters hold that run alone.
LoadThread::Counters runJob(const TransferJob &job, bool batches)
{
    LoadThread thread(job);
    thread.setBatchWrites(batches);
    thread.start();
    thread.wait();
    return thread.counters();
}

// kIsRate divides the total by the measured time: 100000 documents in 2 iterations taking 10 s
// together show as 20000 per second. Call it after the loop, when the iteration count is complete.
void rates(benchmark::State &state, int documents)
{
    state.counters["docs_per_s"] = benchmark::Counter(double(documents) * state.iterations(), benchmark::Counter::kIsRate);
}

// The yardstick for the MongoDB transfer: the same source documents copied by copyCollectionData
// on the calling thread. The target is dropped with the clock paused, so each iteration writes
// into a missing collection and the drop costs nothing in the figure.
void BM_MongoCollectionCopy(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        dropCollection("copy");
        state.ResumeTiming();
        auto source = client->database("bench").collection("src");
        auto target = client->database("bench").collection("copy");
        const CopyResult r = copyCollectionData(source, target, {}, kMongoDocuments);
        if (r.copied != kMongoDocuments)
            state.SkipWithError("the copy did not write every document");
    }
    rates(state, kMongoDocuments);
}

void BM_TransferMongoToMongo(benchmark::State &state)
{
    // The benchmark's argument selects the write mode: 1 writes in batches, 0 writes each document
    // on its own.
    const bool batches = state.range(0) != 0;
    // The job names fixed collections, so one job serves every iteration; only the target has to
    // be dropped in between.
    TransferJob job;
    job.source = {QStringLiteral("MongoDB"), QStringLiteral("bench"), mongoConfig(), QStringLiteral("src"),
                  QStringLiteral("bench")};
    job.target = {QStringLiteral("MongoDB"), QStringLiteral("bench"), mongoConfig(), QStringLiteral("moved"),
                  QStringLiteral("bench")};
    for (auto _ : state) {
        state.PauseTiming();
        dropCollection("moved");
        state.ResumeTiming();
        if (runJob(job, batches).loaded != kMongoDocuments)
            state.SkipWithError("the transfer did not load every document");
    }
    rates(state, kMongoDocuments);
}

// The yardstick for the file transfer. Opening and parsing the file, building the body and reading
// the replies are all timed, since the transfer has to read the same file too.
void BM_PlainBulkDocs(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        const QString db = freshCouchDatabase();
        state.ResumeTiming();
        HttpClient h;
        h.setUrl(couchPeer->url());
        JsonDocumentReader reader(jsonFile);
        Json object;
        Json body = Json{{"docs", Json::array()}};
        int posted = 0;
        // Sends the collected documents, adds the number of entries in the reply to posted, and
        // empties the list for the next batch.
        auto post = [&] {
            const QString reply = restPost(h, QLatin1Char('/') + db + QStringLiteral("/_bulk_docs"),
                                           QString::fromStdString(body.dump()), QStringLiteral("application/json"));
            // Parsing without exceptions turns an unreadable reply into a value that is no array.
            // It then counts as 0, and the check after the loop reports the shortfall.
            const Json answer = Json::parse(reply.toStdString(), nullptr, false);
            posted += answer.is_array() ? int(answer.size()) : 0;
            body["docs"] = Json::array();
        };
        while (reader.next(object) == JsonDocumentReader::Status::Document) {
            body["docs"].push_back(std::move(object));
            if (body["docs"].size() == kBulkDocuments)
                post();
        }
        // Sends a last, partly filled batch. With 20000 documents in batches of 500 none is left
        // over, but another count may leave one.
        if (!body["docs"].empty())
            post();
        if (posted != kFileDocuments)
            state.SkipWithError("the posts did not store every document");
        state.PauseTiming();
        dropCouchDatabase(db);
        state.ResumeTiming();
    }
    rates(state, kFileDocuments);
}

// Unlike the MongoDB transfer, the job is built anew in each iteration, because its target is a
// database with a new name each time.
void BM_TransferFileToCouchDB(benchmark::State &state)
{
    const bool batches = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString db = freshCouchDatabase();
        TransferJob job;
        // A file has no connection configuration, so the third field, which carries it for a
        // database, stays empty. The path is given both as the source's name and as the object to
        // read.
        job.source = {QString::fromLatin1(kJsonFileSource), jsonFile, {}, jsonFile, {}};
        job.target = {QStringLiteral("CouchDB"), QStringLiteral("couch"), couchConfig(), db, QStringLiteral("Database")};
        state.ResumeTiming();
        if (runJob(job, batches).loaded != kFileDocuments)
            state.SkipWithError("the transfer did not load every document");
        state.PauseTiming();
        dropCouchDatabase(db);
        state.ResumeTiming();
    }
    rates(state, kFileDocuments);
}

} // namespace

// Iterations fixes the number of runs, so the library does not repeat these long jobs to calibrate
// itself. UseRealTime matters for the transfers: their work is done on another thread and on the
// server, which this thread's CPU time would miss.
BENCHMARK(BM_MongoCollectionCopy)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_TransferMongoToMongo)->ArgName("batches")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_PlainBulkDocs)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_TransferFileToCouchDB)->ArgName("batches")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The order matters: the peers start before the client connects, and the data is in place before
// the benchmarks run. The seeding is done even when a filter on the command line selects just one
// benchmark.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    setDefaultSettings();
    test::TempDir folder;
    dir = &folder;
    mongo::testing::MongoPeer mongo;
    mongoPeer = &mongo;
    test::CouchDbPeer couch;
    couchPeer = &couch;
    client = std::make_unique<mongo::MongoClient>(mongo.options());
    seedMongo();
    writeJsonFile();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The client is a global and would outlive the test server object, which is local to main, so
    // it is released here first.
    client.reset();
    return 0;
}
