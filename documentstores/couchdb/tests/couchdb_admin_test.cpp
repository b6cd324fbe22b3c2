// Creating, dropping, clearing and compacting databases: checks, questions,
// the server's refusals, a clear whose second half fails, and what a clear
// keeps of the database it makes again.
#include "common/http/rest.h"
#include "common/http/tests/scripted_http_server.h"
#include "documentstores/couchdb/couchdb_admin.h"
#include "documentstores/couchdb/tests/couchdb_fixture.h"

#include <algorithm>

using namespace kelvara;
using namespace kelvara::test;

namespace {

// Runs CouchDBAdmin against the database server of the base fixture, so results are checked by
// reading the server's state again, as well as by the recorded prompts.
class CouchAdminTest : public CouchDbTest {
protected:
    // Database information carries "db_name", and an error reply for a database that is gone does
    // not, so one GET tells the two apart.
    bool exists(const QString &db) { return get("/" + db).contains("db_name"); }
};

// Refusals made locally come first, then a creation that succeeds, then one that only the server
// can refuse. The prompt script is cleared between steps because its recorded boxes add up.
TEST_F(CouchAdminTest, CreateChecksTheNameThenAsksTheServer)
{
    CouchDBAdmin admin(client);
    const QString name = makeDatabase() + "_new";
    // Removes a database of this name left on the server, so the creation below starts from
    // nothing. The reply is not looked at, since normally there is nothing to delete.
    send(HttpMethod::Delete, "/" + name);
    struct Case {
        QString typed;
        QStringList listed;
        QString error;
    };
    // Both cases end in exactly one error box. "MyDB" against a list holding "mydb" shows that the
    // comparison with the listed names ignores case; three spaces count as no name at all.
    const Case refused[] = {
        {"   ", {}, "Database name is not specified."},
        {"MyDB", {"mydb"}, "Database already exists."},
    };
    for (const Case &c : refused) {
        prompt.script.clear();
        EXPECT_FALSE(admin.createDatabase(c.typed, c.listed));
        EXPECT_EQ(prompt.script.errors(), QStringList{c.error});
    }
    prompt.script.clear();
    // The blanks around the name must be trimmed before it is sent: both the message and the
    // existence check use the bare name. A list holding only an unrelated name does not stop the
    // creation.
    EXPECT_TRUE(admin.createDatabase("  " + name + " ", {"other"}));
    EXPECT_EQ(prompt.script.texts(PromptKind::Information),
              QStringList{"CouchDB database " + name + " has been created."});
    EXPECT_TRUE(exists(name));

    // Made meanwhile by someone else: the server refuses it.
    prompt.script.clear();
    // The empty list lets the name past the local duplicate check, so the refusal can come only
    // from the server.
    EXPECT_FALSE(admin.createDatabase(name, {}));
    ASSERT_EQ(prompt.script.errors().size(), 1);
    // Only the beginning is compared, because the text after "Reason: " is the server's own
    // wording.
    EXPECT_TRUE(prompt.script.errors()[0].startsWith("Database creation failed: Error: file_exists. Reason: "))
        << prompt.script.errors()[0].toStdString();
}

// The same database is dropped three times: declined, accepted, then already gone. Its existence
// is read from the server after each of the first two calls.
TEST_F(CouchAdminTest, DropAsksAndDeletes)
{
    const QString db = makeDatabase(Json::parse(R"([{"a": 1}])"));
    CouchDBAdmin admin(client);
    // The one scripted No is used up by the first question. The second drop goes through only
    // because the scripted prompt accepts a question once its answers have run out; later tests
    // script no answers and rely on the same.
    prompt.script.answers = {Answer::No};
    EXPECT_FALSE(admin.dropDatabase(db));
    EXPECT_TRUE(exists(db));
    EXPECT_TRUE(admin.dropDatabase(db));
    EXPECT_FALSE(exists(db));
    // The script was not cleared between the two calls, so both questions are recorded, while the
    // success message appears once, for the accepted drop alone.
    EXPECT_EQ(prompt.script.texts(PromptKind::Question),
              QStringList({"Are you sure to drop the database " + db + " ?", "Are you sure to drop the database " + db + " ?"}));
    EXPECT_EQ(prompt.script.texts(PromptKind::Information), QStringList{"Database has been successfully dropped."});

    prompt.script.clear();
    EXPECT_FALSE(admin.dropDatabase(db));  // gone: the check says so
    ASSERT_EQ(prompt.script.errors().size(), 2);  // the check's own box, then the window's
    EXPECT_TRUE(prompt.script.errors()[1].startsWith("Error for the database " + db + ": Error: not_found"));
}

// Clearing deletes the database and makes it again, so whatever lives in the database besides
// documents has to be carried over by hand. This test follows the security object through that on
// the fixture's server.
TEST_F(CouchAdminTest, ClearLeavesAnEmptyDatabaseOfTheSameNameWithItsSecurityObject)
{
    const QString db = makeDatabase(Json::parse(R"([{"a": 1}, {"b": 2}])"));
    const Json security = Json::parse(R"({"admins": {"names": ["boss"], "roles": []},
                                          "members": {"names": ["ann"], "roles": ["readers"]}})");
    send(HttpMethod::Put, "/" + db + "/_security", QByteArray::fromStdString(security.dump()));
    // A precondition: if the server had not stored the object, the comparison after the clear
    // would prove nothing, hence ASSERT and not EXPECT.
    ASSERT_EQ(get("/" + db + "/_security"), security);
    // This server keeps the security object in the database, as CouchDB does:
    // a database deleted and made again has none.
    const QString other = makeDatabase(Json::array(), "_other");
    send(HttpMethod::Put, "/" + other + "/_security", QByteArray::fromStdString(security.dump()));
    send(HttpMethod::Delete, "/" + other);
    send(HttpMethod::Put, "/" + other);
    ASSERT_EQ(get("/" + other + "/_security"), Json::object());

