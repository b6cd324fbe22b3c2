// A scan whose scanner the server drops between two batches (its lease ran
// out) goes on just after the last row read, whatever the server answers
// for the scanner it no longer knows.
#include "common/hbase/hbase_scanner.h"
#include "common/hbase/tests/hbase_values.h"
#include "tests/peers/hbase/hbase_peer_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kelvara;
using namespace kelvara::hbase;
using kelvara::test::keysOf;

namespace {

// A connection to the server, whose table "t" holds rows k000, k001, ...
std::unique_ptr<HBaseConnection> tableOf(const test::HBasePeer &server, int rows)
{
    auto c = server.connect();
    test::keyedHBaseTable(*c, rows);
    return c;
}

class LostScanner : public ::testing::TestWithParam<const char *> {};

TEST_P(LostScanner, ReadsOnAfterTheLastRowWithNothingSkippedOrRepeated)
{
    test::HBasePeer server({"--scanner-lease-ms", "300", "--lost-scanner", GetParam()});
    auto c = tableOf(server, 20);
    struct Case {
        const char *filter;
        std::vector<std::string> expected;
    };
    std::vector<std::string> all;
    for (int i = 0; i < 20; ++i) all.push_back(QStringLiteral("k%1").arg(i, 3, 10, QLatin1Char('0')).toStdString());
    const Case cases[] = {
        {"", all},
        // The filter goes with the scanner opened again.
        {"PrefixFilter ('k01')", std::vector<std::string>(all.begin() + 10, all.end())},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.filter);
        HBaseScanner scanner(*c);
        scanner.start("t", k.filter);
        std::vector<std::string> read = keysOf(scanner.next(4));
        ASSERT_EQ(read.size(), 4u);
        const ScannerID first = *scanner.id();
        ASSERT_TRUE(server.waitForLog("scanner " + std::to_string(first) + " expired"));

        // The server no longer knows it, as a raw call shows.
        std::vector<TRowResult> raw;
        if (std::string(GetParam()) == "illegal-argument")
            EXPECT_THROW(c->api().scannerGetList(raw, first, 1), IllegalArgument);
        else
            EXPECT_THROW(c->api().scannerGetList(raw, first, 1), IOError);

        for (;;) {
            const auto batch = keysOf(scanner.next(4));
            read.insert(read.end(), batch.begin(), batch.end());
            if (batch.size() < 4) break;
        }
        EXPECT_EQ(read, k.expected);
        EXPECT_GE(scanner.reopened(), 1);
        EXPECT_NE(scanner.id(), first);
        scanner.close();
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, LostScanner, ::testing::Values("illegal-argument", "unknown-scanner"),
                         [](const auto &info) { return std::string(info.param) == "illegal-argument" ? "IllegalArgument" : "UnknownScannerIOError"; });

// A gateway restarted while a scan waits (or a balancer sending the scan's
// next connection to another gateway) counts its scanners from 0 again, so
// the scan's old id may name another client's scanner there.  The old id is
// never sent: the next batch comes from a scanner opened again after the last
// row read, and closing the scan leaves the other client's scanners alone.
class RestartedGateway : public ::testing::TestWithParam<const char *> {};

TEST_P(RestartedGateway, TheScanGoesOnAfterItsLastRowAndTheOtherClientsScannersStayUntouched)
{
    const std::string step = GetParam();
    test::HBasePeer server;
    auto c = tableOf(server, 20);
    HBaseScanner scanner(*c);
    scanner.start("t");
    ASSERT_EQ(keysOf(scanner.next(5)), (std::vector<std::string>{"k000", "k001", "k002", "k003", "k004"}));
    const ScannerID old = *scanner.id();

    server.restartGateway();
    auto other = server.connect();
    ColumnDescriptor cf;
    cf.name = "cf";
    other->api().createTable("o", {cf});
    Mutation m;
    m.column = "cf:q";
    m.value = "other";
    other->api().mutateRow("o", "o1", {m}, {});
    std::vector<ScannerID> taken;
    for (int i = 0; i < 2; ++i) taken.push_back(other->api().scannerOpen("o", "", {}, {}));
    ASSERT_TRUE(std::find(taken.begin(), taken.end(), old) != taken.end()) << "the old id names no scanner of the other client";

    if (step == "next") {
        EXPECT_EQ(keysOf(scanner.next(5)), (std::vector<std::string>{"k005", "k006", "k007", "k008", "k009"}));
        EXPECT_EQ(scanner.reopened(), 1);
    } else if (step == "close") {
        scanner.close();
    } else {
        // As a refresh does: released, closed in the next trip.
        const auto released = scanner.release();
        ASSERT_TRUE(released.has_value());
        closeHBaseScanner(*c, *released);
    }
    // Each of the other client's scanners is open and gives its first row.
    for (const ScannerID id : taken) {
        std::vector<TRowResult> rows;
        other->api().scannerGetList(rows, id, 1);
        EXPECT_EQ(keysOf(rows), std::vector<std::string>{"o1"}) << "scanner " << id;
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, RestartedGateway, ::testing::Values("next", "close", "release"),
                         [](const auto &info) { return std::string(info.param); });

TEST(HBaseScanner, OtherErrorsPassAndAScannerClosedElsewhereIsOpenedAgainOnce)
{
    test::HBasePeer server;
    auto c = tableOf(server, 5);
    HBaseScanner scanner(*c);
    scanner.start("NoSuchTable");
    EXPECT_THROW(scanner.next(2), IOError);
    EXPECT_FALSE(scanner.isOpen());

    // A scanner closed behind the reader's back is opened again once, after the last row.
    scanner.start("t");
    EXPECT_EQ(keysOf(scanner.next(2)), (std::vector<std::string>{"k000", "k001"}));
    c->api().scannerClose(*scanner.id());
    EXPECT_EQ(keysOf(scanner.next(2)), (std::vector<std::string>{"k002", "k003"}));
    EXPECT_EQ(scanner.reopened(), 1);

    // Closing forgets the scanner on the server as well.
    const ScannerID id = *scanner.id();
    scanner.close();
    EXPECT_FALSE(scanner.isOpen());
    std::vector<TRowResult> raw;
    EXPECT_THROW(c->api().scannerGetList(raw, id, 1), IllegalArgument);
}

// Rows put back (a batch read ahead that no grid took) come first, the rest of
// a read from the server after them, even once the server lost the scanner;
// a new scan forgets them.
TEST(HBaseScanner, RowsPutBackAreReadFirstAndTheScanGoesOnAfterThem)
{
    test::HBasePeer server;
    auto c = tableOf(server, 10);
    HBaseScanner scanner(*c);
    scanner.start("t");
    EXPECT_EQ(keysOf(scanner.next(2)), (std::vector<std::string>{"k000", "k001"}));
    scanner.putBack(scanner.next(4));
    EXPECT_EQ(keysOf(scanner.next(1)), (std::vector<std::string>{"k002"}));
    c->api().scannerClose(*scanner.id());
    EXPECT_EQ(keysOf(scanner.next(4)), (std::vector<std::string>{"k003", "k004", "k005", "k006"}));
    EXPECT_EQ(scanner.reopened(), 1);
    EXPECT_EQ(keysOf(scanner.next(5)), (std::vector<std::string>{"k007", "k008", "k009"}));

    scanner.close();
    scanner.start("t");
    scanner.putBack(scanner.next(3));
    scanner.close();
    scanner.start("t");
    EXPECT_EQ(keysOf(scanner.next(1)), (std::vector<std::string>{"k000"}));
}

TEST(HBaseScanner, ReadsOneRowByItsKey)
{
    test::HBasePeer server;
    auto c = tableOf(server, 3);
    const auto row = readHBaseRow(c->api(), "t", "k001");
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->columns.at("cf:q").value, "1");
    EXPECT_FALSE(readHBaseRow(c->api(), "t", "k00").has_value()); // a prefix of a key is no key
    EXPECT_FALSE(readHBaseRow(c->api(), "t", "k999").has_value());
}

// The scanner of a one-row read is gone from the server after it, found or not
// (the server numbers its scanners one after another).
TEST(HBaseScanner, AOneRowReadLeavesNoScannerOnTheServer)
{
    test::HBasePeer server;
    auto c = tableOf(server, 3);
    for (const char *key : {"k001", "k999"}) {
        const ScannerID before = c->api().scannerOpen("t", "", {}, {});
        c->api().scannerClose(before);
        (void)readHBaseRow(c->api(), "t", key);
        std::vector<TRowResult> raw;
        EXPECT_THROW(c->api().scannerGetList(raw, before + 1, 1), IllegalArgument) << key;
        // The next scanner is a new one, so before + 1 was the read's.
        const ScannerID after = c->api().scannerOpen("t", "", {}, {});
        EXPECT_EQ(after, before + 2) << key;
        c->api().scannerClose(after);
    }
}

} // namespace
