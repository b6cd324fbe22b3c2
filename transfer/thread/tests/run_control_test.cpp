// How a run ends: cancelled with exact counts, a set-up that fails, a source
// that breaks off, a target that goes away, and documents that are skipped.
#include "transfer/thread/mongodb_writer.h"
#include "transfer/thread/tests/transfer_fixture.h"

#include <QDeadlineTimer>
#include <chrono>
#include <functional>
#include <thread>

using namespace kelvara;
using namespace kelvara::transfertest;

namespace {

// Builds a JSON text with one object per line, each line closed by \r\n. The field n runs from 1
// to count, so a document's n is also its position in the file. The test that loses its target
// relies on that when it compares n with the number of loaded documents plus one.
QString manyDocuments(int count)
{
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += R"({"n": )" + std::to_string(i) + R"(, "name": "document )" + std::to_string(i) + "\"}\r\n";
    return writeJsonText(text);
}

// Waits until the condition holds; false when the run ended first or it took too long.
bool waitFor(const LoadThread &thread, const std::function<bool()> &condition)
{
    // The steady clock keeps the 60 second limit true even if the system time is changed while the
    // test waits.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        // The condition is tested before this in each round, so true tells that the condition
        // held, not that the thread is still running.
        if (thread.hasEnded() || std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The parameter is handed to setBatchWrites: true writes in batches, false one document at a time.
class Cancel : public ::testing::TestWithParam<bool> {};

// Cancels a run that is well under way, waits for its thread to end, then compares the counters
// with the count at the cancel, with the collection and with the closing log lines.
TEST_P(Cancel, StopsAfterTheDocumentsInHandWithExactCounts)
{
    const bool batches = GetParam();
    const int documents = 20000;
    const TransferSide target = mongoSide(testName(), "cancelled");
    LoadThread thread(makeJob(fileSide(manyDocuments(documents)), target));
    thread.setBatchWrites(batches);
    thread.start();
    // At 2000 of 20000 documents the run has proved that it writes, and up to 18000 are left for
    // the cancel to cut off. A run that ended earlier stops the test here, because there would be
    // nothing to cancel.
    ASSERT_TRUE(waitFor(thread, [&] { return thread.counters().loaded >= 2000; })) << "the run ended before a cancel";
    const auto cancelledAt = std::chrono::steady_clock::now();
    thread.cancel();
    // The bound is read once the cancel is given: read before it, a test
    // thread that waits for the processor in between lets the run go on by
    // more than the documents in hand.
    const qint64 atCancel = thread.counters().total();
    EXPECT_TRUE(thread.term());
    // The wait has to succeed before the checks below: the counters, the collection and the log
    // are final once the thread has ended.
    ASSERT_TRUE(thread.wait(QDeadlineTimer(30000)));
    RecordProperty("cancel_ms", int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - cancelledAt).count()));

    const LoadThread::Counters c = thread.counters();
    // At most the batch being written and the one being gathered were still to come.
    const qint64 inHand = batches ? 2 * MongoDBWriter::kBatchDocuments : 1;
    // Written one by one, a count of 2000 at the cancel allows 2001 at the end. With batches the
    // margin is twice kBatchDocuments.
    EXPECT_LE(c.total(), atCancel + inHand);
    // The bound above would also hold for a cancel that came within the last documents, so this
    // one proves that the run was really cut short.
    EXPECT_LT(c.total(), documents);
    // Documents the cancel left unread belong in no counter. With both of these at zero, the total
    // is the loaded count alone.
    EXPECT_EQ(c.discarded, 0);
    EXPECT_EQ(c.skipped, 0);
    // Counts what is stored in the collection itself: a document written but not counted, or
    // counted but not written, breaks the equality.
    EXPECT_EQ(qint64(mongoBson(target.container, target.object).size()), c.loaded);
    const QStringList log = thread.takeLog();
    // Guards the index size() - 5 below, which would be negative for a shorter log.
    ASSERT_GE(log.size(), 5);
    // The log closes with five lines: how the run ended, then the loaded, discarded, skipped and
    // total counts. The fifth from the end is therefore the one that tells of the cancel.
    EXPECT_TRUE(log[log.size() - 5].startsWith("Load operation cancelled at ")) << log.join('\n').toStdString();
    EXPECT_EQ(log.last(), QStringLiteral("Total processed %1 documents.").arg(c.total()));
}

INSTANTIATE_TEST_SUITE_P(Transfer, Cancel, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "Batches" : "OneByOne"; });

