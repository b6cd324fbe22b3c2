// Connecting and listing MongoDB servers of both generations (without the
// mongo shell), logins, GridFS nodes and the tree's GridFS file commands.
#include "common/mongo/gridfs.h"
#include "common/mongo/mongo_client.h"
#include "common/mongo/process_runner.h"
#include "shell/connectors/mongodb_connector.h"
#include "shell/connectors/tests/connector_fixture.h"
#include "tests/support/freeze_harness.h"

#include <QFile>

using namespace kelvara;
using namespace kelvara::test;

namespace {

// Throughout the tests, stored documents and commands are written as JSON text and turned into
// BSON here.
mongo::BsonDocument doc(const std::string &json) { return mongo::BsonDocument::fromJson(json); }

// Each test works in the same order: start a server, fill it through a client of its own, then add
// a tree entry and connect it. The server must be started first, because seedClient and addMongo
// both read the port that startServer sets.
class MongoConnectorTest : public ConnectorTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first, so that the shell path below is written on top of the
        // settings it leaves behind.
        ConnectorTest::SetUp();
        // Listing needs no shell: none is set, and none may start.
        settings().mongoDBshellExe = QString::fromStdString(dirs.path() + "/no-such-shell");
        // Taken as the last step, so that nothing run during set-up counts against the test.
        // TearDown compares the list's size with this number.
        startedBefore = mongo::startedPrograms().size();
    }
    // The extra arguments go to the server as they are; the tests use them to choose a version and
    // to demand a login. It must run before seedClient or addMongo.
    void startServer(const std::vector<std::string> &extra = {})
    {
        port = freePort();
        server = startMongo(port, extra);
    }
    // Makes a client separate from the one the tree holds. Most tests keep it in an inner block,
    // so it is gone before the connector connects. With no user given, the name and password stay
    // empty.
    mongo::MongoClient seedClient(const std::string &user = {}, const std::string &pw = {})
    {
        mongo::ConnectOptions o;
        o.port = port;
        o.user = user;
        o.password = pw;
        o.timeoutMs = 10000; // a busy machine may be slow to answer; refusals come at once
        return mongo::MongoClient(o);
    }
    // Leaves out the authentication database, so tests that log in against a different database
    // than the configured one call add() themselves.
    QModelIndex addMongo(const QString &database, const QString &user = {}, const QString &password = {})
    {
        return add(DatabaseType::MongoDB, {{"Host", "127.0.0.1"},
                                           {"Port", QString::number(port)},
                                           {"Database Name", database},
                                           {"User name", user},
                                           {"Password", password}});
    }
    // The returned pointer shares ownership and keeps the client alive for as long as it is held.
    // A test that checks the release must therefore keep only a weak pointer.
    std::shared_ptr<mongo::MongoClient> heldClient(const QModelIndex &db)
    {
        return heldConnection<mongo::MongoClient>(tree(), db);
    }
    // Runs after every test of this fixture, also when an ASSERT has ended the test early, so the
    // check on started programs covers them all.
    void TearDown() override
    {
        EXPECT_EQ(mongo::startedPrograms().size(), startedBefore) << "connecting and listing start no program";
        ConnectorTest::TearDown();
    }
    // Stays 0 until startServer, or a test that wants no server, picks a port.
    int port = 0;
    // Owned by the fixture and destroyed with it after TearDown, so the server is still there
    // while the base class cleans up.
    std::unique_ptr<Peer> server;
    qsizetype startedBefore = 0;
};

// 2.x servers are listed from system.namespaces, later ones with listCollections.
class MongoVersionTest : public MongoConnectorTest, public ::testing::WithParamInterface<const char *> {};

} // namespace

