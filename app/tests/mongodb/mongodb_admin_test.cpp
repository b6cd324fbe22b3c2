// Administration commands of the MongoDB window against the MongoDB test server:
// statistics popups, the index page, databases and collections.
#include "common/core/prompt.h"
#include "mongodb/browser/mongodb_admin.h"
#include "mongodb/browser/mongodb_gridfs_page.h"
#include "mongodb/browser/mongodb_users.h"
#include "app/tests/mongodb/mongodb_fixture.h"

#include <QAction>
#include <QBoxLayout>
#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QFileInfo>
#include <QTest>
#include "common/mongo/gridfs.h"
#include "mongodb/browser/mongodb_copy_page.h"
#include "mongodb/browser/mongodb_designer_page.h"
#include <gtest/gtest.h>

using namespace kelvara;
using mongo::testing::json;

namespace {

// Drives the window's administration object directly or through its buttons and compares three
// things: what the widgets show, what the scripted prompt recorded, and what the server holds when
// asked through the fixture's own client. SetUp opens the collection items of the database shop
// for each test, so tests may drop or clear data freely. The same client also plays another user
// who changes the server behind the window's back. A test installs its scripted prompt before its
// first command and clears the recorded messages wherever a later check counts them.
QStringList column(const QTableWidget *g, int c)
{
    QStringList out;
    for (int r = 0; r < g->rowCount(); ++r) out << (g->item(r, c) ? g->item(r, c)->text() : QString());
    return out;
}

QString valueOf(const QTableWidget *g, const QString &property)
{
    // Returns the value of the first matching row. The marker returned otherwise keeps a missing
    // property apart from one whose value is empty.
    for (int r = 0; r < g->rowCount(); ++r)
        if (g->item(r, 0)->text() == property) return g->item(r, 1)->text();
    return QStringLiteral("<no row>");
}

class MongoAdminTest : public ::testing::Test {
protected:
    kelvara::testing::MongoWindowFixture fx;
    MongoDBView *w = nullptr;
    MongoDBAdmin *admin = nullptr;
    void SetUp() override
    {
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests use w
        // and admin without checking them.
        w = fx.openCollection(QStringLiteral("items"));
        ASSERT_NE(w, nullptr);
        admin = w->findChild<MongoDBAdmin *>();
        ASSERT_NE(admin, nullptr);
    }
    // name -> key document of every index of shop.<coll>, from the server.
    std::map<std::string, std::string> serverIndexes(const std::string &coll = "items")
    {
        // Sorted by index name, whatever order the server replied in, so callers look up by name
        // and do not rely on positions.
        std::map<std::string, std::string> out;
        // The raw string pieces join around the name: "items" gives {"listIndexes": "items"}. The
        // name is not escaped, so it must not contain a quote.
        mongo::BsonDocument reply = fx.client->runCommand("shop", json(R"({"listIndexes": ")" + coll + R"("})"));
        EXPECT_EQ(mongo::getCommandError(reply), "");
        bson_iter_t it, batch;
        // The last step turns the iterator towards the elements of the array, and the loop then
        // walks the index definitions. If any step fails the map stays empty. Only the first batch
        // is read, which suffices for the few indexes made here.
        if (bson_iter_init(&it, reply) && bson_iter_find_descendant(&it, "cursor.firstBatch", &batch) && bson_iter_recurse(&batch, &it))
            while (bson_iter_next(&it)) {
                uint32_t len;
                const uint8_t *data;
                bson_iter_document(&it, &len, &data);
                bson_t d;
                // The static document is a view into the reply's memory, without a copy, so the
                // reply has to stay alive throughout the loop.
                bson_init_static(&d, data, len);
                mongo::BsonDocument idx(&d);
                // Stores the whole definition first; the key document replaces it below. An index
                // without a "key" field would therefore keep its complete definition.
                out[*idx.stringField("name")] = mongo::BsonDocument::fromJson(idx.relaxedJson()).relaxedJson();
                bson_iter_t k;
                if (bson_iter_init_find(&k, idx, "key")) {
                    bson_iter_document(&k, &len, &data);
                    bson_init_static(&d, data, len);
                    // The stored text is the key document alone, for example { "a" : 1, "b" : 1 }
                    // for the index ab.
                    out[*idx.stringField("name")] = mongo::BsonDocument(&d).relaxedJson();
                }
            }
        return out;
    }
    // Takes the steps a user would: start a new index, name it, add and fill the key rows, create.
    // The name has to come before the keys, because addKey refuses with a message while there is
    // none.
    void createIndex(const QString &name, const QStringList &keys)
    {
        admin->newIndex();
        admin->indexBox()->setEditText(name);
        for (const QString &k : keys) {
            admin->addKey();
            // addKey appends its row at the end, so the last row is the one to fill; setting the
            // text also runs the page's check of a changed cell.
            admin->indexKeyList()->item(admin->indexKeyList()->rowCount() - 1, 0)->setText(k);
        }
        admin->createIndex();
    }
};

// ---- statistics ----------------------------------------------------------------------------------

TEST_F(MongoAdminTest, DatabaseStatisticsShowTheListedFieldsOnly)
{
    ScopedScriptedPrompt p;
    admin->showDatabaseInfo();
    EXPECT_TRUE(p.script.errors().isEmpty()) << p.script.errors().join(" | ").toStdString();
    EXPECT_TRUE(admin->databaseInfoPopup()->isVisible());
    const QTableWidget *g = admin->databaseInfoGrid();
    // The reply's order; "views", "totalSize", "scaleFactor" and the like are skipped.
    EXPECT_EQ(column(g, 0), (QStringList{"Collection Count", "Document Count", "Average Document Size", "Data Size in Bytes",
                                         "Storage Size in Bytes", "Index Count", "Indexes Size in Bytes"}));
    // The two collections are items and empty; all 250 documents counted below are in items.
    EXPECT_EQ(valueOf(g, "Collection Count"), "2");
    EXPECT_EQ(valueOf(g, "Document Count"), "250");
    // 80501 bytes over 250 documents, without the digits of the binary fraction.
    EXPECT_EQ(valueOf(g, "Average Document Size"), "322.004");
}

TEST_F(MongoAdminTest, CollectionStatisticsAddUpIndexSizesAndListEachIndex)
{
    // A second index makes the total differ from the size of a single index, so that the adding up
    // can be seen.
    ASSERT_EQ(mongo::getCommandError(fx.client->runCommand(
                  "shop", json(R"({"createIndexes": "items", "indexes": [{"key": {"n": 1}, "name": "n_1"}]})"))),
              "");
    ScopedScriptedPrompt p;
    admin->showCollectionInfo();
    EXPECT_TRUE(p.script.errors().isEmpty());
    const QTableWidget *g = admin->collectionInfoGrid();
    const QStringList props = column(g, 0);
    const int total = int(props.indexOf("Total Size of Indexes in Bytes"));
    // indexOf gives -1 when the row is missing; stopping here keeps item() and the offsets below
    // from working with that.
    ASSERT_GE(total, 0);
    // Two indexes of 4096 bytes each, _id_ and n_1.
    EXPECT_EQ(g->item(total, 1)->text(), "8192");
    // Guards the two reads after the total: props[total + 2] needs at least total + 3 rows.
    ASSERT_GT(props.size(), total + 2);
    EXPECT_EQ(props[total + 1], "Size of Index: _id_");
    EXPECT_EQ(props[total + 2], "Size of Index: n_1");
    EXPECT_EQ(g->item(total + 2, 1)->text(), "4096");
    EXPECT_EQ(valueOf(g, "Document Count"), "250");
    EXPECT_EQ(valueOf(g, "Capped"), "False");
    EXPECT_EQ(valueOf(g, "Index Count"), "2");
}

TEST_F(MongoAdminTest, StatisticsReportMissingSelectionAndServerErrors)
{
    ScopedScriptedPrompt p;
    // A collection another client dropped: the server's NamespaceNotFound text, no popup.
    fx.client->runCommand("shop", json(R"({"drop": "items"})"));
    // The window still lists items as selected, so the command does go to the server and fails
    // there.
    admin->showCollectionInfo();
    ASSERT_EQ(p.script.errors().size(), 1);
    EXPECT_TRUE(p.script.errors()[0].startsWith("Error Code: 26")) << p.script.errors()[0].toStdString();
    EXPECT_FALSE(admin->collectionInfoPopup()->isVisible());

    // Index -1 clears the selection. These two refusals come from the window itself, and their
    // order in the list follows the order of the calls.
    w->collectionBox()->setCurrentIndex(-1);
    admin->showCollectionInfo();
    w->databaseBox()->setCurrentIndex(-1);
    admin->showDatabaseInfo();
    // mid(1) skips the server error checked above and leaves the two messages about the missing
    // selection.
    EXPECT_EQ(p.script.errors().mid(1), (QStringList{"MongoDB collection is not selected.", "MongoDB database is not selected."}));
}

// ---- index page ----------------------------------------------------------------------------------

TEST_F(MongoAdminTest, IndexPageListsIndexesWithoutTheDefaultOne)
{
    // Two keys in opposite directions: their order is part of a compound index, so the page must
    // keep city before n.
    ASSERT_EQ(mongo::getCommandError(fx.client->runCommand(
                  "shop", json(R"({"createIndexes": "items", "indexes": [{"key": {"city": 1, "n": -1}, "name": "city_n"}]})"))),
              "");
    ScopedScriptedPrompt p;
    admin->openIndexPage();
    EXPECT_EQ(w->pages()->currentWidget(), admin->indexPage());
    ASSERT_EQ(admin->indexBox()->count(), 1);
    EXPECT_EQ(admin->indexBox()->itemText(0), "city_n");
    // The first index shows read-only with its keys in order.
    EXPECT_EQ(column(admin->indexKeyList(), 0), (QStringList{"city", "n"}));
    // The name in the box belongs to an existing index, which can be looked at but not created
    // again.
    EXPECT_FALSE(w->findChild<QPushButton *>("bCreateIndex")->isEnabled());
    // Key choices: the first document's top-level fields.
    EXPECT_EQ(admin->keyNameChoices().mid(0, 3), (QStringList{"_id", "n", "big"}));
    {
        // The key editor offers them.
        admin->indexBox()->setEditText("with_editor");
        admin->addKey();
        QTableWidget *keys = admin->indexKeyList();
        // The combo box exists only while a cell is being edited, so the cell has to be opened
        // before the editor can be found.
        keys->editItem(keys->item(0, 0));
        auto *editor = keys->findChild<QComboBox *>("tlIndKeyNameEditor");
        ASSERT_NE(editor, nullptr);
        // Position 0 is _id, the first of the choices checked above, so n comes at position 1.
        EXPECT_EQ(editor->itemText(1), "n");
        // Closed before the name changes, because a change of name replaces the key rows the
        // editor sits on.
        keys->closePersistentEditor(keys->item(0, 0));
        admin->indexBox()->setEditText("city_n");
    }
    // Typing a new name empties the keys and allows editing.
    admin->indexBox()->setEditText("other");
    EXPECT_EQ(admin->indexKeyList()->rowCount(), 0);
    EXPECT_TRUE(w->findChild<QPushButton *>("bCreateIndex")->isEnabled());
    // Typing the name of a listed index brings its two keys back, so the text alone decides
    // between viewing and creating.
    admin->indexBox()->setEditText("city_n");
    EXPECT_EQ(admin->indexKeyList()->rowCount(), 2);
    admin->closePages();
    EXPECT_EQ(w->pages()->currentWidget(), w->viewPage());
    // The page stays in the tab widget with its tab hidden, so its index can still be looked up.
    EXPECT_FALSE(w->pages()->isTabVisible(w->pages()->indexOf(admin->indexPage())));
    EXPECT_TRUE(p.script.errors().isEmpty());
}

TEST_F(MongoAdminTest, CreatedAndDroppedIndexesShowOnTheServer)
{
    ScopedScriptedPrompt p;
    admin->openIndexPage();
    // The second key carries blanks on purpose; the server's definition checked below has plain
    // "b", so names are trimmed before they are sent.
    createIndex("ab", {"a", " b "});
    EXPECT_TRUE(p.script.errors().isEmpty()) << p.script.errors().join(" | ").toStdString();
    EXPECT_EQ(p.script.messages.back().text, "Index has been created.");
    auto idx = serverIndexes();
    // Fatal, since idx["ab"] on a missing name would quietly add an empty entry and blur the
    // failure.
    ASSERT_TRUE(idx.count("ab"));
    EXPECT_EQ(idx["ab"], R"({ "a" : 1, "b" : 1 })");
    EXPECT_EQ(column(admin->indexKeyList(), 0), (QStringList{"a", "b"}));

    // A second index that must survive the next drop, which shows that only the named one is
    // removed.
    createIndex("c1", {"city"});
    // After the creation above the box stands on c1; its text is what dropIndex goes by.
    admin->indexBox()->setEditText("ab");
    admin->dropIndex();
    EXPECT_EQ(p.script.messages.back().text, "Index has been successfully dropped.");
    // The map is a snapshot, so it has to be read again after each change on the server.
    idx = serverIndexes();
    EXPECT_FALSE(idx.count("ab"));
    EXPECT_TRUE(idx.count("c1"));
    EXPECT_EQ(admin->indexBox()->findText("ab"), -1);

    admin->dropAllIndexes();
    EXPECT_EQ(p.script.messages.back().text, "All collection indexes have been successfully dropped.");
    idx = serverIndexes();
    // MongoDB keeps the index on _id when all indexes are dropped, so one remains on the server
    // while the page, which leaves it out, lists none.
    EXPECT_EQ(idx.size(), 1u);
    EXPECT_TRUE(idx.count("_id_"));
    EXPECT_EQ(admin->indexBox()->count(), 0);
    EXPECT_TRUE(p.script.errors().isEmpty());
}

TEST_F(MongoAdminTest, BadIndexInputIsRefusedAndSendsNothing)
{
    ScopedScriptedPrompt p;
    admin->openIndexPage();
    // The keys are typed in the order given, and the errors must come in exactly the listed order
    // with none besides.
    struct Case {
        QString name;
        QStringList keys;
        QStringList errors;
    };
    const std::vector<Case> cases = {
        {"", {}, {"Index name is not specified."}},
        {"x", {}, {"No index keys are specified."}},
        // A blank key is refused as it is left, and again when creating.
        {"x", {"a", "  "}, {"Key value is not specified.", "No key name is provided."}},
    };
    for (const Case &c : cases) {
        p.script.messages.clear();
        admin->newIndex();
        admin->indexBox()->setEditText(c.name);
        // Without a name addKey would answer with a message of its own, which is checked
        // separately below, so a nameless case types no keys.
        if (!c.name.isEmpty())
            for (const QString &k : c.keys) {
                admin->addKey();
                admin->indexKeyList()->item(admin->indexKeyList()->rowCount() - 1, 0)->setText(k);
            }
        admin->createIndex();
        EXPECT_EQ(p.script.errors(), c.errors) << c.name.toStdString();
    }
    p.script.messages.clear();
    // A new index starts without a name, which is the state addKey refuses.
    admin->newIndex();
    admin->addKey();
    EXPECT_EQ(p.script.errors(), QStringList{"Please specify index name."});
    // Only _id_ is there, so none of the refused attempts reached the server as a new index.
    EXPECT_EQ(serverIndexes().size(), 1u);

    // A key name emptied in its cell is refused and the name comes back.
    p.script.messages.clear();
    admin->indexBox()->setEditText("k");
    admin->addKey();
    QTableWidgetItem *key = admin->indexKeyList()->item(0, 0);
    // The first text is accepted and becomes the value to return to; the blank one after it is
    // rejected and undone while setText runs.
    key->setText("city");
    key->setText("   ");
    EXPECT_EQ(key->text(), "city");
    EXPECT_EQ(p.script.errors(), QStringList{"Key value is not specified."});

    // A No keeps the index; an index another client dropped gives the server's error and stays listed.
    createIndex("first", {"n"});
    p.script.messages.clear();
    // Answers the first confirmation only. The second dropIndex below finds no queued answer and
    // goes ahead, which is how it gets to the server's error.
    p.script.answers.push_back(Answer::No);
    admin->indexBox()->setEditText("first");
    admin->dropIndex();
    EXPECT_TRUE(serverIndexes().count("first"));
    fx.client->runCommand("shop", json(R"({"dropIndexes": "items", "index": "first"})"));
    admin->indexBox()->setEditText("first");
    admin->dropIndex();
    // The declined drop reports nothing, so the single error belongs to the second attempt.
    ASSERT_EQ(p.script.errors().size(), 1);
    EXPECT_TRUE(p.script.errors()[0].startsWith("Error Code: 27")) << p.script.errors()[0].toStdString();
    // The entry leaves the box only after a drop that succeeded.
    EXPECT_NE(admin->indexBox()->findText("first"), -1);
}

TEST_F(MongoAdminTest, IndexTheServerRefusesIsReportedAndNotListed)
{
    ScopedScriptedPrompt p;
    admin->openIndexPage();
    // Occupies the key n, so that asking for the same key under another name conflicts with it.
    createIndex("by_n", {"n"});
    ASSERT_TRUE(p.script.errors().isEmpty()) << p.script.errors().join(" | ").toStdString();
    struct Case {
        // Only the start of the message is compared, which leaves the rest of the server's wording
        // free; a carriage return separates code and text.
        QString name, key, errorStart;
    };
    const std::vector<Case> cases = {
        // The same keys under another name.
        {"n_again", "n", "Error Code: 85\rError Message: Index already exists with a different name"},
        // A name the server does not take.
        {"*", "city", "Error Code: 2\rError Message: The index name '*' is not valid."},
    };
    for (const Case &c : cases) {
        p.script.messages.clear();
        createIndex(c.name, {c.key});
        // One message in all, so a refusal is not followed by a report of success.
        ASSERT_EQ(p.script.messages.size(), 1u) << c.name.toStdString();
        // value(0) yields an empty string when there is no error, so the check fails with a
        // readable result where an index would run out of range.
        EXPECT_TRUE(p.script.errors().value(0).startsWith(c.errorStart)) << p.script.errors().value(0).toStdString();
        EXPECT_EQ(admin->indexBox()->findText(c.name), -1);
        EXPECT_FALSE(serverIndexes().count(c.name.toStdString()));
        // The keys stay for the user to change and the page stays editable.
        EXPECT_EQ(column(admin->indexKeyList(), 0), QStringList{c.key});
        EXPECT_TRUE(w->findChild<QPushButton *>("bCreateIndex")->isEnabled());
    }
    // The two are _id_ and by_n; neither refused index left anything behind.
    EXPECT_EQ(serverIndexes().size(), 2u);
}

// ---- databases and collections ------------------------------------------------------------------

QStringList serverDatabases(mongo::MongoClient &c)
{
    // Asks the server on each call, so it tells what exists there and not what the window's box
    // lists.
    QStringList out;
    for (const std::string &n : c.databaseNames()) out << QString::fromStdString(n);
    return out;
}

TEST_F(MongoAdminTest, ClearingKeepsTheCollectionItsIndexesAndOptions)
{
    // The unique option is what a collection that was dropped and made anew would lose, so it is
    // checked after the clearing.
    ASSERT_EQ(mongo::getCommandError(fx.client->runCommand(
                  "shop", json(R"({"createIndexes": "items", "indexes": [{"key": {"n": 1}, "name": "n_1", "unique": true}]})"))),
              "");
    ScopedScriptedPrompt p;
    admin->clearCollection();
    EXPECT_TRUE(p.script.errors().isEmpty()) << p.script.errors().join(" | ").toStdString();
    EXPECT_EQ(p.script.messages.back().text, "Collection has been successfully cleared.");
    EXPECT_EQ(fx.client->database("shop").collection("items").count(mongo::BsonDocument()), 0);
    const auto idx = serverIndexes();
    EXPECT_TRUE(idx.count("n_1"));
    // The unique index still holds.
    fx.client->database("shop").collection("items").insert(json(R"({"n": 1})"));
    // The first insert succeeded because the collection was empty; the second repeats n = 1 and
    // breaks the unique index, which the client reports by throwing.
    EXPECT_THROW(fx.client->database("shop").collection("items").insert(json(R"({"n": 1})")), mongo::MongoError);
    // Zero although the server holds one document by now: the insert went through the other
    // client, and the view still shows what it read after the clearing.
    EXPECT_EQ(w->viewModel()->rowCount(), 0);
    EXPECT_TRUE(w->viewGrid()->isVisible());

    // A capped collection stays capped.
    ASSERT_EQ(mongo::getCommandError(fx.client->runCommand("shop", json(R"({"create": "ring", "capped": true, "size": 4096})"))), "");
    fx.client->database("shop").collection("ring").insert(json(R"({"r": 1})"));
    // The collection was created by the other client and the box does not know it, so it is added
    // and selected by hand.
    w->collectionBox()->addItem("ring");
    w->collectionBox()->setCurrentIndex(w->collectionBox()->count() - 1);
    admin->clearCollection();
    EXPECT_EQ(p.script.messages.back().text, "Collection has been successfully cleared.");
    EXPECT_EQ(fx.client->database("shop").collection("ring").count(mongo::BsonDocument()), 0);
    // The filter on the name leaves at most one entry, so element 0 of the batch below can only be
    // ring.
    const mongo::BsonDocument listed =
        fx.client->runCommand("shop", json(R"({"listCollections": 1, "filter": {"name": "ring"}})"));
    bson_iter_t capped;
    // The dotted path goes through the array by position and ends at the option itself; a
    // collection without the option fails here, before the value is read.
    ASSERT_TRUE(bson_iter_init(&capped, listed) && bson_iter_find_descendant(&capped, "cursor.firstBatch.0.options.capped", &capped));
    EXPECT_TRUE(bson_iter_as_bool(&capped));
}

TEST_F(MongoAdminTest, SystemCollectionsAndAnsweredNoChangeNothing)
{
    ScopedScriptedPrompt p;
    // Exists only in the box. The name merely contains "system." and does not begin with it, yet
    // both commands refuse it.
    w->collectionBox()->addItem("mysystem.log");
    w->collectionBox()->setCurrentIndex(w->collectionBox()->count() - 1);
    admin->dropCollection();
    admin->clearCollection();
    EXPECT_EQ(p.script.errors(), (QStringList{"Unable to drop system MongoDB collection.", "Unable to clear system MongoDB collection."}));
    w->collectionBox()->setCurrentIndex(w->collectionBox()->findText("items"));
    // One answer for each of the three confirmations below, used in order; with fewer, the last
    // command would not be declined.
    p.script.answers = {Answer::No, Answer::No, Answer::No};
    admin->dropCollection();
    admin->clearCollection();
    admin->dropDatabase();
    // All 250 documents are still there, so neither the declined drop nor the declined clearing
    // touched the collection.
    EXPECT_EQ(fx.client->database("shop").collection("items").count(mongo::BsonDocument()), 250);
    EXPECT_TRUE(serverDatabases(*fx.client).contains("shop"));
}

TEST_F(MongoAdminTest, DroppingACollectionRemovesItAndReportsAVanishedOne)
{
    ScopedScriptedPrompt p;
    w->collectionBox()->setCurrentIndex(w->collectionBox()->findText("empty"));
    admin->dropCollection();
    EXPECT_TRUE(p.script.errors().isEmpty());
    EXPECT_EQ(p.script.messages.back().text, "Collection has been successfully dropped.");
    auto names = fx.client->database("shop").collectionNames();
    // Counted in a fresh list from the server, apart from the check of the window's own box that
    // follows.
    EXPECT_EQ(std::count(names.begin(), names.end(), "empty"), 0);
    EXPECT_EQ(w->collectionBox()->findText("empty"), -1);

    // Dropped meanwhile by another client: the server's error, the list stays as it was.
    w->collectionBox()->setCurrentIndex(w->collectionBox()->findText("items"));
    fx.client->runCommand("shop", json(R"({"drop": "items"})"));
    // Removes the report of the first drop, so that the errors counted below are those of the
    // second alone.
    p.script.messages.clear();
    admin->dropCollection();
    ASSERT_EQ(p.script.errors().size(), 1);
    EXPECT_TRUE(p.script.errors()[0].startsWith("Error Code: 26")) << p.script.errors()[0].toStdString();
    EXPECT_NE(w->collectionBox()->findText("items"), -1);
}

TEST_F(MongoAdminTest, CreatedDatabaseStaysListed)
{
    ScopedScriptedPrompt p;
    // The popup hangs below a button of the header's tools, so the header opens with it.
    w->setHeaderExpanded(false);
    admin->openCreateDatabase();
    EXPECT_TRUE(admin->createDatabasePopup()->isVisible());
    EXPECT_TRUE(w->headerExpanded());
    // The blanks must survive a second press of the button and are trimmed only on creation, where
    // the database becomes "fresh".
    admin->newDatabaseName()->setText("  fresh ");
    // Pressing the button again while it is open keeps what was typed.
    admin->openCreateDatabase();
    EXPECT_EQ(admin->newDatabaseName()->text(), "  fresh ");
    admin->createDatabase();
    EXPECT_TRUE(p.script.errors().isEmpty()) << p.script.errors().join(" | ").toStdString();
    EXPECT_EQ(p.script.messages.back().text,
              "MongoDB database fresh has been created. It holds the collection kelvara_test, which keeps it on the server.");
    EXPECT_TRUE(serverDatabases(*fx.client).contains("fresh"));
    // The window moves on to the new database and lists the collection that was created with it.
    EXPECT_EQ(w->databaseBox()->currentText(), "fresh");
    EXPECT_NE(w->collectionBox()->findText("kelvara_test"), -1);
    // Success closes the popup; after a refusal it stays open, as the next test checks.
    EXPECT_FALSE(admin->createDatabasePopup()->isVisible());
}

TEST_F(MongoAdminTest, CreatingADatabaseRefusesEmptyAndExistingNames)
{
    ScopedScriptedPrompt p;
    admin->openCreateDatabase();
    // The last is a name the server refuses.
    for (const char *name : {"", "   ", "SHOP", "bad.name"}) {
        // "SHOP" differs from the existing shop in letter case only and is refused as existing, so
        // the comparison ignores case.
        admin->newDatabaseName()->setText(name);
        admin->createDatabase();
    }
    const QStringList errors = p.script.errors();
    // One error per name; fatal, because the fourth is read by its position below.
    ASSERT_EQ(errors.size(), 4);
    EXPECT_EQ(errors.mid(0, 3), (QStringList{"Database name is not specified.", "Database name is not specified.",
                                             "Database already exists."}));
    // The server's reason follows the message.
    EXPECT_TRUE(errors[3].startsWith("Unable to create database. Please verify you have necessary privileges.\n"))
        << errors[3].toStdString();
    EXPECT_TRUE(errors[3].contains("bad.name")) << errors[3].toStdString();
    // As many messages as errors, so no attempt was reported as a success.
    EXPECT_EQ(p.script.messages.size(), 4u);
    // Left open so that the user can correct the name.
    EXPECT_TRUE(admin->createDatabasePopup()->isVisible());
    EXPECT_FALSE(serverDatabases(*fx.client).contains("SHOP"));
    EXPECT_FALSE(serverDatabases(*fx.client).contains("bad.name"));
    EXPECT_EQ(w->databaseBox()->findText("bad.name"), -1);
}

TEST_F(MongoAdminTest, DroppingADatabase)
{
    ScopedScriptedPrompt p;
    for (const char *name : {"admin", " Local "}) {
        // The names are put into the box only, as the refusal does not depend on what the server
        // has. " Local " is refused like local, so blanks and letter case do not get round the
        // check.
        w->databaseBox()->addItem(name);
        w->databaseBox()->setCurrentIndex(w->databaseBox()->count() - 1);
        admin->dropDatabase();
    }
    EXPECT_EQ(p.script.errors(), (QStringList{"Unable to drop this database.", "Unable to drop this database."}));
    // Clears the two refusals so that the successful drop can be checked for having no errors.
    p.script.messages.clear();
    w->databaseBox()->setCurrentIndex(w->databaseBox()->findText("shop"));
    admin->dropDatabase();
    EXPECT_TRUE(p.script.errors().isEmpty());
    EXPECT_EQ(p.script.messages.back().text, "Database shop has been dropped.");
    EXPECT_FALSE(serverDatabases(*fx.client).contains("shop"));
    EXPECT_EQ(w->databaseBox()->findText("shop"), -1);
    // With shop gone from the box, the window has to settle on a database that is still listed.
    EXPECT_EQ(w->databaseBox()->currentText(), "admin");
}

TEST_F(MongoAdminTest, ActionMenuOffersTheAdministrationCommands)
{
    QStringList captions;
    for (QAction *a : w->commands()) captions << a->text();
    // Looks only for presence, so further commands or another order in the menu do not break the
    // test.
    for (const char *c : {"Create Database", "Drop Database", "Drop Collection", "Clear Collection", "Collection Indexes"})
        EXPECT_TRUE(captions.contains(c)) << c;
    ScopedScriptedPrompt p;
    // Triggers the action itself, the same path as choosing it in the menu, and expects the page
    // to open.
    for (QAction *a : w->commands())
        if (a->text() == "Collection Indexes") a->trigger();
    EXPECT_EQ(w->pages()->currentWidget(), admin->indexPage());
}

TEST_F(MongoAdminTest, UsersAndGridFSButtonsStayInTheHeadersTopRowWhenItIsCollapsed)
{
    ScopedScriptedPrompt p;
    w->setHeaderExpanded(false);
    auto *users = w->findChild<QPushButton *>("bManageUsers");
    auto *files = w->findChild<QPushButton *>("bGridFS");
    auto *create = w->findChild<QPushButton *>("bCreateNewDB");
    // All three are used below without another check; the two in the top row must work while the
    // header is still collapsed.
    ASSERT_TRUE(users && files && create);
    EXPECT_TRUE(users->isVisible());
    EXPECT_TRUE(files->isVisible());
    EXPECT_FALSE(create->isVisible()) << "the tools row hides with the collapsed header";
    users->click();
    EXPECT_EQ(w->pages()->currentWidget(), admin->usersPage()->page());
    files->click();
    EXPECT_EQ(w->pages()->currentWidget(), admin->gridFSPage()->page());
    EXPECT_TRUE(p.script.errors().isEmpty()) << p.script.errors().join(" | ").toStdString();
}

// Opening a collection makes none of the pages and popups a window seldom shows;
// each is made by the first press of its button and shown by it.
TEST_F(MongoAdminTest, PagesAndPopupsAreMadeByTheFirstPressOfTheirButtons)
{
    // The flag selects the checks: a page must become the current tab, a popup must become
    // visible. The names are Qt object names, which findChild looks for.
    struct Case {
        const char *button, *widget;
        bool page;
    };
    const Case cases[] = {
        {"bGridFS", "tsGridFS", true},           {"bManageUsers", "tsUsers", true},
        {"bIndexes", "tsIndexes", true},         {"bCreateColl", "tsNewCollection", true},
        {"bCopy", "tsCopy", true},               {"bFilterColl", "popupFilter", false},
        {"bSaveToJSON", "popupSaveToJSON", false}, {"bCreateNewDB", "popupCreateDB", false},
        {"bDBInfo", "popupDBInfo", false},       {"bCollInfo", "popupCollInfo", false},
        {"bDbCmd", "popupDbCmd", false},
    };
    // A loop of its own ahead of any click, since a press could make more than its own widget. The
    // window's page accessors are avoided for the same reason.
    for (const Case &c : cases) EXPECT_EQ(w->findChild<QWidget *>(c.widget), nullptr) << c.widget << " made before it was wanted";
    // Shows that the collection did load, so the missing widgets are not those of a window that
    // never opened properly.
    ASSERT_GT(w->viewModel()->rowCount(), 0);

    ScopedScriptedPrompt p;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button);
        // This button belongs to the query page's tool bar, so that page has to be in front before
        // it is pressed.
        if (QString::fromLatin1(c.button) == "bDbCmd") w->activateQueryPage();
        auto *button = w->findChild<QPushButton *>(c.button);
        ASSERT_NE(button, nullptr);
        button->click();
        auto *made = w->findChild<QWidget *>(c.widget);
        ASSERT_NE(made, nullptr);
        if (c.page) {
            EXPECT_EQ(w->pages()->currentWidget(), made);
            EXPECT_TRUE(w->pages()->isTabVisible(w->pages()->indexOf(made)));
        } else {
            EXPECT_TRUE(made->isVisible());
            // Hidden before the second press because a button may toggle its popup: the command
            // list, for one, closes when pressed while open.
            made->hide();
        }
        // A second press uses the one made, it makes no other.
        button->click();
        // Counts by object name over the whole window, so a second instance would show even if it
        // were hidden.
        EXPECT_EQ(w->findChildren<QWidget *>(c.widget).size(), 1);
        if (!c.page) made->hide();
    }
    EXPECT_TRUE(p.script.errors().isEmpty()) << p.script.errors().join(" | ").toStdString();
}

