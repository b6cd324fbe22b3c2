// What a transfer keeps of a document's values on its way through every kind
// of database: the chains JSON file -> CouchDB -> MongoDB -> Couchbase ->
// CouchDB and JSON file -> HBase -> MongoDB give back every value except the
// format limits the README lists; a document MongoDB refuses is discarded
// alone; and the discard file, fed back as a source, loads what it holds.
#include "transfer/thread/tests/transfer_fixture.h"

#include "common/core/json_cell.h"
#include "common/core/json_conversion.h"
#include "common/http/rest.h"
#include "common/http/tests/scripted_http_server.h"

#include <QDateTime>
#include <QFile>
#include <QTimeZone>

using namespace kelvara;
using namespace kelvara::transfertest;

namespace {

// A date as a document file writes it: the user's date-time text.
std::string fileDate(const QDateTime &dt) { return dateTimeText(dt).toStdString(); }

// Every document loaded, none discarded or skipped.
void expectAllLoaded(const TransferRun &run, qint64 documents)
{
    EXPECT_EQ(run.counters.loaded, documents) << run.logText().toStdString();
    EXPECT_EQ(run.counters.discarded, 0);
    EXPECT_EQ(run.counters.skipped, 0);
}

// The values a JSON document can hold, at their edges.  Numbers stay within
// what the CouchDB and Couchbase test servers (JavaScript) keep exactly.
std::vector<Json> everyJsonValue()
{
    Json a = j(R"({
        "id": "chain1", "n": 1, "z": "before a", "a": "",
        "nothing": null, "list": [1, null, "x", "", {"k": null}, [], [null]],
        "truth": "true", "False": "FALSE", "flag": true, "off": false,
        "zero": "007", "padded": "  padded  ", "dotted.key": "dotted", "$dollar": "d",
        "nested": {"b": null, "a": [], "c": {}, "d": {"e": {"f": "deep"}}},
        "unicode": "\u00fcn\u00efc\u00f8d\u00e9 \u2713 \ud83d\ude00", "quote": "say \"hi\" \\ back",
        "int": -2147483649, "safe": 9007199254740991, "dbl": 0.1, "max": 1.7976931348623157e308,
        "tiny": 5e-324, "neg": -0.5, "exp": 1e21
    })");
    a["when"] = fileDate(QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5, 6), QTimeZone::utc()));
    Json b = j(R"({"n": 2, "id": "chain2", "only": "second", "empty": {}, "e": []})");
    return {a, b};
}

// Numbers no double or 64-bit integer holds, as a document file may hold them.
const char kExactNumbers[] = R"({"n": 1, "big": 123456789012345678901, "pi": 3.14159265358979323846264,
    "minus": -9223372036854775809, "over": 9007199254740993, "huge": 1e400, "frac": 1.50,
    "list": [18446744073709551616, 0.1000000000000000000001]})";

// A JSON target is sent each number with the digits the file holds.  The
// target is a scripted CouchDB, since the test server's JavaScript rounds
// numbers of seventeen digits and more.
TEST(ExactNumbers, AFileIntoCouchDBSendsEveryNumberAsWritten)
{
    test::ScriptedHttpServer couch;
    couch.setHandler([](const test::RecordedRequest &r) {
        if (r.method == "POST" && r.target.find("/_bulk_docs") != std::string::npos) {
            Json answer = Json::array();
            const Json sent = parseDocumentJson(r.body);
            for (const Json &d : sent["docs"])
                answer.push_back(Json{{"ok", true}, {"id", d["_id"]}, {"rev", "1-a"}});
            return test::ScriptedResponse{201, "Created", answer.dump()};
        }
        return test::ScriptedResponse{200, "OK", R"({"couchdb": "Welcome", "db_name": "exact", "doc_count": 0})"};
    });
    const TransferRun run = runTransfer(makeJob(fileSide(writeJsonText(kExactNumbers)), couchSide("exact", couch.port())));
    expectAllLoaded(run, 1);
    std::string body;
    for (const test::RecordedRequest &r : couch.requests())
        if (r.method == "POST")
            body += r.body;
    for (const char *number : {R"("big":123456789012345678901)", R"("pi":3.14159265358979323846264)",
                               R"("minus":-9223372036854775809)", R"("over":9007199254740993)", R"("huge":1e400)",
                               R"("frac":1.50)", R"("list":[18446744073709551616,0.1000000000000000000001])"})
        EXPECT_NE(body.find(number), std::string::npos) << number << " not in " << body;
}