// Runs once for each version with the same expectations, so both ways of listing must give the
// same tree.
TEST_P(MongoVersionTest, ListsDatabasesCollectionsAndGridFSFiles)
{
    startServer({"--version", GetParam()});
    TempDir files;
    const std::string small = files.file("notes.txt");
    // 1536 bytes are 1.5 times 1024, which gives the "1.5 KB" expected in the file's type column
    // below.
    writeFile(small, std::string(1536, 'x'));
    {
        mongo::MongoClient c = seedClient();
        mongo::MongoCollection(c, "shop", "orders").insert(doc(R"({"n": 1})"));
        // A name with a space and both kinds of quote must come through the listing unchanged.
        mongo::MongoCollection(c, "shop", "it's \"odd\"").insert(doc(R"({"n": 2})"));
        // The upload creates fs.files and fs.chunks. Both show up as ordinary collections and also
        // bring in the GridFS node.
        mongo::uploadGridFSFile(c, "shop", QString::fromStdString(small));
        // A second database without GridFS collections, to show that the GridFS node is decided
        // for each database separately.
        mongo::MongoCollection(c, "other", "things").insert(doc(R"({"n": 3})"));
    }
    const QModelIndex db = addMongo("shop");
    ASSERT_TRUE(connect(db)) << errors().join("\n").toStdString() << server->log();
    EXPECT_TRUE(errors().isEmpty()) << errors().join("\n").toStdString();

    QStringList dbs = childNames(db);
    // Checks only that both names are present, since a server may list databases of its own
    // besides these.
    EXPECT_TRUE(dbs.contains("shop") && dbs.contains("other")) << dbs.join(",").toStdString();
    const QModelIndex shop = child(db, "shop");
    EXPECT_EQ(tree().text(shop, DatabaseTreeModel::TypeColumn), "Database");
    EXPECT_EQ(tree().text(shop, DatabaseTreeModel::KindColumn), "Database");
    // The current index may lie in another column of the row, so it is moved to column 0 before
    // the comparison.
    EXPECT_EQ(window->treeView()->currentIndex().siblingAtColumn(0), shop) << "the configured database is focused";

    // Each child is one string of the form name|type|third field|kind. For a collection the third
    // field is its database, for a GridFS file its id.
    QStringList shopChildren = children(shop);
    ASSERT_FALSE(shopChildren.isEmpty());
    EXPECT_EQ(shopChildren.takeLast(), "GridFS|GridFS|shop|GridFS") << "GridFS comes after the collections";
    // The last entry has been taken off by now. The remaining collections are sorted because their
    // order is not part of what is tested.
    shopChildren.sort();
    EXPECT_EQ(shopChildren, (QStringList{"fs.chunks|Collection|shop|Collection", "fs.files|Collection|shop|Collection",
                                         "it's \"odd\"|Collection|shop|Collection", "orders|Collection|shop|Collection"}));
    EXPECT_EQ(children(child(db, "other")), QStringList{"things|Collection|other|Collection"})
        << "no GridFS node without GridFS collections";

    const QStringList fileNodes = children(child(shop, "GridFS"));
    ASSERT_EQ(fileNodes.size(), 1);
    const QStringList parts = fileNodes.front().split('|');
    // The upload stores the file under its full local path, so the node shows that path and not
    // just notes.txt.
    EXPECT_EQ(parts[0], QString::fromStdString(small));
    EXPECT_EQ(parts[1], "File(1.5 KB)");
    // An ObjectId has 12 bytes, and each byte takes two hexadecimal digits, hence 24 characters.
    EXPECT_EQ(parts[2].size(), 24) << "the file's ObjectId as hexadecimal text";
    EXPECT_EQ(parts[3], "GridFSFile");
}

// The test name uses the first character of the version, so 2.6.12 becomes v2 and 6.0.0 becomes
// v6. GoogleTest accepts no dots in such names and needs them to be unique, so another version
// starting with 2 or 6 would need a different rule.
INSTANTIATE_TEST_SUITE_P(MongoServers, MongoVersionTest, ::testing::Values("2.6.12", "6.0.0"),
                         [](const auto &info) { return "v" + std::string(info.param).substr(0, 1); });

