// An HBase source as a real server behaves: a scanner dropped between two
// pages (its lease ran out while the target was written), the buffered
// transport, and an error whose text carries a Java stack trace.
#include "transfer/thread/source_reader.h"
#include "transfer/thread/tests/transfer_fixture.h"

using namespace kelvara;
using namespace kelvara::transfertest;

namespace {

TEST(HBaseSource, AScannerTheServerDroppedBetweenTwoPagesLosesAndRepeatsNothing)
{
    for (const char *transport : {"framed", "buffered"}) {
        SCOPED_TRACE(transport);
        test::HBasePeer server({"--scanner-lease-ms", "300", "--transport", transport});
        const QStringList keys = test::keyedHBaseTable(*server.connect(), 25);
        TransferJob job = makeJob(hbaseSide("t", server.port()), mongoSide(testName(), "t"));
        job.rowLimit = 10;
        auto reader = openSourceReader(job);
        QStringList read;
        TransferDocument d;
        int expiries = 0;
        while (reader->next(d)) {
            read << QString::fromStdString(d.json().value("Row Key", std::string()));
            // Each page waits in the reader until the server has dropped its scanner.
            if (read.size() % 10 == 0) {
                ASSERT_TRUE(server.waitForLog("expired", ++expiries));
            }
        }
        EXPECT_EQ(read, keys);
    }
}

TEST(HBaseSource, AStackTraceInTheServersErrorIsLoggedWholeAfterItsHead)
{
    test::HBasePeer server({"--stack-traces"});
    const TransferRun run = runTransfer(makeJob(hbaseSide("NoSuchTable", server.port()), mongoSide(testName(), "t")));
    const qsizetype at = indexStartingWith(run.log, "Initialization error: ");
    ASSERT_GE(at, 0) << run.logText().toStdString();
    EXPECT_EQ(run.log[at], "Initialization error: org.apache.hadoop.hbase.TableNotFoundException: NoSuchTable");
    ASSERT_LT(at + 1, run.log.size());
    EXPECT_TRUE(run.log[at + 1].startsWith("org.apache.hadoop.hbase.TableNotFoundException: NoSuchTable\n\tat "))
        << run.log[at + 1].toStdString();
}

} // namespace

namespace {

// A connection dropped midway (the server did the call, its answer never
// came): the source fails there, never ends as if the table ended.
TEST(HBaseSource, AConnectionDroppedMidwayFailsTheReadAfterTheRowsBeforeIt)
{
    test::HBasePeer server({"--drop-connection-at", "scannerGetList:3"});
    test::keyedHBaseTable(*server.connect(), 45);
    TransferJob job = makeJob(hbaseSide("t", server.port()), mongoSide(testName(), "t"));
    job.rowLimit = 10;
    auto reader = openSourceReader(job);
    int read = 0;
    TransferDocument d;
    EXPECT_ANY_THROW({
        while (reader->next(d)) ++read;
    });
    EXPECT_EQ(read, 20);
    EXPECT_EQ(server.logCount("dropped the connection at scannerGetList 3"), 1) << server.log();
}

} // namespace