// One way for a set-up to fail. The job is held as a function and called in the test body, so the
// files and servers a case needs are made when that case runs.
struct SetUpCase {
    const char *name;
    std::function<TransferJob()> job;
    QString error; // the start of the text after "Initialization error: "
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages;
// without it the struct would be shown as raw bytes.
void PrintTo(const SetUpCase &c, std::ostream *os) { *os << c.name; }

class SetUpFailure : public ::testing::TestWithParam<SetUpCase> {};

// A failed set-up leaves exactly three log lines: an opening one, the job's description and the
// error. The exact size also proves that no closing counts follow, unlike in a run that got as far
// as reading.
TEST_P(SetUpFailure, EndsWithOneLineAndNothingCounted)
{
    const SetUpCase &c = GetParam();
    const TransferJob job = c.job();
    const TransferRun run = runTransfer(job);
    EXPECT_EQ(run.counters.total(), 0);
    ASSERT_EQ(run.log.size(), 3) << run.logText().toStdString();
    EXPECT_EQ(run.log[1], job.description());
    EXPECT_TRUE(run.log[2].startsWith("Initialization error: " + c.error)) << run.log[2].toStdString();
}

// Gives the source cases a common MongoDB target, so that what differs between them is the source
// that fails.
TransferJob toMongo(const TransferSide &source) { return makeJob(source, mongoSide(testName(), "never")); }

// The side with a port nothing listens on.
TransferSide onAFreePort(TransferSide side, DatabaseType type)
{
    // The connection settings travel as text, so the port is changed by parsing them, setting the
    // field and building the text again. The side is taken by value, which leaves the caller's
    // copy as it was.
    ConnectionConfig cfg = *parseConnConfig(type, side.connConfig);
    cfg.port = test::freePort();
    side.connConfig = buildConnConfig(cfg);
    return side;
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, SetUpFailure,
    ::testing::Values(
        SetUpCase{"MissingFile", [] { return toMongo(fileSide("/nonexistent/folder/file.jsn")); }, "Unable to open file"},
        SetUpCase{"WrongMongoPassword",
                  [] {
                      // Static, because the job is run after this function has returned and the
                      // server must still be there to refuse the password.
                      static mongo::testing::MongoPeer secured({"--auth", "admin:right"});
                      // The user is the one the server was started with and the password alone
                      // differs, so the case tests a wrong password and not an unknown user.
                      TransferSide source = mongoSide("db", "c", "admin", "wrong");
                      ConnectionConfig cfg = *parseConnConfig(DatabaseType::MongoDB, source.connConfig);
                      cfg.port = secured.port;
                      source.connConfig = buildConnConfig(cfg);
                      return toMongo(source);
                  },
                  "Authentication error."},
        SetUpCase{"UnreachableCassandra", [] { return toMongo(onAFreePort(cassandraSide("ks", "t"), DatabaseType::Cassandra)); },
                  "Unable to connect to the database host: 127.0.0.1:"},
        // An HBase side's failures name HBase, not Cassandra, whichever side it is.
        SetUpCase{"UnreachableHBaseSource", [] { return toMongo(onAFreePort(hbaseSide("t"), DatabaseType::HBase)); },
                  "The connection to the HBase server failed: "},
        SetUpCase{"UnreachableHBaseTarget",
                  [] {
                      // The source is a readable file with one document, which leaves the target
                      // as the side that fails.
                      return makeJob(fileSide(writeJsonFile({j(R"({"a":1})")})), onAFreePort(hbaseSide("t"), DatabaseType::HBase));
                  },
                  "The connection to the HBase server failed: "},
        SetUpCase{"MissingKeyspace", [] { return toMongo(cassandraSide("nosuchkeyspace", "t")); },
                  "Keyspace 'nosuchkeyspace' does not exist"},
        SetUpCase{"MissingCouchDatabase",
                  [] { return makeJob(fileSide(writeJsonFile({j(R"({"a":1})")})), couchSide("nosuchdb")); },
                  "Database nosuchdb: "},
        SetUpCase{"WrongSaslPassword",
                  [] {
                      // The password belongs to the job and not to the side's connection settings,
                      // so it is changed after the job is made.
                      TransferJob job = makeJob(fileSide(writeJsonFile({j(R"({"id":"x"})")})), couchbaseSide("sasl"));
                      job.saslPassword = "wrong";
                      return job;
                  },
                  "Error performing SASL authentication for the bucket sasl"},
        SetUpCase{"NoProxyPortListening",
                  [] {
                      // Moves the job's bucket port alone. The connection settings inside the side
                      // keep their own port, so the failure comes from the bucket connection.
                      TransferJob job = makeJob(fileSide(writeJsonFile({j(R"({"id":"x"})")})), couchbaseSide("plain"));
                      job.bucketPort = test::freePort();
                      return job;
                  },
                  "Unable to connect to Memcached Couchbase server 127.0.0.1:"}),
    [](const auto &info) { return std::string(info.param.name); });

// Two unreadable documents between two readable ones: the reader has to find the start of the next
// document after each failure, and the discard file has to keep the failed texts unchanged.
TEST(SourceFailure, ADocumentThatCannotBeReadIsDiscardedAndTheRunGoesOn)
{
    // A broken object and one nested deeper than any document may be, between readable ones.
    const std::string deep = "{\"n\": 3, \"x\": " + std::string(300, '[') + std::string(300, ']') + "}";
    // By position: 1 is readable, 2 has a bare word where a name belongs, 3 nests 300 arrays
    // inside its object, 4 is readable. That gives two loaded and two discarded.
    const QString file = writeJsonText("{\"n\": 1}\r\n{ \"n\": 2, broken }\r\n" + deep + "\r\n{\"n\": 4}\r\n");
    const TransferSide target = mongoSide(testName(), "partial");
    const TransferRun run = runTransfer(makeJob(fileSide(file), target));
    EXPECT_EQ(run.counters.loaded, 2) << run.logText().toStdString();
    EXPECT_EQ(run.counters.discarded, 2);
    const qsizetype at = indexStartingWith(run.log, R"(Load error: Unable to parse text { "n": 2, broken }...)");
    ASSERT_GE(at, 0) << run.logText().toStdString();
    // The lines after the error belong to the same document: its number comes next, and its full
    // text stands four lines below the error.
    EXPECT_EQ(run.log[at + 1], "Document number: 2");
    EXPECT_EQ(run.log[at + 4], R"({ "n": 2, broken })");
    EXPECT_GE(indexStartingWith(run.log, "Document number: 3"), 0) << run.logText().toStdString();
    // Discarded documents do not change how the run ends: the line before the four counts says
    // finished.
    EXPECT_TRUE(run.log[run.log.size() - 5].startsWith("Load operation finished at "));
    EXPECT_EQ(mongoDocs(target.container, target.object).size(), 2u);
    // The discard file holds both texts as they stood in the source.
    EXPECT_TRUE(run.discard.startsWith("{ \"n\": 2, broken }\r\n")) << run.discard.toStdString();
    EXPECT_TRUE(run.discard.contains(QString::fromStdString(deep))) << run.discard.toStdString();
    EXPECT_TRUE(run.logText().contains("nested more than")) << run.logText().toStdString();
}

// The second object is still open when the file ends, so there is no further document to go on
// with. The failure is logged as "Error occurred" instead of "Load error" and is not counted as
// discarded, while the document before it stays loaded.
TEST(SourceFailure, AFileThatEndsInsideADocumentEndsTheRun)
{
    const QString file = writeJsonText("{\"n\": 1}\r\n{\"n\": 2, \"open\": [1, 2\r\n");
    const TransferRun run = runTransfer(makeJob(fileSide(file), mongoSide(testName(), "cut")));
    EXPECT_EQ(run.counters.loaded, 1);
    EXPECT_EQ(run.counters.discarded, 0);
    EXPECT_GE(indexStartingWith(run.log, "Error occurred: Unable to parse text "), 0) << run.logText().toStdString();
}

// A file with nothing but a line break holds no document. That is an ordinary end with all four
// closing lines, not an error.
TEST(SourceFailure, AnEmptySourceEndsWithZeroCounts)
{
    const TransferRun run = runTransfer(makeJob(fileSide(writeJsonText("\r\n")), mongoSide(testName(), "empty")));
    EXPECT_EQ(run.counters.total(), 0);
    EXPECT_EQ(run.log.mid(run.log.size() - 4),
              (QStringList{"Loaded 0 documents.", "Discarded 0 documents.", "Skipped 0 documents.",
                           "Total processed 0 documents."}));
}

// The mapping takes the source attribute a. Documents 1 and 4 have it and are loaded; 2 is empty
// and 3 has just b, so both are skipped, each with its own reason in the log.
TEST(Skipping, DocumentsWithNothingToWriteAreCountedAndNamed)
{
    const QString file = writeJsonFile({j(R"({"a":1})"), j("{}"), j(R"({"b":2})"), j(R"({"a":3})")});
    const TransferSide target = mongoSide(testName(), "skips");
    const TransferRun run = runTransfer(makeJob(fileSide(file), target, {{"x", "a"}}));
    EXPECT_EQ(run.counters.loaded, 2);
    EXPECT_EQ(run.counters.skipped, 2);
    EXPECT_TRUE(run.log.contains("Skipped document 2: the document has no attributes."));
    EXPECT_TRUE(run.log.contains("Skipped document 3: none of its attributes is mapped."));
    // Skipped documents are not failures, so their text does not go to the discard file.
    EXPECT_TRUE(run.discard.isEmpty());
}

TEST(TargetFailure, ALostTargetEndsTheRunAndKeepsWhatMayHaveBeenWrittenOutOfTheDiscardFile)
{
    // Held by pointer so that the server can be destroyed in the middle of the run.
    auto target = std::make_unique<mongo::testing::MongoPeer>();
    TransferSide side = mongoSide(testName(), "lost");
    ConnectionConfig cfg = *parseConnConfig(DatabaseType::MongoDB, side.connConfig);
    cfg.port = target->port;
    side.connConfig = buildConnConfig(cfg);
    TransferJob job = makeJob(fileSide(manyDocuments(20000)), side);
    job.httpTimeout = 5;
    QString discardPath;
    const auto thread = startTransfer(job, discardPath, false);
    // With 50 of 20000 documents loaded, the target is sure to have worked before it is taken
    // away, and enough are left for the loss to fall inside the run.
    ASSERT_TRUE(waitFor(*thread, [&] { return thread->counters().loaded >= 50; }));
    target.reset();
    ASSERT_TRUE(thread->wait(QDeadlineTimer(120000)));
    const TransferRun run = finishRun(*thread, discardPath);
    const LoadThread::Counters c = run.counters;
    // A lost target must end the run; going through the rest of the file and failing each document
    // would bring the total to 20000.
    EXPECT_LT(c.total(), 20000);
    const QString log = run.logText();
    EXPECT_TRUE(log.contains("Error occurred: the connection to the target was lost: ")) << log.toStdString();
    // The document in hand is named; it goes to the discard file only when it
    // certainly did not reach the server (no server was found to send it to).
    EXPECT_TRUE(log.contains(QStringLiteral("Document number: %1").arg(c.loaded + 1))) << log.toStdString();
    const std::vector<Json> discarded = run.discardedDocuments();
    // Which branch applies depends on the moment the server went away. A document that was sent
    // without an answer may be stored already, and loading it again from the discard file could
    // store it twice.
    if (log.contains("Load error: The document may have been written: ")) {
        EXPECT_TRUE(discarded.empty()) << run.discard.toStdString();
    } else {
        EXPECT_TRUE(log.contains("The connection to the target was lost before the document was written")) << log.toStdString();
        ASSERT_EQ(discarded.size(), 1u);
        // With 50 documents loaded, the one in hand was number 51, and its n is 51 as well.
        EXPECT_EQ(discarded[0]["n"], c.loaded + 1);
    }
    EXPECT_TRUE(log.contains(QStringLiteral("Total processed %1 documents.").arg(c.total())));
}

} // namespace