TEST_F(MongoConnectorTest, ConfiguredDatabaseIsShownEvenWhenTheServerDoesNotListIt)
{
    startServer({"--version", "2.6.12"});
    {
        mongo::MongoClient c = seedClient();
        mongo::MongoCollection(c, "present", "c").insert(doc(R"({"n": 1})"));
    }
    // Nothing was ever stored in "Fresh", so the server does not know it, and the node can only
    // come from the entry's own settings.
    const QModelIndex db = addMongo("Fresh");
    ASSERT_TRUE(connect(db)) << errors().join("\n").toStdString();
    const QStringList names = childNames(db);
    EXPECT_TRUE(names.contains("present"));
    // An exact count also catches the configured database being added twice.
    EXPECT_EQ(names.count("Fresh"), 1);
    EXPECT_TRUE(children(child(db, "Fresh")).isEmpty());

    // Listed again over the same connection, only what the server lists.
    window->treeView()->setCurrentIndex(db);
    // Refresh works on the selected node. Connecting moves the selection to the configured
    // database, so the entry itself has to be selected first.
    window->action("actRefresh")->trigger();
    EXPECT_FALSE(childNames(db).contains("Fresh"));
    EXPECT_TRUE(childNames(db).contains("present"));
}

TEST_F(MongoConnectorTest, LoginWithStoredPasswordAndRefusedLogin)
{
    // The quote, the backslash and the letters outside ASCII would expose an escaping or encoding
    // mistake on the way from the settings to the login.
    const std::string pw = "p\"w\\ünï";
    startServer({"--auth", "admin:" + pw, "--version", "2.6.12"});
    {
        mongo::MongoClient c = seedClient("admin", pw);
        mongo::MongoCollection(c, "shop", "orders").insert(doc(R"({"n": 1})"));
    }
    // The user lives in "admin"; the configured database is "shop".
    const QModelIndex good = add(DatabaseType::MongoDB, {{"Host", "127.0.0.1"},
                                                         {"Port", QString::number(port)},
                                                         {"Database Name", "shop"},
                                                         {"User name", "admin"},
                                                         {"Password", QString::fromStdString(pw)},
                                                         {"Authentication Database", "admin"}});
    // A login against "shop" would fail, as the user is defined in "admin". Success shows that the
    // entry's authentication database is used.
    ASSERT_TRUE(connect(good)) << errors().join("\n").toStdString();
    EXPECT_TRUE(children(child(good, "shop")).contains("orders|Collection|shop|Collection"));

    const QModelIndex bad = add(DatabaseType::MongoDB, {{"Connection Alias", "bad"},
                                                        {"Host", "127.0.0.1"},
                                                        {"Port", QString::number(port)},
                                                        {"Database Name", "shop"},
                                                        {"User name", "admin"},
                                                        {"Password", "wrong"},
                                                        {"Authentication Database", "admin"}});
    // The same server and user as before, with only the password wrong, so the refusal can come
    // from nothing else.
    EXPECT_FALSE(connect(bad));
    ASSERT_EQ(errors().size(), 1);
    EXPECT_EQ(errors().front(), "MongoDB authentication failed for the database shop Please check that this database "
                                "exists and configured for the authentication.");
    expectNotConnected(bad);
    EXPECT_TRUE(tree().isConnected(good)) << "one refused login leaves the other database alone";
}

TEST_F(MongoConnectorTest, VersionTwoServerThatRefusesTheQueryDisconnects)
{
    startServer({"--auth", "admin:pw", "--version", "2.6.12"});
    {
        mongo::MongoClient c = seedClient("admin", "pw");
        mongo::MongoCollection(c, "shop", "orders").insert(doc(R"({"n": 1})"));
    }
    // No user is given, so no login is tried and none can fail. It is the listing query that the
    // server refuses, and this must undo the connection that was already made.
    const QModelIndex db = addMongo("shop");
    EXPECT_FALSE(connect(db));
    EXPECT_EQ(errors(), QStringList{"The user is not authorized to query this database."});
    expectNotConnected(db);
}

