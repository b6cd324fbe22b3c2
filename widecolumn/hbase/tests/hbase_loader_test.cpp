// Loading tables through scanners kept between pages, against the HBase test server.
#include "widecolumn/hbase/hbase_loader.h"
#include "widecolumn/hbase/tests/hbase_fixture.h"

#include "common/core/json_cell.h"

#include <thrift/transport/TTransportException.h>

#include <algorithm>

using namespace kelvara;
using namespace kelvara::hbase;
using namespace kelvara::hbase::testing;

namespace {

class HBaseLoaderTest : public HBaseTest {
protected:
    void SetUp() override
    {
        HBaseTest::SetUp();
        scanner = std::make_unique<HBaseScanner>(conn());
    }
    void fill(int rows)
    {
        createTable({"a", "b"});
        for (int i = 0; i < rows; ++i) {
            char key[16];
            std::snprintf(key, sizeof key, "k%03d", i);
            putRow(key, {put("a:x", "x" + std::to_string(i)), put("b:y", "y" + std::to_string(i))});
        }
    }
    HBaseLoadResult load(bool refresh, std::optional<qint64> page, const QString &filter = {})
    {
        HBaseLoadRequest r;
        r.table = table();
        r.filter = filter;
        r.refresh = refresh;
        r.pageRows = page;
        HBaseLoadHooks hooks;
        hooks.progress = [this](qint64 done, qint64 total) {
            texts.push_back(loadProgressText(done, total));
            return cancelAt < 0 || done < cancelAt;
        };
        return loadHBaseRows(conn(), layout, *scanner, r, hooks);
    }
    QStringList keys() const
    {
        QStringList out;
        for (int r = 0; r < grid.rowCount(); ++r)
            out << grid.value(grid.rowOfView(r), layout.rowKeyColumn()).toString();
        return out;
    }
    gui::GridModel grid;
    HBaseGridLayout layout{grid, TextEncoding()};
    std::unique_ptr<HBaseScanner> scanner;
    QStringList texts;
    qint64 cancelAt = -1;
};

TEST_F(HBaseLoaderTest, PagesContinueTheKeptScannerAndAllReadsTheRest)
{
    fill(250);
    EXPECT_EQ(load(true, 100).added, 100);
    EXPECT_EQ(gui::getGridRowCount(&grid), 100);
    EXPECT_EQ(texts.back(), "Load Progress :: 100 of 100 rows loaded.");
    const auto firstScanner = scanner->id();
    EXPECT_EQ(load(false, 100).added, 100);
    EXPECT_EQ(scanner->id(), firstScanner);
    EXPECT_EQ(texts.back(), "Load Progress :: 200 of 200 rows loaded.");
    EXPECT_EQ(load(false, std::nullopt).added, 50);
    EXPECT_EQ(texts.back(), "Load Progress :: 250 of full table load.");
    EXPECT_EQ(keys().size(), 250);
    EXPECT_EQ(keys().front(), "k000");
    EXPECT_EQ(keys().back(), "k249");
    // An exhausted scanner adds nothing, and stays until the next refresh.
    EXPECT_EQ(load(false, 100).added, 0);
    EXPECT_TRUE(scanner->isOpen());
    EXPECT_EQ(load(true, 10).added, 10);
    EXPECT_EQ(keys().size(), 10);
    EXPECT_NE(scanner->id(), firstScanner);
    // The refresh closed the old scanner on the server.
    std::vector<TRowResult> r;
    EXPECT_THROW(api().scannerGet(r, *firstScanner), IllegalArgument);
}

TEST_F(HBaseLoaderTest, AFirstLoadInAnyModeLaysTheGridOut)
{
    fill(12);
    EXPECT_EQ(load(false, std::nullopt).added, 12);
    EXPECT_EQ(layout.familyBands(), (QStringList{"a", "b"}));
    EXPECT_EQ(grid.value(grid.rowOfView(11), layout.rowKeyColumn()).toString(), "k011");
}

TEST_F(HBaseLoaderTest, AllOnAFilterCountsTheMatchingRowsFirst)
{
    fill(30);
    const QString filter = QStringLiteral("PrefixFilter ('k01')");
    EXPECT_EQ(getHBaseTableRowCount(conn(), table_, filter), 10);
    EXPECT_EQ(getHBaseTableRowCount(conn(), table_, QStringLiteral("  ")), kFullTable);
    EXPECT_EQ(load(true, 4, filter).added, 4);
    EXPECT_EQ(load(false, std::nullopt, filter).added, 6);
    EXPECT_EQ(texts.back(), "Load Progress :: 10 of 10 rows loaded.");
    EXPECT_EQ(keys().back(), "k019");
}

TEST_F(HBaseLoaderTest, CancelKeepsTheFetchedBatchSoTheNextPageSkipsNoRow)
{
    fill(250);
    cancelAt = 5;
    const HBaseLoadResult r = load(true, std::nullopt);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.added, kScanBatch);
    cancelAt = -1;
    load(false, 10);
    EXPECT_EQ(keys()[kScanBatch], QStringLiteral("k%1").arg(kScanBatch, 3, 10, QLatin1Char('0')));
}

