// The "Copy Collection Data" page of the MongoDB window, driven through its
// widgets against two MongoDB test servers; results read back with their own
// clients.
#include "common/mongo/process_runner.h"
#include "common/core/password_codec.h"
#include "common/core/prompt.h"
#include "common/core/settings.h"
#include "mongodb/browser/mongodb_copy_page.h"
#include "app/tests/mongodb/mongodb_fixture.h"
#include "app/tests/window_widgets.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

using namespace kelvara;
using kelvara::testing::allDocuments;
using kelvara::testing::items;
using mongo::testing::json;

namespace {

// Takes its list by value, so the caller's list keeps its order. Collection lists are compared
// through it because the tests do not rely on the order in which a server names its collections.
QStringList sorted(QStringList l)
{
    l.sort();
    return l;
}

// Picks an entry the way a user does: open the list and click it.
void choose(QComboBox *box, const QString &text)
{
    // MatchFixedString alone ignores case, so the second flag is what keeps "Items" from being
    // picked when "items" was asked for. The assertion that follows leaves this helper only: the
    // failure is recorded, but the calling test goes on with its next line.
    const int i = box->findText(text, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    ASSERT_GE(i, 0) << text.toStdString() << " not in " << items(box).join(", ").toStdString();
    box->showPopup();
    QAbstractItemView *list = box->view();
    // The list opens as a window of its own. The click needs real geometry, so the helper waits
    // until that window is on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
    // visualRect gives viewport coordinates, which is why the click goes to the viewport and not
    // to the view itself.
    const QRect r = list->visualRect(list->model()->index(i, box->modelColumn()));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    // Lets the selection's queued events run, so that lists depending on this box are settled
    // before the index is checked.
    QApplication::processEvents();
    ASSERT_EQ(box->currentIndex(), i);
}

// Drives the page with two servers: the window's own, holding shop.items, and "second", which
// serves as the copy target. Tests register targets in the main window's tree, open the page,
// choose connection, database and collection in that order, and press the start button. Messages
// land in the scripted prompt instead of on screen, and results are read back from the servers.
// Registrations have to be made before page->open(), which fills the connection list.
class CopyPageTest : public ::testing::Test {
protected:
    kelvara::testing::MongoWindowFixture fx;
    mongo::testing::MongoPeer second;
    // Declared after the window and the second server, so it is destroyed before them and is in
    // place throughout SetUp and the test body.
    ScopedScriptedPrompt prompt;
    // Borrowed pointers into the window held by fx; nothing here deletes them. They stay null
    // until SetUp has found the widgets.
    MongoDBView *w = nullptr;
    MongoDBCopyPage *page = nullptr;
    QLabel *source = nullptr;
    QComboBox *conn = nullptr, *db = nullptr, *coll = nullptr;
    QTableWidget *grid = nullptr;
    QPushButton *start = nullptr, *cancel = nullptr;

    // Seeds the second server, opens shop.items and looks the widgets up by object name. A fatal
    // failure here makes GoogleTest skip the test body, so tests can use the pointers without
    // checking them.
    void SetUp() override
    {
        mongo::MongoClient c(second.options());
        // MongoDB creates a database and a collection on first insert, so these three lines are
        // enough to give the target the databases "archive" (old, older) and "misc" (things).
        c.database("archive").collection("old").insert(json(R"({"a": 1})").get());
        c.database("archive").collection("older").insert(json(R"({"a": 2})").get());
        c.database("misc").collection("things").insert(json(R"({"b": 1})").get());
        w = fx.openCollection(QStringLiteral("items"));
        ASSERT_NE(w, nullptr);
        page = w->copyPage();
        QWidget *p = page->page();
        source = p->findChild<QLabel *>("lSrcCopy");
        conn = p->findChild<QComboBox *>("cbTargetConn");
        db = p->findChild<QComboBox *>("cbTargetDB");
        coll = p->findChild<QComboBox *>("cbTargetCollection");
        grid = p->findChild<QTableWidget *>("tlCopy");
        start = p->findChild<QPushButton *>("bStartCopy");
        cancel = p->findChild<QPushButton *>("bCancelCopy");
        // findChild returns null for an unknown object name, so a widget renamed on the page is
        // caught here and not by a crash in a test.
        ASSERT_TRUE(source && conn && db && coll && grid && start && cancel);
    }
    // Adds a registration to the tree and returns its index, which a test needs when it wants to
    // hide the entry again. The type can be changed to register something other than MongoDB.
    QModelIndex registerDatabase(const QString &name, const QString &config, const QString &type = "MongoDB")
    {
        return fx.main->tree().addDatabase(name, type, config);
    }
    // The window's own server with the host spelled differently and the port unchanged. The
    // replacement works in place, hence the local copy of the configuration.
    QString sameServerAsLocalhost() const
    {
        QString config = fx.peer.connConfig("shop");
        return config.replace("127.0.0.1", "localhost");
    }
    // The page remains in the tab widget while it is closed; what changes is the visibility of its
    // tab, so that is what gets asked.
    bool pageShown() const { return w->pages()->isTabVisible(w->pages()->indexOf(page->page())); }
    // Finds the row by exact, case-sensitive name and toggles its box with the space bar. Since
    // space toggles, calling this twice for one attribute would tick it again and fail the
    // assertion.
    void untick(const QString &attribute)
    {
        for (int r = 0; r < grid->rowCount(); ++r)
            if (grid->item(r, MongoDBCopyPage::ColName)->text() == attribute) {
                // The key press acts on the current cell, so the tick column of the right row has
                // to be made current first.
                grid->setCurrentCell(r, MongoDBCopyPage::ColCopy);
                QTest::keyClick(grid, Qt::Key_Space);
                ASSERT_EQ(grid->item(r, MongoDBCopyPage::ColCopy)->checkState(), Qt::Unchecked) << attribute.toStdString();
                return;
            }
        FAIL() << "no row " << attribute.toStdString();
    }
    // Chooses the target and types or picks the collection.
    void target(const QString &connection, const QString &database, const QString &collection)
    {
        // The order matters: choosing the connection fills the database list, and choosing the
        // database fills the collection list.
        choose(conn, connection);
        choose(db, database);
        // keyClicks types into whatever text is already there, so the field is emptied first.
        coll->lineEdit()->clear();
        QTest::keyClicks(coll->lineEdit(), collection);
    }
};

// ---- opening -------------------------------------------------------------------------------

TEST_F(CopyPageTest, OpeningListsTheVisibleMongoDBRegistrationsAndTicksEveryAttributeOfTheFirstDocument)
{
    // Four registrations, of which two should appear beside the window's own: the same server
    // under another spelling is still listed, while the CouchDB entry and the hidden one are not.
    registerDatabase("Shop again", sameServerAsLocalhost());
    registerDatabase("Sofa", R"({"host": "127.0.0.1", "port": 5984})", "CouchDB");
    const QModelIndex hidden = registerDatabase("Hidden archive", second.connConfig("archive"));
    fx.main->tree().setHidden(hidden, true);
    registerDatabase("Archive", second.connConfig("archive"));

    page->open();
    EXPECT_TRUE(prompt.script.messages.empty());
    EXPECT_TRUE(pageShown());
    EXPECT_EQ(w->pages()->currentWidget(), page->page());
    EXPECT_EQ(w->pages()->tabText(w->pages()->indexOf(page->page())), "Copy Collection Data");
    EXPECT_EQ(source->text(), "Source Collection :: shop.items");
    EXPECT_EQ(items(conn), (QStringList{"Local shop", "Shop again", "Archive"}));
    // Each entry carries its connection configuration as item data, so the chosen target is known
    // by its configuration and not just by its display name.
    EXPECT_EQ(conn->itemData(2).toString(), second.connConfig("archive"));
    EXPECT_EQ(conn->itemData(0).toString(), fx.peer.connConfig("shop"));
    // No target is preselected, and so the two dependent lists start out empty.
    EXPECT_EQ(conn->currentIndex(), -1);
    EXPECT_EQ(db->count(), 0);
    EXPECT_EQ(coll->count(), 0);

    // The rows follow the attribute order of the first document. "Name" and "name" get a row each,
    // because MongoDB field names are case-sensitive.
    const QStringList expected{"_id", "n", "big", "price", "dec", "when", "nested", "tags", "bin", "nul", "flag", "text", "Name", "name", "city"};
    ASSERT_EQ(grid->rowCount(), expected.size());
    for (int r = 0; r < grid->rowCount(); ++r) {
        EXPECT_EQ(grid->item(r, MongoDBCopyPage::ColName)->text(), expected[r]);
        // The name is read-only; the tick is what the user can change in a row.
        EXPECT_FALSE(grid->item(r, MongoDBCopyPage::ColName)->flags() & Qt::ItemIsEditable);
        EXPECT_EQ(grid->item(r, MongoDBCopyPage::ColCopy)->checkState(), Qt::Checked) << r;
    }

    // "Cancel" closes the page and returns to the data.
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_FALSE(pageShown());
    EXPECT_EQ(w->pages()->currentWidget(), w->viewPage());
}

TEST_F(CopyPageTest, OpeningAgainStartsFreshAndAnEmptyCollectionGivesNoRows)
{
    registerDatabase("Archive", second.connConfig("archive"));
    page->open();
    target("Archive", "archive", "old");
    untick("city");
    // Confirms that the first opening really left something behind; without it the emptiness
    // checked below would prove nothing.
    ASSERT_FALSE(items(db).isEmpty());

    // With no document in the new source there is no first document to take attribute names from,
    // so the grid ends with zero rows instead of keeping those of "items".
    ASSERT_TRUE(w->selectCollection("empty"));
    page->open();
    EXPECT_EQ(source->text(), "Source Collection :: shop.empty");
    EXPECT_EQ(conn->currentIndex(), -1);
    EXPECT_EQ(db->count(), 0);
    EXPECT_EQ(coll->count(), 0);
    EXPECT_EQ(coll->currentText(), "");
    EXPECT_EQ(grid->rowCount(), 0);
    EXPECT_TRUE(prompt.script.messages.empty());
}

TEST_F(CopyPageTest, WithoutADatabaseOrCollectionThePageStaysHidden)
{
    // Both cases run on one window and the test does not restore the collection in between. The
    // second case expects the message about the database, whatever state the collection box is in
    // by then.
    const std::vector<std::pair<QComboBox *, QString>> cases = {
        {w->collectionBox(), "Collection name is not specified."},
        {w->databaseBox(), "MongoDB database name is not specified."},
    };
    for (const auto &[box, message] : cases) {
        SCOPED_TRACE(message.toStdString());
        prompt.script.clear();
        box->setCurrentIndex(-1);
        // An editable box holds text as well as an index, so both are emptied to make the name
        // truly missing.
        if (box->isEditable()) box->setEditText("");
        page->open();
        EXPECT_EQ(prompt.script.errors(), QStringList{message});
        EXPECT_FALSE(pageShown());
    }
}

// ---- listing the target ----------------------------------------------------------------------

TEST_F(CopyPageTest, ATargetConnectionListsItsDatabasesAndATargetDatabaseItsCollections)
{
    registerDatabase("Archive", second.connConfig("archive"));
    page->open();

    choose(conn, "Archive");
    EXPECT_TRUE(items(db).contains("archive"));
    EXPECT_TRUE(items(db).contains("misc"));
    EXPECT_FALSE(items(db).contains("shop"));
    EXPECT_EQ(db->currentIndex(), -1);
    EXPECT_EQ(coll->count(), 0);

    // Choosing a database fills the collection list but leaves the text empty, so a collection is
    // not taken as target until the user names one. The next choice, "misc", must replace the two
    // names and not add to them.
    choose(db, "archive");
    EXPECT_EQ(sorted(items(coll)), (QStringList{"old", "older"}));
    EXPECT_EQ(coll->currentText(), "");
    choose(db, "misc");
    EXPECT_EQ(items(coll), QStringList{"things"});

    // Another connection starts its lists afresh.
    coll->setEditText("typed");
    choose(conn, "Local shop");
    EXPECT_TRUE(items(db).contains("shop"));
    EXPECT_FALSE(items(db).contains("archive"));
    EXPECT_EQ(coll->count(), 0);
    EXPECT_EQ(coll->currentText(), "");
    choose(db, "shop");
    EXPECT_EQ(sorted(items(coll)), (QStringList{"empty", "items"}));
    EXPECT_TRUE(prompt.script.messages.empty()) << prompt.script.errors().join("|").toStdString();
}

TEST_F(CopyPageTest, TargetCollectionsAreListedTheWayTheTargetServerAllows)
{
    // MongoDB gained the listCollections command in 3.0, so a 2.6 server has to be asked for its
    // collections in another way.
    mongo::testing::MongoPeer old({"--version", "2.6.12"});
    {
        mongo::MongoClient c(old.options());
        c.database("legacy").collection("orders").insert(json(R"({"a": 1})").get());
        // A server this old records indexes among its namespaces, next to the collections. The
        // extra index makes sure that such entries do not turn up in the list, which must hold
        // just "orders" and "people".
        c.runCommand("legacy", json(R"({"createIndexes": "orders", "indexes": [{"key": {"a": 1}, "name": "a_1"}]})").get());
        c.database("legacy").collection("people").insert(json(R"({"b": 1})").get());
    }
    registerDatabase("Old server", old.connConfig("legacy"));
    registerDatabase("Archive", second.connConfig("archive"));
    page->open();

    // Listed through the target's own connection, not the window's, and never through a shell.
    settings().mongoDBshellExe = QStringLiteral("/bin/false");
    const qsizetype started = mongo::startedPrograms().size();
    choose(conn, "Archive");
    choose(db, "archive");
    EXPECT_EQ(sorted(items(coll)), (QStringList{"old", "older"}));
    choose(conn, "Old server");
    choose(db, "legacy");
    EXPECT_EQ(sorted(items(coll)), (QStringList{"orders", "people"}));
    EXPECT_TRUE(prompt.script.messages.empty()) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(mongo::startedPrograms().size(), started);
}

TEST_F(CopyPageTest, AnUnreachableTargetShowsTheDriversTextAndListsNothing)
{
    QString config = second.connConfig("archive");
    // Swaps the port inside the configuration text for a free one, where no server listens, and
    // leaves the rest of the registration valid.
    config.replace(QString::number(second.port), QString::number(kelvara::test::freePort()));
    registerDatabase("Gone", config);
    page->open();
    choose(conn, "Gone");
    ASSERT_EQ(prompt.script.errors().size(), 1);
    EXPECT_FALSE(prompt.script.errors().first().isEmpty());
    // A server that cannot be reached must not be reported as a refused login, so the text has to
    // be a different one.
    EXPECT_FALSE(prompt.script.errors().first().startsWith("MongoDB authentication failed"));
    EXPECT_EQ(db->count(), 0);
}

// ---- copying ---------------------------------------------------------------------------------

TEST_F(CopyPageTest, ACopyToAnotherRegistrationGivesTheSameDocuments)
{
    registerDatabase("Archive", second.connConfig("archive"));
    page->open();
    target("Archive", "archive", "items");
    // No answer is queued, and the copy goes ahead: the scripted prompt does not decline by
    // default. Declining takes a queued Answer::No, as in the test for that case.
    QTest::mouseClick(start, Qt::LeftButton);

    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(prompt.script.texts(PromptKind::Question), QStringList{"Are you sure to start data copy?"});
    EXPECT_EQ(prompt.script.texts(PromptKind::Information), QStringList{"250 documents have been successfully copied."});
    // Reads through a new client, so the result does not depend on the connection the copy used.
    mongo::MongoClient reader(second.options());
    mongo::MongoCollection copied = reader.database("archive").collection("items");
    mongo::MongoCollection original = fx.client->database("shop").collection("items");
    EXPECT_EQ(copied.count(json("{}").get()), 250);
    EXPECT_EQ(allDocuments(copied), allDocuments(original));
    // Neither the view nor the main window may stay disabled once the copy has ended.
    EXPECT_TRUE(w->isEnabled());
    EXPECT_TRUE(fx.main->isEnabled());
}

// A target whose replicas cannot confirm the writes in time: every document is
// there once, and the closing message says how many were not confirmed.
TEST_F(CopyPageTest, ACopyTheTargetDidNotConfirmSaysSoAndWritesEachDocumentOnce)
{
    mongo::MongoClient admin(second.options());
    // With this fail point the server carries out each insert and then adds a write concern error
    // to its reply. "alwaysOn" makes that hold for the whole copy, so all 250 documents end up
    // unconfirmed. Only inserts are affected, so the reads below work normally.
    ASSERT_EQ(mongo::getCommandError(admin.runCommand("admin", json(R"({"configureFailPoint": "failCommand", "mode": "alwaysOn",
        "data": {"failCommands": ["insert"], "writeConcernError": {"code": 64, "errmsg": "waiting for replication timed out"}}})"))),
              "");
    registerDatabase("Archive", second.connConfig("archive"));
    page->open();
    target("Archive", "archive", "items");
    QTest::mouseClick(start, Qt::LeftButton);

    // An unconfirmed write is no error for the user: it is told in the closing information, whose
    // first sentence then leaves out the word "successfully".
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(prompt.script.texts(PromptKind::Information),
              QStringList{"250 documents have been copied.\n250 of the copied documents were written but not confirmed by the "
                          "target server (its write concern was not satisfied: Error Code: 64. Error Message: waiting for "
                          "replication timed out); they are not copied again."});
    mongo::MongoCollection copied = admin.database("archive").collection("items");
    mongo::MongoCollection original = fx.client->database("shop").collection("items");
    EXPECT_EQ(allDocuments(copied), allDocuments(original));
}

TEST_F(CopyPageTest, AnsweringNoCopiesNothing)
{
    registerDatabase("Archive", second.connConfig("archive"));
    page->open();
    target("Archive", "archive", "items");
    // Queued before the click because the question is asked, and answered from the script, while
    // the click is being handled.
    prompt.script.answers.push_back(Answer::No);
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_TRUE(prompt.script.texts(PromptKind::Information).isEmpty());
    mongo::MongoClient reader(second.options());
    // Counting in a collection that was never created gives 0, so this holds whether or not the
    // target made one.
    EXPECT_EQ(reader.database("archive").collection("items").count(json("{}").get()), 0);
}

TEST_F(CopyPageTest, UntickedAttributesAreLeftOutOfEveryDocument)
{
    // A later document with an attribute the first one lacks keeps it.
    fx.client->database("shop").collection("items").insert(json(R"({"_id": "late", "city": "Bodø", "extra": 7})").get());
    registerDatabase("Archive", second.connConfig("archive"));
    page->open();
    untick("nested");
    untick("_id");
    // The first of "Name" and "name" stands for both.
    untick("Name");
    target("Archive", "archive", "slim");
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(prompt.script.texts(PromptKind::Information), QStringList{"251 documents have been successfully copied."});

    mongo::MongoClient reader(second.options());
    mongo::MongoCollection slim = reader.database("archive").collection("slim");
    const auto docs = slim.find(json("{}").get()).all();
    ASSERT_EQ(docs.size(), 251u);
    for (const auto &d : docs) {
        EXPECT_FALSE(d.has("nested"));
        EXPECT_FALSE(d.has("Name"));
        EXPECT_FALSE(d.has("name"));
        EXPECT_TRUE(d.has("city"));
        // The document added above has the string "late" as its _id, so a copied _id would show up
        // here as a string.
        EXPECT_FALSE(d.stringField("_id").has_value()) << "the target gives new ObjectIds";
    }
    // The string check cannot see an ObjectId carried over from the source, so one is looked up by
    // its value.
    EXPECT_EQ(slim.count(json(R"({"_id": {"$oid": "65a000000000000000000001"}})").get()), 0);
    EXPECT_EQ(slim.count(json(R"({"extra": 7, "city": "Bodø"})").get()), 1);
}

TEST_F(CopyPageTest, TheSameCollectionUnderAnotherRegistrationIsRefusedAnotherDatabaseIsNot)
{
    // The insert brings the database "backup" into being; otherwise it would not be in the list to
    // choose from.
    fx.client->database("backup").collection("keep").insert(json(R"({"k": 1})").get());
    registerDatabase("Shop again", sameServerAsLocalhost());
    page->open();

    choose(conn, "Shop again");
    choose(db, "shop");
    choose(coll, "items");
    QTest::mouseClick(start, Qt::LeftButton);
    // Host spelling does not hide that both sides are the same collection. The refusal comes
    // before the question, and the count that follows shows the source still has its 250
    // documents.
    EXPECT_EQ(prompt.script.errors(), QStringList{"Source and target collections must be different."});
    EXPECT_TRUE(prompt.script.texts(PromptKind::Question).isEmpty());
    EXPECT_EQ(fx.client->database("shop").collection("items").count(json("{}").get()), 250);

    prompt.script.clear();
    choose(db, "backup");
    // Typed without clearing the field first: choosing "backup" must already have dropped the old
    // "items". Had it stayed, the text would be "itemsitems" and the count of 250 below would
    // fail.
    QTest::keyClicks(coll->lineEdit(), "items");
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(fx.client->database("backup").collection("items").count(json("{}").get()), 250);
}

TEST_F(CopyPageTest, IncompleteChoicesAreRefusedBeforeTheQuestion)
{
    registerDatabase("Archive", second.connConfig("archive"));
    // One incomplete state of the page: "arrange" brings it about on a freshly opened page, and
    // "error" is the single message expected when the start button is pressed.
    struct Case {
        const char *name;
        std::function<void()> arrange;
        QString error;
    };
    // With several choices missing, just the first is reported, in the order connection, database,
    // collection: the "no connection" case lacks all three. A name made of blanks counts as no
    // name.
    const std::vector<Case> cases = {
        {"nothing ticked",
         [&] {
             target("Archive", "archive", "items");
             for (int r = 0; r < grid->rowCount(); ++r) untick(grid->item(r, 0)->text());
         },
         "No document attributes specified to copy."},
        {"no connection", [&] {}, "Target MongoDB connection is not specified."},
        {"no database", [&] { choose(conn, "Archive"); }, "Target database name is not specified."},
        {"no collection", [&] { target("Archive", "archive", "  "); }, "Target collection name is not specified."},
        {"system collection", [&] { target("Archive", "archive", "system.users"); }, "Unable to copy data to system collection"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Opening again ticks every attribute and clears the target. Without it the unticked rows
        // of the first case would decide the outcome of the later ones.
        page->open();
        prompt.script.clear();
        c.arrange();
        QTest::mouseClick(start, Qt::LeftButton);
        EXPECT_EQ(prompt.script.errors(), QStringList{c.error});
        EXPECT_TRUE(prompt.script.texts(PromptKind::Question).isEmpty());
    }
    mongo::MongoClient reader(second.options());
    EXPECT_EQ(reader.database("archive").collection("items").count(json("{}").get()), 0);
}

TEST_F(CopyPageTest, ATargetGoneBeforeTheCopyShowsTheDriversTextAndNoSuccess)
{
    registerDatabase("Archive", second.connConfig("archive"));
    page->open();
    target("Archive", "archive", "items");
    // Stopped after the choices are made, because filling the lists needs a live server. What is
    // tested is the failure at the copy itself.
    second.process.stop();
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_EQ(prompt.script.errors().size(), 1);
    EXPECT_FALSE(prompt.script.errors().first().isEmpty());
    EXPECT_TRUE(prompt.script.texts(PromptKind::Information).isEmpty());
    EXPECT_TRUE(w->isEnabled());
}

// ---- a target that refuses the login -----------------------------------------------------

TEST(CopyPageLogin, ARefusedLoginShowsItsMessageAndStopsTheCopy)
{
    kelvara::testing::MongoWindowFixture fx;
    mongo::testing::MongoPeer guarded({"--auth", "admin:secret"});
    mongo::MongoClient admin(guarded.options("admin", "secret", "SCRAM-SHA-256"));
    admin.database("vault").collection("gold").insert(json(R"({"g": 1})").get());
    ScopedScriptedPrompt prompt;
    const QString refused = "MongoDB authentication failed for the database vault Please check that this database "
                            "exists and configured for the authentication.";
    // Registrations store passwords in encrypted form, so the test encrypts even the wrong one; it
    // has to decrypt properly and then be refused by the server.
    fx.main->tree().addDatabase("Vault wrong", "MongoDB",
                                guarded.connConfig("vault", "admin", ds().encryptString("wrong"), "SCRAM-SHA-256", "admin"));
    fx.main->tree().addDatabase("Vault", "MongoDB",
                                guarded.connConfig("vault", "admin", ds().encryptString("secret"), "SCRAM-SHA-256", "admin"));
    MongoDBView *w = fx.openCollection("items");
    ASSERT_NE(w, nullptr);
    MongoDBCopyPage *page = w->copyPage();
    auto *conn = page->page()->findChild<QComboBox *>("cbTargetConn");
    auto *db = page->page()->findChild<QComboBox *>("cbTargetDB");
    auto *coll = page->page()->findChild<QComboBox *>("cbTargetCollection");
    page->open();

    choose(conn, "Vault wrong");
    EXPECT_EQ(prompt.script.errors(), QStringList{refused});
    EXPECT_EQ(db->count(), 0);

    prompt.script.clear();
    choose(conn, "Vault");
    choose(db, "vault");
    EXPECT_EQ(items(coll), QStringList{"gold"});
    // Has to be typed before the password changes, while the stored one still opens the lists.
    QTest::keyClicks(coll->lineEdit(), "copied");
    // The password changes on the server while the page is open.
    admin.runCommand("admin", json(R"({"updateUser": "admin", "pwd": "changed"})").get());
    QTest::mouseClick(page->page()->findChild<QPushButton *>("bStartCopy"), Qt::LeftButton);
    // The copy logs in anew with the stored password and does not go on using the access that
    // filled the lists. The refusal comes first, then the message that the copy cannot start.
    EXPECT_EQ(prompt.script.errors(), (QStringList{refused, "Unable to connect to target database."}));
    EXPECT_TRUE(prompt.script.texts(PromptKind::Information).isEmpty());
    // The old password no longer works, so the reader logs in with the changed one.
    mongo::MongoClient reader(guarded.options("admin", "changed", "SCRAM-SHA-256"));
    EXPECT_EQ(reader.database("vault").collection("copied").count(json("{}").get()), 0);
}

} // namespace