// ---- command list --------------------------------------------------------------------------------

TEST(DbCommandRows, InternalCommandsAreLeftOutAndOrderKept)
{
    // Built by hand, so the function is tested without a server. The two help texts write
    // "internal" in different letter case, and both entries must go.
    const mongo::BsonDocument reply = json(R"({"commands": {
        "zeta": {"help": "Last by name, first in the reply.", "adminOnly": true},
        "hidden": {"help": "Internal command."},
        "alsoHidden": {"help": "for INTERNAL use"},
        "bare": {},
        "find": {"help": "Query documents.", "adminOnly": false}}, "ok": 1})");
    const QList<DbCommandRow> rows = commandRows(reply);
    // Five commands less the two internal ones, in the order of the reply and not by name.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].name, "zeta");
    EXPECT_TRUE(rows[0].adminOnly);
    EXPECT_EQ(rows[1].name, "bare");
    // An entry without fields still gets a row, with adminOnly false and an empty help text.
    EXPECT_FALSE(rows[1].adminOnly);
    EXPECT_TRUE(rows[1].help.isEmpty());
    EXPECT_EQ(rows[2].help, "Query documents.");
    // A reply without "commands" gives an empty list and no failure.
    EXPECT_TRUE(commandRows(json(R"({"ok": 1})")).isEmpty());
}

