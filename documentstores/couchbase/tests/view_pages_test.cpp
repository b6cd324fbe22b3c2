// Loading a bucket into a grid through the view of a map function, page by page.
#include "common/http/couchbase_rest.h"
#include "common/http/rest.h"
#include "common/http/tests/scripted_http_server.h"
#include "documentstores/couchbase/tests/couchbase_cluster.h"
#include "documentstores/couchbase/view_pages.h"

#include <QUrl>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

using namespace kelvara;

namespace {

CouchbaseLoad page(qint64 loaded, qint64 rowLimit, bool all = false)
{
    CouchbaseLoad l;
    l.loaded = loaded;
    l.rowLimit = rowLimit;
    l.all = all;
    return l;
}

CouchbaseLoad query(const QString &map, const QString &params, qint64 rowLimit, bool all = false)
{
    CouchbaseLoad l = page(0, rowLimit, all);
    l.mapFunction = map;
    l.params = params;
    return l;
}

CouchbaseLoad bucketPage(const QString &bucket)
{
    CouchbaseLoad l = page(0, 10);
    l.bucket = bucket;
    return l;
}

class CouchbaseLoading : public ::testing::Test {
protected:
    static void SetUpTestSuite() { cluster = new test::CouchbaseCluster(test::seedDocuments("shop", 250)); }
    static void TearDownTestSuite() { delete cluster; }

    CouchbaseLoadResult load(CouchbaseLoad l, bool queryPage = false)
    {
        l.bucket = l.bucket.isEmpty() ? QStringLiteral("shop") : l.bucket;
        if (l.mapFunction.isEmpty()) l.mapFunction = getDefaultMapFunction();
        if (l.loaded == 0) {
            gui::clearGrid(grid);
            grid.removeAllColumns();
        }
        CouchbaseRowReader reader(grid, queryPage);
        if (l.loaded == 0) reader.addKeyColumns();
        // As the window does: a load after rows of the same read goes on where it stopped.
        if (l.loaded > 0 && continueRead) l.from = end;
        const CouchbaseLoadResult r = loadCouchbaseRows(*client, cluster->clusterUrl(), cluster->viewUrl(), grid,
                                                        reader, l, [&](qint64 done, qint64 total) {
                                                            progress.emplace_back(done, total);
                                                            return cancelAt == 0 || done < cancelAt;
                                                        });
        end = r.end;
        return r;
    }
    // The view requests (GET and PUT lines) the server logged since mark.
    std::vector<std::string> requestsSince(std::size_t mark) const { return cluster->viewRequests(mark); }
    std::size_t mark() const { return cluster->log().size(); }
    QStringList ids() const
    {
        QStringList out;
        for (int r = 0; r < grid.rowCount(); ++r) out << cell(r, "id");
        return out;
    }
    QString cell(int row, const QString &column) const
    {
        return grid.value(grid.rowOfView(row), getColIndexByName(grid, column)).toString();
    }

