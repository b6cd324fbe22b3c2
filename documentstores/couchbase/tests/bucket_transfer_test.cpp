// JSON files into and out of buckets, and bucket copies, every key and value
// checked in the bucket it reached.
#include "common/couchbase/couchbase_client.h"
#include "common/http/couchbase_rest.h"
#include "documentstores/couchbase/bucket_transfer.h"
#include "documentstores/couchbase/bucket_writer.h"
#include "documentstores/couchbase/tests/couchbase_cluster.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QUrl>

#include <chrono>

using namespace kelvara;

namespace {

// Values a careless export or import would change: blanks, escapes, texts
// that look like dates or booleans, nulls, empty strings, numbers of each kind.
const char *kSeed = R"({
  "src": {
    "a": {"id": "a", "s": "  two  blanks &quot;q&quot; \"real\" ", "d": "1/2/2020 10:30", "t": "true", "e": "", "z": null,
          "n": 3, "f": 2.5, "big": 4294967297, "o": {"k": [1, "x", {"y": false}]}, "ü": "ö"},
    "7": {"id": 7, "plain": true},
    "b": {"id": "b", "key": "a document attribute called key"}
  }
})";

// Gives each test its own cluster with three buckets: src holds the seed, empty has the password
// pw and is written through the data port, and text has no password and its own proxy port for the
// text protocol. A new cluster per test keeps the counts and the checks for absent keys free of
// what other tests wrote.
class BucketTransfer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A bucket argument reads name:password:port. The two colons after text leave its password
        // empty, and textPort already has its value because member initializers run before SetUp.
        cluster = std::make_unique<test::CouchbaseCluster>(kSeed, std::vector<std::string>{"--bucket", "empty:pw", "--bucket", "text::" + std::to_string(textPort)});
        // Tests open this port directly, so SetUp does not go on until it accepts connections.
        ASSERT_TRUE(test::waitForPort(textPort));
        client = cluster->client();
    }
    // Returns the parsed document, or a null Json when the bucket gives no text for the key, so
    // is_null() on the result means the key is absent. Parsing also makes comparisons blind to
    // blanks and to the order of attributes; tests that need the exact text call cluster->stored
    // instead.
    Json stored(const QString &bucket, const QString &password, const QString &key) const
    {
        const QString text = cluster->stored(bucket, password, key);
        return text.isEmpty() ? Json() : Json::parse(text.toStdString());
    }
    std::unique_ptr<BucketWriter> binaryWriter(const QString &bucket, const QString &password)
    {
        return cluster->writer(bucket, password);
    }
    // Returns a path in the test's temporary directory. Without text the default QByteArray is
    // null and no file is made, which is what an export target needs; with text the file is
    // written, and closed by QFile's destructor before the path is returned.
    QString file(const char *name, const QByteArray &text = {}) const
    {
        const QString path = QString::fromStdString(dir.file(name));
        if (!text.isNull()) {
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write(text);
        }
        return path;
    }

    int textPort = test::freePort();
    std::unique_ptr<test::CouchbaseCluster> cluster;
    std::unique_ptr<HttpClient> client;
    test::TempDir dir;
};

// Sends the seed through both directions and compares the end of the chain with the seed itself,
// not with the file, so a value changed by either the export or the import shows up.
TEST_F(BucketTransfer, ExportThenImportIntoAnEmptyBucketKeepsEveryKeyAndValue)
{
    BucketExport exp;
    exp.bucket = "src";
    exp.path = file("src.jsn");
    // Smaller than the three documents, so the export has to go on to a second page (2 + 1)
    // without losing or repeating the row at the boundary.
    exp.pageSize = 2;
    std::vector<std::pair<qint64, qint64>> progress;
    BucketTransferResult r = exportBucketToJson(*client, cluster->clusterUrl(), cluster->viewUrl(), exp,
                                                [&](qint64 done, qint64 total) { progress.emplace_back(done, total); return true; });
    ASSERT_TRUE(r.complete()) << r.error.toStdString();
    EXPECT_EQ(r.written, 3);
    // The last report must reach the total, 3 of 3, even though the last page is only half full.
    EXPECT_EQ(progress.back(), std::make_pair(qint64(3), qint64(3)));
    EXPECT_EQ(exportClosingMessage(r, "src", exp.path), "3 documents of the bucket src have been exported to the file " + exp.path);

    auto writer = binaryWriter("empty", "pw");
    r = importJsonFileToBucket(exp.path, *writer);
    ASSERT_TRUE(r.complete()) << r.error.toStdString();
    EXPECT_EQ(importClosingMessage(r, "empty"), "3 objects have been imported to the bucket empty");
    const Json seed = Json::parse(kSeed)["src"];
    for (auto it = seed.begin(); it != seed.end(); ++it)
        EXPECT_EQ(stored("empty", "pw", QString::fromStdString(it.key())), it.value()) << it.key();
}

