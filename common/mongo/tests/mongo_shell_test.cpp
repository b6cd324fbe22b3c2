// The shell runner with the real mongosh against the test server, and with
// stand-in shells that fail in the ways a real one can.
#include "common/core/prompt.h"
#include "common/core/settings.h"
#include "common/mongo/mongo_shell.h"
#include "common/mongo/shell_output.h"
#include "common/mongo/tests/mongo_test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

using namespace kelvara;
using namespace kelvara::mongo;
using kelvara::mongo::testing::json;
using kelvara::mongo::testing::MongoPeer;
using Json = nlohmann::ordered_json;

namespace {

// Runs the MongoDB shell runner end to end and checks the lines, parsed lists and error texts it
// hands back. Two kinds of counterpart are used: the real mongosh talking to a MongoPeer server
// process, and small sh scripts written by fakeShell that print fixed text or fail on purpose. The
// fixture gives each test its own data folder and resets the global settings. A test then picks
// its shell through settings().mongoDBshellExe before calling the runner, which reads the choice
// from there. After each test the fixture checks that no script or output file is left in the data
// folder.
QString dataDir() { return getAppDataDir() + "data/"; }

// The run's script and output files, which must be gone after every run.
QStringList workingFiles()
{
    // entryList gives an empty list for a folder that does not exist, so a test that fails before
    // the runner creates its data folder still passes the check in TearDown.
    return QDir(dataDir()).entryList({"run*.js", "out*.json"}, QDir::Files);
}

// Tests may overwrite the shell path without putting it back, because SetUp sets it anew each
// time. Other process-wide state that a test changes, such as HOME or PATH, is that test's own to
// restore.
class ShellRunnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A working folder of its own: tests of this binary may run side by side.
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(home.path()));
        settings().mongoDBshellExe = QString::fromStdString(kelvara::test::npmBin("mongosh"));
        settings().maxfetchSize = 1000;
        // Only the shell a test sets is found: none is looked for beside the test program.
        setMongoShellSearchFolders(QStringList{});
    }
    void TearDown() override
    {
        // Takes back the override made in SetUp. It has to be nullopt, since an empty list is
        // itself a choice: search no folder at all.
        setMongoShellSearchFolders(std::nullopt);
        // This also runs after a failed assertion, so it covers runs that succeed and runs that
        // fail. A test that leaves a file matching these patterns on purpose must remove it first.
        EXPECT_TRUE(workingFiles().isEmpty()) << workingFiles().join(", ").toStdString();
    }
    // The fixture object outlives TearDown, so the folder can still be listed there.
    kelvara::test::TempDir home;
    // Stands in for the user: a test queues answers in script.fileNames and afterwards reads what
    // was shown. An empty script.messages proves that nobody was asked anything.
    ScopedScriptedPrompt prompt;
};