    static test::CouchbaseCluster *cluster;
    std::unique_ptr<HttpClient> client = cluster->client();
    gui::GridModel grid;
    std::vector<std::pair<qint64, qint64>> progress;
    qint64 cancelAt = 0;
    bool continueRead = true;
    std::optional<CouchbaseViewPosition> end;
};

QStringList docIds(int from, int to)
{
    QStringList out;
    for (int i = from; i < to; ++i) out << QString::asprintf("doc-%03d", i);
    return out;
}

int count(const std::vector<std::string> &lines, const std::string &what)
{
    return int(std::count_if(lines.begin(), lines.end(), [&](const std::string &l) { return l.find(what) != std::string::npos; }));
}

// The request lines that are exactly line.
int countExact(const std::vector<std::string> &lines, const QString &line)
{
    return int(std::count(lines.begin(), lines.end(), line.toStdString()));
}

std::string designOf(const QString &bucket, const QString &map = getDefaultMapFunction())
{
    return couchbaseMapDesignPath(bucket, map).toStdString();
}
test::CouchbaseCluster *CouchbaseLoading::cluster = nullptr;

TEST_F(CouchbaseLoading, PagesOfTheRowLimitThenAllThatIsLeft)
{
    const std::size_t start = mark();
    CouchbaseLoadResult r = load(page(0, 100));
    EXPECT_EQ(r.total, 250);
    EXPECT_EQ(r.target, 100);
    EXPECT_EQ(r.added, 100);
    EXPECT_EQ(grid.rowCount(), 100);
    EXPECT_EQ(cell(0, "id"), "doc-000");
    EXPECT_EQ(progress.back(), std::make_pair(qint64(100), qint64(100)));

    r = load(page(100, 100));
    EXPECT_EQ(r.added, 100);
    EXPECT_EQ(cell(100, "id"), "doc-100");

    r = load(page(200, 100, true));
    EXPECT_EQ(r.target, 50);
    EXPECT_EQ(r.added, 50);
    ASSERT_EQ(grid.rowCount(), 250);
    EXPECT_EQ(cell(249, "id"), "doc-249");
    EXPECT_EQ(cell(249, "name"), "item 249");
    EXPECT_EQ(grid.value(grid.rowOfView(249), getColIndexByName(grid, "n")), QVariant(qlonglong(249)));
    EXPECT_EQ(ids(), docIds(0, 250));
    // Each load made sure of the view once (stored only while missing) and read on from the last row it had,
    // never by skip.
    const std::vector<std::string> requests = requestsSince(start);
    const QString design = couchbaseMapDesignPath("shop", getDefaultMapFunction());
    EXPECT_EQ(countExact(requests, "GET " + design), 3);
    EXPECT_LE(countExact(requests, "PUT " + design), 1);
    EXPECT_EQ(count(requests, "GET " + designOf("shop") + "/_view/query?"), 3);
    EXPECT_EQ(count(requests, "skip="), 0);
    EXPECT_EQ(count(requests, "&startkey=null&startkey_docid=doc-099&limit=101"), 1);
    // "all" asks for pages of at least 1,000.
    EXPECT_EQ(count(requests, "&startkey=null&startkey_docid=doc-199&limit=1001"), 1);
}

// A page after rows of the same read, whose view was there for them, asks for
// its rows without making sure of the view first; a view deleted since is
// stored again and the page still gives the rows after the last one read.
TEST_F(CouchbaseLoading, ANextPageOfTheSameReadAsksForItsRowsAtOnceAndStoresAViewThatWentAgain)
{
    const std::string design = designOf("shop");
    ASSERT_EQ(load(page(0, 100)).added, 100);
    std::size_t start = mark();
    CouchbaseLoad next = page(100, 100);
    next.viewFound = true;
    EXPECT_EQ(load(next).added, 100);
    std::vector<std::string> requests = requestsSince(start);
    EXPECT_EQ(count(requests, "GET " + design + "/_view/query?"), 1);
    EXPECT_EQ(countExact(requests, QString::fromStdString("GET " + design)), 0);

    client->setUrl(cluster->viewUrl());
    ASSERT_TRUE(getRestError(restDelete(*client, QString::fromStdString(design))).isEmpty());
    start = mark();
    next = page(200, 100, true);
    next.viewFound = true;
    const CouchbaseLoadResult r = load(next);
    EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    EXPECT_EQ(r.added, 50);
    EXPECT_EQ(ids(), docIds(0, 250));
    requests = requestsSince(start);
    EXPECT_EQ(countExact(requests, QString::fromStdString("PUT " + design)), 1);
    EXPECT_EQ(count(requests, "GET " + design + "/_view/query?"), 2);
}

// A page read beside the bucket's details, the view taken to be there, stores
// nothing when it is not: the load stores the view and asks again only when
// the details' count says there are rows to read.
TEST_F(CouchbaseLoading, APageReadBesideStoresNoViewAndTheLoadStoresItOnlyForRows)
{
    const std::string design = designOf("shop");
    const std::string viewQuery = "GET " + design + "/_view/query?";
    ASSERT_EQ(load(page(0, 100)).added, 100);
    client->setUrl(cluster->viewUrl());
    ASSERT_TRUE(getRestError(restDelete(*client, QString::fromStdString(design))).isEmpty());
    const std::unique_ptr<HttpClient> beside = cluster->client();

    for (const double itemCount : {0.0, 250.0}) {
        SCOPED_TRACE(itemCount);
        CouchbaseLoad refresh = page(0, 100);
        refresh.bucket = QStringLiteral("shop");
        refresh.mapFunction = getDefaultMapFunction();
        refresh.viewFound = true;
        refresh.itemCount = itemCount;
        std::size_t start = mark();
        refresh.page = readCouchbasePage(*beside, cluster->viewUrl(), refresh);
        EXPECT_TRUE(refresh.page->viewMissing);
        EXPECT_TRUE(refresh.page->error.isEmpty()) << refresh.page->error.toStdString();
        std::vector<std::string> requests = requestsSince(start);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].rfind(viewQuery, 0), 0u) << requests[0];

        start = mark();
        const CouchbaseLoadResult r = load(refresh);
        requests = requestsSince(start);
        if (itemCount == 0) {
            EXPECT_TRUE(r.noData);
            EXPECT_EQ(requests, std::vector<std::string>{});
            continue;
        }
        EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
        EXPECT_EQ(ids(), docIds(0, 100));
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_EQ(requests[0], "GET " + design);
        EXPECT_EQ(requests[1], "PUT " + design);
        EXPECT_EQ(requests[2].rfind(viewQuery, 0), 0u) << requests[2];
    }
}

// A bucket of its own read with "all" and a row limit of 10 into a grid of its own.
struct BigBucket {
    explicit BigBucket(int documents) : cluster(test::seedDocuments("big", documents)), client(cluster.client())
    {
        reader.addKeyColumns();
        load.bucket = "big";
        load.mapFunction = getDefaultMapFunction();
    }
    CouchbaseLoadResult loadAll(const RowProgress &progress = {})
    {
        return loadCouchbaseRows(*client, cluster.clusterUrl(), cluster.viewUrl(), grid, reader, load, progress);
    }
    // The documents in the grid, each once.
    std::set<QString> ids() const
    {
        std::set<QString> seen;
        for (int i = 0; i < grid.rowCount(); ++i) seen.insert(grid.value(grid.rowOfView(i), 0).toString());
        return seen;
    }