// A load of every row reads its batches ahead of the grid: cancelled in the
// first batch, in one read ahead or in a later one, it keeps whole batches,
// and the loads after it go on with the row after the last one shown, each
// row once and in order.
TEST_F(HBaseLoaderTest, AllReadAheadAndCancelledAnywhereSkipsAndRepeatsNoRow)
{
    fill(2500);
    QStringList all;
    for (int i = 0; i < 2500; ++i)
        all << QString::asprintf("k%03d", i);
    std::sort(all.begin(), all.end());
    for (const qint64 cancel : {5, 100, 101, 600, 2100}) {
        SCOPED_TRACE(cancel);
        cancelAt = cancel;
        const HBaseLoadResult r = load(true, std::nullopt);
        EXPECT_TRUE(r.cancelled);
        // Whole batches: the first of 100, then 1,000 each.
        EXPECT_EQ(r.added, cancel <= kScanBatch ? kScanBatch : std::min<qint64>(2500, kScanBatch + (cancel - kScanBatch + kReadAheadBatch - 1) / kReadAheadBatch * kReadAheadBatch));
        cancelAt = -1;
        load(false, 7);
        load(false, std::nullopt);
        EXPECT_EQ(keys(), all);
    }
}

TEST_F(HBaseLoaderTest, CellsShowAsTextOrBase64AndBandsIncludeFamiliesWithoutCells)
{
    createTable({"cf", "empty"});
    const std::string binary("\x00\x01\xfe\xff", 4);
    putRow("r1", {put("cf:text", "gr\xc3\xb6\xc3\x9f" "e"), put("cf:bin", binary), put("cf:", "own")});
    load(true, 100);
    EXPECT_EQ(layout.familyBands(), (QStringList{"cf", "empty"}));
    const gui::GridRow *row = grid.rowOfView(0);
    auto cell = [&](const char *wire) {
        for (int c = 0; c < grid.columnTotal(); ++c)
            if (layout.wireColumn(c) == std::string(wire))
                return grid.value(row, c).toString();
        return QStringLiteral("<no column>");
    };
    EXPECT_EQ(cell("cf:text"), QStringLiteral("größe"));
    EXPECT_EQ(cell("cf:bin"), base64Text(binary));
    EXPECT_EQ(cell("cf:"), "own");
    EXPECT_EQ(cell("empty:"), ""); // the family's own column, with no value
}

TEST_F(HBaseLoaderTest, RefusedScannersAndDisabledTablesLeaveTheGridEmpty)
{
    fill(3);
    HBaseLoadResult r = load(true, 100, QStringLiteral("PrefixFilter ('k"));
    EXPECT_EQ(r.outcome, HBaseLoadOutcome::ScannerRefused);
    EXPECT_TRUE(r.filterRefused);
    EXPECT_FALSE(r.error.isEmpty());
    EXPECT_FALSE(scanner->isOpen());
    EXPECT_EQ(grid.rowCount(), 0);
    EXPECT_EQ(grid.columnTotal(), 1); // the row-key column alone
    // The connection was opened anew and works.
    EXPECT_EQ(load(true, 100).added, 3);

    // A table that is gone: the server's refusal reaches the caller.
    HBaseLoadRequest missing;
    missing.table = QStringLiteral("NoSuchTable");
    EXPECT_THROW(loadHBaseRows(conn(), layout, *scanner, missing), IOError);

    api().disableTable(table_);
    EXPECT_EQ(load(true, 100).outcome, HBaseLoadOutcome::Disabled);
    EXPECT_EQ(grid.rowCount(), 0);
    HBaseLoadRequest none;
    EXPECT_EQ(loadHBaseRows(conn(), layout, *scanner, none).outcome, HBaseLoadOutcome::NoTable);
}