// MongoDB gets such numbers as decimals with every digit.
TEST(ExactNumbers, AFileIntoMongoDBStoresDecimalsWithEveryDigit)
{
    const TransferSide target = mongoSide(testName(), "exact");
    expectAllLoaded(runTransfer(makeJob(fileSide(writeJsonText(kExactNumbers)), target)), 1);
    const auto stored = mongoBson(target.container, target.object);
    ASSERT_EQ(stored.size(), 1u);
    const BsonDocument &d = stored[0];
    EXPECT_EQ(d.value("big").type(), BSON_TYPE_DECIMAL128);
    EXPECT_EQ(d.value("pi").type(), BSON_TYPE_DECIMAL128);
    EXPECT_EQ(d.value("minus").type(), BSON_TYPE_DECIMAL128);
    EXPECT_EQ(d.value("over").type(), BSON_TYPE_INT64);
    const Json back = Json::parse(d.relaxedJson());
    EXPECT_EQ(back["big"], Json::parse(R"({"$numberDecimal": "123456789012345678901"})"));
    EXPECT_EQ(back["pi"], Json::parse(R"({"$numberDecimal": "3.14159265358979323846264"})"));
    EXPECT_EQ(back["minus"], Json::parse(R"({"$numberDecimal": "-9223372036854775809"})"));
    EXPECT_EQ(back["over"], 9007199254740993LL);
    EXPECT_EQ(back["list"][0], Json::parse(R"({"$numberDecimal": "18446744073709551616"})"));
}

TEST(ValueChain, FileCouchDBMongoDBCouchbaseCouchDBKeepsEveryValue)
{
    const std::vector<Json> original = everyJsonValue();
    const QString first = testName("a"), last = testName("b");
    makeCouchDatabase(first);
    makeCouchDatabase(last);
    const TransferSide mongo = mongoSide(testName(), "chain");

    expectAllLoaded(runTransfer(makeJob(fileSide(writeJsonFile(original)), couchSide(first))), 2);
    expectAllLoaded(runTransfer(makeJob(couchSide(first), mongo)), 2);
    expectAllLoaded(runTransfer(makeJob(mongo, couchbaseSide("plain"))), 2);
    // The bucket is the test server's own, which other tests of this program may write to as well.
    const TransferRun fromBucket = runTransfer(makeJob(couchbaseSide("plain"), couchSide(last)));
    EXPECT_EQ(fromBucket.counters.discarded, 0) << fromBucket.logText().toStdString();

    // CouchDB gives each stored document an id of its own ("_id" and "_rev"
    // are the database's); everything else comes back as the file held it.
    std::vector<Json> back;
    for (const Json &d : couchDocs(last))
        if (d.contains("id") && d["id"].is_string() && d["id"].get<std::string>().rfind("chain", 0) == 0)
            back.push_back(d);
    ASSERT_EQ(back.size(), original.size());
    for (size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i], original[i]) << back[i].dump();
        EXPECT_EQ(jsonKeys(back[i]), jsonKeys(original[i])) << "attribute order";
    }
    // On the way the date was a date in MongoDB, and the Couchbase keys are the "id"s.
    const auto stored = mongoBson(mongo.container, mongo.object);
    ASSERT_EQ(stored.size(), 2u);
    const BsonDocument &withDate = stored[0].contains("when") ? stored[0] : stored[1];
    EXPECT_EQ(withDate.value("when").type(), BSON_TYPE_DATE_TIME) << withDate.relaxedJson();
    std::vector<std::pair<QString, Json>> inBucket;
    for (const auto &d : couchbaseDocs("plain"))
        if (d.first.startsWith("chain"))
            inBucket.push_back(d);
    ASSERT_EQ(inBucket.size(), 2u);
    EXPECT_EQ(inBucket[0].first, "chain1");
    EXPECT_EQ(inBucket[1].first, "chain2");
}

