// Transfers into and out of Couchbase on a cluster of two nodes: every
// document lands in its key's own vbucket on the node that owns it (read with
// a plain client that hashes keys as Couchbase clients do), and a bucket read
// through its view says in the log how many documents the view left out.
#include "transfer/thread/tests/transfer_fixture.h"

#include "common/http/couchbase_rest.h"

#include <gtest/gtest.h>

#include <set>

using namespace kelvara;
using namespace kelvara::transfertest;

namespace {

// A SASL bucket of its own (password as given), empty.
QString makeBucket(const QString &password)
{
    const QString bucket = testName(QStringLiteral("cb"));
    HttpClient rest;
    rest.setUrl(couchbasePeer().restUrl());
    const BucketCommandReply made = createCouchbaseBucket(
        rest, {{"name", bucket}, {"authType", "sasl"}, {"saslPassword", password}, {"ramQuotaMB", "100"}});
    if (made.status != 202) throw std::runtime_error("cannot make the bucket: " + made.reply.toStdString());
    return bucket;
}

TEST(CouchbaseCluster, AFileIsWrittenIntoEachKeysOwnVBucketOnItsOwnNode)
{
    const QString bucket = makeBucket(QStringLiteral("secret"));
    std::vector<Json> docs;
    for (int i = 0; i < 12; ++i) docs.push_back(Json{{"id", "k" + std::to_string(i)}, {"n", i}});
    const TransferRun run = runTransfer(makeJob(fileSide(writeJsonFile(docs)), couchbaseSide(bucket)));
    EXPECT_EQ(run.counters.loaded, 12) << run.logText().toStdString();
    const auto plain = plainCouchbase(bucket, QStringLiteral("secret"));
    std::set<int> nodes;
    for (int i = 0; i < 12; ++i) {
        const std::string key = "k" + std::to_string(i);
        const std::optional<std::string> value = plain->get(key);
        ASSERT_TRUE(value) << key;
        EXPECT_EQ(Json::parse(*value), docs[std::size_t(i)]);
        EXPECT_EQ(plain->vbucketsHolding(key), std::vector<int>{plain->vbucketOf(key)}) << key;
        nodes.insert(plain->vbucketOf(key) < kCouchbaseVBuckets / 2 ? 0 : 1);
    }
    EXPECT_EQ(nodes.size(), 2u) << "the keys must reach both nodes for this test to mean anything";
}

TEST(CouchbaseCluster, ABucketReadThroughItsViewSaysHowManyDocumentsTheViewLeftOut)
{
    // No password: the view port lets the transfer read it without a login.
    const QString source = makeBucket(QString());
    const QString target = makeBucket(QStringLiteral("secret"));
    const auto writer = plainCouchbase(source, QString());
    for (int i = 0; i < 4; ++i) writer->set("s" + std::to_string(i), R"({"n":)" + std::to_string(i) + "}");
    // Above the server's view size limit (1 MB): in no view.
    writer->set("big", R"({"text":")" + std::string(1100000, 'x') + "\"}");

    const TransferRun run = runTransfer(makeJob(couchbaseSide(source), couchbaseSide(target)));
    EXPECT_EQ(run.counters.loaded, 4) << run.logText().toStdString();
    EXPECT_EQ(run.counters.discarded, 0);
    const QString note = QStringLiteral("1 of the 5 documents of the bucket %1 were not in its view and were not read. "
                                        "A document whose emitted value is above the server's view size limit")
                             .arg(source);
    const qsizetype at = indexStartingWith(run.log, note);
    ASSERT_GE(at, 0) << run.logText().toStdString();
    EXPECT_LT(at, indexStartingWith(run.log, QStringLiteral("Load operation finished at "))) << "told before the counts";
    const auto copied = plainCouchbase(target, QStringLiteral("secret"));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(copied->get("s" + std::to_string(i)), R"({"n":)" + std::to_string(i) + "}");
    EXPECT_EQ(copied->get("big"), std::nullopt);

    // A bucket whose view holds every document says nothing of the kind.
    const QString small = makeBucket(QString());
    for (int i = 0; i < 3; ++i) plainCouchbase(small, QString())->set("w" + std::to_string(i), R"({"w":1})");
    const TransferRun whole = runTransfer(makeJob(couchbaseSide(small), couchbaseSide(target)));
    EXPECT_EQ(whole.counters.loaded, 3) << whole.logText().toStdString();
    EXPECT_FALSE(whole.logText().contains(QLatin1String("were not in its view"))) << whole.logText().toStdString();
}