// A limit cuts the number of documents, a list of attributes cuts what is kept of them, and an
// empty bucket is a result of its own and no error.
TEST_F(BucketTransfer, ExportLimitAndChosenAttributes)
{
    BucketExport exp;
    exp.bucket = "src";
    exp.path = file("some.jsn");
    exp.limit = 2;
    exp.attributes = QStringList{"id", "plain"};
    const BucketTransferResult r = exportBucketToJson(*client, cluster->clusterUrl(), cluster->viewUrl(), exp);
    EXPECT_EQ(r.written, 2);
    QFile f(exp.path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // Only document 7 has plain, so finding it shows that 7 is one of the two documents taken.
    // Document a has s, which is not in the list and must not reach the file.
    EXPECT_TRUE(text.contains("\"plain\": true")) << text.toStdString();
    EXPECT_FALSE(text.contains("\"s\"")) << text.toStdString();

    // The limit and attributes stay set. No document comes back from this bucket, which sets
    // nothing and selects a closing message without a count.
    exp.bucket = "empty";
    const BucketTransferResult none = exportBucketToJson(*client, cluster->clusterUrl(), cluster->viewUrl(), exp);
    EXPECT_TRUE(none.nothing);
    EXPECT_EQ(exportClosingMessage(none, "empty", exp.path),
              "There is nothing to export because no documents loaded from the bucket empty");
}

// Two kinds of trouble are told apart. An object without a usable id is skipped and named while
// the import goes on; text that cannot be parsed, or a key that cannot be sent, ends the import at
// that object. What was written before stays in the bucket.
TEST_F(BucketTransfer, ImportNamesWhatItSkipsAndStopsAtABrokenObject)
{
    auto writer = binaryWriter("empty", "pw");
    BucketTransferResult r = importJsonFileToBucket(
        file("kinds.jsn", R"({"id": 1, "v": "one"} {"id": "b", "v": "bee"} {"id": {"x": 1}} {"v": "no id"})"), *writer);
    EXPECT_EQ(r.written, 2);
    // Objects are numbered from 1 in file order, skipped ones included, so the numbers lead
    // straight to the place in the file.
    EXPECT_EQ(importClosingMessage(r, "empty"), "2 objects have been imported to the bucket empty\n"
                                                "2 documents were not imported:\n"
                                                "  object 3: its \"id\" is neither a string nor a number\n"
                                                "  object 4: its \"id\" is missing");
    // The number 1 becomes the key "1", but the id inside the stored document remains a number.
    EXPECT_EQ(stored("empty", "pw", "1"), Json::parse(R"({"id": 1, "v": "one"})"));
    EXPECT_EQ(stored("empty", "pw", "b")["v"], "bee");

    r = importJsonFileToBucket(file("broken.jsn", R"({"id": "c"} {"id": "d", "v": tru} {"id": "e"})"), *writer);
    // Counts this call alone: c was written, d could not be parsed, and e was not reached although
    // it is well formed. The two documents of the first file are not added.
    EXPECT_EQ(r.written, 1);
    const QString message = importClosingMessage(r, "empty");
    EXPECT_TRUE(message.startsWith("Unable to parse text {\"id\": \"d\", \"v\": tru}")) << message.toStdString();
    EXPECT_TRUE(message.contains("Object 2 of the file.\nThe import stopped there.\n1 objects have been imported to the bucket empty"))
        << message.toStdString();
    EXPECT_TRUE(stored("empty", "pw", "e").is_null());

    // A file may also hold one array; its elements are imported like objects that follow one
    // another.
    r = importJsonFileToBucket(file("list.jsn", R"([{"id": "l1"}, {"id": "l2"}])"), *writer);
    EXPECT_TRUE(r.complete()) << r.error.toStdString();
    EXPECT_EQ(r.written, 2);

    // A key the text protocol cannot carry stops the import at its object.
    auto text = BucketWriter::open("127.0.0.1", textPort, false, "text", "");
    // Blanks separate the fields of a text protocol command, so "a b" would be read as two. Unlike
    // a missing id this is an error: ok is written, and the object after the bad key is not tried.
    r = importJsonFileToBucket(file("blank.jsn", R"({"id": "ok"} {"id": "a b"} {"id": "never"})"), *text);
    EXPECT_EQ(r.written, 1);
    EXPECT_EQ(r.error, "Object 2 of the file, key a b: Document key contains a blank or control character: a b");
}

// Numbers reach the bucket with the digits the file gives them, in a file of
// objects and in a file holding one array; a number id beyond 64 bits is a key.
TEST_F(BucketTransfer, ImportKeepsEveryNumberAsWritten)
{
    // Picked to break a reader that turns numbers into machine types: 9007199254740993 is 2^53 + 1
    // and has no exact double, low is one below the smallest 64-bit integer, 1e400 is beyond a
    // double's range, and 1.50 would lose its zero.
    const std::string values =
        R"("big":123456789012345678901,"pi":3.14159265358979323846264,"odd":9007199254740993,"low":-9223372036854775809,)"
        R"("huge":1e400,"kept":1.50,"max":1.7976931348623157e+308,"o":{"a":[0.1,123456789012345678901]})";
    auto writer = binaryWriter("empty", "pw");
    struct Case {
        const char *name;
        std::string text;
    } cases[] = {
        {"objects", R"({"id":"a",)" + values + "}\n" + R"({"id":123456789012345678901,"n":1})"},
        {"array", R"([{"id":"a",)" + values + R"(}, {"id":123456789012345678901,"n":1}])"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const BucketTransferResult r = importJsonFileToBucket(file(c.name, QByteArray::fromStdString(c.text)), *writer);
        ASSERT_TRUE(r.complete()) << r.error.toStdString();
        EXPECT_EQ(r.written, 2);
        // Compared as raw text on purpose. Parsing both sides would round them alike, and a lost
        // digit would go unnoticed.
        EXPECT_EQ(cluster->stored("empty", "pw", "a").toStdString(), R"({"id":"a",)" + values + "}");
        EXPECT_EQ(cluster->stored("empty", "pw", "123456789012345678901").toStdString(),
                  R"({"id":123456789012345678901,"n":1})");
    }
}

// Runs the same copy twice, first through the data port into empty, then through the proxy port
// into text. The two targets are separate buckets, so the second pass cannot be satisfied by what
// the first one wrote.
TEST_F(BucketTransfer, CopyKeepsKeysAndValuesOverBothProtocols)
{
    for (const bool binary : {true, false}) {
        auto writer = binary ? binaryWriter("empty", "pw") : BucketWriter::open("127.0.0.1", textPort, false, "text", "");
        BucketCopy copy;
        copy.bucket = "src";
        // Three documents in pages of two, so the copy also crosses a page boundary.
        copy.pageSize = 2;
        qint64 last = 0;
        const BucketTransferResult r = copyBucket(*client, cluster->clusterUrl(), cluster->viewUrl(), copy, *writer,
                                                  [&](qint64 done, qint64) { last = done; return true; });
        ASSERT_TRUE(r.complete()) << r.error.toStdString();
        EXPECT_EQ(r.written, 3);
        EXPECT_EQ(last, 3);
        EXPECT_EQ(copyClosingMessage(r, "empty"), "3 objects have been copied to the bucket empty");
        const Json seed = Json::parse(kSeed)["src"];
        const QString bucket = binary ? "empty" : "text";
        const QString password = binary ? "pw" : "";
        for (auto it = seed.begin(); it != seed.end(); ++it)
            EXPECT_EQ(stored(bucket, password, QString::fromStdString(it.key())), it.value()) << it.key() << " binary " << binary;
    }
}

TEST_F(BucketTransfer, CopyLeavesOutChosenAttributesAndNamesDocumentsItCannotCopy)
{
    // A value that is no JSON document (raw bytes) cannot be copied through the view.
    binaryWriter("src", "")->store("raw", "not json");
    // The source now has four documents: three from the seed and raw.
    auto writer = binaryWriter("empty", "pw");
    BucketCopy copy;
    copy.bucket = "src";
    // The capital S removes the attribute s, so names are matched without regard to case. Document
    // b has neither attribute s nor plain, and is copied all the same.
    copy.dropped = QStringList{"S", "plain"};
    const BucketTransferResult r = copyBucket(*client, cluster->clusterUrl(), cluster->viewUrl(), copy, *writer);
    EXPECT_EQ(r.written, 3);
    // A document that cannot be copied does not stop the rest. It is named by its key, as a bucket
    // has no object numbers like a file.
    EXPECT_EQ(copyClosingMessage(r, "empty"), "3 objects have been copied to the bucket empty\n"
                                              "1 documents were not copied:\n"
                                              "  key raw: the document is no JSON object");
    EXPECT_FALSE(stored("empty", "pw", "a").contains("s"));
    EXPECT_TRUE(stored("empty", "pw", "a").contains("o"));
    EXPECT_EQ(stored("empty", "pw", "7"), Json::parse(R"({"id": 7})"));
    EXPECT_TRUE(stored("empty", "pw", "raw").is_null());

    QString error;
    // These are the attributes of document 7 alone. Document a has many more, so the names offered
    // are not gathered from the whole bucket.
    EXPECT_EQ(copyAttributeNames(*client, cluster->viewUrl(), "src", &error), (QStringList{"id", "plain"}));
    EXPECT_EQ(error, "");
}

// The storage commands the data port carried out so far (its "cmd_set").
qint64 setsCarriedOut(const test::CouchbaseCluster &cluster)
{
    Tcouchbaseclient client;
    // Logs in to the bucket empty, so the statistics read are those of the bucket the import
    // writes to.
    client.AddServer("127.0.0.1", cluster.dataPort(), "empty", "pw");
    QStringList stats;
    // Returns -1 when the count cannot be read. If that happened both before and after the import,
    // the difference would be 0 and not 4, so the test would still fail.
    if (!client.LogIn() || !client.Auth() || client.Stat(stats) != 0) return -1;
    for (const QString &s : stats)
        if (s.startsWith("cmd_set=")) return s.mid(8).toLongLong();
    return -1;
}

// A server that asks to be asked again later (busy, out of memory) gets the
// document again after a wait, as often as it asks: every document of the
// file is written, each exactly once.
TEST_F(BucketTransfer, AnImportThatMeetsBusyAndOutOfMemoryWritesEveryDocumentOnce)
{
    auto writer = binaryWriter("empty", "pw");
    // Together the three hooks refuse 3 + 2 + 1 = 6 stores, with two different statuses. That
    // gives the six waits expected below, while the four documents are still each stored once.
    cluster->hook("fail 0x85 3 set");
    cluster->hook("fail 0x82 2 set");
    cluster->hook("fail 0x85 1 set");
    // Read before the import, so that only the difference counts.
    const qint64 before = setsCarriedOut(*cluster);
    std::vector<std::chrono::milliseconds> waits;
    CouchbaseStoreOptions options;
    options.firstWait = std::chrono::milliseconds(1);
    // Takes the place of a real pause: it notes the length asked for and returns at once, so the
    // test does not sleep. Returning true lets the store be tried again.
    options.wait = [&](std::chrono::milliseconds w) {
        waits.push_back(w);
        return true;
    };
    const BucketTransferResult r = importJsonFileToBucket(
        file("busy.jsn", R"({"id": "b1", "n": 1} {"id": "b2", "n": 2} {"id": "b3", "n": 3} {"id": "b4", "n": 4})"),
        *writer, {}, options);
    ASSERT_TRUE(r.complete()) << r.error.toStdString();
    EXPECT_EQ(r.written, 4);
    EXPECT_EQ(waits.size(), 6u);
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(stored("empty", "pw", QStringLiteral("b%1").arg(i))["n"], i);
    // Stores the server refused are not in this count. A fifth would mean that a document was sent
    // again after it had been stored.
    EXPECT_EQ(setsCarriedOut(*cluster) - before, 4);
}

// A document whose emitted value passes the server's view size limit is in no
// view: export and copy of a whole bucket (on a cluster of two nodes) take every
// other document and say how many the view did not give.
TEST(BucketViewLimit, ExportAndCopySayHowManyDocumentsTheViewLeftOut)
{
    test::CouchbaseCluster cluster({}, {"--bucket", "src:spw", "--bucket", "dst:dpw", "--view-size-limit", "300"}, 2);
    const auto client = cluster.client();
    auto src = cluster.writer("src", "spw");
    std::vector<std::string> small;
    for (int i = 0; i < 6; ++i) {
        small.push_back("doc-" + std::to_string(i));
        src->store(QString::fromStdString(small.back()), QStringLiteral(R"({"n":%1})").arg(i));
    }
    // 411 bytes of JSON: 400 letters and 11 characters around them. That is above the limit of
    // 300, while {"n":0} has 7.
    const QString big = QStringLiteral(R"({"text":"%1"})").arg(QString(400, QLatin1Char('x')));
    src->store("big-1", big);
    src->store("big-2", big);
    const QString missing = QStringLiteral("2 of the 8 documents of the bucket src were not in its view and were not "
                                           "read. A document whose emitted value is above the server's view size limit");

    test::TempDir dir;
    BucketExport exp;
    exp.bucket = "src";
    exp.path = QString::fromStdString(dir.file("src.jsn"));
    exp.pageSize = 4;
    BucketTransferResult r = exportBucketToJson(*client, cluster.clusterUrl(), cluster.viewUrl(), exp);
    // Documents absent from the view are no error: error stays empty and the six others are
    // written. The shortfall is told in notInView, and that alone makes complete() false.
    EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    EXPECT_EQ(r.written, 6);
    EXPECT_TRUE(r.notInView.startsWith(missing)) << r.notInView.toStdString();
    // Documents written a moment ago may be missing for another reason.
    EXPECT_TRUE(r.notInView.contains("a view holds only documents already persisted to disk, so a document written in "
                                     "the last few seconds may not be in it yet"))
        << r.notInView.toStdString();
    EXPECT_FALSE(r.complete());
    EXPECT_EQ(exportClosingMessage(r, "src", exp.path),
              "6 documents of the bucket src have been exported to the file " + exp.path + "\n" + r.notInView);
    // An export of some documents only has nothing to compare.
    exp.limit = 3;
    EXPECT_TRUE(exportBucketToJson(*client, cluster.clusterUrl(), cluster.viewUrl(), exp).complete());

    // The copy reads the same view, so it must find the same shortfall and still write the six
    // small documents.
    auto dst = cluster.writer("dst", "dpw");
    BucketCopy copy;
    copy.bucket = "src";
    copy.pageSize = 4;
    r = copyBucket(*client, cluster.clusterUrl(), cluster.viewUrl(), copy, *dst);
    EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    EXPECT_EQ(r.written, 6);
    EXPECT_TRUE(r.notInView.startsWith(missing)) << r.notInView.toStdString();
    EXPECT_EQ(copyClosingMessage(r, "dst"), "6 objects have been copied to the bucket dst\n" + r.notInView);
    const auto plain = cluster.plain("dst", "dpw");
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(plain->get(small[std::size_t(i)]), R"({"n":)" + std::to_string(i) + "}");
        // The key must be held by the vbucket it hashes to and by no other. With two nodes, a
        // document stored under a wrong vbucket would not be found by clients that look it up by
        // its key.
        EXPECT_EQ(plain->vbucketsHolding(small[std::size_t(i)]), std::vector<int>{plain->vbucketOf(small[std::size_t(i)])});
    }
    EXPECT_EQ(plain->get("big-1"), std::nullopt);
}

// A node of a cluster of two that cannot give its rows of the view on the
// third page (the server's "errors"): export and copy stop there with that
// node's error, say how many rows of the view they read, and take nothing
// for the view's end (no view shortfall, nothing complete).
TEST(BucketViewErrors, ExportAndCopyStopAtTheFailedPageSayingHowManyRowsTheyRead)
{
    test::CouchbaseCluster cluster(test::seedDocuments("src", 12), {"--bucket", "dst:dpw"}, 2);
    const auto client = cluster.client();
    const QString error = QStringLiteral("Unable to retrieve data: the view could not be read on the node "
                                         "http://127.0.0.1:%1/_view_merge/?stale=false (timeout).")
                              .arg(QUrl(cluster.viewUrl()).port());

    test::TempDir dir;
    BucketExport exp;
    exp.bucket = "src";
    exp.path = QString::fromStdString(dir.file("src.jsn"));
    exp.pageSize = 4;
    // Set before the export starts. The two pages ahead of the failing third give 2 × 4 = 8 rows,
    // doc-000 to doc-007.
    cluster.viewHook("viewerror src 1 timeout 1 2");
    BucketTransferResult r = exportBucketToJson(*client, cluster.clusterUrl(), cluster.viewUrl(), exp);
    EXPECT_EQ(r.error, error);
    EXPECT_EQ(r.rowsRead, 8);
    EXPECT_EQ(r.written, 8);
    // 8 of 12 documents were read, yet no shortfall is claimed: reading stopped early, so the
    // missing rows say nothing about what the view holds.
    EXPECT_EQ(r.notInView, "");
    EXPECT_FALSE(r.complete());
    EXPECT_EQ(exportClosingMessage(r, "src", exp.path),
              error + "\nThe export stopped there, after 8 rows of the view.\n8 documents of the bucket src have been "
                      "exported to the file " + exp.path);
    QFile file(exp.path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The twelve seeded ids run from doc-000 to doc-011 and share the prefix doc-0, so this counts
    // every exported document. What was written before the error must remain readable in the file.
    EXPECT_EQ(text.count("\"id\": \"doc-0"), 8) << text.toStdString();
    EXPECT_TRUE(text.contains("\"id\": \"doc-007\"")) << text.toStdString();

    auto dst = cluster.writer("dst", "dpw");
    BucketCopy copy;
    copy.bucket = "src";
    copy.pageSize = 4;
    // Set again so that the copy meets the same failure on its third page.
    cluster.viewHook("viewerror src 1 timeout 1 2");
    r = copyBucket(*client, cluster.clusterUrl(), cluster.viewUrl(), copy, *dst);
    EXPECT_EQ(r.error, error);
    EXPECT_EQ(r.rowsRead, 8);
    EXPECT_EQ(r.written, 8);
    EXPECT_EQ(r.notInView, "");
    EXPECT_FALSE(r.complete());
    EXPECT_EQ(copyClosingMessage(r, "dst"),
              error + "\nThe copy stopped there, after 8 rows of the view.\n8 objects have been copied to the bucket dst");
    const auto plain = cluster.plain("dst", "dpw");
    // doc-007 is the last row of the second page and doc-008 the first of the failed one, so the
    // pair marks exactly where the copy stopped.
    EXPECT_EQ(plain->get("doc-007"), R"({"id":"doc-007","n":7,"name":"item 7"})");
    EXPECT_EQ(plain->get("doc-008"), std::nullopt);
}

} // namespace