    test::CouchbaseCluster cluster;
    std::unique_ptr<HttpClient> client;
    gui::GridModel grid;
    CouchbaseRowReader reader{grid, false};
    CouchbaseLoad load = page(0, 10, true);
};

TEST_F(CouchbaseLoading, AllReadsPagesOfAThousandWhateverTheRowLimit)
{
    BigBucket big(2500);
    const std::size_t start = big.cluster.log().size();
    // The pages after the one the grid takes are read meanwhile, more than one
    // ahead: while the grid holds the first page's first row, the server is
    // asked for the other two.
    bool readAhead = false;
    const auto takeFirstRow = [&](qint64 done, qint64) {
        if (done != 1) return true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!readAhead && std::chrono::steady_clock::now() < deadline) {
            readAhead = count(big.cluster.viewRequests(start), "/_view/query?") == 3;
            // The server's log has no event to wait on.
            if (!readAhead) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    };
    const CouchbaseLoadResult r = big.loadAll(takeFirstRow);
    EXPECT_TRUE(readAhead);
    EXPECT_EQ(r.added, 2500);
    EXPECT_EQ(big.grid.rowCount(), 2500);
    EXPECT_EQ(big.ids().size(), 2500u);
    const std::vector<std::string> requests = big.cluster.viewRequests(start);
    EXPECT_EQ(count(requests, "PUT " + designOf("big")), 1);
    EXPECT_EQ(count(requests, "/_view/query?"), 3);
    EXPECT_EQ(count(requests, "limit=1000"), 1);
    EXPECT_EQ(count(requests, "limit=1001"), 2);
    EXPECT_EQ(count(requests, "skip="), 0);
}

TEST_F(CouchbaseLoading, NoRowLimitReadsEverythingInOneRequestAndGoesOnAfterWhatTheGridHas)
{
    CouchbaseLoadResult r = load(page(0, 0));
    EXPECT_EQ(r.added, 250);
    for (const bool continued : {true, false}) {
        SCOPED_TRACE(continued ? "after the last row read" : "by skip, where no read went before");
        continueRead = continued;
        r = load(page(0, 40));
        ASSERT_EQ(r.added, 40);
        // The limit set to 0 afterwards: "all" goes on after the 40 rows, without doubles.
        const std::size_t start = mark();
        r = load(page(40, 0, true));
        EXPECT_EQ(r.added, 210);
        EXPECT_EQ(ids(), docIds(0, 250));
        EXPECT_EQ(count(requestsSince(start), "/_view/query?"), 1);
        EXPECT_EQ(count(requestsSince(start), "skip=40"), continued ? 0 : 1);
    }
}

// Pages end anywhere: inside the rows one document emits under one key, too.
TEST(CouchbasePager, RowsOfOneKeyAndDocumentAreReadOnceAcrossPageEnds)
{
    test::CouchbaseCluster cluster(test::seedDocuments("dup", 4));
    auto client = cluster.client();
    for (const int emits : {1, 2, 5, 7})
        for (const int pageSize : {1, 3}) {
            SCOPED_TRACE(::testing::Message() << emits << " rows per document, pages of " << pageSize);
            const QString map = QStringLiteral("function(doc, meta) { for (var i = 0; i < %1; i++) emit(\"k\", i); }").arg(emits);
            const std::size_t start = cluster.log().size();
            CouchbaseViewPager pager(*client, cluster.viewUrl(), "dup", map, {}, pageSize);
            Json rows;
            std::vector<std::pair<std::string, int>> read;
            while (pager.next(rows) == CouchbaseViewPager::Status::Rows)
                for (const Json &row : rows) read.emplace_back(row["id"].get<std::string>(), row["value"].get<int>());
            ASSERT_EQ(read.size(), std::size_t(4 * emits));
            for (int d = 0; d < 4; ++d)
                for (int i = 0; i < emits; ++i)
                    EXPECT_EQ(read[std::size_t(d * emits + i)], std::make_pair(QString::asprintf("doc-%03d", d).toStdString(), i));
            const auto requests = cluster.viewRequests(start);
            // The map's view is stored by its first reader only.
            EXPECT_EQ(count(requests, "PUT "), pageSize == 1 ? 1 : 0);
            EXPECT_EQ(count(requests, "skip="), 0);
        }
}