// The second node cannot give its rows of the view on the third page (the
// server's "errors", HTTP 200): the run stops there with that node's error and
// how many rows it read, writes what it read, and says nothing of documents
// the view left out (it never reached the view's end).
TEST(CouchbaseCluster, ABucketReadStopsAtAPageANodeCouldNotGiveItsRowsTo)
{
    const QString source = makeBucket(QString());
    const QString target = makeBucket(QStringLiteral("secret"));
    const auto writer = plainCouchbase(source, QString());
    for (int i = 0; i < 25; ++i) writer->set(QString::asprintf("d%02d", i).toStdString(), R"({"n":)" + std::to_string(i) + "}");
    // The connection's check of the bucket asks the view twice (one row, then its query), then two pages of 10 pass.
    couchbasePeer().viewHook("viewerror " + source.toStdString() + " 1 req_timedout 1 4");
    TransferJob job = makeJob(couchbaseSide(source), couchbaseSide(target));
    job.rowLimit = 10;

    const TransferRun run = runTransfer(job);
    const QString error = QStringLiteral("Error occurred: Unable to retrieve data: the view could not be read on the node "
                                         "http://127.0.0.1:%1/_view_merge/?stale=false (req_timedout). The read of the "
                                         "bucket %2 stopped there, after 20 rows of its view.")
                              .arg(couchbasePeer().viewPort())
                              .arg(source);
    EXPECT_GE(run.log.indexOf(error), 0) << run.logText().toStdString();
    EXPECT_FALSE(run.logText().contains(QLatin1String("were not in its view"))) << run.logText().toStdString();
    EXPECT_EQ(run.counters.loaded, 20);
    EXPECT_EQ(run.counters.discarded, 0);
    const auto copied = plainCouchbase(target, QStringLiteral("secret"));
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(copied->get(QString::asprintf("d%02d", i).toStdString()).has_value(), i < 20) << i;
}

// A server of Couchbase 5.0 and later: its buckets have no password, users
// log in.  A transfer into one logs in as the target's registered user (no
// SASL password given) and reads one through the view as that user; a user
// without data access to the bucket ends the run with the message that says so.
TEST(CouchbaseRbac, ATransferLogsInAsTheRegisteredUserOfTheTarget)
{
    const int dataPort = test::freePort();
    test::CouchbasePeer peer({}, {"--kv-port", std::to_string(dataPort), "--rbac", "--no-default-bucket", "--user",
                                  "Administrator:password", "--bucket", "modern", "--bucket", "copy", "--rbac-user",
                                  "app:apppw:modern,copy", "--rbac-user", "stranger:spw:other"});
    ASSERT_TRUE(test::waitForPort(dataPort)) << peer.log();
    auto job = [&](const TransferSide &source, const TransferSide &target) {
        TransferJob j = makeJob(source, target);
        j.bucketPort = dataPort;
        j.bucketBinary = true;
        j.saslPassword.clear();
        return j;
    };
    std::vector<Json> docs;
    for (int i = 0; i < 5; ++i) docs.push_back(Json{{"id", "r" + std::to_string(i)}, {"n", i}});
    TransferRun run = runTransfer(job(fileSide(writeJsonFile(docs)), couchbaseSide("modern", &peer, "app", "apppw")));
    EXPECT_EQ(run.counters.loaded, 5) << run.logText().toStdString();
    test::PlainCouchbaseClient modern({dataPort}, "Administrator", "password", 64, "modern");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(modern.get("r" + std::to_string(i)), docs[std::size_t(i)].dump()) << i;

    run = runTransfer(job(couchbaseSide("modern", &peer, "app", "apppw"), couchbaseSide("copy", &peer, "app", "apppw")));
    EXPECT_EQ(run.counters.loaded, 5) << run.logText().toStdString();
    test::PlainCouchbaseClient copy({dataPort}, "Administrator", "password", 64, "copy");
    EXPECT_EQ(copy.get("r3"), docs[3].dump());

    run = runTransfer(job(fileSide(writeJsonFile(docs)), couchbaseSide("copy", &peer, "stranger", "spw")));
    EXPECT_EQ(run.counters.loaded, 0);
    EXPECT_GE(indexStartingWith(run.log, "Initialization error: Error performing SASL authentication for the bucket "
                                         "copy: the server refused the bucket's name with no SASL password "
                                         "(Authentication error), and the user stranger of the registered database "
                                         "(No access). On Couchbase Server 5.0 and later the user needs data access "
                                         "to the bucket."),
              0)
        << run.logText().toStdString();
}

} // namespace