TEST_F(MongoConnectorTest, UnreachableServerLeavesTheDatabaseUnconnected)
{
    // The port is only reserved by number and no server is started on it, so the connection
    // attempt finds nobody listening.
    port = freePort();
    const QModelIndex db = addMongo("shop");
    EXPECT_FALSE(connect(db));
    ASSERT_EQ(errors().size(), 1);
    // Only the start of the message is compared, which leaves the reason that follows it open.
    EXPECT_TRUE(errors().front().startsWith("Unable to connect to MongoDB server 127.0.0.1:" + QString::number(port)))
        << errors().front().toStdString();
    expectNotConnected(db);
}

TEST_F(MongoConnectorTest, ListingAsksForNoShell)
{
    startServer({"--version", "6.0.0"});
    {
        mongo::MongoClient c = seedClient();
        mongo::MongoCollection(c, "shop", "orders").insert(doc(R"({"n": 1})"));
    }
    const QByteArray path = qgetenv("PATH");
    // PATH belongs to the whole process, so it is changed only after the server has been started
    // and filled, and put back before the first check. The result of connect is kept in a variable
    // for that reason: an ASSERT in between could leave the test with PATH still changed.
    qputenv("PATH", "/nonexistent");
    const QModelIndex db = addMongo("shop");
    const bool connected = connect(db);
    qputenv("PATH", path);
    EXPECT_TRUE(connected);
    // Prompts are recorded in the script, so an empty list means the user was shown nothing,
    // neither a question about a missing shell nor an error.
    EXPECT_TRUE(prompt.script.messages.empty()) << "no question, no message: " << errors().join("\n").toStdString();
    EXPECT_TRUE(prompt.script.fileDialogs.empty()) << "no file dialog";
    EXPECT_EQ(childNames(child(db, "shop")), QStringList{"orders"});
}

TEST_F(MongoConnectorTest, AtMostAThousandGridFSFilesAreListed)
{
    startServer({"--version", "2.6.12"});
    {
        mongo::MongoClient c = seedClient();
        std::vector<mongo::BsonDocument> files;
        // The raw string pieces join into one document per number; 7 gives {"filename": "f7",
        // "length": 7, "chunkSize": 261120}. No chunks are stored, as listing the files needs only
        // fs.files.
        for (int i = 0; i < 1500; ++i)
            files.push_back(doc(R"({"filename": "f)" + std::to_string(i) + R"(", "length": )" + std::to_string(i) +
                                R"(, "chunkSize": 261120})"));
        mongo::MongoCollection(c, "shop", "fs.files").insertMany(files);
    }
    const QModelIndex db = addMongo("shop");
    ASSERT_TRUE(connect(db)) << errors().join("\n").toStdString();
    const QModelIndex fs = child(child(db, "shop"), "GridFS");
    ASSERT_TRUE(fs.isValid());
    // Of the 1500 files 1000 are shown, and the first row is the first one inserted.
    EXPECT_EQ(tree().rowCount(fs), 1000);
    EXPECT_EQ(tree().text(tree().index(0, 0, fs), DatabaseTreeModel::NameColumn), "f0");
}

TEST_F(MongoConnectorTest, RefreshReusesTheConnectionAndDisconnectReleasesIt)
{
    startServer({"--version", "2.6.12"});
    {
        mongo::MongoClient c = seedClient();
        mongo::MongoCollection(c, "shop", "a").insert(doc(R"({"n": 1})"));
    }
    const QModelIndex db = addMongo("shop");
    ASSERT_TRUE(connect(db));
    // A weak pointer does not keep the client alive, so it expires as soon as the tree and
    // everything else have let go of it. A shared pointer here would make the last check of the
    // release fail.
    const std::weak_ptr<mongo::MongoClient> first = heldClient(db);
    ASSERT_FALSE(first.expired());

    // The pointer from lock() lives until the end of this statement, long enough for the insert
    // and no longer.
    mongo::MongoCollection(*first.lock(), "shop", "b").insert(doc(R"({"n": 2})"));
    window->treeView()->setCurrentIndex(db);
    window->action("actRefresh")->trigger();
    EXPECT_EQ(heldClient(db), first.lock()) << "a refresh lists again over the same connection";
    EXPECT_EQ(childNames(child(db, "shop")), (QStringList{"a", "b"}));

    window->treeView()->setCurrentIndex(db);
    window->action("actDisconnect")->trigger();
    EXPECT_TRUE(first.expired()) << "disconnecting frees the client";
    // After disconnecting, the listed databases are gone and the placeholder is the entry's only
    // child.
    EXPECT_EQ(childNames(db), QStringList{DatabaseTreeModel::kPlaceholder});
    EXPECT_TRUE(errors().isEmpty()) << errors().join("\n").toStdString();
}