// Two readers of one bucket with different map functions paging in turn (two
// windows, a window and an export): each reads exactly the rows of its own
// map.  Readers of one map function share its view; the bucket's own
// _design/_temp_view is left as it was.
TEST(CouchbasePager, ReadersOfDifferentMapFunctionsPagingInTurnEachGetTheirOwnRows)
{
    test::CouchbaseCluster cluster(test::seedDocuments("two", 12));
    auto client = cluster.client();
    client->setUrl(cluster.viewUrl());
    const QByteArray old = R"({"views":{"_temp_view":{"map":"function(doc) { emit(1, 1); }"}}})";
    ASSERT_EQ(getRestError(restPut(*client, "/two/_design/_temp_view", old, "application/json")), "");
    const QString evens = "function(doc, meta) { if (doc.n % 2 == 0) emit(doc.n, 'even'); }";
    const QString odds = "function(doc, meta) { if (doc.n % 2 == 1) emit(-doc.n, 'odd'); }";
    CouchbaseViewPager a(*client, cluster.viewUrl(), "two", evens, {}, 2);
    CouchbaseViewPager b(*client, cluster.viewUrl(), "two", odds, {}, 2);
    std::vector<int> readA, readB;
    bool moreA = true, moreB = true;
    while (moreA || moreB) {
        Json rows;
        if (moreA && (moreA = a.next(rows) == CouchbaseViewPager::Status::Rows))
            for (const Json &row : rows) {
                EXPECT_EQ(row["value"], "even");
                readA.push_back(row["key"].get<int>());
            }
        if (moreB && (moreB = b.next(rows) == CouchbaseViewPager::Status::Rows))
            for (const Json &row : rows) {
                EXPECT_EQ(row["value"], "odd");
                readB.push_back(row["key"].get<int>());
            }
    }
    EXPECT_EQ(a.error(), "");
    EXPECT_EQ(b.error(), "");
    EXPECT_EQ(readA, (std::vector<int>{0, 2, 4, 6, 8, 10}));
    EXPECT_EQ(readB, (std::vector<int>{-11, -9, -7, -5, -3, -1}));

    // A third reader of the first map finds its view stored and stores nothing.
    const std::size_t start = cluster.log().size();
    CouchbaseViewPager c(*client, cluster.viewUrl(), "two", evens, {}, 100);
    Json rows;
    ASSERT_EQ(c.next(rows), CouchbaseViewPager::Status::Rows);
    EXPECT_EQ(rows.size(), 6u);
    EXPECT_EQ(count(cluster.viewRequests(start), "PUT "), 0);
    EXPECT_EQ(Json::parse(restGet(*client, "/two/_design/_temp_view").toStdString())["views"],
              Json::parse(old.toStdString())["views"]);
}