TEST(ValueChain, FileHBaseMongoDBKeepsEveryValueHBaseHolds)
{
    const QString table = testName();
    makeHBaseTable(table, {"info"});
    Json doc = j(R"({"Row Key": "r1", "info": {
        "text": "  padded  ", "empty": "", "zero": "007", "uni": "\u00fcn\u00ef \u2713",
        "n": 42, "long": 9007199254740993, "dbl": 0.1, "max": 1.7976931348623157e308, "neg": -0.5,
        "flag": true, "nested": {"a": [1, null, "x", ""], "b": {}},
        "nothing": null, "numberText": "42", "trueText": "true"}})");
    doc["info"]["when"] = fileDate(QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5, 6), QTimeZone::utc()));
    const TransferSide mongo = mongoSide(testName(), "fromhbase");
    expectAllLoaded(runTransfer(makeJob(fileSide(writeJsonFile({doc})), hbaseSide(table))), 1);
    expectAllLoaded(runTransfer(makeJob(hbaseSide(table), mongo)), 1);

    // What a file -> MongoDB transfer stores, less the README's HBase limits:
    // a null has no cell; a family's cells come back in name order; a text that
    // reads exactly as a number or a boolean comes back that value.
    Json expected = Json::parse(documentFileObjToBson(doc).relaxedJson());
    Json info = Json::object();
    std::vector<std::string> names = jsonKeys(expected["info"]);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names)
        if (!expected["info"][name].is_null())
            info[name] = expected["info"][name];
    info["numberText"] = 42;
    info["trueText"] = true;
    expected["info"] = info;

    const auto stored = mongoBson(mongo.container, mongo.object);
    ASSERT_EQ(stored.size(), 1u);
    Json back = Json::parse(stored[0].relaxedJson());
    back.erase("_id");
    EXPECT_EQ(back, expected) << back.dump();
    EXPECT_EQ(jsonKeys(back["info"]), jsonKeys(expected["info"]));
    // Types the relaxed text does not show.
    const BsonDocument storedInfo = stored[0].value("info").document();
    EXPECT_EQ(storedInfo.value("long").type(), BSON_TYPE_INT64);
    EXPECT_EQ(storedInfo.value("dbl").type(), BSON_TYPE_DOUBLE);
    EXPECT_EQ(storedInfo.value("when").type(), BSON_TYPE_DATE_TIME);
}

TEST(MongoDBBatches, ADocumentTheServerRefusesIsDiscardedAloneAndTheRestLoads)
{
    std::vector<Json> docs;
    for (int n = 1; n <= 50; ++n)
        docs.push_back(Json{{"n", n}, {"name", "document " + std::to_string(n)}});
    // Above the 16 MB a MongoDB document may take.
    docs[24]["blob"] = std::string(17u << 20, 'x');
    const TransferSide target = mongoSide(testName(), "big");
    const TransferRun run = runTransfer(makeJob(fileSide(writeJsonFile(docs)), target));
    EXPECT_EQ(run.counters.loaded, 49);
    EXPECT_EQ(run.counters.discarded, 1);
    const qsizetype at = indexStartingWith(run.log, "Load error: Error Code: 10334. Error Message: object to insert too large");
    ASSERT_GE(at, 0) << run.logText().left(2000).toStdString();
    EXPECT_EQ(run.log[at + 1], "Document number: 25");
    const std::vector<Json> stored = mongoDocs(target.container, target.object);
    ASSERT_EQ(stored.size(), 49u);
    EXPECT_EQ(stored[23]["n"], 24);
    EXPECT_EQ(stored[24]["n"], 26);
    const std::vector<Json> discarded = run.discardedDocuments();
    ASSERT_EQ(discarded.size(), 1u);
    EXPECT_EQ(discarded[0], docs[24]);
}