TEST(GridFSSizeLabelTest, UsesTheLargestUnitWithAWholePart)
{
    // The lengths lie on both sides of each unit's limit. The unit is chosen before rounding:
    // 1048575 is below 1 MB, so it is divided by 1024, and 1023.999 is rounded to "1024 KB".
    // Likewise 1234567 / 1048576 is 1.177, shown as 1.18. The LL suffix is needed because 3 << 30
    // does not fit in a 32-bit int.
    const std::vector<std::pair<int64_t, QString>> cases = {
        {0, "File(0 Bytes)"},          {1023, "File(1023 Bytes)"},     {1024, "File(1 KB)"},
        {1536, "File(1.5 KB)"},        {1048575, "File(1024 KB)"},     {1048576, "File(1 MB)"},
        {1234567, "File(1.18 MB)"},    {3LL << 30, "File(3 GB)"},      {(5LL << 30) + (1LL << 29), "File(5.5 GB)"}};
    for (const auto &[length, label] : cases)
        EXPECT_EQ(gridFSSizeLabel(length), label) << length;
}

TEST_F(MongoConnectorTest, GridFSFileCommandsOpenSaveLoadAndRemove)
{
    startServer({"--version", "2.6.12"});
    TempDir files;
    const std::string first = files.file("first.bin");
    writeFile(first, "first file body");
    {
        mongo::MongoClient c = seedClient();
        mongo::uploadGridFSFile(c, "shop", QString::fromStdString(first));
    }
    const QModelIndex db = addMongo("shop");
    ASSERT_TRUE(connect(db));
    // Looks the node up anew at each use, because listing again can replace the nodes and leave a
    // stored index invalid.
    auto gridFS = [&] { return child(child(db, "shop"), "GridFS"); };

    // Save: the chosen file gets the stored bytes.
    window->treeView()->setCurrentIndex(tree().index(0, 0, gridFS()));
    const std::string saved = files.file("saved.bin");
    // File names and answers must be queued before the command is triggered, since its dialogs
    // take them while trigger() is running.
    prompt.script.fileNames.push_back(QString::fromStdString(saved));
    prompt.script.answers.push_back(Answer::No); // do not open it
    window->action("actGridFSSaveFile")->trigger();
    EXPECT_EQ(readFile(saved), "first file body");

    // Open: stored in the working folder under its plain name.
    prompt.script.answers.push_back(Answer::No);
    // The file node is still selected from the save, so the command acts on the same file.
    window->action("actGridFSOpenFile")->trigger();
    // The stored name is the full path of the upload; only its last part, first.bin, names the
    // copy.
    EXPECT_EQ(readFile(getAppDataDir().toStdString() + "data/first.bin"), "first file body");

    // Load: new files are stored and the tree is listed again.
    const std::string second = files.file("second.bin");
    writeFile(second, std::string(2048, 'y'));
    // Loading is started from the GridFS node, not from a file in it.
    window->treeView()->setCurrentIndex(gridFS());
    prompt.script.fileNames.push_back(QString::fromStdString(second));
    window->action("actGridFSLoadFile")->trigger();
    EXPECT_TRUE(infos().contains("Files have been successfully saved to GridFS."));
    ASSERT_TRUE(gridFS().isValid());
    EXPECT_EQ(childNames(gridFS()), (QStringList{QString::fromStdString(first), QString::fromStdString(second)}));
    EXPECT_EQ(tree().text(tree().index(1, 0, gridFS()), DatabaseTreeModel::TypeColumn), "File(2 KB)");

    // Several files at once; one that cannot be read stops the load and is reported, the ones before it stay.
    const std::string third = files.file("third.bin"), fourth = files.file("fourth.bin");
    writeFile(third, "3");
    writeFile(fourth, "4");
    window->treeView()->setCurrentIndex(gridFS());
    // Several chosen files are queued as one list, which stands for a single file dialog.
    prompt.script.fileLists.push_back(QStringList{QString::fromStdString(third), QString::fromStdString(fourth)});
    window->action("actGridFSLoadFile")->trigger();
    EXPECT_EQ(childNames(gridFS()).size(), 4);
    // Errors add up over the test, so the next load is judged by the increase and not by the
    // total.
    const int errorsBefore = errors().size();
    window->treeView()->setCurrentIndex(gridFS());
    // The missing file comes first on purpose: the load stops there, third.bin is not stored a
    // second time, and the count stays at 4.
    prompt.script.fileLists.push_back(
        QStringList{QString::fromStdString(files.file("missing.bin")), QString::fromStdString(third)});
    window->action("actGridFSLoadFile")->trigger();
    EXPECT_EQ(errors().size(), errorsBefore + 1);
    EXPECT_EQ(childNames(gridFS()).size(), 4);
    // Also drops the recorded messages, including the error just provoked; otherwise the check for
    // no errors at the end would fail.
    prompt.script.clear();
    // The higher row goes first. Removing row 2 first would move the last file up from row 3 to
    // row 2, and row 3 would no longer exist.
    for (int row : {3, 2}) { // take the two extra files out again through the tree
        window->treeView()->setCurrentIndex(tree().index(row, 0, gridFS()));
        prompt.script.answers.push_back(Answer::Yes);
        window->action("actGridFSDelFile")->trigger();
    }
    ASSERT_EQ(childNames(gridFS()), (QStringList{QString::fromStdString(first), QString::fromStdString(second)}));
    // Forgets the messages of the two removals above, so that the success message checked below
    // can come only from the removal that follows.
    prompt.script.clear();

    // Remove: asked first; No keeps the file, Yes removes it from the server and the tree.
    window->treeView()->setCurrentIndex(tree().index(0, 0, gridFS()));
    prompt.script.answers.push_back(Answer::No);
    window->action("actGridFSDelFile")->trigger();
    EXPECT_EQ(tree().rowCount(gridFS()), 2);
    // After the No, the same node is still selected, so the command can be repeated without
    // selecting it again.
    prompt.script.answers.push_back(Answer::Yes);
    window->action("actGridFSDelFile")->trigger();
    EXPECT_EQ(childNames(gridFS()), QStringList{QString::fromStdString(second)});
    EXPECT_TRUE(infos().contains("File has been successfully removed."));
    // A separate client asks the server itself, so the result does not depend on what the tree
    // shows.
    mongo::MongoClient c = seedClient();
    EXPECT_EQ(mongo::MongoCollection(c, "shop", "fs.files").count(mongo::BsonDocument().get()), 1);
    // The 2048 bytes of second.bin fit in one chunk. A count of 1 therefore shows that the
    // removals took the chunks along with the entries in fs.files.
    EXPECT_EQ(mongo::MongoCollection(c, "shop", "fs.chunks").count(mongo::BsonDocument().get()), 1);
    EXPECT_TRUE(errors().isEmpty()) << errors().join("\n").toStdString();
}

