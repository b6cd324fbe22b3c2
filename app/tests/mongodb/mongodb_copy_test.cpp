// Copying a collection to another registered MongoDB database.
#include "mongodb/browser/mongodb_copy.h"
#include "app/tests/mongodb/mongodb_fixture.h"

#include "common/core/password_codec.h"
#include "common/core/prompt.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace kelvara;
using kelvara::testing::allDocuments;

namespace {

// Calls the copy functions directly, without a window: documents are seeded on "source", copied
// with copyCollectionData and read back from "target". The prompt catches the messages that
// connectMngo shows.
class MongoCopyTest : public ::testing::Test {
protected:
    // Declared first, so the separate user directories are in place before the servers and the
    // prompt are set up, and go away after them.
    test::IsolatedUserDirs dirs;
    mongo::testing::MongoPeer source, target;
    ScopedScriptedPrompt prompt;
    // Fills shop.items with the seeded documents 0 to n-1. The same number gives the same
    // document, so a test can put one of them into the target beforehand to provoke a duplicate.
    void seed(int n)
    {
        mongo::MongoClient c(source.options());
        std::vector<mongo::BsonDocument> docs;
        for (int i = 0; i < n; ++i) docs.push_back(mongo::BsonDocument::fromJson(kelvara::testing::seededDocument(i)));
        c.database("shop").collection("items").insertMany(docs);
    }
    // "shop.many": documents {_id: i, n: i} for i from 1 to n.
    void seedNumbered(int n)
    {
        mongo::MongoClient c(source.options());
        std::vector<mongo::BsonDocument> docs;
        // Counting from 1 makes _id equal to the position in the collection, so expected counts
        // can be read off directly: before _id 1700 there are 1699 documents.
        for (int i = 1; i <= n; ++i)
            docs.push_back(mongo::BsonDocument::fromJson("{\"_id\": " + std::to_string(i) + ", \"n\": " + std::to_string(i) + "}"));
        c.database("shop").collection("many").insertMany(docs);
    }
};

TEST_F(MongoCopyTest, ACopyToAnotherRegisteredServerGivesTheSameDocuments)
{
    seed(40);
    mongo::MongoClient src(source.options());
    // Opens the target from its stored configuration, the way a registered database is reached,
    // and not from ready-made client options as in the other copy tests.
    auto dst = connectMngo(target.connConfig("other"), true);
    ASSERT_NE(dst, nullptr);
    mongo::MongoCollection from = src.database("shop").collection("items");
    mongo::MongoCollection to = dst->database("other").collection("items");
    // Starts at a value the copy cannot report, so the check for 40 also proves that the callback
    // was called.
    qint64 lastTotal = -1;
    // The empty list leaves out no attribute. The total is given by the caller and handed back to
    // the callback for display; returning true lets the copy go on.
    const CopyResult r = copyCollectionData(from, to, {}, 40, [&](qint64, qint64 total) {
        lastTotal = total;
        return true;
    });
    EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    EXPECT_EQ(r.copied, 40);
    EXPECT_EQ(lastTotal, 40);
    mongo::MongoClient reader(target.options());
    mongo::MongoCollection check = reader.database("other").collection("items");
    EXPECT_EQ(allDocuments(check), allDocuments(from));
    EXPECT_EQ(copyClosingMessage(r), "40 documents have been successfully copied.");
}

TEST_F(MongoCopyTest, UntickedAttributesAreLeftOutAndWithoutIdTheTargetMakesNewOnes)
{
    seed(5);
    mongo::MongoClient src(source.options()), dst(target.options());
    mongo::MongoCollection from = src.database("shop").collection("items");
    mongo::MongoCollection to = dst.database("other").collection("slim");
    // Names to leave out match regardless of case: "_ID" drops _id and "Nested" drops nested. The
    // progress callback may be omitted.
    const CopyResult r = copyCollectionData(from, to, {"_ID", "Nested", "bin"}, 5);
    EXPECT_EQ(r.copied, 5);
    for (const auto &d : to.find(mongo::BsonDocument().get()).all()) {
        EXPECT_FALSE(d.has("nested"));
        EXPECT_FALSE(d.has("bin"));
        EXPECT_TRUE(d.has("city"));
        EXPECT_FALSE(d.stringField("_id").has_value()) << "new _id is an ObjectId, not the source's";
    }
    // An ObjectId taken over from the source would pass the string check above, so one of them is
    // looked up by value.
    EXPECT_EQ(to.count(mongo::BsonDocument::fromJson(R"({"_id": {"$oid": "65a000000000000000000001"}})").get()), 0);
}

TEST_F(MongoCopyTest, ACopyStoppedByADuplicateOrACancelSaysHowManyWentIn)
{
    seed(10);
    mongo::MongoClient src(source.options()), dst(target.options());
    mongo::MongoCollection from = src.database("shop").collection("items");
    mongo::MongoCollection to = dst.database("other").collection("items");
    // Document 4 is the fifth in the source. The copy writes documents 0 to 3 and then meets the
    // same _id, so 4 are copied, and the target ends with those 4 and the one placed here, 5 in
    // all.
    to.insert(mongo::BsonDocument::fromJson(kelvara::testing::seededDocument(4)).get());

    const CopyResult dup = copyCollectionData(from, to, {}, 10);
    EXPECT_EQ(dup.copied, 4);
    // The code and the message text are separated by a carriage return, so the code can be matched
    // together with its end.
    EXPECT_TRUE(dup.error.startsWith("Error Code: 11000\r")) << dup.error.toStdString();
    // The closing message covers a stopped copy as well: it tells how far the copy came and must
    // not speak of success.
    const QString closing = copyClosingMessage(dup);
    EXPECT_TRUE(closing.contains("after 4 of 10 documents")) << closing.toStdString();
    EXPECT_FALSE(closing.contains("successfully"));
    EXPECT_EQ(to.count(mongo::BsonDocument().get()), 5);

}

// The copy writes a thousand documents per request; a refused document still
// stops it where it stands, named by the server's error, with every document
// before it copied and none after it.
TEST_F(MongoCopyTest, BatchesStopAtTheRefusedDocumentAndACancelAfterTheBatchInHand)
{
    seedNumbered(2500);
    mongo::MongoClient src(source.options()), dst(target.options());
    mongo::MongoCollection from = src.database("shop").collection("many");
    mongo::MongoCollection to = dst.database("other").collection("many");
    // Lies in the second batch, 1001 to 2000. The first batch goes in whole and the second stops
    // after 699 documents, which gives 1000 + 699 = 1699 copied.
    to.insert(mongo::BsonDocument::fromJson(R"({"_id": 1700, "already": true})").get());

    std::vector<qint64> told;
    const CopyResult dup = copyCollectionData(from, to, {}, 2500, [&](qint64 done, qint64) {
        told.push_back(done);
        return true;
    });
    EXPECT_EQ(dup.copied, 1699);
    EXPECT_TRUE(dup.error.startsWith("Error Code: 11000\rError Message: ")) << dup.error.toStdString();
    EXPECT_TRUE(dup.error.contains("1700")) << dup.error.toStdString();
    // Progress is told after a completed batch. The batch that hit the duplicate is not told,
    // although 699 of its documents were written; they are counted in the result.
    EXPECT_EQ(told, std::vector<qint64>{1000});
    // The 1699 copied documents and the one that was there before. The next check shows that
    // nothing after the refused document was written, which needs inserts that keep their order
    // and stop at the first error.
    EXPECT_EQ(to.count(mongo::BsonDocument().get()), 1700);
    EXPECT_EQ(to.count(mongo::BsonDocument::fromJson(R"({"_id": {"$gt": 1700}})").get()), 0);
    EXPECT_TRUE(copyClosingMessage(dup).contains("after 1699 of 2500 documents")) << copyClosingMessage(dup).toStdString();

    mongo::MongoCollection fresh = dst.database("other").collection("fresh");
    // The callback returns false at 1000, after the first batch. That batch stays in the target: a
    // cancel stops the copy but does not undo it.
    const CopyResult cancelled = copyCollectionData(from, fresh, {}, 2500, [](qint64 done, qint64) { return done < 1000; });
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_EQ(cancelled.copied, 1000);
    EXPECT_TRUE(copyClosingMessage(cancelled).contains("cancelled after 1000 of 2500")) << copyClosingMessage(cancelled).toStdString();
    EXPECT_EQ(fresh.count(mongo::BsonDocument().get()), 1000);
}

// A write-concern error (a replica set that could not confirm the write in
// time) means the target holds the batch: the copy counts it as copied and
// not confirmed, goes on, and never writes it a second time.
TEST_F(MongoCopyTest, ABatchTheTargetWroteWithoutConfirmingIsCopiedOnceAndCountedAsNotConfirmed)
{
    seedNumbered(2500);
    mongo::MongoClient src(source.options()), dst(target.options());
    mongo::MongoCollection from = src.database("shop").collection("many");
    mongo::MongoCollection to = dst.database("other").collection("many");
    // The copy's first request meets the error.
    ASSERT_EQ(mongo::getCommandError(dst.runCommand("admin", mongo::BsonDocument::fromJson(R"({
        "configureFailPoint": "failCommand", "mode": {"times": 1}, "data": {"failCommands": ["insert"],
        "writeConcernError": {"code": 64, "errmsg": "waiting for replication timed out"}}})"))), "");

    const CopyResult r = copyCollectionData(from, to, {}, 2500);
    EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    EXPECT_FALSE(r.cancelled);
    // The unconfirmed batch counts in both figures: 2500 copied, 1000 of them not confirmed.
    // Sending it again would run into its own _ids and end the copy with a duplicate error.
    EXPECT_EQ(r.copied, 2500);
    EXPECT_EQ(r.unconfirmed.count, 1000);
    EXPECT_EQ(allDocuments(to), allDocuments(from)) << "each document once";
    EXPECT_EQ(copyClosingMessage(r),
              "2500 documents have been copied.\n1000 of the copied documents were written but not confirmed by the target "
              "server (its write concern was not satisfied: Error Code: 64. Error Message: waiting for replication timed "
              "out); they are not copied again.");
}

// Decides whether a copy would have itself as its target. Host, port, database and collection all
// have to agree for a match.
TEST(MongoCopyTarget, TheSameCollectionIsRecognisedHoweverTheServerWasRegistered)
{
    struct Case {
        const char *hostA;
        int portA;
        const char *collA;
        const char *hostB;
        int portB;
        const char *collB;
        bool same;
    };
    // Hosts are compared without case and surrounding blanks, and "localhost" equals 127.0.0.1.
    // Ports must be equal, and collection names are compared exactly, since "items" and "Items"
    // are two collections in MongoDB.
    const Case cases[] = {
        {"127.0.0.1", 27017, "items", "localhost", 27017, "items", true},
        {"LOCALHOST", 27017, "items", " 127.0.0.1 ", 27017, "items", true},
        {"db.example", 27017, "items", "DB.example", 27017, "items", true},
        {"127.0.0.1", 27017, "items", "127.0.0.1", 27018, "items", false},
        {"127.0.0.1", 27017, "items", "127.0.0.1", 27017, "Items", false},
        {"db1.example", 27017, "items", "db2.example", 27017, "items", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.hostA) + " / " + c.hostB);
        EXPECT_EQ(sameCollection(c.hostA, c.portA, "shop", c.collA, c.hostB, c.portB, "shop", c.collB), c.same);
    }
    // Everything but the database agrees here, so this shows that the database name counts too.
    EXPECT_FALSE(sameCollection("127.0.0.1", 1, "shop", "items", "127.0.0.1", 1, "shop2", "items"));
}

TEST(MongoCopyLogin, ATargetThatRefusesTheLoginGivesNoConnectionAndSaysWhichDatabase)
{
    test::IsolatedUserDirs dirs;
    mongo::testing::MongoPeer guarded({"--auth", "admin:secret"});
    ScopedScriptedPrompt prompt;
    const QString right = guarded.connConfig("shop", "admin", ds().encryptString("secret"), "SCRAM-SHA-256", "admin");
    // The right password is tried first, to show that a later null comes from the login and not
    // from the server or the rest of the configuration.
    EXPECT_NE(connectMngo(right, true), nullptr);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();

    const QString wrong = guarded.connConfig("shop", "admin", ds().encryptString("wrong"), "SCRAM-SHA-256", "admin");
    EXPECT_EQ(connectMngo(wrong, true), nullptr);
    EXPECT_EQ(prompt.script.errors(), QStringList{"MongoDB authentication failed for the database shop Please check that this "
                                                  "database exists and configured for the authentication."});
    // A stored password that does not decrypt is no login either.
    const QString garbled = guarded.connConfig("shop", "admin", "not base64 ciphertext", "SCRAM-SHA-256", "admin");
    EXPECT_EQ(connectMngo(garbled, true), nullptr);
    // Here the message is the bare sentence, without the advice that follows when the server
    // itself refuses the login. last() is used because the earlier refusal is still in the list.
    EXPECT_EQ(prompt.script.errors().last(), "MongoDB authentication failed for the database shop");
}

// The target is the server its stored port names, in whatever form the port is
// stored (as the tree reads it), never MongoDB's default port; a configuration
// without a port is an error.
TEST_F(MongoCopyTest, TheTargetIsTheServerItsStoredPortNames)
{
    // The configuration is edited as a JSON object so that one field can change its type: here the
    // port is written as a string, and further down it is removed.
    QJsonObject config = QJsonDocument::fromJson(target.connConfig("other").toUtf8()).object();
    config.insert("port", QString::number(target.port));
    auto dst = connectMngo(QString::fromUtf8(QJsonDocument(config).toJson()), true);
    ASSERT_NE(dst, nullptr) << prompt.script.errors().join("|").toStdString();
    // Checks the port in use, not merely that a connection came about, since a server could happen
    // to be running on the default port.
    EXPECT_EQ(dst->options().port, target.port);

    config.remove("port");
    EXPECT_EQ(connectMngo(QString::fromUtf8(QJsonDocument(config).toJson()), true), nullptr);
    // The list holds this one message, so the connection made from the string port above raised no
    // error either.
    EXPECT_EQ(prompt.script.errors(), QStringList{"The connection configuration has no valid \"port\"."});
}

TEST_F(MongoCopyTest, AConfigurationThatIsNoJsonGivesNoConnection)
{
    // Text that cannot be parsed gives null without a message, unlike a readable configuration
    // that lacks its port. A caller gets no hint from the prompt in this case.
    EXPECT_EQ(connectMngo(QStringLiteral("not json"), true), nullptr);
    EXPECT_TRUE(prompt.script.errors().isEmpty());
}

// Tests the copy as the window offers it, through copyTargets and copyCollectionTo, without going
// through the copy page. The source is whatever collection the window has selected at the time.
class MongoCopyWindowTest : public ::testing::Test {
protected:
    kelvara::testing::MongoWindowFixture fx;
    mongo::testing::MongoPeer second;
    ScopedScriptedPrompt prompt;
};

TEST_F(MongoCopyWindowTest, TheWindowCopiesToAnotherRegisteredDatabaseAndRefusesItself)
{
    // The same server registered again under another host spelling, and a second server.
    QString again = fx.peer.connConfig("shop");
    again.replace("127.0.0.1", "localhost");
    fx.main->tree().addDatabase(QStringLiteral("Shop again"), QStringLiteral("MongoDB"), again);
    fx.main->tree().addDatabase(QStringLiteral("Archive"), QStringLiteral("MongoDB"), second.connConfig("archive"));
    MongoDBView *w = fx.openCollection("items");
    // Pairs of registration name and configuration, in the order of registration. Entry 0 is the
    // window's own connection, which is offered as well because another database or collection on
    // it is a valid target.
    const auto targets = w->copyTargets();
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_EQ(targets[0].first, "Local shop");
    EXPECT_EQ(targets[2].first, "Archive");

    // Entry 1 is the same server under the name localhost, so the copy is refused before the
    // question is asked.
    EXPECT_FALSE(w->copyCollectionTo(targets[1].second, "shop", "items", {}));
    EXPECT_EQ(prompt.script.errors(), QStringList{"Source and target collections must be different."});
    EXPECT_TRUE(prompt.script.texts(PromptKind::Question).isEmpty());

    EXPECT_TRUE(w->copyCollectionTo(targets[2].second, "archive", "items", {}));
    // Still the refusal from before: the script is not cleared between the steps, so the counts
    // below include what earlier steps left.
    EXPECT_EQ(prompt.script.errors().size(), 1);
    EXPECT_EQ(prompt.script.texts(PromptKind::Information), QStringList{"250 documents have been successfully copied."});
    mongo::MongoClient reader(second.options());
    mongo::MongoCollection copied = reader.database("archive").collection("items");
    mongo::MongoCollection original = fx.client->database("shop").collection("items");
    EXPECT_EQ(allDocuments(copied), allDocuments(original));

    // An empty source copies nothing and says so.
    ASSERT_TRUE(w->selectCollection("empty"));
    // Returns false because nothing was copied. The number of information messages stays at 1, so
    // an empty source gets an error and no closing message.
    EXPECT_FALSE(w->copyCollectionTo(targets[2].second, "archive", "nothing", {}));
    EXPECT_EQ(prompt.script.errors().last(), "Source collection does not contain documents.");
    EXPECT_EQ(prompt.script.texts(PromptKind::Information).size(), 1);
    // Needed for the last step, which copies from the selected collection.
    ASSERT_TRUE(w->selectCollection("items"));

    // Copying again stops at the first duplicate and says how many went in.
    EXPECT_FALSE(w->copyCollectionTo(targets[2].second, "archive", "items", {}));
    EXPECT_TRUE(prompt.script.errors().last().startsWith("Error Code: 11000")) << prompt.script.errors().last().toStdString();
    EXPECT_TRUE(prompt.script.texts(PromptKind::Information).last().contains("after 0 of 250"));
}

} // namespace