    CouchDBAdmin admin(client);
    EXPECT_TRUE(admin.clearDatabase(db));
    EXPECT_TRUE(exists(db));
    // Two documents went in, so a count of 0 shows they are gone, and together with the existence
    // check above it shows that an empty database took their place.
    EXPECT_EQ(get("/" + db)["doc_count"], 0);
    EXPECT_EQ(get("/" + db + "/_security"), security);
    EXPECT_EQ(prompt.script.texts(PromptKind::Question),
              QStringList{"Are you sure to remove all documents from the database " + db +
                          " ? Note that the database will be completely recreated and all data will be lost."});
    // pouchdb-server reports no shards, as CouchDB before 2.2 does not.
    EXPECT_EQ(prompt.script.texts(PromptKind::Information),
              QStringList{"Database " + db + " has been successfully cleared.\nThe server does not report the "
                          "database's shards and replicas (q and n; CouchDB before 2.2 does not), so the new database "
                          "has the server's defaults."});
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
}

TEST_F(CouchAdminTest, CompactSendsTheRequest)
{
    // This server keeps no "compact_running" in its database information: it never runs one for long.
    const QString db = makeDatabase(Json::parse(R"([{"a": 1}])"));
    CouchDBAdmin admin(client);
    // With no "compact_running" in the information, the command still has to go ahead: a missing
    // field counts as no compaction running.
    EXPECT_TRUE(admin.compactDatabase(db));
    EXPECT_EQ(prompt.script.texts(PromptKind::Question), QStringList{"Are you sure to compact the current database?"});
    EXPECT_EQ(prompt.script.texts(PromptKind::Information),
              QStringList{"Compact request has been sent to the database \"" + db + "\""});
}

// A server that says a compaction runs, or refuses parts of a clear.
class CouchAdminScripted : public ::testing::Test {
protected:
    // The scripted server's address is known only at run time, so the client is pointed at it
    // before each test.
    void SetUp() override { client.setUrl(QString::fromStdString(server.url())); }
    // Builds the least database information these tests need. For example, info(true) gives
    // {"db_name":"shop","compact_running":true}, with no "cluster" or "props", so a clear finds no
    // shards or replicas to ask for again.
    ScriptedResponse info(bool compacting)
    {
        return {200, "OK", std::string(R"({"db_name":"shop","compact_running":)") + (compacting ? "true" : "false") + "}"};
    }
    // The database check (a read of no document) answers as a server would.
    static std::optional<ScriptedResponse> checkReply(const RecordedRequest &r)
    {
        if (r.target.find("/_all_docs") == std::string::npos)
            return std::nullopt;
        return ScriptedResponse{200, "OK", R"({"total_rows":0,"offset":0,"rows":[]})"};
    }
    // Lists the recorded requests in order as "METHOD target", query string included. The reads of
    // the database check are left out, so the expected lists hold only the steps of the operation
    // itself.
    std::vector<std::string> requests()
    {
        std::vector<std::string> out;
        for (const auto &r : server.requests())
            if (r.target.find("/_all_docs") == std::string::npos)
                out.push_back(r.method + " " + r.target);
        return out;
    }
    // Members are destroyed in reverse order, so the server outlives the client that talks to it.
    ScriptedHttpServer server;
    HttpClient client;
    ScopedScriptedPrompt prompt;
};

