// Opening a 30-document collection from the main window's tree, and pressing
// Refresh in its window, beside a plain libmongoc find of the same documents,
// on the MongoDB test server in the same run.
#include "common/core/settings.h"
#include "common/mongo/mongo_client.h"
#include "common/mongo/process_runner.h"
#include "common/mongo/tests/mongo_test_support.h"
#include "mongodb/browser/mongodb_view.h"
#include "shell/main/database_tree_model.h"
#include "shell/main/main_window.h"
#include "tests/support/isolated_user_dirs.h"

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <benchmark/benchmark.h>
#include <mongoc/mongoc.h>

using namespace kelvara;

namespace {

constexpr int kDocuments = 30;
mongo::testing::MongoPeer *peer = nullptr;
std::shared_ptr<mongo::MongoClient> client;
MainWindow *mainWindow = nullptr;
QPersistentModelIndex collectionNode;

void seed()
{
    std::vector<mongo::BsonDocument> docs;
    for (int i = 0; i < kDocuments; ++i)
        docs.push_back(mongo::BsonDocument::fromJson(
            R"({"n": )" + std::to_string(i) + R"(, "customer": "Customer )" + std::to_string(i) +
            R"(", "total": )" + std::to_string(i * 3) + R"(.5, "items": [1, 2, 3], "address": {"city": "Oslo", "zip": "0150"}})"));
    client->database("shop").collection("orders").insertMany(docs);
}

// The tree as the connector leaves it: the registered database, "shop" and its collection.
void registerDatabase()
{
    DatabaseTreeModel &tree = mainWindow->tree();
    const QModelIndex db = tree.addDatabase(QStringLiteral("Local shop"), QStringLiteral("MongoDB"), peer->connConfig("shop"));
    tree.removeChildren(db);
    tree.connection(db) = client;
    const QModelIndex shop = tree.addObject(db, "shop", "Database", {}, "Database");
    collectionNode = tree.addObject(shop, "orders", "Collection", "shop", "Collection");
}

MongoDBView *openWindow()
{
    MongoDBView *w = openMongoDBWindow(*mainWindow, collectionNode);
    return w && w->viewModel()->rowCount() == kDocuments ? w : nullptr;
}

void closeWindows()
{
    for (QMdiSubWindow *s : mainWindow->mdiArea()->subWindowList()) s->close();
    QApplication::processEvents();
}

void BM_PlainFind(benchmark::State &state)
{
    for (auto _ : state) {
        mongoc_collection_t *coll = mongoc_client_get_collection(client->raw(), "shop", "orders");
        bson_t filter = BSON_INITIALIZER;
        mongoc_cursor_t *cur = mongoc_collection_find_with_opts(coll, &filter, nullptr, nullptr);
        const bson_t *doc;
        int n = 0;
        while (mongoc_cursor_next(cur, &doc)) ++n;
        mongoc_cursor_destroy(cur);
        mongoc_collection_destroy(coll);
        if (n != kDocuments) state.SkipWithError("the find did not see every document");
    }
}

void BM_OpenFromTree(benchmark::State &state)
{
    const qsizetype started = mongo::startedPrograms().size();
    for (auto _ : state) {
        MongoDBView *w = openWindow();
        if (!w) state.SkipWithError("the window did not show the collection");
        state.PauseTiming();
        // What an open builds: every page, tool row and grid of the window.
        if (w) state.counters["widgets"] = double(w->findChildren<QWidget *>().size());
        closeWindows();
        state.ResumeTiming();
    }
    if (mongo::startedPrograms().size() != started) state.SkipWithError("a shell ran");
}

void BM_Refresh(benchmark::State &state)
{
    MongoDBView *w = openWindow();
    if (!w) {
        state.SkipWithError("the window did not show the collection");
        return;
    }
    for (auto _ : state) {
        w->refreshButton()->click();
        if (w->viewModel()->rowCount() != kDocuments) state.SkipWithError("the refresh lost documents");
    }
    closeWindows();
}

} // namespace

BENCHMARK(BM_PlainFind)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_OpenFromTree)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_Refresh)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    test::IsolatedUserDirs dirs;
    QApplication app(argc, argv);
    setDefaultSettings();
    mongo::testing::MongoPeer server;
    peer = &server;
    client = std::make_shared<mongo::MongoClient>(server.options());
    seed();
    {
        MainWindow window;
        mainWindow = &window;
        registerMongoDBOpener(window);
        // Registered before the window shows: with an empty list it would open Add Database.
        registerDatabase();
        window.resize(1280, 800);
        window.show();
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        closeWindows();
    }
    client.reset();
    return 0;
}
