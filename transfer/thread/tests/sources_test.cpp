// Every kind of source into a MongoDB collection and into a CouchDB database:
// each reader's documents, typed as its source holds them, arrive complete.
#include "transfer/thread/tests/transfer_fixture.h"

#include "common/core/json_cell.h"
#include "common/http/rest.h"

#include <functional>
#include <set>

using namespace kelvara;
using namespace kelvara::transfertest;

namespace {

// One kind of source with the number of documents it must yield. There is a check for each target,
// because MongoDB and CouchDB hold the same values in different forms.
struct SourceCase {
    const char *name;
    std::function<TransferSide()> source; // seeds a fresh source
    qint64 documents;
    std::function<void(const std::vector<Json> &)> checkMongo; // relaxed extended JSON, sorted by "n"
    std::function<void(const std::vector<Json> &)> checkCouch; // sorted by "n"
};

// Lets GoogleTest name the case in its messages instead of printing the struct's bytes.
void PrintTo(const SourceCase &c, std::ostream *os) { *os << c.name; }

class FromSource : public ::testing::TestWithParam<SourceCase> {};

// Every document has to be loaded: a discarded or skipped one fails the test even if the stored
// documents look right. The log is printed with the failure to show why.
void expectClean(const TransferRun &run, qint64 documents)
{
    EXPECT_EQ(run.counters.loaded, documents) << run.logText().toStdString();
    EXPECT_EQ(run.counters.discarded, 0);
    EXPECT_EQ(run.counters.skipped, 0);
    EXPECT_TRUE(run.discard.isEmpty());
    EXPECT_TRUE(run.log.last() == QStringLiteral("Total processed %1 documents.").arg(documents)) << run.logText().toStdString();
}

// The copied documents are read back from the collection and handed to the case's check, so the
// test does not rest on the run's own counters alone.
TEST_P(FromSource, IntoMongoDB)
{
    const SourceCase &c = GetParam();
    const TransferSide target = mongoSide(testName(), "copy");
    const TransferRun run = runTransfer(makeJob(c.source(), target));
    expectClean(run, c.documents);
    c.checkMongo(mongoDocs(target.container, target.object));
}

// The database is made before the run, because a CouchDB target that does not exist fails the
// set-up. A MongoDB collection needs no such step, since the first write creates it.
TEST_P(FromSource, IntoCouchDB)
{
    const SourceCase &c = GetParam();
    const QString db = testName();
    makeCouchDatabase(db);
    const TransferRun run = runTransfer(makeJob(c.source(), couchSide(db)));
    expectClean(run, c.documents);
    c.checkCouch(couchDocs(db));
}

// Spreads the types over three documents: an object id, a 64-bit number, a date with milliseconds,
// a decimal with a trailing zero, nested values with a null, and binary data. 4294967297 is one
// more than 2 to the power of 32, so a reader that cut it to 32 bits would give 1.
TransferSide mongoSource()
{
    const QString db = testName();
    seedMongo(db, "src",
              {R"({"_id":{"$oid":"5f1e2d3c4b5a697887766554"},"n":1,"big":{"$numberLong":"4294967297"},"name":"Ann"})",
               R"({"n":2,"when":{"$date":"2020-01-02T03:04:05.006Z"},"dec":{"$numberDecimal":"1.10"}})",
               R"({"n":3,"nested":{"a":[1,{"b":null}]},"bin":{"$binary":{"base64":"AAEC","subType":"00"}}})"});
    return mongoSide(db, "src");
}

TransferSide cassandraSource()
{
    // In the key (n, c), n chooses the partition and c orders the rows within it. Two rows share n
    // = 2, and the second and third rows leave most columns unset, so columns without a value are
    // covered too.
    const QString ks = testName();
    cassandraExecute(ks, {"create table src (n int, c int, name text, score double, big bigint, ok boolean, "
                          "tags set<text>, doc text, exact double, primary key (n, c))",
                          "insert into src (n, c, name, score, big, ok, tags, doc, exact) values (1, 1, '007', 1.5, "
                          "4294967297, true, {'a', 'b'}, '{\"k\": [1, 2], \"s\": \" padded \", \"t\": \"true\"}', "
                          "0.30000000000000004)",
                          "insert into src (n, c, name) values (2, 1, 'two')",
                          "insert into src (n, c, name) values (2, 2, 'three')"});
    return cassandraSide(ks, "src");
}

// The two rows give the families different numbers of cells: info has two in row 007 and one in
// r2, and meta has one in 007. The shape of the resulting document depends on that.
TransferSide hbaseSource()
{
    const QString table = testName();
    makeHBaseTable(table, {"info", "meta"});
    putHBaseCell(table, "007", "info:name", "Ann");
    putHBaseCell(table, "007", "info:age", "042");
    putHBaseCell(table, "007", "meta:flag", "true");
    putHBaseCell(table, "r2", "info:name", "Bob");
    return hbaseSide(table);
}

TransferSide couchSource()
{
    const QString db = testName();
    makeCouchDatabase(db, {j(R"({"_id":"a","n":1,"name":"Ann"})"), j(R"({"_id":"b","n":2,"tags":[1,2]})")});
    // A document with an attachment.
    auto client = couchClient();
    const QString put = restPut(*client, "/" + db + "/c", R"({"n":3})", "application/json");
    // CouchDB accepts a change to an existing document only with its current revision, so the
    // attachment's request has to carry the one returned by the first put.
    const QString rev = QString::fromStdString(Json::parse(put.toStdString())["rev"].get<std::string>());
    // The length is given because the data starts with a zero byte; without it QByteArray would
    // stop there and the attachment would be empty.
    restPut(*client, "/" + db + "/c/photo.bin?rev=" + rev, QByteArray("\x00\x01\x02", 3), "application/octet-stream");
    return couchSide(db);
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, FromSource,
    ::testing::Values(
        SourceCase{"MongoDB", mongoSource, 3,
                   [](const std::vector<Json> &d) {
                       // The size is asserted before the elements are used. A failed ASSERT
                       // returns from this function alone, which is enough to keep the indexes
                       // below in range.
                       ASSERT_EQ(d.size(), 3u);
                       // A MongoDB target keeps the source's types.
                       EXPECT_EQ(d[0], j(R"({"_id":{"$oid":"5f1e2d3c4b5a697887766554"},"n":1,"big":4294967297,"name":"Ann"})"));
                       EXPECT_EQ(d[1]["when"], j(R"({"$date":"2020-01-02T03:04:05.006Z"})"));
                       // Keeps the trailing zero of 1.10, which would be lost if the decimal
                       // passed through a double.
                       EXPECT_EQ(d[1]["dec"], j(R"({"$numberDecimal":"1.10"})"));
                       EXPECT_EQ(d[2]["nested"], j(R"({"a":[1,{"b":null}]})"));
                       EXPECT_EQ(d[2]["bin"], j(R"({"$binary":{"base64":"AAEC","subType":"00"}})"));
                   },
                   [](const std::vector<Json> &d) {
                       ASSERT_EQ(d.size(), 3u);
                       // The whole object is compared, so an additional field in what couchDocs
                       // returns, such as the source's _id, would fail here.
                       EXPECT_EQ(d[0], j(R"({"n":1,"big":4294967297,"name":"Ann"})"));
                       // A decimal is a JSON number with its digits (the server keeps it as a number).
                       EXPECT_EQ(d[1]["dec"], 1.1);
                       EXPECT_EQ(d[2]["nested"], j(R"({"a":[1,{"b":null}]})"));
                       // JSON has no binary type, so the field bin becomes an attachment of the
                       // same name.
                       EXPECT_TRUE(d[2]["_attachments"].contains("bin")) << d[2].dump();
                   }},
        SourceCase{"Cassandra", cassandraSource, 3,
                   [](const std::vector<Json> &d) {
                       ASSERT_EQ(d.size(), 3u);
                       // The column is text, so its leading zeros must survive; read as a number
                       // it would become 7.
                       EXPECT_EQ(d[0]["name"], "007");
                       EXPECT_EQ(d[0]["score"], 1.5);
                       EXPECT_EQ(d[0]["big"], 4294967297);
                       EXPECT_EQ(d[0]["ok"], true);
                       EXPECT_EQ(d[0]["tags"], j(R"(["a","b"])")); // a set is an array
                       // JSON text is a structure whose texts stay texts; a double keeps every digit.
                       EXPECT_EQ(d[0]["doc"], j(R"({"k":[1,2],"s":" padded ","t":"true"})"));
                       // This value is the double next to 0.3 and needs 17 significant digits.
                       // Written with 15 or 16 it would come back as 0.3 and differ.
                       EXPECT_EQ(d[0]["exact"], 0.30000000000000004);
                       EXPECT_EQ(d[1]["name"], "two");
                       // The second and third rows have the same n, so this relies on them staying
                       // in the order of c.
                       EXPECT_EQ(d[2]["c"], 2);
                   },
                   [](const std::vector<Json> &d) {
                       ASSERT_EQ(d.size(), 3u);
                       EXPECT_EQ(d[0]["name"], "007");
                       EXPECT_EQ(d[0]["c"], 1);
                       // The two rows of partition 2 may come back in either order.
                       EXPECT_EQ(std::set<Json>({d[1]["name"], d[2]["name"]}), std::set<Json>({"two", "three"}));
                   }},
        SourceCase{"HBase", hbaseSource, 2,
                   [](const std::vector<Json> &d) {
                       ASSERT_EQ(d.size(), 2u);
                       std::vector<Json> rows = d;
                       // The _id is not among the cells put into the table, so it is taken out of
                       // a copy before the rows are compared whole.
                       for (Json &r : rows)
                           r.erase("_id");
                       // HBase rows have no n to sort by, so they are put in order by their key
                       // here.
                       std::sort(rows.begin(), rows.end(), [](const Json &a, const Json &b) { return a["Row Key"] < b["Row Key"]; });
                       // Numeric-looking texts stay texts.
                       EXPECT_EQ(rows[0], j(R"({"Row Key":"007","info":{"age":"042","name":"Ann"},"flag":true})"));
                       // A family with one cell in the row gives a plain field, as name does here
                       // and flag does in row 007. With two cells, info becomes an object holding
                       // both.
                       EXPECT_EQ(rows[1], j(R"({"Row Key":"r2","name":"Bob"})"));
                   },
                   [](const std::vector<Json> &d) {
                       ASSERT_EQ(d.size(), 2u);
                       // Counts the row wherever it stands, because without an n the order of the
                       // documents is not fixed.
                       EXPECT_TRUE(std::count_if(d.begin(), d.end(), [](const Json &x) { return x["Row Key"] == "007"; }) == 1);
                   }},
        SourceCase{"CouchDB", couchSource, 3,
                   [](const std::vector<Json> &d) {
                       ASSERT_EQ(d.size(), 3u);
                       EXPECT_EQ(d[0]["_id"], "a");
                       EXPECT_EQ(d[1]["tags"], j("[1,2]"));
                       // The first attachment travels as a binary field.
                       EXPECT_EQ(d[2]["photo.bin"], j(R"({"$binary":{"base64":"AAEC","subType":"00"}})")) << d[2].dump();
                   },
                   [](const std::vector<Json> &d) {
                       ASSERT_EQ(d.size(), 3u);
                       EXPECT_EQ(d[0]["name"], "Ann");
                       // Between two CouchDB databases an attachment stays an attachment under its
                       // own name.
                       EXPECT_TRUE(d[2]["_attachments"].contains("photo.bin")) << d[2].dump();
                   }},
        SourceCase{"Couchbase", [] { return couchbaseSide("default"); }, 2,
                   [](const std::vector<Json> &d) {
                       ASSERT_EQ(d.size(), 2u);
                       // Each document is the stored value as it is: its own "id" stays its own.
                       Json first = d[0];
                       // The _id is not part of the stored value, so it is removed before the
                       // comparison.
                       first.erase("_id");
                       EXPECT_EQ(first, j(R"({"n":1,"name":"Ann"})"));
                       // The stored value has a field called id, which must arrive unchanged
                       // beside the target's _id.
                       EXPECT_EQ(d[1]["id"], "other");
                       EXPECT_EQ(d[1]["tags"], j(R"(["x","y"])"));
                   },
                   [](const std::vector<Json> &d) {
                       ASSERT_EQ(d.size(), 2u);
                       EXPECT_EQ(d[0], j(R"({"n":1,"name":"Ann"})"));
                       EXPECT_EQ(d[1], j(R"({"n":2,"id":"other","tags":["x","y"]})"));
                   }}),
    [](const auto &info) { return std::string(info.param.name); });

// A database's design documents (views, validation functions) are no data:
// the transfer leaves them out, whichever side of them the documents' ids
// sort, and its log says how many.
TEST(FromCouchDB, DesignDocumentsAreLeftOutAndCounted)
{
    // In byte order "A" comes before "_" and "z" after it, so the design documents stand between
    // the two data documents. A reader that stopped at the first of them would miss z.
    const QString db = testName();
    makeCouchDatabase(db, {j(R"({"_id":"A","n":1})"), j(R"({"_id":"_design/v","views":{}})"),
                           j(R"({"_id":"_design/w","validate_doc_update":"function() {}"})"), j(R"({"_id":"z","n":2})")});
    const TransferSide target = mongoSide(testName(), "copy");
    const TransferRun run = runTransfer(makeJob(couchSide(db), target));
    // The design documents appear in none of the counters, not even as skipped; the log line below
    // is what tells of them.
    expectClean(run, 2);
    EXPECT_TRUE(run.log.contains("The database " + db + " holds 2 design documents (views, validation functions, "
                                 "indexes); they are no data and were not transferred."))
        << run.logText().toStdString();
    EXPECT_EQ(mongoDocs(target.container, target.object).size(), 2u);
}

TEST(FromSourceHttps, ACouchDBSourceOverTlsIsReadOverTls)
{
    test::TlsFront tls(couchPeer().port());
    // The default certificate file is set on the class and so shared by later clients in the
    // process. It has to be in place before the run opens its connection, or the front's
    // certificate would not be accepted.
    HttpClient::setDefaultCaFile(tls.certificateFile());
    const QString db = testName();
    makeCouchDatabase(db, {j(R"({"n":1})"), j(R"({"n":2})")});
    const TransferSide target = mongoSide(testName(), "copy");
    const TransferRun run = runTransfer(makeJob(couchSide(db, tls.port(), "https"), target));
    // Put back right after the run and before the checks, so that later tests do not inherit this
    // certificate.
    HttpClient::setDefaultCaFile({});
    expectClean(run, 2);
    EXPECT_EQ(mongoDocs(target.container, target.object).size(), 2u);
}

} // namespace