// A table disabled after the first page: the next page of the open scan, a
// read of every row and one of every filtered row (counted first) each end
// as Disabled with the grid's rows kept; enabled again, the scan goes on.
TEST_F(HBaseLoaderTest, ATableDisabledBetweenTwoPagesEndsTheNextLoadAsDisabled)
{
    fill(6);
    const struct {
        const char *what;
        QString filter;
        std::optional<qint64> page;
    } cases[] = {
        {"next page", {}, 2},
        {"every row", {}, std::nullopt},
        {"every filtered row", QStringLiteral("PrefixFilter ('k')"), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(load(true, 2, c.filter).added, 2);
        api().disableTable(table_);
        const HBaseLoadResult r = load(false, c.page);
        EXPECT_EQ(r.outcome, HBaseLoadOutcome::Disabled);
        EXPECT_EQ(r.added, 0);
        EXPECT_EQ(grid.rowCount(), 2);
        api().enableTable(table_);
        EXPECT_EQ(load(false, 2).added, 2);
        EXPECT_EQ(grid.rowCount(), 4);
    }
}

// Whether the table is enabled and which families it has are not kept from
// the load before: a table disabled, dropped or given another family since
// is told by the next load as it was told by the first.
TEST_F(HBaseLoaderTest, ATableChangedSinceTheLoadBeforeIsToldAsItIsNow)
{
    const auto reload = [&](bool refresh) -> std::optional<HBaseLoadOutcome> {
        try {
            return load(refresh, 2).outcome;
        } catch (const IOError &) {
            return std::nullopt; // the server's refusal reaches the caller
        }
    };
    const struct {
        const char *what;
        std::function<void()> change;
        bool refresh;
        std::optional<HBaseLoadOutcome> outcome;
        int rows; // in the grid afterwards
        QStringList bands;
    } cases[] = {
        {"disabled, refreshed", [&] { api().disableTable(table_); }, true, HBaseLoadOutcome::Disabled, 0, {}},
        {"disabled, next page", [&] { api().disableTable(table_); }, false, HBaseLoadOutcome::Disabled, 2, {"a", "b"}},
        {"dropped, refreshed", [&] { api().disableTable(table_); api().deleteTable(table_); }, true, std::nullopt, 2,
         {"a", "b"}},
        {"dropped, next page", [&] { api().disableTable(table_); api().deleteTable(table_); }, false, std::nullopt, 2,
         {"a", "b"}},
        {"made anew with another family, refreshed",
         [&] {
             api().disableTable(table_);
             api().deleteTable(table_);
             createTable({"a", "b", "c"});
             putRow("k000", {put("a:x", "new")});
         },
         true, HBaseLoadOutcome::Loaded, 1, {"a", "b", "c"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fill(4);
        ASSERT_EQ(load(true, 2).added, 2);
        c.change();
        EXPECT_EQ(reload(c.refresh), c.outcome);
        EXPECT_EQ(grid.rowCount(), c.rows);
        EXPECT_EQ(layout.familyBands(), c.bands);
        // The scanner of the load before goes, whatever became of the table.
        scanner->close();
        try {
            api().disableTable(table_);
        } catch (const IOError &) {
        }
        try {
            api().deleteTable(table_);
        } catch (const IOError &) {
        }
    }
}

// A Cancel while a refresh closes the scanner of the load before stops the
// refresh there: the grid keeps its rows and a next page goes on after them,
// though the close and the reads that follow it are one trip.
TEST_F(HBaseLoaderTest, ACancelDuringTheRefreshsCloseKeepsTheRowsAndTheirPlace)
{
    fill(6);
    ASSERT_EQ(load(true, 2).added, 2);
    putRow("a000", {put("a:x", "before every row")}); // a refresh that went through would show it first
    bool cancelled = false;
    HBaseLoadHooks hooks;
    hooks.run = [&](const std::function<void()> &work) {
        // The user presses Cancel as the trip starts: the close meets the interrupt.
        cancelled = true;
        conn().interrupt();
        work();
    };
    hooks.cancelled = [&] { return cancelled; };
    hooks.progress = [&](qint64, qint64) { return !cancelled; };
    HBaseLoadRequest refresh;
    refresh.table = table();
    refresh.pageRows = 2;
    const HBaseLoadResult r = loadHBaseRows(conn(), layout, *scanner, refresh, hooks);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.added, 0);
    EXPECT_EQ(keys(), QStringList({"k000", "k001"}));
    EXPECT_EQ(load(false, 2).added, 2);
    EXPECT_EQ(keys(), QStringList({"k000", "k001", "k002", "k003"}));
}

TEST_F(HBaseLoaderTest, AFailedScannerCloseStillForgetsTheScanner)
{
    fill(3);
    load(true, 1);
    const ScannerID id = *scanner->id();
    api().scannerClose(id); // gone behind the window's back
    scanner->close();
    EXPECT_FALSE(scanner->isOpen());
    // A new scanner goes on after the row the grid holds: nothing repeated, nothing skipped.
    EXPECT_EQ(load(false, 100).added, 2);
    EXPECT_EQ(grid.rowCount(), 3);
    // A refresh starts from the table's first row again.
    EXPECT_EQ(load(true, 100).added, 3);
}

TEST_F(HBaseLoaderTest, ALostServerInMidScanFailsTheLoadAndForgetsTheScanner)
{
    std::optional<test::HBasePeer> own;
    auto c = startOwnServer(own, 20);
    HBaseScanner scanner(*c);
    HBaseLoadRequest r;
    r.table = QStringLiteral("t");
    r.pageRows = 5;
    EXPECT_EQ(loadHBaseRows(*c, layout, scanner, r).added, 5);
    own.reset();
    r.refresh = false;
    EXPECT_THROW(loadHBaseRows(*c, layout, scanner, r), apache::thrift::transport::TTransportException);
    EXPECT_FALSE(scanner.isOpen());
    EXPECT_EQ(gui::getGridRowCount(&grid), 5);
}

// The calls each load makes, counted at a server of the test's own.
TEST(HBaseLoaderCalls, EachLoadAsksForItsRowsOnceAndAShortBatchEndsTheScan)
{
    test::HBasePeer server({"--log-calls"});
    auto c = server.connect();
    ColumnDescriptor cf;
    cf.name = "cf";
    c->api().createTable("t", {cf});
    for (int i = 0; i < 25; ++i)
        c->api().mutateRow("t", "r" + std::to_string(100 + i), {put("cf:q", "v")}, {});
    gui::GridModel grid;
    HBaseGridLayout layout{grid, TextEncoding()};
    HBaseScanner scanner(*c);

    struct Step {
        bool refresh;
        std::optional<qint64> page;
        QStringList calls;
        int added;
    };
    // Whether the table is enabled is asked only when a read fails.
    const QStringList opening{"scannerOpen", "getColumnDescriptors", "scannerGetList"};
    const Step steps[] = {
        {true, 10, opening, 10},
        // A next page of the open scan asks for its rows alone.
        {false, 10, {"scannerGetList"}, 10},
        // Five rows of ten asked: the table ends there.
        {false, 10, {"scannerGetList"}, 5},
        {false, 10, {"scannerGetList"}, 0},
        // Every row: 25 of a batch of 100; the old scanner is closed on the same trip.
        {true, std::nullopt, QStringList{"scannerClose"} + opening, 25},
    };
    int step = 0;
    for (const Step &s : steps) {
        const size_t at = server.log().size();
        HBaseLoadRequest r;
        r.table = QStringLiteral("t");
        r.refresh = s.refresh;
        r.pageRows = s.page;
        // Every load makes its calls in one trip off the GUI thread.
        int trips = 0;
        HBaseLoadHooks hooks;
        hooks.run = [&trips](const std::function<void()> &work) {
            ++trips;
            work();
        };
        EXPECT_EQ(loadHBaseRows(*c, layout, scanner, r, hooks).added, s.added) << "step " << step;
        EXPECT_EQ(trips, 1) << "step " << step;
        QStringList calls;
        for (const QString &line : QString::fromStdString(server.log().substr(at)).split('\n'))
            if (line.startsWith("call "))
                calls << line.mid(5);
        EXPECT_EQ(calls.join(' ').toStdString(), s.calls.join(' ').toStdString()) << "step " << step;
        ++step;
    }
    QStringList keys;
    for (int row = 0; row < grid.rowCount(); ++row)
        keys << grid.value(grid.rowOfView(row), layout.rowKeyColumn()).toString();
    ASSERT_EQ(keys.size(), 25);
    EXPECT_EQ(keys.first(), "r100");
    EXPECT_EQ(keys.last(), "r124");
}

} // namespace

// While the grid takes a batch, the reading thread goes on with the batches
// after it (two at most wait for the grid), so the server never waits for the
// grid; a load cancelled then puts both back, in order, and the next loads
// give every row once.
TEST(HBaseLoaderReadAhead, BatchesReadWhileTheGridIsBusyGoBackInOrderOnCancel)
{
    test::HBasePeer server({"--log-calls"});
    const std::unique_ptr<HBaseConnection> conn = server.connect();
    ColumnDescriptor cf;
    cf.name = "cf";
    conn->api().createTable("t", {cf});
    QStringList all;
    for (int i = 0; i < 2500; ++i) {
        all << QStringLiteral("r%1").arg(1000 + i);
        conn->api().mutateRow("t", all.back().toStdString(), {put("cf:q", "v")}, {});
    }
    gui::GridModel grid;
    HBaseGridLayout layout{grid, TextEncoding()};
    HBaseScanner scanner(*conn);
    const auto load = [&](bool refresh, std::optional<qint64> page, qint64 cancelAt) {
        HBaseLoadRequest r;
        r.table = QStringLiteral("t");
        r.refresh = refresh;
        r.pageRows = page;
        HBaseLoadHooks hooks;
        hooks.progress = [&](qint64 done, qint64) {
            if (done != cancelAt) return true;
            // The first row of the first batch read ahead: the grid holds on
            // until the reading thread has read the two batches after it
            // (the first page's call, then three of the read-ahead).
            EXPECT_TRUE(server.waitForLog("call scannerGetList", 4));
            return false;
        };
        return loadHBaseRows(*conn, layout, scanner, r, hooks);
    };
    const HBaseLoadResult r = load(true, std::nullopt, kScanBatch + 1);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.added, kScanBatch + kReadAheadBatch);
    load(false, 7, -1);
    load(false, std::nullopt, -1);
    QStringList keys;
    for (int row = 0; row < grid.rowCount(); ++row)
        keys << grid.value(grid.rowOfView(row), layout.rowKeyColumn()).toString();
    EXPECT_EQ(keys, all);
}

