// A target that stops answering in the middle of a run (its process stopped
// with SIGSTOP, then let go): the run never names as discarded a document the
// target holds, never stores one twice, and its discard file, fed back as a
// source, adds each missing document once.
#include "transfer/thread/tests/transfer_fixture.h"
#include "tests/support/test_support.h"

#include <QDeadlineTimer>
#include <functional>
#include <chrono>
#include <csignal>
#include <map>
#include <thread>

using namespace kelvara;
using namespace kelvara::transfertest;

namespace {

// Stops a process until this goes out of scope (or resume() is called).
class Stopped {
public:
    explicit Stopped(int pid) : pid_(pid) { EXPECT_TRUE(kelvara::test::stopProcess(pid_)) << "process " << pid_ << " did not stop"; }
    ~Stopped() { resume(); }
    void resume()
    {
        if (pid_ > 0)
            ::kill(pid_, SIGCONT);
        pid_ = -1;
    }

private:
    int pid_;
};

// A target kind: makes a fresh object and tells how many times each "n" is stored there.
struct HungTarget {
    const char *name;
    std::function<TransferSide()> make;
    std::function<std::map<qint64, int>(const TransferSide &)> stored;
    std::function<int()> pid;
    int documents;
    std::vector<std::pair<QString, QString>> rows; // the mapping, when the target needs one
    // The clients' time-out.  A Couchbase write that times out is checked by a
    // read of its key, which has a time-out of its own: the stop outlasts both.
    int timeoutSeconds = 2;
};

void PrintTo(const HungTarget &t, std::ostream *os) { *os << t.name; }

class UnknownOutcome : public ::testing::TestWithParam<HungTarget> {};

// Stopped longer than a request may take, so the request in flight goes
// unanswered; the server then runs again and finishes what it had taken.
TEST_P(UnknownOutcome, ATargetThatStopsAnsweringHoldsEveryDocumentOnceAndTheDiscardFileOnlyTheOthers)
{
    const HungTarget &t = GetParam();
    const TransferSide target = t.make();
    std::vector<Json> docs;
    for (int n = 1; n <= t.documents; ++n)
        docs.push_back(Json{{"n", n}, {"text", "document " + std::to_string(n)}});
    TransferJob job = makeJob(fileSide(writeJsonFile(docs)), target, t.rows);
    job.httpTimeout = t.timeoutSeconds;
    QString discardPath;
    const auto thread = startTransfer(job, discardPath);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (thread->counters().loaded < t.documents / 8 && !thread->hasEnded() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    {
        Stopped stopped(t.pid());
        // Read once the target is stopped: a run that ended between a reading
        // before the stop and the stop itself would leave nothing to test.
        ASSERT_FALSE(thread->hasEnded()) << "the run ended before the target could be stopped";
        std::this_thread::sleep_for(std::chrono::seconds(3));
    }
    ASSERT_TRUE(thread->wait(QDeadlineTimer(120000)));
    const TransferRun run = finishRun(*thread, discardPath);

    EXPECT_GE(indexStartingWith(run.log, "The target did not answer ("), 0)
        << "no request went unanswered: " << run.logText().left(3000).toStdString();
    // Documents whose request went unanswered and could not be asked about are
    // named as maybe written; every other one is loaded exactly when it is held.
    const std::map<qint64, int> held = t.stored(target);
    for (const auto &[n, count] : held)
        EXPECT_EQ(count, 1) << "document " << n << " is stored " << count << " times";
    const qint64 unknown = run.log.filter(QStringLiteral("Load error: The document may have been written")).size();
    EXPECT_GE(qint64(held.size()), run.counters.loaded) << run.logText().left(3000).toStdString();
    EXPECT_LE(qint64(held.size()), run.counters.loaded + unknown) << run.logText().left(3000).toStdString();
    for (const Json &d : run.discardedDocuments())
        EXPECT_EQ(held.count(d["n"].get<qint64>()), 0u) << "the discard file holds stored document " << d.dump() << "\n"
                                                        << run.logText().left(3000).toStdString();

    // Fed back, the discard file fills its gaps, none twice.
    const TransferRun again = runTransfer(makeJob(fileSide(run.discardPath), target, t.rows));
    EXPECT_EQ(again.counters.discarded, 0) << again.logText().toStdString();
    const std::map<qint64, int> after = t.stored(target);
    for (const auto &[n, count] : after)
        EXPECT_EQ(count, 1) << "document " << n << " is stored " << count << " times";
    EXPECT_GE(qint64(after.size()), run.counters.loaded + again.counters.loaded);
    EXPECT_LE(qint64(after.size()), run.counters.loaded + again.counters.loaded + unknown);
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, UnknownOutcome,
    ::testing::Values(
        HungTarget{"CouchDB",
                   [] {
                       const QString db = testName();
                       makeCouchDatabase(db);
                       return couchSide(db);
                   },
                   [](const TransferSide &t) {
                       std::map<qint64, int> out;
                       for (const Json &d : couchDocs(t.object))
                           ++out[d["n"].get<qint64>()];
                       return out;
                   },
                   [] { return couchPeer().pid(); }, 4000, {}},
        HungTarget{"HBase",
                   [] {
                       const QString table = testName();
                       makeHBaseTable(table, {"text"});
                       return hbaseSide(table);
                   },
                   [](const TransferSide &t) {
                       std::map<qint64, int> out;
                       for (const auto &[key, cells] : hbaseRows(t.object))
                           ++out[std::stoll(key)];
                       return out;
                   },
                   [] { return hbasePeer().pid(); }, 1500, {{"Row Key", "n"}, {"text", "text"}}},
        HungTarget{"Cassandra",
                   [] {
                       const QString ks = testName();
                       cassandraExecute(ks, {"create table docs (n int primary key, text text)"});
                       return cassandraSide(ks, "docs");
                   },
                   [](const TransferSide &t) {
                       std::map<qint64, int> out;
                       for (const Json &row : cassandraRows(t.container, t.object))
                           ++out[std::stoll(row["n"].get<std::string>())];
                       return out;
                   },
                   [] { return cassandraPeer().pid(); }, 1500, {}},
        HungTarget{"Couchbase", [] { return couchbaseSide("plain"); },
                   [](const TransferSide &t) {
                       std::map<qint64, int> out;
                       // Only this test's documents: their keys are their numbers.
                       for (const auto &[key, value] : couchbaseDocs(t.object)) {
                           bool number = false;
                           const qint64 n = key.toLongLong(&number);
                           if (number)
                               ++out[n];
                       }
                       return out;
                   },
                   [] { return couchbasePeer().pid(); }, 1500, {{"id", "n"}, {"n", ""}, {"text", ""}}, 1}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