TEST_F(CouchAdminScripted, RunningCompactionRefusesClearAndCompactBeforeAsking)
{
    // Every request except the check is answered with a running compaction, so both operations
    // must stop after reading the information.
    server.setHandler([this](const RecordedRequest &r) { return checkReply(r).value_or(info(true)); });
    CouchDBAdmin admin(client);
    EXPECT_FALSE(admin.clearDatabase("shop"));
    EXPECT_FALSE(admin.compactDatabase("shop"));
    EXPECT_EQ(prompt.script.errors(), (QStringList{"Unable to clear database. Compact operation is running.",
                                                   "Compact operation is already running."}));
    EXPECT_TRUE(prompt.script.texts(PromptKind::Question).isEmpty());
    // One read for each call and no DELETE or POST: the refusal comes before anything is changed,
    // and before the user is asked.
    EXPECT_EQ(requests(), (std::vector<std::string>{"GET /shop", "GET /shop"}));
}

// Held as raw text because the tests compare it byte for byte, in the body written back and in the
// messages that show it.
const char kSecurity[] = R"({"admins":{"names":["boss"],"roles":[]},"members":{"names":[],"roles":["readers"]}})";

// Covers the two halves of a clear. A failed delete costs nothing, but a failed creation after a
// successful delete leaves no database, so the two need different messages.
TEST_F(CouchAdminScripted, FailedDeleteLeavesTheDatabaseAndFailedCreateIsTriedAgainThenExplained)
{
    // Captured by reference, so changing it later switches the installed handler from the first
    // half to the second.
    bool deleteFails = true;
    server.setHandler([&](const RecordedRequest &r) -> ScriptedResponse {
        if (auto c = checkReply(r))
            return *c;
        // Must come before the general GET branch, which would otherwise answer the security
        // request with database information.
        if (r.method == "GET" && r.target == "/shop/_security")
            return {200, "OK", kSecurity};
        if (r.method == "GET")
            return info(false);
        if (r.method == "DELETE")
            return deleteFails ? ScriptedResponse{401, "Unauthorized", R"({"error":"unauthorized","reason":"admins only"})"}
                               : ScriptedResponse{200, "OK", R"({"ok":true})"};
        // What remains are the PUTs, so every attempt to create the database fails.
        return {500, "Internal Server Error", R"({"error":"internal","reason":"disk full"})"};
    });
    CouchDBAdmin admin(client);
    EXPECT_FALSE(admin.clearDatabase("shop"));
    EXPECT_EQ(prompt.script.errors(),
              QStringList{"Database deletion operation failed: Error code: 401 Unauthorized\n"
                          "The database shop has been left as it was."});
    // The security object is read before the DELETE, because afterwards it could no longer be
    // read. The 401 ends the sequence: no PUT follows.
    EXPECT_EQ(requests(), (std::vector<std::string>{"GET /shop", "GET /shop/_security", "DELETE /shop"}));

    deleteFails = false;
    prompt.script.clear();
    // Drops the requests of the first half, so the next list starts with the second clear.
    server.clearRequests();
    EXPECT_FALSE(admin.clearDatabase("shop"));
    // Three PUTs in all: the creation is tried twice more after the first failure. They carry no
    // parameters, since info() reports no shards or replicas.
    EXPECT_EQ(requests(), (std::vector<std::string>{"GET /shop", "GET /shop/_security", "DELETE /shop",
                                                    "PUT /shop", "PUT /shop", "PUT /shop"}));
    ASSERT_EQ(prompt.script.errors().size(), 1);
    // The security object went with the database: its text is shown so it can be restored.
    EXPECT_EQ(prompt.script.errors()[0],
              "Database creation failed: Error: internal. Reason: disk full\nThe database shop has been deleted with "
              "all its documents and could not be created again, so it no longer exists. Create it again with "
              "\"Create Database\" under the same name.\nIts security object (members and admins) was:\n" +
                  QString::fromLatin1(kSecurity) + "\nWrite it to /shop/_security to restore them.");
}

