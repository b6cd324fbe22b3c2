// The transfer's connections against servers that close them: a source read
// and a target written across connections the server closed while they sat
// idle (each page and batch goes out on a fresh connection, every document is
// written once and none is taken for one that may have been written), and a
// row above an HBase gateway's frame limit, which is discarded with its
// reason while the rest of the run goes on (but asked for, as any write left
// without an answer, when the gateway's limit was raised and took it).
#include "transfer/thread/source_reader.h"
#include "transfer/thread/target_writer.h"
#include "transfer/thread/tests/transfer_fixture.h"

#include "common/cassandra/cql_values.h"
#include "common/hbase/hbase_scanner.h"
#include "common/http/couchbase_rest.h"

#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::transfertest;

namespace {

const char kIdleClosed[] = "closed a connection idle for";

// The writer of the job's target, with every line it adds to the log kept.
std::unique_ptr<TargetWriter> openWriter(const TransferJob &job, QStringList &notes)
{
    WriterOptions options;
    options.note = [&notes](const QString &text) { notes << text; };
    return openTargetWriter(job, AttributeMapping(), options);
}

// Writes the documents as one batch; the outcome of each.
std::vector<PendingDocument::Outcome> writeBatch(TargetWriter &writer, const std::vector<Json> &docs, qint64 &position)
{
    std::vector<PendingDocument> batch;
    for (const Json &d : docs) {
        PendingDocument p;
        p.position = ++position;
        p.source = TransferDocument::fromJson(d);
        batch.push_back(std::move(p));
    }
    writer.write(batch);
    std::vector<PendingDocument::Outcome> out;
    for (const PendingDocument &p : batch) out.push_back(p.outcome);
    return out;
}

const std::vector<PendingDocument::Outcome> kFiveLoaded(5, PendingDocument::Outcome::Loaded);

// Writes three batches of five documents (document(n) makes the nth), waiting
// before each until the server has closed the writer's idle connections.
void writeAcrossIdleCloses(TargetWriter &writer, const std::function<bool()> &waitForClose,
                           const std::function<Json(int)> &document)
{
    qint64 position = 0;
    for (int batch = 0; batch < 3; ++batch) {
        if (!waitForClose()) {
            ADD_FAILURE() << "the server did not close the idle connection";
            return;
        }
        std::vector<Json> docs;
        for (int i = 0; i < 5; ++i) docs.push_back(document(batch * 5 + i));
        EXPECT_EQ(writeBatch(writer, docs, position), kFiveLoaded) << batch;
    }
}

// Reads the source to its end, waiting after each page (n documents) until the
// server has closed the reader's idle connection; the field of each document.
QStringList readAcrossIdleCloses(SourceReader &reader, int page, const std::function<bool()> &waitForClose,
                                 const std::string &field)
{
    QStringList read;
    TransferDocument d;
    while (reader.next(d)) {
        read << QString::fromStdString(d.json().value(field, std::string()));
        if (read.size() % page == 0 && !waitForClose()) {
            ADD_FAILURE() << "the server did not close the idle connection";
            break;
        }
    }
    return read;
}

TEST(TransferClosedConnections, AnHBaseSourceAndTargetGoOnAcrossConnectionsTheServerClosedWhileIdle)
{
    test::HBasePeer server({"--idle-timeout-ms", "300", "--log-calls"});
    const QStringList keys = test::keyedHBaseTable(*server.connect(), 25);
    {
        hbase::ColumnDescriptor cf;
        cf.name = "cf";
        server.connect()->api().createTable("copy", {cf});
    }
    TransferJob job = makeJob(hbaseSide(QStringLiteral("t"), server.port()), hbaseSide(QStringLiteral("copy"), server.port()));
    job.rowLimit = 10;
    // Counted from before the transfer's first connection: each wait ends once the connection last used is closed.
    int closed = server.logCount(kIdleClosed);
    const auto serverClosedIt = [&] { return server.waitForLog(kIdleClosed, ++closed); };
    {
        auto reader = openSourceReader(job);
        EXPECT_EQ(readAcrossIdleCloses(*reader, 10, serverClosedIt, "Row Key"), keys);
    }

    QStringList notes;
    auto writer = openWriter(job, notes);
    writeAcrossIdleCloses(*writer, serverClosedIt, [](int n) { return Json{{"Row Key", "r" + std::to_string(n)}, {"cf", "v"}}; });
    EXPECT_TRUE(notes.isEmpty()) << notes.join("\n").toStdString();
    // Each row sent once: the server saw no write twice.
    EXPECT_EQ(server.logCount("call mutateRow"), 25 + 15);
    auto check = server.connect();
    std::vector<hbase::TRowResult> rows;
    const hbase::ScannerID id = check->api().scannerOpen("copy", "", {}, {});
    check->api().scannerGetList(rows, id, 100);
    EXPECT_EQ(rows.size(), 15u);
}

TEST(TransferClosedConnections, ACassandraSourceAndTargetGoOnAcrossConnectionsTheServerClosedWhileIdle)
{
    test::CassandraPeer server("2.0.17", {}, {"--idle-timeout-ms", "300", "--log-writes"});
    const QString ks = testName();
    {
        auto c = server.connect();
        c->execute("create keyspace " + ks + " with replication = {'class': 'SimpleStrategy', 'replication_factor': 1}", 1);
        c->setKeyspace(ks);
        c->execute("create table t (k int, v text, PRIMARY KEY (k))", 1);
        c->execute("create table copy (k int, v text, PRIMARY KEY (k))", 1);
        const auto insert = c->prepare("insert into t (k, v) values (?, ?)");
        for (int i = 0; i < 25; ++i) c->executePrepared(insert.itemId, {cqlIntToBytes(i), "row " + std::to_string(i)}, 1);
    }
    TransferJob job = makeJob(cassandraSide(ks, QStringLiteral("t"), server.port()),
                              cassandraSide(ks, QStringLiteral("copy"), server.port()));
    job.rowLimit = 10;
    int closed = server.logCount(kIdleClosed);
    const auto serverClosedIt = [&] { return server.waitForLog(kIdleClosed, ++closed); };
    {
        auto reader = openSourceReader(job);
        QStringList read = readAcrossIdleCloses(*reader, 10, serverClosedIt, "v");
        read.sort();
        QStringList expected;
        for (int i = 0; i < 25; ++i) expected << QStringLiteral("row %1").arg(i);
        expected.sort();
        EXPECT_EQ(read, expected);
    }

    QStringList notes;
    auto writer = openWriter(job, notes);
    writeAcrossIdleCloses(*writer, serverClosedIt, [](int n) { return Json{{"k", n}, {"v", "copied"}}; });
    EXPECT_TRUE(notes.isEmpty()) << notes.join("\n").toStdString();
    // Each row executed once.
    EXPECT_EQ(server.logCount(" insert copy "), 15) << server.log();
    auto check = server.connect();
    EXPECT_EQ(check->execute("select k from " + ks + ".copy", 1).rows.size(), 15u);
}

TEST(TransferClosedConnections, ACouchbaseTargetWritesOnAcrossDataConnectionsTheNodesClosedWhileIdle)
{
    const int first = test::freePort();
    int second = test::freePort();
    while (second == first) second = test::freePort();
    std::vector<std::string> args{"--kv-port", std::to_string(first), "--kv-port", std::to_string(second),
                                  "--vbuckets", "64", "--bucket", "sasl:secret", "--log-requests",
                                  "--idle-timeout-ms", "300"};
    test::CouchbasePeer server({}, args);
    ASSERT_TRUE(test::waitForPort(first) && test::waitForPort(second)) << server.log();
    const TransferJob job = makeJob(fileSide(writeJsonFile({})), couchbaseSide(QStringLiteral("sasl"), &server));

    QStringList notes;
    auto writer = openWriter(job, notes);
    std::vector<std::pair<std::string, std::string>> written;
    // Every data connection the writer has open (one per node it wrote to) is closed first.
    const auto everyConnectionClosed = [&] { return server.waitForLog("IDLE-CLOSE", server.logCount(" CONNECT")); };
    writeAcrossIdleCloses(*writer, everyConnectionClosed, [&](int n) {
        const std::string key = "k" + std::to_string(n);
        const Json doc{{"id", key}, {"batch", n / 5}};
        written.emplace_back(key, doc.dump());
        return doc;
    });
    EXPECT_TRUE(notes.isEmpty()) << notes.join("\n").toStdString();
    EXPECT_GE(server.logCount(" AUTH sasl"), 4) << "each node is authenticated on again after its close";
    test::PlainCouchbaseClient plain({first, second}, "sasl", "secret", 64);
    for (const auto &[key, value] : written) {
        const std::optional<std::string> stored = plain.get(key);
        ASSERT_TRUE(stored) << key;
        EXPECT_EQ(Json::parse(*stored), Json::parse(value)) << key;
    }
}

TEST(TransferFrameLimit, AnHBaseRowAboveTheGatewaysFrameLimitIsDiscardedWithItsReasonAndTheRestIsWritten)
{
    // HBase's hbase.regionserver.thrift.framed.max_frame_size_in_mb, 2 MB by default.
    test::HBasePeer server({"--max-frame-bytes", std::to_string(2 * 1024 * 1024)});
    {
        hbase::ColumnDescriptor cf;
        cf.name = "cf";
        server.connect()->api().createTable("t", {cf});
    }
    // Too large to leave whole before the gateway closes the connection.
    const int mb = test::unsendableMegabytes(3);
    std::vector<Json> docs;
    for (int i = 0; i < 10; ++i)
        docs.push_back(Json{{"Row Key", "r" + std::to_string(i)},
                            {"cf", i == 4 ? std::string(size_t(mb) * 1024 * 1024, 'x') : "row " + std::to_string(i)}});
    const TransferRun run = runTransfer(makeJob(fileSide(writeJsonFile(docs)), hbaseSide(QStringLiteral("t"), server.port())));
    EXPECT_EQ(run.counters.loaded, 9) << run.logText().left(3000).toStdString();
    EXPECT_EQ(run.counters.discarded, 1);
    const QString reason = QStringLiteral(
        "Load error: The request was %1.0 MB, more than the 2 MB a framed HBase Thrift server takes by default "
        "(hbase.regionserver.thrift.framed.max_frame_size_in_mb): the server closed the connection without carrying "
        "it out.").arg(mb);
    const qsizetype at = indexStartingWith(run.log, reason);
    ASSERT_GE(at, 0) << run.logText().left(3000).toStdString();
    EXPECT_EQ(run.log.value(at + 1), QStringLiteral("Document number: 5"));
    EXPECT_FALSE(run.logText().contains(QLatin1String("may have been written")));
    const std::vector<Json> discarded = run.discardedDocuments();
    ASSERT_EQ(discarded.size(), 1u);
    EXPECT_EQ(discarded[0]["Row Key"], "r4");

    auto check = server.connect();
    std::vector<hbase::TRowResult> rows;
    const hbase::ScannerID id = check->api().scannerOpen("t", "", {}, {});
    check->api().scannerGetList(rows, id, 100);
    std::vector<std::string> keys;
    for (const auto &r : rows) keys.push_back(r.row);
    EXPECT_EQ(keys, (std::vector<std::string>{"r0", "r1", "r2", "r3", "r5", "r6", "r7", "r8", "r9"}));
}

TEST(TransferFrameLimit, AnHBaseRowAboveTheDefaultLimitWhoseAnswerIsLostOnARaisedLimitIsAskedForNotDiscarded)
{
    // The gateway's limit raised to 4 MB; the fifth row's write is carried out and its answer lost.
    test::HBasePeer server({"--max-frame-bytes", std::to_string(4 * 1024 * 1024), "--drop-connection-at", "mutateRow:5",
                            "--log-calls"});
    {
        hbase::ColumnDescriptor cf;
        cf.name = "cf";
        server.connect()->api().createTable("t", {cf});
    }
    const std::string big(3 * 1024 * 1024, 'x');
    std::vector<Json> docs;
    for (int i = 0; i < 10; ++i)
        docs.push_back(Json{{"Row Key", "r" + std::to_string(i)}, {"cf", i == 4 ? big : "row " + std::to_string(i)}});
    const TransferRun run = runTransfer(makeJob(fileSide(writeJsonFile(docs)), hbaseSide(QStringLiteral("t"), server.port())));
    EXPECT_EQ(run.counters.loaded, 10) << run.logText().left(3000).toStdString();
    EXPECT_EQ(run.counters.discarded, 0);
    EXPECT_TRUE(run.discardedDocuments().empty());
    EXPECT_GE(indexStartingWith(run.log, QStringLiteral("The target did not answer (")), 0)
        << run.logText().left(3000).toStdString();
    EXPECT_FALSE(run.logText().contains(QLatin1String("without carrying it out"))) << run.logText().left(3000).toStdString();
    ASSERT_TRUE(server.waitForLog("dropped the connection at mutateRow 5")) << server.log();
    EXPECT_EQ(server.logCount("call mutateRow"), 10); // found there, not written twice

    auto check = server.connect();
    const auto r4 = hbase::readHBaseRow(check->api(), "t", "r4");
    ASSERT_TRUE(r4);
    ASSERT_EQ(r4->columns.size(), 1u);
    EXPECT_EQ(r4->columns.begin()->second.value, big);
}

} // namespace