// Parameters of the user's that fix where a read starts leave no start to
// continue from: those reads go on by skip, and still read every row once.
TEST(CouchbasePager, ParametersThatFixTheStartGoOnBySkip)
{
    test::CouchbaseCluster cluster(test::seedDocuments("p", 10));
    auto client = cluster.client();
    const QString map = "function(doc, meta) { emit(doc.n, null); }";
    struct Case {
        const char *params;
        std::vector<int> keys;
        bool bySkip;
    } cases[] = {
        {"descending=true", {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, false},
        {"endkey=4", {0, 1, 2, 3, 4}, false},
        {"startkey=6", {6, 7, 8, 9}, true},
        {"skip=7", {7, 8, 9}, true},
        {"keys=[3,1,8]", {3, 1, 8}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.params);
        EXPECT_EQ(CouchbaseViewPager::continuesByKey(c.params), !c.bySkip);
        const std::size_t start = cluster.log().size();
        CouchbaseViewPager pager(*client, cluster.viewUrl(), "p", map, c.params, 2);
        Json rows;
        std::vector<int> keys;
        while (pager.next(rows) == CouchbaseViewPager::Status::Rows)
            for (const Json &row : rows) keys.push_back(row["key"].get<int>());
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(count(cluster.viewRequests(start), "&skip=") > 0, c.bySkip);
    }
}

TEST_F(CouchbaseLoading, UserMapFunctionKeepsItsLinesAndMayEmitAnyNumberOfRows)
{
    // Three lines with a line comment: joined into one line, the comment would swallow the rest.
    const QString map = "function(doc, meta) { // two rows for the first docs\n"
                        "  if (doc.n < 3) { emit([doc.n, 1], doc.name); emit([doc.n, 2], doc.name); }\n"
                        "}";
    CouchbaseLoadResult r = load(query(map, {}, 4, true), true);
    EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    EXPECT_EQ(r.added, 6);  // more rows than documents would allow, all of them read
    EXPECT_EQ(grid.column(0).caption, "id");
    EXPECT_EQ(grid.column(1).caption, "key");
    EXPECT_EQ(grid.column(2).caption, "value");
    EXPECT_EQ(cell(1, "key"), QString::fromStdString(Json::parse("[0,2]").dump(2)));
    const auto bodies = cluster->bodiesOf("PUT " + designOf("shop", map));
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(Json::parse(bodies.back())["views"]["query"]["map"], map.toStdString());
}

TEST_F(CouchbaseLoading, LimitInTheParametersSetsTheTotal)
{
    CouchbaseLoadResult r = load(query({}, "limit=5", 100), true);
    EXPECT_EQ(r.total, 5);
    EXPECT_EQ(r.added, 5);
}

// "All" reads the next page while the grid takes this one's: a cancel in the
// middle leaves no read running, and the same client goes on after the rows
// kept, each document once.
TEST_F(CouchbaseLoading, CancelWhileTheNextPageIsReadLeavesTheClientFreeAndTheRowsExact)
{
    BigBucket big(3500);
    const CouchbaseLoadResult first = big.loadAll([](qint64 done, qint64) { return done < 1500; });
    EXPECT_TRUE(first.cancelled);
    EXPECT_EQ(first.added, 1500);
    EXPECT_EQ(big.grid.rowCount(), 1500);
    EXPECT_FALSE(big.client->busy());

    big.load.loaded = big.grid.rowCount();
    big.load.from = first.end;
    const CouchbaseLoadResult rest = big.loadAll();
    EXPECT_TRUE(rest.error.isEmpty()) << rest.error.toStdString();
    EXPECT_EQ(rest.added, 2000);
    EXPECT_EQ(big.ids().size(), 3500u);
}

TEST_F(CouchbaseLoading, FailuresSayWhy)
{
    auto viewStored = [&](const QString &map) {
        client->setUrl(cluster->viewUrl());
        return getRestError(restGet(*client, couchbaseMapDesignPath("shop", map))).isEmpty();
    };
    ASSERT_EQ(load(page(0, 10)).added, 10);
    ASSERT_TRUE(viewStored(getDefaultMapFunction()));
    const QString broken = "function(doc) { emit(doc.n, ; }";
    CouchbaseLoadResult r = load(query(broken, {}, 10), true);
    EXPECT_TRUE(r.error.startsWith("Error: invalid_design_document. Reason: Syntax error")) << r.error.toStdString();
    EXPECT_EQ(r.added, 0);
    EXPECT_FALSE(viewStored(broken));
    // Other readers of the default map function go on with its view.
    EXPECT_TRUE(viewStored(getDefaultMapFunction()));

    r = load(query({}, "descending=maybe", 10), true);
    EXPECT_TRUE(r.error.startsWith("Error: query_parse_error")) << r.error.toStdString();

    // An empty bucket, and one that is gone (whose details the window reads first), have no data.
    for (const char *bucket : {"sasl", "gone"}) {
        r = load(bucketPage(bucket));
        EXPECT_TRUE(r.noData) << bucket;
        EXPECT_EQ(r.added, 0);
    }
}

TEST_F(CouchbaseLoading, CancelKeepsTheRowsReadSoFar)
{
    cancelAt = 30;
    const CouchbaseLoadResult r = load(page(0, 100));
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.added, 30);
    EXPECT_EQ(grid.rowCount(), 30);
    EXPECT_EQ(grid.nodeCount(), 30);
    EXPECT_EQ(gui::getGridRowCount(&grid), 30);
}

} // namespace

namespace {

QStringList visibleCaptions(const gui::GridModel &grid)
{
    QStringList out;
    for (int c = 0; c < grid.columnTotal(); ++c)
        if (grid.column(c).visible) out << grid.column(c).caption;
    return out;
}

TEST(CouchbaseRows, ColumnsComeFromAttributesByExactName)
{
    gui::GridModel grid;
    CouchbaseRowReader reader(grid, false);
    reader.addKeyColumns();
    ASSERT_TRUE(reader.addRow(Json::parse(R"({"id":"a","key":null,"value":{"id":"own","Name":"x","name":"  y ","ID":5}})")));
    ASSERT_TRUE(reader.addRow(Json::parse(R"({"id":"b","key":null,"value":{"later":[1],"key":true}})")));
    EXPECT_EQ(visibleCaptions(grid), (QStringList{"id", "Name", "name", "ID", "later", "key"}));
    // Each row keeps the document it shows, its own "id" included.
    EXPECT_EQ(docrows::loadedDocument(grid, grid.rowOfView(0)),
              Json::parse(R"({"id":"own","Name":"x","name":"  y ","ID":5})"));
    auto cell = [&](int row, const char *column) { return grid.value(grid.rowOfView(row), getColIndexByName(grid, column)); };
    EXPECT_EQ(cell(0, "id"), QVariant(QStringLiteral("a")));  // the key, not the document's own "id"
    EXPECT_EQ(cell(0, "name"), QVariant(QStringLiteral("  y ")));
    EXPECT_EQ(cell(0, "ID"), QVariant(qlonglong(5)));
    EXPECT_EQ(cell(1, "key"), QVariant(true));
    for (const char *readOnly : {"id", "ID", "key"}) EXPECT_TRUE(grid.column(getColIndexByName(grid, readOnly)).readOnly) << readOnly;
    EXPECT_FALSE(grid.column(getColIndexByName(grid, "Name")).readOnly);
    EXPECT_EQ(reader.addRow(Json::parse(R"({"id":"c","key":null})")), nullptr);
    EXPECT_EQ(grid.nodeCount(), 2);
}

TEST(CouchbaseRows, ScalarValuesShowTheRowItself)
{
    gui::GridModel grid;
    CouchbaseRowReader reader(grid, true);
    reader.addKeyColumns();
    ASSERT_TRUE(reader.addRow(Json::parse(R"({"id":"a","key":["k",1],"value":42})")));
    EXPECT_EQ(visibleCaptions(grid), (QStringList{"id", "key", "value"}));
    EXPECT_EQ(grid.value(grid.rowOfView(0), 2), QVariant(qlonglong(42)));
}

} // namespace