// A stand-in shell: a small sh script with the given body.
QString fakeShell(const kelvara::test::TempDir &dir, const std::string &body, bool executable = true)
{
    const std::string path = dir.file("fake-shell");
    kelvara::test::writeFile(path, "#!/bin/sh\n" + body + "\n");
    // The mode is set on every call because rewriting a file keeps its old mode: after a case with
    // executable set to false, the next one must get its execute bit back. Write permission stays
    // in both modes so that the file can be rewritten.
    QFile::setPermissions(QString::fromStdString(path),
                          executable ? QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                     : QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return QString::fromStdString(path);
}

// The names are chosen to break simple ways of writing them into a script: db.my-coll would be
// read as a subtraction, and the quotes would end a string literal of either kind.
TEST_F(ShellRunnerTest, ListsCollectionsAndIndexesWhateverTheirNames)
{
    MongoPeer peer;
    MongoClient client(peer.options());
    const std::vector<std::string> names{"my-coll", "it's \"quoted\"", "plain"};
    for (const std::string &n : names) MongoCollection(client, "shop", n).insert(json(R"({"a": 1})").get());
    // A descending key shows that the direction survives the listing; with 1 a lost sign would go
    // unnoticed.
    client.runCommand("shop", json(R"({"createIndexes": "my-coll", "indexes": [{"key": {"a": -1}, "name": "a_-1"}]})").get());

    QString error;
    const std::optional<QStringList> listed = shellGetCollectionNames(&client, peer.connConfig("shop"), "shop", nullptr, &error);
    ASSERT_TRUE(listed) << error.toStdString();
    // Sorted before comparing, so the test does not depend on the order in which the server lists
    // collections.
    QStringList sorted = *listed;
    sorted.sort();
    EXPECT_EQ(sorted, (QStringList{"it's \"quoted\"", "my-coll", "plain"}));

    for (const char *coll : {"my-coll", "it's \"quoted\""}) {
        SCOPED_TRACE(coll);
        const std::optional<Json> indexes = shellGetIndexes(&client, peer.connConfig("shop"), "shop", nullptr, &error, coll);
        ASSERT_TRUE(indexes) << error.toStdString();
        // Stops the test before [0] is read from an empty list.
        ASSERT_GE(indexes->size(), 1u);
        EXPECT_EQ((*indexes)[0]["name"], "_id_");
        EXPECT_EQ((*indexes)[0]["key"], Json::parse(R"({"_id": 1})"));
        if (std::string(coll) == "my-coll") {
            ASSERT_EQ(indexes->size(), 2u);
            EXPECT_EQ((*indexes)[1]["key"], Json::parse(R"({"a": -1})"));
        }
    }
    EXPECT_TRUE(prompt.script.messages.empty());
}

// The quote in o'neil tests how names are written into the script, and "empty" is a database
// nothing was ever inserted into. It must still get an entry, with no names and no error.
TEST_F(ShellRunnerTest, ListsTheCollectionsOfSeveralDatabasesInOneRun)
{
    MongoPeer peer;
    MongoClient client(peer.options());
    MongoCollection(client, "shop", "orders").insert(json(R"({"a": 1})").get());
    MongoCollection(client, "shop", "items").insert(json(R"({"a": 1})").get());
    MongoCollection(client, "o'neil", "x").insert(json(R"({"a": 1})").get());
    QString error;
    const auto lists = shellGetCollectionNamesOf(&client, peer.connConfig("shop"), "shop",
                                                 {"o'neil", "shop", "empty"}, nullptr, &error);
    ASSERT_TRUE(lists) << error.toStdString();
    ASSERT_EQ(lists->size(), 3u);
    // Entries come back in the order the databases were asked for, not sorted, so a caller can
    // match them by position. Only the names within one database are sorted here before comparing.
    EXPECT_EQ((*lists)[0].database, "o'neil");
    EXPECT_EQ((*lists)[0].names, QStringList{"x"});
    QStringList shop = (*lists)[1].names;
    shop.sort();
    EXPECT_EQ(shop, (QStringList{"items", "orders"}));
    EXPECT_TRUE((*lists)[2].names.isEmpty());
    for (const auto &l : *lists) EXPECT_TRUE(l.error.isEmpty()) << l.error.toStdString();
}

// A failure for one database is stored in that entry's error and does not fail the call. Only an
// answer that cannot be matched to the request fails as a whole.
TEST_F(ShellRunnerTest, ADatabaseThatCannotBeListedKeepsItsErrorAndTheOthersTheirNames)
{
    kelvara::test::TempDir dir;
    const QString config = R"({"host":"127.0.0.1","port":1,"database":"d"})";
    // The raw string leaves \n for the shell's printf to turn into line breaks. The first printed
    // line is not JSON, so the reader has to find the list behind it.
    settings().mongoDBshellExe = fakeShell(
        dir, R"(printf 'switched to db d\n[{"db":"a","names":["x","y"]},{"db":"b","error":"not authorized on b"}]\n')");
    QString error;
    const auto lists = shellGetCollectionNamesOf(nullptr, config, "d", {"a", "b"}, nullptr, &error);
    ASSERT_TRUE(lists) << error.toStdString();
    // Reading entries 0 and 1 without a size check rests on the rule tested below: an answer with
    // fewer entries than databases asked for is rejected.
    EXPECT_EQ((*lists)[0].names, (QStringList{"x", "y"}));
    EXPECT_EQ((*lists)[1].error, "not authorized on b");
    EXPECT_TRUE((*lists)[1].names.isEmpty());

    // An answer for fewer databases than asked, or no list at all, is no listing.
    for (const char *printed : {R"(printf '[{"db":"a","names":[]}]\n')", "printf 'Uncaught MongoServerError: boom'"}) {
        settings().mongoDBshellExe = fakeShell(dir, printed);
        EXPECT_FALSE(shellGetCollectionNamesOf(nullptr, config, "d", {"a", "b"}, nullptr, &error)) << printed;
        EXPECT_TRUE(error.startsWith("Unable to parse collection list.")) << error.toStdString();
    }
}

TEST_F(ShellRunnerTest, ReadsTheServerVersion)
{
    struct Case {
        const char *version;
        bool compatible;
    } cases[] = {{"2.6.12", false}, {"6.0.0", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        // Built inside the loop, so each version gets its own server process and port, stopped
        // before the next case starts.
        MongoPeer peer({"--version", c.version});
        QString error;
        EXPECT_EQ(isCompatible30(nullptr, peer.connConfig("test"), "test", nullptr, &error), c.compatible);
        // An old server is an answer, not a failure: for 2.6.12 the result is false and the error
        // stays empty. A caller needs both to tell "too old" from "could not ask".
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    }
}

TEST_F(ShellRunnerTest, QueryOutputWrittenByTheDriverIsReadBackWithItsTypes)
{
    MongoPeer peer({"--version", "4.4.1"});
    MongoClient client(peer.options());
    QString versionError;
    // value_or turns a missing version into "none", so the comparison fails with a readable text
    // instead of throwing.
    EXPECT_EQ(shellServerVersion(&client, peer.connConfig("shop"), "shop", nullptr, &versionError).value_or("none").toStdString(),
              "4.4.1")
        << versionError.toStdString();
    // The long 1234567890123456789 lies far above 2^53, the limit up to which a double holds every
    // integer, so any detour through a JavaScript number would change its last digits. The quotes
    // and the nested array test how the reader finds the end of a value.
    const BsonDocument written = json(
        R"({"_id": {"$oid": "0123456789abcdef01234567"}, "d": {"$date": {"$numberLong": "1577934245678"}},)"
        R"( "l": {"$numberLong": "1234567890123456789"}, "b": {"$binary": {"base64": "AAEC/w==", "subType": "00"}},)"
        R"( "i": {"$numberInt": "7"}, "s": "it's \"x\"", "sub": {"deep": [1, {"k": "v"}]}})");
    MongoCollection(client, "shop", "my-coll").insert(written.get());
    MongoCollection(client, "shop", "my-coll").insert(json(R"({"_id": 2, "s": "second"})").get());

    QString error;
    const std::optional<QStringList> lines =
        runMongoShell(&client, peer.connConfig("shop"), "shop", nullptr, &error, shellCollectionRef("my-coll") + ".find()");
    ASSERT_TRUE(lines) << error.toStdString();
    const QString out = lines->join('\n');
    // nextShellValue takes its starting position through this pointer. One call from 0 is enough
    // here, as both documents are elements of the single array that find() prints.
    qsizetype pos = 0;
    const QString value = nextShellValue(out, &pos);
    const auto docs = shellOutputToBson(value, &error);
    ASSERT_TRUE(docs) << error.toStdString() << "\n" << out.toStdString();
    ASSERT_EQ(docs->size(), 2u);
    // Canonical extended JSON spells out each number's type, so an int 7 that came back as a long
    // or a double would show up as a difference.
    EXPECT_EQ((*docs)[0].canonicalJson(), written.canonicalJson());

    // The same output through the JSON conversion keeps the program's conventions.
    const Json asJson = Json::parse(shellOutputToJson(value).toStdString());
    EXPECT_EQ(asJson[0]["_id"], "0123456789abcdef01234567");
    // This conversion drops the type wrappers: the ObjectId becomes its bare hex text, the long a
    // plain number and the binary a string with the "&base64;" prefix. The long must still be
    // exact, hence the comparison as int64_t.
    EXPECT_EQ(asJson[0]["l"].get<int64_t>(), 1234567890123456789LL);
    EXPECT_EQ(asJson[0]["b"], "&base64;AAEC/w==");
    EXPECT_EQ(asJson[1]["s"], "second");
}

TEST_F(ShellRunnerTest, DataWrittenByTheShellIsReadByTheDriverWithItsTypes)
{
    MongoPeer peer;
    QString error;
    // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold. It is given to
    // NumberLong as a string, because as a JavaScript number literal it would already be rounded
    // to ...992.
    const std::optional<QStringList> lines = runMongoShell(
        nullptr, peer.connConfig("shop"), "shop", nullptr, &error,
        shellCollectionRef("my-coll") +
            ".insertOne({ _id: 1, l: NumberLong('9007199254740993'), d: ISODate('2020-01-02T03:04:05.678Z'),"
            " b: BinData(0, 'QUJD'), i: NumberInt(3), f: 2.5 })");
    ASSERT_TRUE(lines) << error.toStdString();

    MongoClient client(peer.options());
    const std::optional<BsonDocument> d = MongoCollection(client, "shop", "my-coll").findOne(json("{}").get());
    ASSERT_TRUE(d);
    // Json is the ordered variant, so this comparison covers the order of the fields as well as
    // their values and types.
    EXPECT_EQ(Json::parse(d->canonicalJson()),
              Json::parse(R"({"_id": {"$numberInt": "1"}, "l": {"$numberLong": "9007199254740993"},)"
                          R"( "d": {"$date": {"$numberLong": "1577934245678"}},)"
                          R"( "b": {"$binary": {"base64": "QUJD", "subType": "00"}}, "i": {"$numberInt": "3"},)"
                          R"( "f": {"$numberDouble": "2.5"}})"));
}

TEST_F(ShellRunnerTest, LogsInInsideTheScriptAndReportsAWrongPassword)
{
    MongoPeer peer({"--auth", "admin:s3cret"});
    QString error;
    // No client is passed, so there is no open, logged-in connection to lean on: the shell has to
    // log in with what the configuration text holds.
    const std::optional<QStringList> names = shellGetCollectionNames(
        nullptr, peer.connConfig("shop", "admin", "s3cret", "SCRAM-SHA-256", "admin"), "shop", nullptr, &error);
    ASSERT_TRUE(names) << error.toStdString();
    EXPECT_TRUE(error.isEmpty());

    const std::optional<QStringList> refused =
        runMongoShell(nullptr, peer.connConfig("shop", "admin", "wrong", "", "admin"), "shop", nullptr, &error, "db.version()");
    // A failed login gives no lines at all, only an error text. The case below differs: there the
    // shell ran to its end, so the call succeeds and the server's refusal is found in the output.
    EXPECT_FALSE(refused);
    EXPECT_TRUE(error.startsWith("MongoDB authentication failed for the user admin")) << error.toStdString();

    // Without credentials the server refuses the command; the shell prints the refusal.
    const std::optional<QStringList> anonymous =
        runMongoShell(nullptr, peer.connConfig("shop"), "shop", nullptr, &error, "db.getCollectionNames()");
    ASSERT_TRUE(anonymous) << error.toStdString();
    EXPECT_TRUE(anonymous->join('\n').contains("requires authentication")) << anonymous->join('\n').toStdString();
}

TEST_F(ShellRunnerTest, ScriptErrorsComeBackAsOutput)
{
    MongoPeer peer;
    QString error;
    // The brace is never closed, so the script cannot be parsed. The run still counts as
    // successful, and callers that need a value must inspect the lines instead of relying on the
    // optional.
    const std::optional<QStringList> lines = runMongoShell(nullptr, peer.connConfig("shop"), "shop", nullptr, &error, "db.x.find({)");
    ASSERT_TRUE(lines) << error.toStdString();
    EXPECT_TRUE(lines->join('\n').contains("SyntaxError")) << lines->join('\n').toStdString();
}

TEST_F(ShellRunnerTest, AnUnreachableServerGivesTheShellsMessage)
{
    ShellConnection c;
    c.host = "127.0.0.1";
    // Nothing listens on a free port, so connecting is refused at once, which is where
    // ECONNREFUSED comes from.
    c.port = kelvara::test::freePort();
    c.database = "x";
    // Bounds how long the shell keeps retrying before it gives up, which keeps the test short.
    c.serverSelectionTimeoutMs = 500;
    // Calls the lower layer directly with a hand-built ShellConnection, so the timeout above can
    // be set and the raw ShellRunResult inspected.
    const ShellRunResult r = runShellScript(settings().mongoDBshellExe, c, buildShellScript(c, "x", 10, "db.version()"), dataDir());
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.errorText.startsWith("The MongoDB shell ended with exit code 1")) << r.errorText.toStdString();
    EXPECT_TRUE(r.errorText.contains("ECONNREFUSED")) << r.errorText.toStdString();
}

TEST_F(ShellRunnerTest, FailuresOfTheShellProgramItself)
{
    kelvara::test::TempDir dir;
    const QString config = R"({"host":"127.0.0.1","port":1,"database":"d","user":"","password":""})";
    // ok tells whether lines come back at all, and lines is checked only then. An empty errorStart
    // means that the error must be empty. "exit 0" without output is a success with zero lines,
    // while "exit 3" fails and quotes what the shell wrote to standard error. With cat the script
    // itself comes back as output, so the 3 depends on how many lines the script has.
    struct Case {
        const char *what;
        std::string body;
        bool executable;
        bool ok;
        const char *errorStart;
        int lines;
    } cases[] = {
        {"non-zero exit", "echo 'boom' >&2; exit 3", true, false, "The MongoDB shell ended with exit code 3: boom", 0},
        {"writes nothing", "exit 0", true, true, "", 0},
        {"not executable", "exit 0", false, false, "The MongoDB shell mongosh is missing", 0},
        {"reads its script from standard input", "cat", true, true, "", 3},
        // Another run takes the output file's name while this one goes on.
        {"its output file replaced", "echo mine; rm -f out0.json; echo \"someone else's\" > out0.json", true, false,
         "Unable to retrieve command result.", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The last case names out0.json without a folder. It works only while the shell runs in
        // the data folder and the run's output file gets number 0, which is free each time because
        // earlier runs cleaned up after themselves.
        settings().mongoDBshellExe = fakeShell(dir, c.body, c.executable);
        QString error;
        const std::optional<QStringList> lines = runMongoShell(nullptr, config, "d", nullptr, &error, "db.version()");
        EXPECT_EQ(lines.has_value(), c.ok) << error.toStdString();
        // Looks at the first character only: an empty string starts with the terminating zero and
        // so selects the branch that expects no error.
        if (*c.errorStart) {
            EXPECT_TRUE(error.startsWith(c.errorStart)) << error.toStdString();
        } else {
            EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        }
        if (lines) {
            EXPECT_EQ(lines->size(), c.lines) << lines->join('|').toStdString();
        }
    }
    // The other run's file is left to it, untouched.
    EXPECT_EQ(kelvara::test::readFile((dataDir() + "out0.json").toStdString()), "someone else's\n");
    // The file matches out*.json, so TearDown would report it as a leftover of the run.
    QFile::remove(dataDir() + "out0.json");

    // Unlike the "not executable" case, nothing exists at this path, yet the user gets the same
    // kind of message.
    settings().mongoDBshellExe = QString::fromStdString(dir.file("missing-shell"));
    QString error;
    EXPECT_FALSE(runMongoShell(nullptr, config, "d", nullptr, &error, "db.version()"));
    EXPECT_EQ(error, missingMongoShellText());
}

TEST_F(ShellRunnerTest, TheScriptFileIsPrivateWhileTheShellRuns)
{
    kelvara::test::TempDir dir;
    // The stand-in shell reports the mode of the file its input comes from.
    settings().mongoDBshellExe = fakeShell(dir, "stat -c '%a' \"$(readlink /proc/$$/fd/0)\"");
    QString error;
    const std::optional<QStringList> lines = runMongoShell(
        nullptr, R"({"host":"127.0.0.1","port":1,"database":"d","user":"u","password":"pw"})", "d", nullptr, &error, "x");
    ASSERT_TRUE(lines) << error.toStdString();
    // 600 means read and write for the owner and nothing for group and others.
    EXPECT_EQ(lines->join('\n').trimmed(), "600");
}

TEST_F(ShellRunnerTest, CancellingTheShellDialogStopsOnlyThatAction)
{
    settings().mongoDBshellExe = "/nonexistent/mongosh";
    // A queued nullopt plays a user who closes the file dialog without choosing. The dialog comes
    // up only when the configured shell is missing and the search finds none.
    prompt.script.fileNames.push_back(std::nullopt);
    QString error;
    EXPECT_FALSE(shellGetCollectionNames(nullptr, R"({"host":"h","port":1})", "d", nullptr, &error));
    EXPECT_EQ(prompt.script.texts(PromptKind::Information), QStringList{"Please specify MongoDB shell executable file mongosh"});
    EXPECT_EQ(prompt.script.errors(), QStringList{missingMongoShellText()});
    EXPECT_EQ(settings().mongoDBshellExe, "/nonexistent/mongosh") << "nothing chosen, nothing stored";
}

// The server's commands as mongosh's own helpers send them; each result is
// printed as one JSON line ["label", value] and checked here, and the data the
// shell left is read back through the driver.
TEST_F(ShellRunnerTest, MongoshHelpersWorkAgainstTheTestServer)
{
    MongoPeer peer;
    // The statements build on each other, so their order matters. The three documents start with a
    // = 1, 2, 3; the upsert adds _id 9 with a = 9, and updateMany raises all four to 11, 12, 13
    // and 19. Deleting _id 9 leaves a sum of 36 and a count of 3. The user and the role are
    // dropped before the users are counted, which gives 0.
    const QString script = QStringLiteral(R"JS(
const out = (label, v) => print(EJSON.stringify([label, v], { relaxed: true }));
const c = db.getCollection("my-coll");
out("create", db.createCollection("my-coll").ok);
out("insertMany", Object.keys(c.insertMany([{ _id: 1, a: 1, t: ["x"] }, { _id: 2, a: 2 }, { _id: 3, a: 3 }]).insertedIds).length);
try { c.insertOne({ _id: 1 }); out("duplicate", "accepted"); } catch (e) { out("duplicate", e.code); }
out("find", c.find({ a: { $gte: 2 } }, { _id: 0 }).sort({ a: -1 }).skip(1).limit(1).toArray());
out("countDocuments", c.countDocuments({ a: { $gt: 1 } }));
out("distinct", c.distinct("a"));
out("upsert", c.updateOne({ _id: 9 }, { $set: { a: 9 } }, { upsert: true }).upsertedCount);
out("updateMany", c.updateMany({}, { $inc: { a: 10 } }).modifiedCount);
out("findOneAndUpdate", c.findOneAndUpdate({ _id: 1 }, { $addToSet: { t: "y" } }, { returnDocument: "after" }).t);
out("deleteOne", c.deleteOne({ _id: 9 }).deletedCount);
out("aggregate", c.aggregate([{ $group: { _id: null, s: { $sum: "$a" } } }]).toArray()[0].s);
out("createIndex", c.createIndex({ a: 1 }, { unique: true }));
out("getIndexes", c.getIndexes().map(i => i.name));
out("dropIndex", c.dropIndex("a_1").ok);
out("stats", db.runCommand({ collStats: "my-coll" }).count);
out("dbStats", db.stats().collections);
out("rename", db.getCollection("my-coll").renameCollection("renamed").ok);
out("names", db.getCollectionNames());
out("createUser", db.createUser({ user: "u1", pwd: "p", roles: ["read"] }).ok);
db.grantRolesToUser("u1", ["readWrite"]);
out("getUser", db.getUser("u1").roles.map(r => r.role).sort());
db.createRole({ role: "r1", privileges: [{ resource: { db: "shop", collection: "" }, actions: ["find"] }], roles: [] });
db.grantPrivilegesToRole("r1", [{ resource: { db: "shop", collection: "" }, actions: ["insert"] }]);
out("getRole", db.getRole("r1", { showPrivileges: true }).privileges[0].actions);
db.dropRole("r1");
db.dropUser("u1");
out("usersAfterDrop", db.getUsers().users.length);
out("serverStatus", db.serverStatus().process);
out("listCommands", Object.keys(db.runCommand({ listCommands: 1 }).commands).includes("findAndModify"));
out("listDatabases", db.adminCommand({ listDatabases: 1 }).databases.map(d => d.name).includes("shop"));
)JS");
    QString error;
    const std::optional<QStringList> lines = runMongoShell(nullptr, peer.connConfig("shop"), "shop", nullptr, &error, script);
    ASSERT_TRUE(lines) << error.toStdString();

    std::map<std::string, Json> results;
    for (const QString &line : *lines) {
        // The shell may print lines of its own between the results; only those that look like a
        // labelled pair are parsed.
        if (!line.startsWith("[\"")) continue;
        // The false turns exceptions off: text that is not valid JSON gives a discarded value,
        // which is no array and is therefore skipped.
        const Json j = Json::parse(line.toStdString(), nullptr, false);
        if (j.is_array() && j.size() == 2) results[j[0].get<std::string>()] = j[1];
    }
    // Each value is JSON text, parsed before comparing, which is why strings carry their own
    // quotes. For "find", a >= 2 matches 2 and 3, the descending sort gives 3, 2, and skip(1) with
    // limit(1) leaves the 2.
    const std::vector<std::pair<const char *, const char *>> expected = {
        {"create", "1"},
        {"insertMany", "3"},
        {"duplicate", "11000"},
        {"find", R"([{"a": 2}])"},
        {"countDocuments", "2"},
        {"distinct", "[1, 2, 3]"},
        {"upsert", "1"},
        {"updateMany", "4"},
        {"findOneAndUpdate", R"(["x", "y"])"},
        {"deleteOne", "1"},
        {"aggregate", "36"},
        {"createIndex", R"("a_1")"},
        {"getIndexes", R"(["_id_", "a_1"])"},
        {"dropIndex", "1"},
        {"stats", "3"},
        {"dbStats", "1"},
        {"rename", "1"},
        {"names", R"(["renamed"])"},
        {"createUser", "1"},
        {"getUser", R"(["read", "readWrite"])"},
        {"getRole", R"(["find", "insert"])"},
        {"usersAfterDrop", "0"},
        {"serverStatus", R"("mongod")"},
        {"listCommands", "true"},
        {"listDatabases", "true"},
    };
    for (const auto &[label, value] : expected) {
        SCOPED_TRACE(label);
        // Must come before results[label], which would insert a null for a missing label and hide
        // that the line was never printed.
        ASSERT_TRUE(results.count(label)) << lines->join('\n').toStdString();
        EXPECT_EQ(results[label], Json::parse(value));
    }

    // What the shell wrote, read by the driver.
    MongoClient client(peer.options());
    MongoCollection renamed(client, "shop", "renamed");
    // The remaining values are 11, 12 and 13, so all three match. A result of 4 would mean that
    // the upserted document survived its deletion.
    EXPECT_EQ(renamed.count(json(R"({"a": {"$gte": 11}})").get()), 3);
    const std::optional<BsonDocument> first = renamed.findOne(json(R"({"_id": 1})").get());
    ASSERT_TRUE(first);
    EXPECT_EQ(Json::parse(first->relaxedJson())["t"], Json::parse(R"(["x", "y"])"));
}

// A name or setting that would run code if it left its string literal: the
// probe creates a file when it runs.
class HostileShellInput : public ShellRunnerTest {
protected:
    // No "/", "." or blank in it, which a database name may not hold: the file goes to
    // the shell's working folder.
    static QString probe(const char *tag)
    {
        // The tag becomes part of the file's name, so a failure message tells which input was run
        // as code.
        return QStringLiteral("require('child_process')['execSync']('id>kelvara-pwned-%1')").arg(QLatin1String(tag));
    }
    // TearDown looks only for script and output files, so each test that uses a probe has to check
    // this list itself.
    static QStringList probesThatRan() { return QDir(dataDir()).entryList({"kelvara-pwned*"}, QDir::Files); }
};

TEST_F(HostileShellInput, DatabaseNamesReachTheShellAsTheyAreAndRunNothing)
{
    MongoPeer peer;
    // Legal MongoDB database names; each would run its probe if it ended the literal or the line.
    const QString names[] = {
        "0\n" + probe("newline"),
        "0'\u2028" + probe("line-separator") + "\u2029" + probe("paragraph-separator"),
        "0\t\r" + probe("carriage-return"),
    };
    // JavaScript treats U+2028 and U+2029 as line ends, just like newline and carriage return, so
    // each of them gets a probe of its own right behind it.
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        QString error;
        // Printing the name as JSON escapes its newlines, tabs and carriage returns, which keeps
        // it on one output line. That line is the last, after whatever the shell prints on its
        // own.
        const std::optional<QStringList> lines =
            runMongoShell(nullptr, peer.connConfig("shop"), name, nullptr, &error, "print(EJSON.stringify(db.getName()))");
        ASSERT_TRUE(lines) << error.toStdString();
        ASSERT_FALSE(lines->isEmpty());
        EXPECT_EQ(QString::fromStdString(Json::parse(lines->last().toStdString()).get<std::string>()), name)
            << lines->join('\n').toStdString();
    }
    // Names the server refuses (quote, backslash, NUL) are refused by the shell, and run nothing either.
    QString error;
    // The NUL is appended as a QChar because a C string literal would end at it and lose
    // everything behind.
    const std::optional<QStringList> refused = runMongoShell(
        nullptr, peer.connConfig("shop"), QString("a\"\\") + QChar(0) + "\n" + probe("refused"), nullptr, &error, "db.getName()");
    ASSERT_TRUE(refused) << error.toStdString();
    EXPECT_TRUE(refused->join('\n').contains("Invalid database name")) << refused->join('\n').toStdString();
    // Checked once at the end, which covers the names from the loop as well as the refused one.
    EXPECT_TRUE(probesThatRan().isEmpty()) << probesThatRan().join(", ").toStdString();
}

TEST_F(HostileShellInput, ReadPreferenceUserAndCollectionNamesRunNothing)
{
    MongoPeer peer;
    QString error;
    // The read preference from the configuration (no live connection to ask).
    const std::optional<QStringList> readPref =
        runMongoShell(nullptr, peer.connConfig("shop", {}, {}, {}, {}, "nearest')\n" + probe("readpref") + "//"), "shop", nullptr,
                      &error, "db.getMongo().getReadPrefMode()");
    ASSERT_TRUE(readPref) << error.toStdString();
    // contains compares whole lines, so this fails only if the mode itself is reported as nearest,
    // that is, if the part in front of the quote had been applied on its own.
    EXPECT_FALSE(readPref->contains("nearest"));

    EXPECT_FALSE(runMongoShell(nullptr, peer.connConfig("shop", "u\n" + probe("user"), "p\u2028" + probe("password")), "shop",
                               nullptr, &error, "db.version()"));
    EXPECT_TRUE(error.startsWith("MongoDB authentication failed for the user u")) << error.toStdString();

    const QString collection = "c\n" + probe("collection");
    MongoClient client(peer.options());
    // The driver creates the collection under the exact name. Finding its _id_ index below
    // therefore shows that the shell asked for that same name, line break included.
    MongoCollection(client, "shop", collection.toStdString()).insert(json(R"({"a": 1})").get());
    const std::optional<Json> indexes = shellGetIndexes(&client, peer.connConfig("shop"), "shop", nullptr, &error, collection);
    ASSERT_TRUE(indexes) << error.toStdString();
    EXPECT_EQ((*indexes)[0]["name"], "_id_");
    EXPECT_TRUE(probesThatRan().isEmpty()) << probesThatRan().join(", ").toStdString();
}

// The shell starts with telemetry and logging off: nothing is sent, and the
// user's commands are written to no log, neither in the user's home nor in the
// shell's own.
TEST_F(ShellRunnerTest, TheShellRunsWithoutTelemetryAndLogsNoCommand)
{
    kelvara::test::TempDir userHome;
    const QByteArray oldHome = qgetenv("HOME");
    // An empty home for the duration of the run, so that whatever the shell writes there can be
    // searched afterwards.
    qputenv("HOME", QByteArray::fromStdString(userHome.path()));
    MongoPeer peer;
    QString error;
    const std::optional<QStringList> lines =
        runMongoShell(nullptr, peer.connConfig("shop"), "shop", nullptr, &error,
                      "const kelvaraSecretCommand = 1; print(config.get('enableTelemetry'), config.get('disableLogging'))");
    // Restored before the first ASSERT, which would otherwise leave the test with HOME still
    // pointing at the temporary folder.
    qputenv("HOME", oldHome);
    ASSERT_TRUE(lines) << error.toStdString();
    EXPECT_EQ(lines->last().trimmed(), "false true");

    for (const QString &folder : {QString::fromStdString(userHome.path()), shellHomeFor(dataDir())}) {
        // Without QDir::Hidden the iterator would pass over dot files and dot folders, the usual
        // place for a program's settings and history in a home folder.
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            // Two separate checks: no log file may exist even if it is empty, and no other file,
            // such as a history, may contain the command's distinctive name.
            EXPECT_FALSE(file.endsWith("_log")) << file.toStdString();
            EXPECT_FALSE(kelvara::test::readFile(file.toStdString()).find("kelvaraSecretCommand") != std::string::npos)
                << file.toStdString();
        }
    }
}

// What the runner makes of a shell's answer, with stand-in shells printing it.
TEST_F(ShellRunnerTest, ReadsVersionsAndListsFromTheShellsOutput)
{
    kelvara::test::TempDir dir;
    const QString config = R"({"host":"127.0.0.1","port":1,"database":"d"})";
    struct VersionCase {
        const char *printed;
        bool compatible;
    } versions[] = {
        {"switched to db d\n1000\n2.6.12", false},
        {"switched to db d\n1000\n3.4.1", true},
        {"", true}, // nothing printed counts as compatible
    };
    for (const VersionCase &c : versions) {
        SCOPED_TRACE(c.printed);
        // The \n in the cases above are already real line breaks when they reach the script; they
        // sit inside the single quotes, so printf prints them as they are.
        settings().mongoDBshellExe = fakeShell(dir, std::string("printf '") + c.printed + "'");
        QString error;
        EXPECT_EQ(isCompatible30(nullptr, config, "d", nullptr, &error), c.compatible);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    }

    settings().mongoDBshellExe = fakeShell(dir, R"(printf 'switched to db d\n1000\n["a]b","c"]\n')");
    QString error;
    // The bracket inside "a]b" would cut the list short if the reader stopped at the first "]".
    // The names come back in printed order.
    EXPECT_EQ(shellGetCollectionNames(nullptr, config, "d", nullptr, &error), (QStringList{"a]b", "c"}));

    settings().mongoDBshellExe = fakeShell(dir, "printf 'switched to db d\\n1000\\nUncaught MongoServerError: not authorized'");
    EXPECT_FALSE(shellGetCollectionNames(nullptr, config, "d", nullptr, &error));
    EXPECT_EQ(error, "Unable to parse collection list. Please verify if you have configured shell path for mongosh shell "
                     "executable version 3.0 or later.");
    EXPECT_FALSE(shellGetIndexes(nullptr, config, "d", nullptr, &error, "c"));
    EXPECT_EQ(error, "Unable to parse index JSON list. Please verify if you have configured shell path for mongosh shell "
                     "executable version 3.0 or later.");
}