namespace {

// A connection dropped midway (the server did the call but its answer never
// came): a load of every row fails with it, never ends as if the table ended
// there, and the grid keeps the rows read before.
TEST(HBaseLoaderDroppedConnection, ALoadOfEveryRowFailsAtTheDroppedCallWithTheRowsBeforeIt)
{
    test::HBasePeer server({"--drop-connection-at", "scannerGetList:3"});
    auto c = server.connect();
    test::keyedHBaseTable(*c, kScanBatch + 3 * kReadAheadBatch);
    gui::GridModel grid;
    HBaseGridLayout layout{grid, TextEncoding()};
    HBaseScanner scanner(*c);
    HBaseLoadRequest r;
    r.table = QStringLiteral("t");
    EXPECT_ANY_THROW(loadHBaseRows(*c, layout, scanner, r));
    EXPECT_EQ(server.logCount("dropped the connection at scannerGetList 3"), 1) << server.log();
    EXPECT_FALSE(scanner.isOpen());
    // The first batch and the read-ahead batch after it.
    EXPECT_EQ(grid.rowCount(), kScanBatch + kReadAheadBatch);
}

// A gateway that closes the connection on a scanner open instead of
// answering (older HBase gateways do so on a filter string their parser
// throws on): the load ends as a refused scanner, without asking the server
// more, and the next load reads on a connection opened anew.
TEST(HBaseLoaderDroppedConnection, AConnectionDroppedOnTheScannerOpenEndsAsARefusedScanner)
{
    test::HBasePeer server({"--log-calls", "--drop-connection-at", "scannerOpenWithScan:1"});
    auto c = server.connect();
    test::keyedHBaseTable(*c, 3);
    gui::GridModel grid;
    HBaseGridLayout layout{grid, TextEncoding()};
    HBaseScanner scanner(*c);
    HBaseLoadRequest r;
    r.table = QStringLiteral("t");
    r.filter = QStringLiteral("PrefixFilter ('k')");
    r.pageRows = 10;
    const HBaseLoadResult refused = loadHBaseRows(*c, layout, scanner, r);
    EXPECT_EQ(refused.outcome, HBaseLoadOutcome::ScannerRefused);
    EXPECT_FALSE(refused.error.isEmpty());
    EXPECT_EQ(server.logCount("dropped the connection at scannerOpenWithScan 1"), 1) << server.log();
    EXPECT_EQ(server.logCount("call isTableEnabled"), 0) << server.log();
    EXPECT_EQ(loadHBaseRows(*c, layout, scanner, r).added, 3);
}

} // namespace