namespace {

// Rows of documents whose attributes come in another order, or with other
// names at the same place, each land in the column of their own name.
TEST(CouchbaseRows, AttributesOfRowsOfOtherShapesFindTheirOwnColumns)
{
    gui::GridModel grid;
    CouchbaseRowReader reader(grid, false);
    reader.addKeyColumns();
    for (const char *row : {R"({"id":"a","value":{"x":1,"y":2}})", R"({"id":"b","value":{"y":3,"x":4}})",
                            R"({"id":"c","value":{"x":5,"z":6}})", R"({"id":"d","value":{"x":7,"y":8}})",
                            R"({"id":"e","value":{"w":9}})"})
        ASSERT_TRUE(reader.addRow(Json::parse(row))) << row;
    EXPECT_EQ(visibleCaptions(grid), (QStringList{"id", "x", "y", "z", "w"}));
    const char *expected[][5] = {{"a", "1", "2", "", ""}, {"b", "4", "3", "", ""}, {"c", "5", "", "6", ""},
                                 {"d", "7", "8", "", ""}, {"e", "", "", "", "9"}};
    const char *columns[] = {"id", "x", "y", "z", "w"};
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c)
            EXPECT_EQ(grid.value(grid.rowOfView(r), getColIndexByName(grid, columns[c])).toString(),
                      QString::fromLatin1(expected[r][c]))
                << r << "," << columns[c];
    EXPECT_EQ(docrows::loadedDocument(grid, grid.rowOfView(1)), Json::parse(R"({"y":3,"x":4})"));
}

// A view page on a server that answers with the bytes given.
struct ScriptedView {
    test::ScriptedHttpServer server;
    HttpClient client;
    ScriptedView() { client.setUrl(QString::fromStdString(server.url())); }
};

// Values of every JSON kind come out of a page as the server wrote them:
// escapes, characters beyond ASCII, integers and decimals no double holds,
// nested documents.  A document that merely mentions "error" is no error reply.
TEST(CouchbasePager, PagesKeepEveryValueAsTheServerWroteIt)
{
    const std::string rows =
        R"([{"id":"e\u00e9\"q","key":"k1","value":{"s":"tab\tquote\"slash\\nl\nsmile\ud83d\ude00","u":"é😀ü",)"
        R"("big":123456789012345678901,"neg":-9223372036854775809,"max":18446744073709551615,"d":0.1,)"
        R"("kept":1.50,"huge":1e400,"exp":1E5,"z":-0,"t":true,"f":false,"n":null,)"
        R"("nested":{"a":[1,{"b":[]}],"c":{}},"arr":[1,"x",null]}},)"
        R"({"id":"b","key":"k2","value":{"status":"error","reason":"Error: none","big":1e400}}])";
    for (const std::string &around : {std::string(), std::string("\r\n  ")}) {
        ScriptedView view;
        view.server.setHandler([&](const test::RecordedRequest &) {
            return test::ScriptedResponse(200, "OK", around + R"({"total_rows":2,"rows":)" + rows + "}" + around);
        });
        CouchbaseViewPager pager(view.client, QString::fromStdString(view.server.url()), "b", getDefaultMapFunction(), {}, 10);
        pager.setViewFound();
        Json page;
        ASSERT_EQ(pager.next(page), CouchbaseViewPager::Status::Rows) << pager.error().toStdString();
        Json expected;
        ASSERT_TRUE(readJson(rows, expected));
        EXPECT_EQ(writeJson(page), writeJson(expected));
        EXPECT_EQ(page[0]["value"]["u"].get<std::string>(), "é😀ü");
        ASSERT_TRUE(pager.position());
        EXPECT_EQ(pager.position()->id, "b");
        EXPECT_EQ(pager.next(page), CouchbaseViewPager::Status::End);
    }
}