TEST_F(ShellRunnerTest, FindsTheShellWhereSetupPutsItOrOnThePathOrAsksForIt)
{
    kelvara::test::TempDir dir;
    // Creates the folders and a script that does nothing, since the search is about where a file
    // lies and whether it can be executed.
    auto executable = [&](const std::string &path) {
        QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
        kelvara::test::writeFile(path, "#!/bin/sh\n");
        QFile::setPermissions(QString::fromStdString(path), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        return QString::fromStdString(path);
    };
    const QString onPath = executable(dir.path() + "/bin/mongosh");
    const QString inTree = executable(dir.path() + "/src/node_modules/.bin/mongosh");
    const QString program = QString::fromStdString(dir.path() + "/src/build/app");
    // The program's folder is two levels below src, which holds node_modules, so the search has to
    // climb more than one parent to find it.
    QDir().mkpath(program);
    const QByteArray oldPath = qgetenv("PATH");
    // Replaces the whole PATH, so a mongosh installed on the machine cannot be found instead of
    // the one made here.
    qputenv("PATH", QByteArray::fromStdString(dir.path() + "/bin"));

    // node_modules/.bin above the program's folder comes before the PATH.
    EXPECT_EQ(findMongoShell({program}), inTree);
    EXPECT_EQ(findMongoShell({QString::fromStdString(dir.path() + "/elsewhere")}), onPath);

    // An empty setting, and one naming a shell that is gone, take the one found and keep it.
    setMongoShellSearchFolders(QStringList{program});
    // Each round overwrites the setting first, because the previous one has stored the found shell
    // in it.
    for (const QString &setting : {QString(), QString::fromStdString(dir.file("gone"))}) {
        settings().mongoDBshellExe = setting;
        EXPECT_EQ(resolveMongoShell(), inTree);
        EXPECT_EQ(settings().mongoDBshellExe, inTree) << "the setting holds the found shell";
    }
    EXPECT_TRUE(prompt.script.messages.empty());

    // Nowhere to be found: the user is asked for it, in this platform's words.
    setMongoShellSearchFolders(QStringList{});
    // With no search folders and a PATH that leads nowhere, both ways of finding a shell are
    // closed and only the question to the user remains.
    qputenv("PATH", "/nonexistent");
    settings().mongoDBshellExe.clear();
    const QString chosen = fakeShell(dir, "exit 0");
    prompt.script.fileNames.push_back(chosen);
    EXPECT_EQ(ensureMongoShell(), chosen);
    EXPECT_EQ(settings().mongoDBshellExe, chosen) << "the chosen shell is kept";
    EXPECT_EQ(prompt.script.texts(PromptKind::Information), QStringList{"Please specify MongoDB shell executable file mongosh"});
    ASSERT_EQ(prompt.script.fileDialogs.size(), 1u);
    EXPECT_EQ(prompt.script.fileDialogs.front().second, "Mongo Shell Executable|mongosh;mongo");

    // Cancelled: the message says the shell is missing.
    settings().mongoDBshellExe.clear();
    // Drops the earlier messages, so the count below covers this attempt alone. With no file name
    // queued, the dialog counts as cancelled.
    prompt.script.clear();
    EXPECT_FALSE(ensureMongoShell());
    ASSERT_EQ(prompt.script.errors().size(), 1);
    EXPECT_TRUE(prompt.script.errors().front().startsWith("The MongoDB shell mongosh is missing"))
        << prompt.script.errors().front().toStdString();
    setMongoShellSearchFolders(std::nullopt);
    // The environment belongs to the whole process, so tests that run later would otherwise start
    // their programs with the nonexistent PATH.
    qputenv("PATH", oldPath);
}

} // namespace
