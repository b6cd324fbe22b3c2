// Opening a 30-document collection from the main window's tree, and pressing
// Refresh in its window, beside a plain libmongoc find of the same documents;
// and the window's next page of 100 documents of a larger collection beside a
// plain find of that page (skip and limit, as a client reading page by page
// asks); on the MongoDB test server in the same run (bench/support/open_bench.h).
#include "bench/support/open_bench.h"
#include "common/mongo/mongo_client.h"
#include "common/mongo/process_runner.h"
#include "common/mongo/tests/mongo_test_support.h"
#include "mongodb/browser/mongodb_view.h"
#include "shell/main/object_windows.h"

#include <mongoc/mongoc.h>

using namespace kelvara;

namespace {

constexpr int kDocuments = 30;
constexpr int kPage = 100;
constexpr int kPagedDocuments = kPage * (bench::kNextPages + 2);

void seed(mongo::MongoClient &client)
{
    std::vector<mongo::BsonDocument> docs;
    for (int i = 0; i < kDocuments; ++i)
        docs.push_back(mongo::BsonDocument::fromJson(
            R"({"n": )" + std::to_string(i) + R"(, "customer": "Customer )" + std::to_string(i) +
            R"(", "total": )" + std::to_string(i * 3) + R"(.5, "items": [1, 2, 3], "address": {"city": "Oslo", "zip": "0150"}})"));
    client.database("shop").collection("orders").insertMany(docs);
    docs.clear();
    for (int i = 0; i < kPagedDocuments; ++i)
        docs.push_back(mongo::BsonDocument::fromJson(
            R"({"n": )" + std::to_string(i) + R"(, "kind": "visit", "page": "/shop/item/)" + std::to_string(i) +
            R"(", "ms": )" + std::to_string(i % 500) + R"(, "tags": ["a", "b"]})"));
    client.database("shop").collection("events").insertMany(docs);
}

// The tree as the connector leaves it: the registered database, "shop" and its
// collection; the collection's node.
QModelIndex registerDatabase(MainWindow &main, const mongo::testing::MongoPeer &peer,
                             const std::shared_ptr<mongo::MongoClient> &client)
{
    DatabaseTreeModel &tree = main.tree();
    const QModelIndex db = tree.addDatabase(QStringLiteral("Local shop"), QStringLiteral("MongoDB"), peer.connConfig("shop"));
    tree.removeChildren(db);
    tree.connection(db) = client;
    const QModelIndex shop = tree.addObject(db, "shop", "Database", {}, "Database");
    tree.addObject(shop, "events", "Collection", "shop", "Collection");
    return tree.addObject(shop, "orders", "Collection", "shop", "Collection");
}

int plainFind(mongoc_client_t *client)
{
    mongoc_collection_t *coll = mongoc_client_get_collection(client, "shop", "orders");
    bson_t filter = BSON_INITIALIZER;
    mongoc_cursor_t *cur = mongoc_collection_find_with_opts(coll, &filter, nullptr, nullptr);
    const bson_t *doc;
    int n = 0;
    while (mongoc_cursor_next(cur, &doc)) ++n;
    mongoc_cursor_destroy(cur);
    mongoc_collection_destroy(coll);
    return n;
}

// The page of events after the first page pages.
int findPage(mongoc_client_t *client, int page)
{
    mongoc_collection_t *coll = mongoc_client_get_collection(client, "shop", "events");
    bson_t filter = BSON_INITIALIZER;
    bson_t opts = BSON_INITIALIZER;
    BSON_APPEND_INT64(&opts, "skip", int64_t(page) * kPage);
    BSON_APPEND_INT64(&opts, "limit", kPage);
    mongoc_cursor_t *cur = mongoc_collection_find_with_opts(coll, &filter, &opts, nullptr);
    const bson_t *doc;
    int n = 0;
    while (mongoc_cursor_next(cur, &doc)) ++n;
    mongoc_cursor_destroy(cur);
    bson_destroy(&opts);
    mongoc_collection_destroy(coll);
    return n;
}

} // namespace

int main(int argc, char **argv)
{
    bench::OpenBenchApplication app(argc, argv, kPage);
    mongo::testing::MongoPeer server;
    auto client = std::make_shared<mongo::MongoClient>(server.options());
    seed(*client);
    {
        MainWindow window;
        registerObjectWindow(window, DatabaseType::MongoDB, mongoDBWindowKind());
        bench::OpenBenchmarks b;
        b.main = &window;
        // Registered before the window shows: with an empty list it would open Add Database.
        b.node = registerDatabase(window, server, client);
        b.rows = kDocuments;
        b.rawName = "raw/libmongoc_find";
        b.rawRead = [&client] { return plainFind(client->raw()); };
        b.pagedNode = bench::treeChild(window.tree(), b.node.parent(), QStringLiteral("events"));
        b.pageRows = kPage;
        int page = 0;
        b.rawPageStart = [&page] { page = 0; };
        b.rawPageRead = [&client, &page] { return findPage(client->raw(), ++page); };
        const qsizetype started = mongo::startedPrograms().size();
        b.check = [started, &app] { return mongo::startedPrograms().size() != started ? QStringLiteral("a shell ran") : app.errors(); };
        bench::showMainWindow(window);
        bench::runOpenBenchmarks(&argc, argv, b);
    }
    client.reset();
    return 0;
}