// Replies that are no page say why, as every REST reply does.
TEST(CouchbasePager, RepliesThatAreNoPageSayWhy)
{
    struct Case {
        int status;
        std::string body;
        QString error;  // the start of the error
    } cases[] = {
        {200, R"({"error":"not_found","reason":"missing"})", "Error: not_found. Reason: missing"},
        {404, R"({"error":"not_found","reason":"deleted"})", "Error: not_found. Reason: deleted"},
        {200, "<html>error page</html>", "<html>error page</html>"},
        {200, "<html>oops</html>", "The reply to GET /b/_design/"},
        {200, "\xEF\xBB\xBF<p>", "The reply to GET /b/_design/"},
        {200, "[1,2]", "Unable to parse server response: [1,2]"},
        {200, R"({"total_rows":0})", "Unable to retrieve data: Attribute [rows] not found"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        ScriptedView view;
        view.server.setHandler([&](const test::RecordedRequest &) { return test::ScriptedResponse(c.status, "X", c.body); });
        CouchbaseViewPager pager(view.client, QString::fromStdString(view.server.url()), "b", getDefaultMapFunction(), {}, 10);
        pager.setViewFound();
        Json page;
        ASSERT_EQ(pager.next(page), CouchbaseViewPager::Status::Error);
        EXPECT_TRUE(pager.error().startsWith(c.error)) << pager.error().toStdString();
    }
}

// A reply that names nodes in "errors" (HTTP 200 all the same) is a failed
// page naming each node and its reason, whatever rows came with it: neither a
// short page (the end) nor rows to take.  The pager asks the server to stop at
// the first such node, unless the user's parameters say how.
TEST(CouchbasePager, APageWithErrorsIsAFailedPageNamingEachNode)
{
    const std::string row = R"({"id":"d1","key":1,"value":{"n":1}})";
    const std::string timedOut = R"({"from":"10.0.0.2:8092","reason":"req_timedout"})";
    struct Case {
        const char *what;
        std::string body;
        QString error;  // empty: a page of rows
    } cases[] = {
        {"a short page with the rows merged before the error",
         R"({"total_rows":9,"rows":[)" + row + "\r\n],\"errors\":[" + timedOut + "]\r\n}",
         "Unable to retrieve data: the view could not be read on the node 10.0.0.2:8092 (req_timedout)."},
        {"no rows, the node failing before its row count",
         R"({"total_rows":0,"rows":[])" "\r\n,\r\n" R"("errors":[)" + timedOut + "]\r\n}",
         "Unable to retrieve data: the view could not be read on the node 10.0.0.2:8092 (req_timedout)."},
        {"a full page without the rows of two nodes, one of them the node asked",
         R"({"total_rows":9,"rows":[)" + row + "," + row + R"(],"errors":[{"from":"local","reason":"timeout"},)" +
             R"({"from":"http://10.0.0.3:8092/_view_merge/?stale=false","reason":"econnrefused"}]})",
         "Unable to retrieve data: the view could not be read on the node the view was asked of (timeout), "
         "the node http://10.0.0.3:8092/_view_merge/?stale=false (econnrefused)."},
        {"an error of a form not documented", R"({"rows":[],"errors":[{"reason":{"code":7}},"odd"]})",
         R"(Unable to retrieve data: the view could not be read on an unnamed node ({"code":7}), odd.)"},
        {"no rows member", R"({"errors":[)" + timedOut + "]}",
         "Unable to retrieve data: the view could not be read on the node 10.0.0.2:8092 (req_timedout)."},
        {"an empty errors list", R"({"rows":[)" + row + R"(],"errors":[]})", {}},
        {"errors null", R"({"rows":[)" + row + R"(],"errors":null})", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedView view;
        view.server.setHandler([&](const test::RecordedRequest &) { return test::ScriptedResponse(200, "OK", c.body); });
        CouchbaseViewPager pager(view.client, QString::fromStdString(view.server.url()), "b", getDefaultMapFunction(), {}, 2);
        pager.setViewFound();
        Json page;
        if (c.error.isEmpty()) {
            ASSERT_EQ(pager.next(page), CouchbaseViewPager::Status::Rows) << pager.error().toStdString();
            EXPECT_EQ(pager.rowsRead(), 1);
            continue;
        }
        ASSERT_EQ(pager.next(page), CouchbaseViewPager::Status::Error);
        EXPECT_EQ(pager.error(), c.error);
        EXPECT_TRUE(page.empty()) << writeJson(page);
        EXPECT_EQ(pager.rowsRead(), 0);
        EXPECT_FALSE(pager.position());
        // The read is over: no later call takes the failure for the end of the view.
        EXPECT_EQ(pager.next(page), CouchbaseViewPager::Status::End);
        EXPECT_EQ(view.server.requests().size(), 1u);
    }
}

TEST(CouchbasePager, EveryPageAsksTheServerToStopAtAFailingNodeUnlessTheUserSaidHow)
{
    struct Case {
        const char *params;
        const char *onError;  // the one on_error the requests carry
    } cases[] = {
        {"", "on_error=stop"},
        {"descending=true", "on_error=stop"},
        {"skip=1", "on_error=stop"},
        {"on_error=continue", "on_error=continue"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.params);
        ScriptedView view;
        view.server.setHandler([](const test::RecordedRequest &) {
            return test::ScriptedResponse(200, "OK", R"({"rows":[{"id":"a","key":1,"value":{}},{"id":"b","key":2,"value":{}}]})");
        });
        CouchbaseViewPager pager(view.client, QString::fromStdString(view.server.url()), "b", getDefaultMapFunction(),
                                 c.params, 2);
        pager.setViewFound();
        Json page;
        ASSERT_EQ(pager.next(page), CouchbaseViewPager::Status::Rows);
        ASSERT_EQ(pager.next(page), CouchbaseViewPager::Status::Rows);
        const auto requests = view.server.requests();
        ASSERT_EQ(requests.size(), 2u);
        for (const test::RecordedRequest &r : requests) {
            SCOPED_TRACE(r.target);
            const std::string item = c.onError;
            EXPECT_TRUE(r.target.find("?" + item) != std::string::npos || r.target.find("&" + item) != std::string::npos);
            EXPECT_EQ(r.target.find("on_error="), r.target.rfind("on_error=")) << "named once";
        }
    }
}

// On a cluster of two nodes whose second node fails while the third page is
// merged, after a few rows of its own: the read stops with that node's error
// after the two whole pages, whether the server stops at the error (as asked)
// or goes on without the node's rows (as the user may ask), and a read that
// goes on from the last row read gets every row after it.
TEST(CouchbasePager, ANodeFailingMidReadStopsTheReadAfterTheWholePages)
{
    test::CouchbaseCluster cluster(test::seedDocuments("b", 40), {}, 2);
    auto client = cluster.client();
    const QString from = QStringLiteral("http://127.0.0.1:%1/_view_merge/?stale=false").arg(QUrl(cluster.viewUrl()).port());
    for (const char *params : {"", "on_error=continue"}) {
        SCOPED_TRACE(params);
        cluster.viewHook("viewerror b 1 req_timedout 1 2 1");
        CouchbaseViewPager pager(*client, cluster.viewUrl(), "b", getDefaultMapFunction(), params, 10);
        Json rows;
        QStringList read;
        CouchbaseViewPager::Status status;
        while ((status = pager.next(rows)) == CouchbaseViewPager::Status::Rows)
            for (const Json &row : rows) read << QString::fromStdString(row["id"].get<std::string>());
        ASSERT_EQ(status, CouchbaseViewPager::Status::Error);
        EXPECT_EQ(pager.error(), "Unable to retrieve data: the view could not be read on the node " + from + " (req_timedout).");
        EXPECT_EQ(read, docIds(0, 20));
        EXPECT_EQ(pager.rowsRead(), 20);
        ASSERT_TRUE(pager.position());
        EXPECT_EQ(pager.position()->id, "doc-019");

        CouchbaseViewPager after(*client, cluster.viewUrl(), "b", getDefaultMapFunction(), params, 10, pager.position());
        read.clear();
        while ((status = after.next(rows)) == CouchbaseViewPager::Status::Rows)
            for (const Json &row : rows) read << QString::fromStdString(row["id"].get<std::string>());
        EXPECT_EQ(status, CouchbaseViewPager::Status::End) << after.error().toStdString();
        EXPECT_EQ(read, docIds(20, 40));
    }
}

// Reading everything, a page that fails after others keeps the rows read
// before it, says why, and ends where those rows end.
TEST(CouchbaseLoader, APageThatFailsMidwayKeepsTheRowsBeforeIt)
{
    ScriptedView view;
    view.server.setHandler([](const test::RecordedRequest &request) {
        if (request.target.find("startkey") != std::string::npos)
            return test::ScriptedResponse(500, "Internal Server Error", R"({"error":"timeout","reason":"gone"})");
        std::string rows;
        for (int i = 0; i < 1000; ++i)
            rows += (i ? "," : "") + QString::asprintf(R"({"id":"d%04d","key":%d,"value":{"n":%d}})", i, i / 2, i).toStdString();
        return test::ScriptedResponse(200, "OK", R"({"total_rows":5000,"rows":[)" + rows + "]}");
    });
    gui::GridModel grid;
    CouchbaseRowReader reader(grid, false);
    reader.addKeyColumns();
    CouchbaseLoad load;
    load.bucket = "b";
    load.mapFunction = getDefaultMapFunction();
    load.rowLimit = 100;
    load.all = true;
    load.itemCount = 5000;
    load.viewFound = true;
    const QString url = QString::fromStdString(view.server.url());
    const CouchbaseLoadResult r = loadCouchbaseRows(view.client, url, url, grid, reader, load);
    EXPECT_EQ(r.error, "Error: timeout. Reason: gone");
    EXPECT_EQ(r.added, 1000);
    ASSERT_EQ(grid.rowCount(), 1000);
    EXPECT_EQ(grid.value(grid.rowOfView(999), getColIndexByName(grid, "n")), QVariant(qlonglong(999)));
    ASSERT_TRUE(r.end);
    EXPECT_EQ(r.end->id, "d0999");
    EXPECT_EQ(r.end->key, Json(499));
    EXPECT_EQ(r.end->rowsAtKey, 1);
    // The second page went on after the last row read (two rows of key 499, one of them that row).
    const auto requests = view.server.requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_NE(requests[1].target.find("startkey=499&startkey_docid=d0999&limit=1001"), std::string::npos)
        << requests[1].target;
}

} // namespace
