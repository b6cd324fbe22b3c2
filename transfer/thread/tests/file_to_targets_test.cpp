// A JSON document file into each kind of target: what is written, the
// counters, the log's opening and closing lines, and the refused document in
// the discard file with the target's reason.
#include "transfer/thread/tests/transfer_fixture.h"

#include "common/core/json_cell.h"
#include "common/http/couchbase_rest.h"
#include "common/http/rest.h"
#include "common/couchbase/couchbase_client.h"

#include <functional>

using namespace kelvara;
using namespace kelvara::transfertest;

namespace {

// Runs a JSON file through a whole transfer into each kind of target and reads the result back
// from the test servers. For a FileCase, target prepares the job's target side, the shared test
// writes the documents, runs the job and compares counters, log and discard file, and check then
// reads that same side. Two further tests cover CouchDB's answers with and without batches, and a
// bucket password with unusual characters. The servers outlive a single test, so cases keep apart
// by names from testName or by key prefixes.
struct FileCase {
    const char *name;
    // Makes the target and returns the job's target side and mapping rows.
    std::function<std::pair<TransferSide, std::vector<std::pair<QString, QString>>>()> target;
    std::vector<Json> documents;
    qint64 loaded, discarded, skipped;
    // Counted from 1, as the log's "Document number" is.
    int refusedPosition;     // 0 when none is refused
    QString refusedReason;   // the start of the reason
    // Checks what the target holds.
    std::function<void(const TransferSide &)> check;
};

void PrintTo(const FileCase &c, std::ostream *os) { *os << c.name; }

class FileToTarget : public ::testing::TestWithParam<FileCase> {};

TEST_P(FileToTarget, WritesEveryAcceptedDocumentAndDiscardsTheRefusedOne)
{
    const FileCase &c = GetParam();
    // The target is made here, inside the running test, and not when the cases are registered, so
    // registering them neither starts a server nor makes a table.
    const auto [target, rows] = c.target();
    const QString file = writeJsonFile(c.documents);
    const TransferRun run = runTransfer(makeJob(fileSide(file), target, rows));

    EXPECT_EQ(run.counters.loaded, c.loaded) << run.logText().toStdString();
    EXPECT_EQ(run.counters.discarded, c.discarded);
    EXPECT_EQ(run.counters.skipped, c.skipped);
    // Ends the test on a short log, because the lines below index the first two entries and the
    // last five.
    ASSERT_GE(run.log.size(), 6);
    EXPECT_TRUE(run.log[0].startsWith("Load operation started ")) << run.log[0].toStdString();
    EXPECT_EQ(run.log[1], file + " -> (" + target.type + ") " + target.name + "@" + target.object);
    const QStringList end = run.log.mid(run.log.size() - 5);
    EXPECT_TRUE(end[0].startsWith("Load operation finished at ")) << end[0].toStdString();
    EXPECT_EQ(end.mid(1), (QStringList{QStringLiteral("Loaded %1 documents.").arg(c.loaded),
                                       QStringLiteral("Discarded %1 documents.").arg(c.discarded),
                                       QStringLiteral("Skipped %1 documents.").arg(c.skipped),
                                       QStringLiteral("Total processed %1 documents.").arg(c.loaded + c.discarded + c.skipped)}));
    if (c.refusedPosition > 0) {
        const Json &refused = c.documents[size_t(c.refusedPosition - 1)];
        // The log gives the reason and the document; the discard file the document alone.
        const qsizetype at = indexStartingWith(run.log, QStringLiteral("Load error: ") + c.refusedReason);
        ASSERT_GE(at, 0) << run.logText().toStdString();
        // Five entries follow the reason: the position, a heading, a rule, the document indented
        // by 2, and a rule again.
        EXPECT_EQ(run.log.mid(at + 1, 5), (QStringList{QStringLiteral("Document number: %1").arg(c.refusedPosition),
                                                       "Discarded document:", LoadThread::hyphenLine(),
                                                       QString::fromStdString(refused.dump(2)), LoadThread::hyphenLine()}));
        // The discard file holds the document in its source form, before the mapping: the
        // CouchbaseText case gets {"key":"txt 2","n":2} back, with key and not id.
        EXPECT_EQ(run.discardedDocuments(), std::vector<Json>{refused}) << run.discard.toStdString();
    } else {
        EXPECT_TRUE(run.discard.isEmpty()) << run.discard.toStdString();
    }
    c.check(target);
}

// A document file holds dates as the user's date-time text, the one text that reads back as a date.
Json withDate(Json doc, const char *name)
{
    // doc is the function's own copy. The QDateTime is given no zone and so means local time; the
    // MongoDB check looks only for a date, not for its instant.
    doc[name] = dateTimeText(QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5))).toStdString();
    return doc;
}