TEST_F(MongoAdminTest, CommandListFiltersAndInsertsTheTemplateAtTheCaret)
{
    ScopedScriptedPrompt p;
    // Opened from the query page's tool bar, which shows while the header is collapsed.
    w->setHeaderExpanded(false);
    w->pages()->setCurrentWidget(w->queryPage());
    auto *bDbCmd = w->findChild<QPushButton *>("bDbCmd");
    ASSERT_NE(bDbCmd, nullptr);
    EXPECT_TRUE(w->queryPage()->isAncestorOf(bDbCmd));
    EXPECT_EQ(w->queryToolsRow()->indexOf(bDbCmd), w->queryToolsRow()->indexOf(w->convertButton()) + 1) << "right after SQL";
    EXPECT_TRUE(bDbCmd->isVisible());
    bDbCmd->click();
    EXPECT_TRUE(p.script.errors().isEmpty());
    ASSERT_TRUE(admin->commandListPopup()->isVisible());
    QTableWidget *g = admin->commandList();
    // A lower bound only, since the number of commands depends on the server.
    ASSERT_GT(g->rowCount(), 10);
    // False for a hidden row as well as for a name that is not in the list at all.
    auto visible = [&](const QString &name) {
        for (int r = 0; r < g->rowCount(); ++r)
            if (g->item(r, 0)->text() == name) return !g->isRowHidden(r);
        return false;
    };
    admin->commandFilter()->setText("user");
    // Called directly after the text is set. Filtering hides rows and does not remove them, so row
    // numbers stay the same.
    admin->filterCommands();
    EXPECT_TRUE(visible("usersInfo"));
    EXPECT_FALSE(visible("createUser")); // letter case counts
    EXPECT_FALSE(visible("find"));

    // The editor already holds the same template: the new copy is the one selected.
    const QString t = commandTemplate("usersInfo");
    EXPECT_EQ(t, R"(db.runCommand( { "usersInfo" : <Command parameters> } ))");
    w->queryEditor()->setPlainText(t + "\nX");
    QTextCursor c = w->queryEditor()->textCursor();
    // Setting plain text leaves the caret at the start, so it is moved to the end, where the
    // template is expected.
    c.movePosition(QTextCursor::End);
    w->queryEditor()->setTextCursor(c);
    for (int r = 0; r < g->rowCount(); ++r)
        if (g->item(r, 0)->text() == "usersInfo") g->setCurrentCell(r, 0);
    admin->useCommand();
    EXPECT_EQ(w->queryEditor()->toPlainText(), t + "\nX" + t);
    // The template has 55 characters, followed by a line break and X, so the inserted copy starts
    // at 57. Searching for the text from the top would have selected the copy at 0.
    EXPECT_EQ(w->queryEditor()->textCursor().selectionStart(), t.size() + 2);
    EXPECT_EQ(w->queryEditor()->textCursor().selectedText(), t);
    EXPECT_FALSE(admin->commandListPopup()->isVisible());

    // useCommand closed the popup, so this first call opens it and the second closes it.
    admin->toggleCommandList();
    admin->toggleCommandList(); // a second press closes it
    EXPECT_FALSE(admin->commandListPopup()->isVisible());
}