TEST_F(CouchAdminScripted, TheSecurityObjectIsWrittenBackAsReadOrShownWhenItCannotBe)
{
    // Each case scripts the replies to the security read and write, and gives the exact requests,
    // the error box (empty for none) and the return value expected.
    struct Case {
        const char *name;
        ScriptedResponse read;      // the answer to GET /shop/_security
        ScriptedResponse write;     // the answer to PUT /shop/_security
        std::vector<std::string> requests;
        QString error;
        // The expected return value. It is true even when the security object could not be written
        // back, because the documents are gone and the database exists again; the error box
        // reports the rest.
        bool cleared;
    };
    // The full sequence of a clear. The security object can be written only after the new database
    // has been made, so its PUT comes last.
    const std::vector<std::string> all{"GET /shop", "GET /shop/_security", "DELETE /shop", "PUT /shop",
                                       "PUT /shop/_security"};
    // In the last two cases the write reply stays empty because it is never reached. "[1, 2]"
    // arrives with status 200 and is valid JSON, yet it is refused like a failed read, since a
    // security object must be a JSON object.
    const Case cases[] = {
        {"written back", {200, "OK", kSecurity}, {200, "OK", R"({"ok":true})"}, all, {}, true},
        {"refused on the way back", {200, "OK", kSecurity},
         {403, "Forbidden", R"({"error":"forbidden","reason":"You are not a db or server admin."})"}, all,
         "Database shop has been cleared, but its security object could not be written back: Error: forbidden. "
         "Reason: You are not a db or server admin.\nIts security object (members and admins) was:\n" +
             QString::fromLatin1(kSecurity) + "\nWrite it to /shop/_security to restore them.",
         true},
        // Unread, it would be lost: the database is left alone.
        {"unreadable", {500, "Internal Server Error", R"({"error":"internal","reason":"busy"})"}, {},
         {"GET /shop", "GET /shop/_security"},
         "Unable to read the security object of the database shop: Error: internal. Reason: busy\n"
         "The database shop has been left as it was.",
         false},
        {"no object", {200, "OK", "[1, 2]"}, {}, {"GET /shop", "GET /shop/_security"},
         "Unable to read the security object of the database shop: the reply is no JSON object: [1, 2]\n"
         "The database shop has been left as it was.",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop, so a body from an earlier case cannot satisfy the comparison
        // below.
        std::string written;
        server.setHandler([&](const RecordedRequest &r) -> ScriptedResponse {
            if (auto k = checkReply(r))
                return *k;
            if (r.target == "/shop/_security") {
                if (r.method == "GET")
                    return c.read;
                written = r.body;
                return c.write;
            }
            if (r.method == "GET")
                return info(false);
            // Answers both the DELETE and the PUT of the database, so in these cases only the
            // security requests can fail.
            return {201, "Created", R"({"ok":true})"};
        });
        server.clearRequests();
        prompt.script.clear();
        EXPECT_EQ(CouchDBAdmin(client).clearDatabase("shop"), c.cleared);
        EXPECT_EQ(requests(), c.requests);
        EXPECT_EQ(prompt.script.errors(), c.error.isEmpty() ? QStringList() : QStringList{c.error});
        // Cases that stop at the read write nothing, so there is no body to compare.
        if (c.requests.back() == "PUT /shop/_security") {
            EXPECT_EQ(written, kSecurity); // byte for byte as it was read
        }
    }
}

// The new database is made with the shards, replicas and partitioning the
// old one's information reported, read back, and what it lacks is said.
TEST_F(CouchAdminScripted, ClearMakesTheDatabaseAgainAsItsInformationSaidAndSaysWhatItCouldNotKeep)
{
    struct Case {
        const char *name;
        std::string before;            // "cluster" and "props" of the old database's information
        ScriptedResponse madeWith;     // the answer to the PUT with the old database's parameters
        std::string after;             // those of the new database
        std::vector<std::string> puts; // the database PUTs sent
        PromptKind kind;
        QString message;
    };
    const ScriptedResponse created{201, "Created", R"({"ok":true})"};
    // In "refused", q falls from 4 to 2 and "partitioned" is missing from the new props, so both
    // are named, while n stays 3 and is not. In "fewer replicas", the empty props put no
    // partitioned parameter into the PUT, and only n, 3 against 2, is reported.
    const Case cases[] = {
        {"kept", R"("cluster":{"q":4,"n":3,"w":2,"r":2},"props":{"partitioned":true})", created,
         R"("cluster":{"q":4,"n":3,"w":2,"r":2},"props":{"partitioned":true})", {"PUT /shop?q=4&n=3&partitioned=true"},
         PromptKind::Information, "Database shop has been successfully cleared."},
        // Partitioned databases switched off since: made plain, and said so.
        {"refused", R"("cluster":{"q":4,"n":3,"w":2,"r":2},"props":{"partitioned":true})",
         {400, "Bad Request", R"({"error":"bad_request","reason":"Partitioned feature is not enabled."})"},
         R"("cluster":{"q":2,"n":3,"w":2,"r":2},"props":{})", {"PUT /shop?q=4&n=3&partitioned=true", "PUT /shop"},
         PromptKind::Warning,
         "Database shop has been cleared, but the new database is not as the old one was: it was partitioned, the "
         "new one is not; q (shards) was 4, the new one has 2.\nThe cause: the server refused to make it again with "
         "q=4&n=3&partitioned=true: Error: bad_request. Reason: Partitioned feature is not enabled."},
        // A node gone since: the server makes fewer replicas than asked, without a word.
        {"fewer replicas", R"("cluster":{"q":8,"n":3,"w":2,"r":2},"props":{})", created,
         R"("cluster":{"q":8,"n":2,"w":2,"r":2},"props":{})", {"PUT /shop?q=8&n=3"}, PromptKind::Warning,
         "Database shop has been cleared, but the new database is not as the old one was: n (replicas) was 3, the "
         "new one has 2."},
        // CouchDB 1.x and 2.0/2.1 report none of it.
        {"not reported", "", created, "", {"PUT /shop"}, PromptKind::Information,
         "Database shop has been successfully cleared.\nThe server does not report the database's shards and "
         "replicas (q and n; CouchDB before 2.2 does not), so the new database has the server's defaults."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Tells the handler which information to serve: the old database's until a creation
        // succeeds, the new one's from then on.
        bool made = false;
        server.setHandler([&](const RecordedRequest &r) -> ScriptedResponse {
            if (auto k = checkReply(r))
                return *k;
            if (r.target == "/shop/_security")
                return r.method == "GET" ? ScriptedResponse{200, "OK", kSecurity} : created;
            if (r.method == "GET") {
                const std::string &shape = made ? c.after : c.before;
                // The comma is added only when there is something to follow it; otherwise the
                // reply would not be valid JSON.
                return {200, "OK", R"({"db_name":"shop","compact_running":false)" + (shape.empty() ? "" : "," + shape) + "}"};
            }
            if (r.method == "DELETE")
                return {200, "OK", R"({"ok":true})"};
            // A PUT without parameters succeeds, while one with a query string gets the case's own
            // answer. In "refused" the first PUT gets 400 and leaves made false, then the plain
            // PUT gets 201 and sets it.
            const ScriptedResponse answer = r.target == "/shop" ? created : c.madeWith;
            made = made || answer.status == 201;
            return answer;
        });
        server.clearRequests();
        prompt.script.clear();
        // True in every case, the warnings included: a database made with other settings still
        // counts as cleared.
        EXPECT_TRUE(CouchDBAdmin(client).clearDatabase("shop"));
        std::vector<std::string> puts;
        // The prefix also matches the write of the security object, which is therefore left out by
        // its full text.
        for (const std::string &r : requests())
            if (r.starts_with("PUT /shop") && r != "PUT /shop/_security")
                puts.push_back(r);
        EXPECT_EQ(puts, c.puts);
        // Read back only where something was asked for.
        const std::vector<std::string> sent = requests();
        // The exact text does not match the security reads. One GET comes before the delete; the
        // second, after the creation, is sent only when the old information gave parameters to
        // compare.
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "GET /shop"), c.before.empty() ? 1 : 2);
        EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
        EXPECT_EQ(prompt.script.texts(c.kind), QStringList{c.message});
    }
}

} // namespace