// The four numbers after the documents are loaded, discarded, skipped and the refused position.
// Empty rows leave the mapping filter off; with rows, a field that none of them names is dropped,
// as other is in the Cassandra case.
INSTANTIATE_TEST_SUITE_P(
    Transfer, FileToTarget,
    ::testing::Values(
        FileCase{"MongoDB",
                 [] { return std::make_pair(mongoSide(testName(), "people"), std::vector<std::pair<QString, QString>>{}); },
                 {withDate(j(R"({"_id":1,"n":1,"name":"Ann"})"), "when"), j(R"({"_id":2,"n":2,"name":"Bob"})"),
                  j(R"({"_id":1,"n":3,"name":"Dup"})"), j(R"({"_id":"5f1e2d3c4b5a697887766554","n":4})")},
                 3, 1, 0, 3, "Error Code: 11000. Error Message: E11000 duplicate key",
                 [](const TransferSide &t) {
                     // The third document repeats _id 1 and fails on MongoDB's unique _id index,
                     // so n 1, 2 and 4 remain, and mongoDocs returns them in that order.
                     const auto docs = mongoBson(t.container, t.object);
                     ASSERT_EQ(docs.size(), 3u);
                     const auto all = mongoDocs(t.container, t.object);
                     EXPECT_EQ(all[0]["name"], "Ann");
                     EXPECT_TRUE(all[0]["when"].contains("$date")) << all[0].dump();
                     EXPECT_EQ(all[1]["name"], "Bob");
                     // An exported ObjectId comes back as one.
                     EXPECT_EQ(all[2]["_id"], j(R"({"$oid":"5f1e2d3c4b5a697887766554"})"));
                 }},
        FileCase{"Cassandra",
                 [] {
                     const QString ks = testName();
                     // age is an int column, so the text "abc" in the second document cannot be
                     // converted and that document is refused.
                     cassandraExecute(ks, {"create table people (n int primary key, name text, age int)"});
                     return std::make_pair(cassandraSide(ks, "people"),
                                           std::vector<std::pair<QString, QString>>{
                                               {"n", "n"}, {"name", "name"}, {"age", "age"}});
                 },
                 {j(R"({"n":1,"name":"Ann","age":30})"), j(R"({"n":2,"name":"Bob","age":"abc"})"),
                  j(R"({"n":3,"name":"Cy","other":"dropped"})")},
                 2, 1, 0, 2, "Column \"age\"",
                 [](const TransferSide &t) {
                     const auto rows = cassandraRows(t.container, t.object);
                     ASSERT_EQ(rows.size(), 2u);
                     // cassandraRows gives column texts, hence "30" for the number 30. The third
                     // document has no age, and its row comes back without that column.
                     EXPECT_EQ(rows[0], j(R"({"n":"1","age":"30","name":"Ann"})"));
                     EXPECT_EQ(rows[1], j(R"({"n":"3","name":"Cy"})"));
                 }},
        FileCase{"HBase",
                 [] {
                     const QString table = testName();
                     makeHBaseTable(table, {"info"});
                     // The source field key supplies the row key; the second document has none and
                     // is refused.
                     return std::make_pair(hbaseSide(table), std::vector<std::pair<QString, QString>>{
                                                                 {"Row Key", "key"}, {"info", "name"}});
                 },
                 {j(R"({"key":"007","name":"Ann"})"), j(R"({"name":"NoKey"})"), j(R"({"key":"b","name":"Bob"})")},
                 2, 1, 0, 2, "Unable to find value for Row Key attribute.",
                 [](const TransferSide &t) {
                     const auto rows = hbaseRows(t.object);
                     ASSERT_EQ(rows.size(), 2u);
                     EXPECT_EQ(rows[0].first, "007");
                     // The mapping names the family info without a qualifier, so the value lands
                     // in the column "info:".
                     EXPECT_EQ(rows[0].second, (std::map<std::string, std::string>{{"info:", "Ann"}}));
                     EXPECT_EQ(rows[1].first, "b");
                 }},
        FileCase{"CouchDB",
                 [] {
                     const QString db = testName();
                     makeCouchDatabase(db);
                     return std::make_pair(couchSide(db), std::vector<std::pair<QString, QString>>{});
                 },
                 {j(R"({"_id":"keep","n":1,"name":"Ann","tags":["a","b"]})"), j(R"({"n":2,"_bad":1})"),
                  j(R"({"n":3,"file":"&base64;AAEC"})")},
                 2, 1, 0, 2, "Data import error: ",
                 [](const TransferSide &t) {
                     // couchDocs leaves out _id and _rev, so only the other fields are compared.
                     // The second document is absent because CouchDB reserves field names that
                     // begin with an underscore and refuses _bad.
                     const auto docs = couchDocs(t.object);
                     ASSERT_EQ(docs.size(), 2u);
                     EXPECT_EQ(docs[0], j(R"({"n":1,"name":"Ann","tags":["a","b"]})"));
                     // The binary field became the document's attachment.
                     EXPECT_EQ(docs[1]["n"], 3);
                     EXPECT_TRUE(docs[1]["_attachments"].contains("file")) << docs[1].dump();
                 }},
        FileCase{"CouchbaseBinary",
                 [] { return std::make_pair(couchbaseSide("sasl"), std::vector<std::pair<QString, QString>>{}); },
                 {j(R"({"id":"bin1","n":1})"), j(R"({"n":2})"), j(R"({"id":"bin 3","n":3})")},
                 2, 1, 0, 2, "Unable to find value for id attribute.",
                 [](const TransferSide &t) {
                     const auto docs = couchbaseDocs(t.object);
                     std::vector<std::pair<QString, Json>> mine;
                     // The bucket is shared with other tests, so only keys with this case's prefix
                     // are counted.
                     for (const auto &d : docs)
                         if (d.first.startsWith("bin"))
                             mine.push_back(d);
                     ASSERT_EQ(mine.size(), 2u);
                     // Keys are sorted and a blank comes before '1', so "bin 3" is first. The
                     // binary protocol carries a key with a blank, unlike the text protocol in the
                     // next case.
                     EXPECT_EQ(mine[0].first, "bin 3");
                     EXPECT_EQ(mine[0].second["id"], "bin 3");
                     EXPECT_EQ(mine[1].first, "bin1");
                 }},
        FileCase{"CouchbaseText",
                 [] {
                     // The document key comes from the source field key, under the target name id;
                     // n has no source name and takes its namesake.
                     return std::make_pair(couchbaseSide("plain"),
                                           std::vector<std::pair<QString, QString>>{{"id", "key"}, {"n", ""}});
                 },
                 {j(R"({"key":"txt1","n":1,"dropped":true})"), j(R"({"key":"txt 2","n":2})"), j(R"({"key":"txt3","n":3})")},
                 2, 1, 0, 2, "Document key contains a blank or control character: txt 2",
                 [](const TransferSide &t) {
                     std::vector<std::pair<QString, Json>> docs;
                     for (const auto &d : couchbaseDocs(t.object))
                         if (d.first.startsWith("txt"))
                             docs.push_back(d);
                     // txt1 and txt3 remain: the text protocol separates the parts of a command by
                     // blanks, so "txt 2" cannot be sent as one key.
                     ASSERT_EQ(docs.size(), 2u);
                     EXPECT_EQ(docs[0].first, "txt1");
                     EXPECT_EQ(docs[0].second["n"], 1);
                     EXPECT_EQ(docs[0].second["id"], "txt1");
                     EXPECT_FALSE(docs[0].second.contains("dropped"));
                 }}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

namespace {

// Of the five documents, those with n 2 and 4 are refused. The reason carries n, so the log shows
// whether an answer was matched to its own document and not to a neighbour in the batch.
TEST(CouchDBBatches, EachDocumentKeepsItsOwnAnswer)
{
    const QString db = testName();
    makeCouchDatabase(db);
    auto client = couchClient();
    // The database refuses documents marked "refuse", each with its own reason.
    const QString design = restPut(*client, "/" + db + "/_design/guard",
                                   R"({"validate_doc_update": "function(doc) { if (doc.refuse) throw({forbidden: 'refused ' + doc.n}); }"})",
                                   "application/json");
    // Without the validation function nothing would be refused, so a failed write of the design
    // document ends the test here.
    ASSERT_EQ(getRestError(design), "") << design.toStdString();
    std::vector<Json> docs;
    for (int n = 1; n <= 5; ++n)
        docs.push_back(Json{{"n", n}, {"refuse", n % 2 == 0}});
    // The fifth document has an odd n and is accepted, so its photo reaches the database in both
    // runs.
    docs[4]["photo"] = "&base64;AAECAw==";
    // Both runs write to the same database. The documents hold no _id, so the second run adds new
    // ones and does not collide with the first.
    for (const bool batches : {true, false}) {
        SCOPED_TRACE(batches ? "batches" : "one by one");
        const TransferRun run = runTransfer(makeJob(fileSide(writeJsonFile(docs)), couchSide(db)), batches);
        EXPECT_EQ(run.counters.loaded, 3) << run.logText().toStdString();
        EXPECT_EQ(run.counters.discarded, 2);
        const QString log = run.logText();
        EXPECT_TRUE(log.contains("Load error: Data import error: Error: forbidden. Reason: refused 2\nDocument number: 2"))
            << log.toStdString();
        EXPECT_TRUE(log.contains("Load error: Data import error: Error: forbidden. Reason: refused 4\nDocument number: 4"));
        EXPECT_EQ(run.discardedDocuments(), (std::vector<Json>{docs[1], docs[3]}));
    }
    const auto stored = couchDocs(db);
    // Three accepted documents in each of two runs make 6; the design document is not among them.
    ASSERT_EQ(stored.size(), 6u);
    // The attachment is stored with its bytes, in both ways of writing.
    const Json all = Json::parse(restGet(*client, "/" + db + "/_all_docs?include_docs=true").toStdString());
    int photos = 0;
    // The listing also holds the design document and the documents without a photo, which are
    // passed over.
    for (const Json &row : all["rows"]) {
        if (!row["doc"].contains("_attachments"))
            continue;
        QByteArray bytes;
        EXPECT_EQ(restGetBytes(*client, "/" + db + "/" + QString::fromStdString(row["id"].get<std::string>()) + "/photo", bytes),
                  "");
        // The length is given because the first byte is NUL and would end a plain C string.
        EXPECT_EQ(bytes, QByteArray("\x00\x01\x02\x03", 4));
        ++photos;
    }
    EXPECT_EQ(photos, 2);
}

// A bucket's SASL password is a value: ";", "@" and blanks, at its ends too,
// reach the server as typed.
TEST(CouchbaseTargetPassword, ABucketWhosePasswordHoldsListCharactersIsWritten)
{
    const QString password = QStringLiteral(" pa;ss@ x ");
    const QString bucket = QStringLiteral("semi") + testName();
    HttpClient rest;
    rest.setUrl(couchbasePeer().restUrl());
    const BucketCommandReply made = createCouchbaseBucket(
        rest, {{"name", bucket}, {"authType", "sasl"}, {"saslPassword", password}, {"ramQuotaMB", "100"}});
    // The transfer needs the bucket, so the test ends here unless the server accepted its
    // creation.
    ASSERT_EQ(made.status, 202) << made.reply.toStdString();
    TransferJob job = makeJob(fileSide(writeJsonFile({j(R"({"id":"a","n":1})"), j(R"({"id":"b","n":2})")})),
                              couchbaseSide(bucket));
    // makeJob is given only the two sides, so the bucket's port, protocol and password are set on
    // the job before it runs.
    job.bucketPort = couchbaseDataPort();
    job.bucketBinary = true;
    job.saslPassword = password;
    const TransferRun run = runTransfer(job);
    EXPECT_EQ(run.counters.loaded, 2) << run.logText().toStdString();
    EXPECT_EQ(run.counters.discarded, 0);
    // The value is read by a client apart from Kelvara's, which is given the same password, so the
    // check does not rest on the code that wrote it.
    const std::optional<std::string> value = plainCouchbase(bucket, password)->get("b");
    ASSERT_TRUE(value);
    EXPECT_EQ(Json::parse(*value), j(R"({"id":"b","n":2})"));
}

} // namespace