// A database change closes the pages of the collection left (create, indexes,
// copy) and shows "View Data"; the GridFS page stays and lists the new
// database's files; a collection load leaves every administration page.
TEST_F(MongoAdminTest, PagesFollowDatabaseChangesAndCollectionLoads)
{
    kelvara::test::TempDir tmp;
    kelvara::test::writeFile(tmp.file("shop.txt"), "s");
    kelvara::test::writeFile(tmp.file("other.txt"), "o");
    mongo::uploadGridFSFile(*fx.client, "shop", QString::fromStdString(tmp.file("shop.txt")));
    mongo::uploadGridFSFile(*fx.client, "other", QString::fromStdString(tmp.file("other.txt")));
    // The only document of this collection, which the row count of 1 near the end relies on.
    fx.client->database("other").collection("things").insert(json(R"({"a": 1})"));
    // The database other was created after the window had opened, so the list is set by hand; then
    // database, collection and load follow in the order a user would choose them.
    w->setDatabases({"other", "shop"});
    w->selectDatabase("shop");
    w->databaseChanged();
    w->selectCollection("items");
    w->load(LoadSender::Selector);

    QTabWidget *pc = w->pages();
    auto tabShown = [&](QWidget *page) { return pc->isTabVisible(pc->indexOf(page)); };
    auto chooseDatabase = [&](const QString &name) {
        QComboBox *box = w->databaseBox();
        // Changing the index from code does not emit activated, the signal of a user's choice, so
        // it is emitted explicitly.
        box->setCurrentIndex(box->findText(name));
        emit box->activated(box->currentIndex());
    };
    auto fileNames = [](const QTableWidget *g) {
        QStringList out;
        // Strips the directories the stored name may carry, so only "shop.txt" or "other.txt" is
        // compared.
        for (int r = 0; r < g->rowCount(); ++r) out << QFileInfo(g->item(r, 0)->text()).fileName();
        return out;
    };

    // Each collection page is closed by a database change, "View Data" shown.
    for (QWidget *page : {admin->indexPage(), w->designerPage()->page(), w->copyPage()->page()}) {
        w->showAdminPage(page);
        ASSERT_EQ(pc->currentWidget(), page);
        chooseDatabase("other");
        EXPECT_EQ(pc->currentWidget(), w->viewPage()) << page->objectName().toStdString();
        EXPECT_EQ(pc->tabText(pc->currentIndex()), "View Data");
        EXPECT_FALSE(tabShown(page)) << page->objectName().toStdString();
        // Returns to shop so that the next page starts from the same state and choosing other is a
        // real change again.
        chooseDatabase("shop");
    }

    MongoDBGridFSPage *gridFS = admin->gridFSPage();
    QTest::mouseClick(w->findChild<QPushButton *>("bGridFS"), Qt::LeftButton);
    ASSERT_EQ(pc->currentWidget(), gridFS->page());
    // Exactly one name: the file uploaded to the other database must not appear.
    EXPECT_EQ(fileNames(gridFS->grid()), QStringList{"shop.txt"});
    chooseDatabase("other");
    EXPECT_EQ(pc->currentWidget(), gridFS->page());
    EXPECT_EQ(fileNames(gridFS->grid()), QStringList{"other.txt"});

    // Loading a collection leaves the GridFS page for "View Data".
    QComboBox *colls = w->collectionBox();
    // The box must already list the collections of other, filled by the change of database above.
    colls->setCurrentIndex(colls->findText("things"));
    emit colls->activated(colls->currentIndex());
    EXPECT_EQ(pc->currentWidget(), w->viewPage());
    EXPECT_FALSE(tabShown(gridFS->page()));
    EXPECT_EQ(w->viewModel()->rowCount(), 1);

    // And the users page the same way.
    admin->usersPage()->open();
    ASSERT_EQ(pc->currentWidget(), admin->usersPage()->page());
    // A mere refresh of the same collection counts as a load too and has to leave the page.
    w->load(LoadSender::Refresh);
    EXPECT_EQ(pc->currentWidget(), w->viewPage());
    // Covers all five pages, including those closed earlier, so none of them reappeared on the
    // way.
    for (QWidget *page : {admin->indexPage(), w->designerPage()->page(), w->copyPage()->page(), gridFS->page(),
                          admin->usersPage()->page()})
        EXPECT_FALSE(tabShown(page)) << page->objectName().toStdString();
}

} // namespace