// The tree's GridFS commands while the server is stopped: a save waits off
// the GUI thread behind the progress dialog and writes the file once the
// server is back; a removal cancelled there says its outcome is not known,
// keeps the node, and the next command works at once.
TEST_F(MongoConnectorTest, GridFSFileCommandsWaitOffTheGuiThread)
{
    startServer();
    TempDir files;
    const std::string first = files.file("first.bin");
    writeFile(first, "first file body");
    {
        mongo::MongoClient c = seedClient();
        mongo::uploadGridFSFile(c, "shop", QString::fromStdString(first));
    }
    const QModelIndex db = addMongo("shop");
    ASSERT_TRUE(connect(db));
    // Finds the first file again at each call, as a stored index may not outlive a new listing. It
    // is invalid when there is no such row, which the later check on the kept node relies on.
    auto file = [&] { return tree().index(0, 0, child(child(db, "shop"), "GridFS")); };

    window->treeView()->setCurrentIndex(file());
    const std::string saved = files.file("saved.bin");
    prompt.script.fileNames.push_back(QString::fromStdString(saved));
    prompt.script.answers.push_back(Answer::No); // do not open it
    // The name and the answer are queued already, so the command gets through its dialogs and then
    // has only the stopped server to wait for.
    FreezeReport r = runWithServerStopped(server->pid(), [&] { window->action("actGridFSSaveFile")->trigger(); });
    expectNoFreeze(r);
    // If the command had finished while the server was stopped, it would never have needed the
    // server and the freeze check would prove nothing.
    EXPECT_FALSE(r.endedWhileStopped) << "the save did not wait for the server";
    EXPECT_EQ(readFile(saved), "first file body");
    EXPECT_TRUE(errors().isEmpty()) << errors().join("\n").toStdString();

    window->treeView()->setCurrentIndex(file());
    // Empties the record, so that the exact comparison of the warnings below sees only those of
    // the removal.
    prompt.script.clear();
    prompt.script.answers.push_back(Answer::Yes);
    r = runWithServerStopped(server->pid(), [&] { window->action("actGridFSDelFile")->trigger(); },
                             FreezeAction::CancelWhileStopped);
    expectNoFreeze(r);
    expectCancelledAtOnce(r);
    EXPECT_EQ(prompt.script.texts(PromptKind::Warning),
              QStringList{"Removing the file was cancelled before the server answered: whether it was removed is not known."});
    ASSERT_TRUE(file().isValid()) << "the node stays";

    // The server is back: the next command works at once over a fresh client
    // (whether the removal reached the server is not known, so it stores a file).
    const std::string second = files.file("second.bin");
    writeFile(second, "second file body");
    prompt.script.clear();
    prompt.script.fileNames.push_back(QString::fromStdString(second));
    window->treeView()->setCurrentIndex(child(child(db, "shop"), "GridFS"));
    window->action("actGridFSLoadFile")->trigger();
    EXPECT_TRUE(errors().isEmpty()) << errors().join("\n").toStdString();
    EXPECT_TRUE(infos().contains("Files have been successfully saved to GridFS."));
    // Only the new file is looked for. The first one may or may not still be there, since the
    // cancelled removal could have reached the server.
    EXPECT_TRUE(childNames(child(child(db, "shop"), "GridFS")).contains(QString::fromStdString(second)));
}

namespace {

TEST_F(MongoConnectorTest, ADatabaseThatCannotBeListedStopsTheListing)
{
    // A 6.x server is listed with listCollections, the command that is made to fail below.
    startServer({"--version", "6.0.0"});
    {
        mongo::MongoClient c = seedClient();
        mongo::MongoCollection(c, "shop", "orders").insert(doc(R"({"n": 1})"));
        mongo::MongoCollection(c, "other", "things").insert(doc(R"({"n": 3})"));
        // The first listing is refused as mongod refuses a user without the privilege.
        c.runCommand("admin", doc(R"({"configureFailPoint": "failCommand", "mode": {"times": 1},
                                     "data": {"failCommands": ["listCollections"], "errorCode": 13}})").get());
    }
    // The failure is set for one call only, so one of the two databases could still be listed. The
    // single refusal is nevertheless enough to fail the whole connection, rather than show a
    // partial tree.
    const QModelIndex db = addMongo("shop");
    EXPECT_FALSE(connect(db));
    EXPECT_EQ(errors(), QStringList{"The user is not authorized to query this database."});
    expectNotConnected(db);
}

} // namespace