namespace {

// The first text has a byte order mark and a space before the array, a "]" inside a string and a
// comma at the start of a line. None of them may end the array early or hide an element.
TEST(JsonFileSource, AFileHoldingOneArrayGivesItsObjectsOneByOne)
{
    const TransferSide target = mongoSide(testName(), "fromarray");
    const TransferRun run = runTransfer(
        makeJob(fileSide(writeJsonText("\xEF\xBB\xBF [\r\n {\"n\": 1, \"l\": [1, {\"x\": \"]\"}]},\r\n {\"n\": 2}\r\n, {\"n\": 3} ]\r\n")),
                target));
    EXPECT_EQ(run.counters.loaded, 3) << run.logText().toStdString();
    const auto docs = mongoDocs(target.container, target.object);
    ASSERT_EQ(docs.size(), 3u);
    // The inner array came through whole, so the bracket in the string was not taken for a closing
    // one.
    EXPECT_EQ(docs[0]["l"], Json::parse(R"([1, {"x": "]"}])"));

    const TransferRun broken = runTransfer(
        makeJob(fileSide(writeJsonText("[{\"n\": 1}, 7, {\"n\": 3}]")), mongoSide(testName(), "broken")));
    // Text between the elements is told; the elements around it are read.
    EXPECT_EQ(broken.counters.loaded, 2) << broken.logText().toStdString();
    // The bare 7 is not an object and so not a document: it is reported as a load error but adds
    // nothing to the discarded count.
    EXPECT_EQ(broken.counters.discarded, 0);
    const qsizetype told = indexStartingWith(broken.log, "Load error: The file ");
    ASSERT_GE(told, 0) << broken.logText().toStdString();
    // The reported text runs up to the next object, which is why it includes the comma after the
    // 7.
    EXPECT_TRUE(broken.log[told].endsWith(": 7,")) << broken.log[told].toStdString();
}

} // namespace
