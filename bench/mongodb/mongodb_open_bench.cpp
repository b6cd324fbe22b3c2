// Opening a 30-document collection from the main window's tree, and pressing
// Refresh in its window, beside a plain libmongoc find of the same documents,
// on the MongoDB test server in the same run (bench/support/open_bench.h).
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

void seed(mongo::MongoClient &client)
{
    std::vector<mongo::BsonDocument> docs;
    for (int i = 0; i < kDocuments; ++i)
        docs.push_back(mongo::BsonDocument::fromJson(
            R"({"n": )" + std::to_string(i) + R"(, "customer": "Customer )" + std::to_string(i) +
            R"(", "total": )" + std::to_string(i * 3) + R"(.5, "items": [1, 2, 3], "address": {"city": "Oslo", "zip": "0150"}})"));
    client.database("shop").collection("orders").insertMany(docs);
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

} // namespace

int main(int argc, char **argv)
{
    bench::OpenBenchApplication app(argc, argv);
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
        const qsizetype started = mongo::startedPrograms().size();
        b.check = [started, &app] { return mongo::startedPrograms().size() != started ? QStringLiteral("a shell ran") : app.errors(); };
        bench::showMainWindow(window);
        bench::runOpenBenchmarks(&argc, argv, b);
    }
    client.reset();
    return 0;
}
