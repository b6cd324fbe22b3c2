// Collections of 10,000, 30,000 and 300,000 documents of 20 attributes on the
// MongoDB test server, each read whole into the MongoDB window's grid (its
// first page, then "all") and, beside it, with a plain libmongoc cursor in batches of 1,000
// that reads every value of every document.  The table at the end gives the
// ratio, the resident memory each window load kept per row and the BSON size
// per row.
#include "bench/support/load_report.h"
#include "common/core/settings.h"
#include "common/mongo/mongo_client.h"
#include "common/mongo/tests/mongo_test_support.h"
#include "mongodb/browser/mongodb_view.h"

#include <QApplication>
#include <mongoc/mongoc.h>

using namespace kelvara;

namespace {

mongo::testing::MongoPeer *peer = nullptr;
std::shared_ptr<mongo::MongoClient> client;

std::string collectionName(qint64 rows) { return "docs" + std::to_string(rows); }

// The collection's documents; returns their BSON size.
double seed(qint64 rows)
{
    auto coll = client->database("bench").collection(collectionName(rows));
    std::vector<mongo::BsonDocument> batch;
    double bytes = 0;
    for (qint64 i = 0; i < rows; ++i) {
        mongo::BsonDocument d;
        bson_oid_t oid;
        bson_oid_init(&oid, nullptr);
        BSON_APPEND_OID(d.get(), "_id", &oid);
        BSON_APPEND_INT32(d.get(), "n", int32_t(i));
        for (int a = 1; a < 20; ++a) {
            const std::string key = "attr" + std::to_string(a);
            switch (a % 4) {
            case 0: BSON_APPEND_INT64(d.get(), key.c_str(), int64_t(i) * 1000 + a); break;
            case 1: BSON_APPEND_UTF8(d.get(), key.c_str(), ("value " + std::to_string(i * a)).c_str()); break;
            case 2: BSON_APPEND_DOUBLE(d.get(), key.c_str(), double(i) * 0.5 + a); break;
            default: BSON_APPEND_BOOL(d.get(), key.c_str(), (i + a) % 2 == 0); break;
            }
        }
        bytes += d.get()->len;
        batch.push_back(std::move(d));
        if (batch.size() == 5000) {
            coll.insertMany(batch);
            batch.clear();
        }
    }
    if (!batch.empty()) coll.insertMany(batch);
    return bytes;
}

bench::LoadMeter::Result windowLoad(qint64 rows)
{
    bench::LoadMeter meter;
    auto *w = new MongoDBView(nullptr, nullptr, client, peer->connConfig("bench"));
    w->setDatabases({QStringLiteral("bench")});
    w->selectDatabase(QStringLiteral("bench"));
    w->databaseChanged();
    w->selectCollection(QString::fromStdString(collectionName(rows)));
    w->setRowLimit(100);
    w->load(LoadSender::MainWindow); // the first page, as opening shows it
    w->load(LoadSender::Last);       // then everything else ("all")
    const bench::LoadMeter::Result r = meter.stop(w->viewModel()->rowCount() == rows);
    delete w;
    QApplication::processEvents();
    return r;
}

// Every value of every document is read, as a client that uses them must.
double rawLoad(qint64 rows)
{
    const auto start = std::chrono::steady_clock::now();
    mongoc_collection_t *coll = mongoc_client_get_collection(client->raw(), "bench", collectionName(rows).c_str());
    bson_t filter = BSON_INITIALIZER;
    bson_t opts = BSON_INITIALIZER;
    BSON_APPEND_INT32(&opts, "batchSize", 1000);
    mongoc_cursor_t *cur = mongoc_collection_find_with_opts(coll, &filter, &opts, nullptr);
    const bson_t *doc;
    qint64 n = 0;
    size_t touched = 0;
    while (mongoc_cursor_next(cur, &doc)) {
        bson_iter_t it;
        bson_iter_init(&it, doc);
        while (bson_iter_next(&it)) {
            const bson_value_t *v = bson_iter_value(&it);
            touched += v->value_type == BSON_TYPE_UTF8 ? v->value.v_utf8.len : size_t(v->value.v_int64 & 1);
        }
        ++n;
    }
    mongoc_cursor_destroy(cur);
    mongoc_collection_destroy(coll);
    bson_destroy(&opts);
    benchmark::DoNotOptimize(touched);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return n == rows ? seconds : -1;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    setDefaultSettings();
    settings().mongoDBshellExe = QStringLiteral("/nonexistent/mongosh");
    mongo::testing::MongoPeer server;
    peer = &server;
    client = std::make_shared<mongo::MongoClient>(server.options());
    bench::LoadReport report(QStringLiteral("MongoDB, 20 attributes"),
                             QStringLiteral("MongoDBView: a page of 100, then the last-record button (\"all\")"),
                             QStringLiteral("libmongoc find, batchSize 1000, every value read"),
                             QStringLiteral("BSON bytes of the documents"));
    // Only the sizes a --benchmark_filter names are seeded (all without one).
    for (const qint64 rows : bench::kLoadSizes)
        if (bench::sizeWanted(argc, argv, rows)) report.setRawBytes(rows, seed(rows));
    report.addLoads(windowLoad, rawLoad);
    report.run(&argc, argv);
    client.reset();
    return 0;
}