// A write-concern error (a replica set that could not confirm the write in
// time) comes with the documents written: they are loaded, each once, none is
// discarded, and the log says how many were not confirmed.
TEST(MongoDBBatches, DocumentsTheTargetWroteWithoutConfirmingAreLoadedOnceAndNotDiscarded)
{
    struct Case {
        const char *what;
        bool batches;
        int times; // requests answered with the error
        QStringList notes;
        int unconfirmed;
    };
    const QString error = QStringLiteral("Write concern error: Error Code: 64. Error Message: waiting for replication timed out. ");
    const std::vector<Case> cases = {
        {"batches", true, 1,
         {error + "The target wrote 1000 documents (document numbers 1 to 1000) but did not confirm them; they are counted as "
                  "loaded and not written again."},
         1000},
        {"one document per request", false, 2,
         {error + "The target wrote document number 1 but did not confirm it; it is counted as loaded and not written again.",
          error + "The target wrote document number 2 but did not confirm it; it is counted as loaded and not written again."},
         2},
    };
    std::vector<Json> docs;
    for (int n = 1; n <= 1200; ++n) docs.push_back(Json{{"_id", n}, {"n", n}});
    const QString file = writeJsonFile(docs);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const TransferSide target = mongoSide(testName(c.batches ? "b" : "s"), "unconfirmed");
        mongo::MongoClient admin(mongoPeer().options());
        ASSERT_EQ(mongo::getCommandError(admin.runCommand(
                      "admin", mongo::testing::json(R"({"configureFailPoint": "failCommand", "mode": {"times": )" +
                                                    std::to_string(c.times) + R"(}, "data": {"failCommands": ["insert"],
                          "writeConcernError": {"code": 64, "errmsg": "waiting for replication timed out"}}})"))),
                  "");
        const TransferRun run = runTransfer(makeJob(fileSide(file), target), c.batches);
        EXPECT_EQ(run.counters.loaded, 1200);
        EXPECT_EQ(run.counters.discarded, 0);
        EXPECT_EQ(run.counters.unconfirmed, c.unconfirmed);
        EXPECT_TRUE(run.discardedDocuments().empty()) << run.discard.left(500).toStdString();
        EXPECT_EQ(indexStartingWith(run.log, "Load error"), -1) << run.logText().left(2000).toStdString();
        QStringList notes;
        for (const QString &line : run.log)
            if (line.startsWith("Write concern error")) notes << line;
        EXPECT_EQ(notes, c.notes);
        const qsizetype loaded = run.log.indexOf("Loaded 1200 documents.");
        ASSERT_GE(loaded, 0) << run.logText().right(1000).toStdString();
        EXPECT_EQ(run.log[loaded + 1], QStringLiteral("Of the loaded documents, %1 were written but not confirmed by the target "
                                                      "(its write concern was not satisfied).")
                                           .arg(c.unconfirmed));
        EXPECT_EQ(mongoDocs(target.container, target.object), docs) << "each document once";
    }
}

// The discard file is a source: once the cause is removed, each document it
// holds is loaded, and none twice.
TEST(DiscardFile, FedBackAsASourceLoadsEveryDiscardedDocument)
{
    std::vector<Json> docs;
    for (int n = 1; n <= 6; ++n)
        docs.push_back(Json{{"_id", n}, {"n", n}, {"text", n % 2 ? "" : "even"}, {"none", nullptr}});
    const TransferSide target = mongoSide(testName(), "again");
    seedMongo(target.container, target.object, {R"({"_id": 2, "old": true})", R"({"_id": 5, "old": true})"});

    const TransferRun first = runTransfer(makeJob(fileSide(writeJsonFile(docs)), target));
    EXPECT_EQ(first.counters.loaded, 4);
    EXPECT_EQ(first.counters.discarded, 2);
    EXPECT_EQ(first.discardedDocuments(), (std::vector<Json>{docs[1], docs[4]}));

    // The cause goes: the two documents that held the ids.
    mongo::MongoClient client(mongoPeer().options());
    client.database(target.container.toStdString())
        .collection(target.object.toStdString())
        .deleteMany(mongo::testing::json(R"({"old": true})").get());
    const TransferRun again = runTransfer(makeJob(fileSide(first.discardPath), target));
    expectAllLoaded(again, 2);
    const std::vector<Json> stored = mongoDocs(target.container, target.object);
    ASSERT_EQ(stored.size(), 6u);
    for (size_t i = 0; i < stored.size(); ++i)
        EXPECT_EQ(stored[i], docs[i]) << stored[i].dump();
}

TEST(DiscardFile, ACouchDBTargetsRefusalsLoadOnceTheRuleIsGone)
{
    const QString db = testName();
    makeCouchDatabase(db);
    auto client = couchClient();
    const QString design = restPut(*client, "/" + db + "/_design/guard",
                                   R"({"validate_doc_update": "function(doc) { if (doc.refuse) throw({forbidden: 'no'}); }"})",
                                   "application/json");
    ASSERT_EQ(getRestError(design), "") << design.toStdString();
    const std::vector<Json> docs{j(R"({"n":1})"), j(R"({"n":2,"refuse":true,"x":null})"), j(R"({"n":3})"),
                                 j(R"({"n":4,"refuse":true,"l":[null]})")};
    const TransferRun first = runTransfer(makeJob(fileSide(writeJsonFile(docs)), couchSide(db)));
    EXPECT_EQ(first.counters.discarded, 2);
    const QString rev = QString::fromStdString(
        Json::parse(restGet(*client, "/" + db + "/_design/guard").toStdString())["_rev"].get<std::string>());
    restDelete(*client, "/" + db + "/_design/guard?rev=" + rev);
    expectAllLoaded(runTransfer(makeJob(fileSide(first.discardPath), couchSide(db))), 2);
    EXPECT_EQ(couchDocs(db), docs);
}

} // namespace
