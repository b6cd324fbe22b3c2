// Posting grid edits, additions and deletions to the test server, each result
// read back through a client of its own.
#include "mongodb/browser/mongodb_posting.h"
#include "app/tests/mongodb/mongodb_fixture.h"
#include "app/tests/window_widgets.h"

#include "common/core/json_cell.h"
#include "common/core/prompt.h"
#include "common/gui/button_popup.h"
#include "common/gui/data_grid.h"
#include "tests/support/grid_exports.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>
#include <map>

using namespace kelvara;
using gui::GridModel;
using gui::GridRow;
using kelvara::testing::button;
using kelvara::testing::column;
using kelvara::testing::rowWhere;
using kelvara::testing::typeOf;

namespace {

// An edit as a user makes it: the text typed into the cell's editor, Enter
// ending it; no text: the cell cleared with the page's "Clear".
void edit(gui::DataGrid *grid, GridRow *row, const QString &caption, const QString &text)
{
    // The caption is turned into a model column index on each call, so the helper works the same
    // for grids whose columns were read from documents and for columns added during a test.
    const int c = column(*grid->gridModel(), caption);
    if (text.isEmpty())
        test::clearCellByClick(grid, row, c);
    else
        test::typeIntoCell(grid, row, c, text);
}

// Shared ground for the tests: the fixture supplies the test server and the window, the scripted
// prompt answers and records the messages the window shows, and the reader looks at the stored
// documents past the grid. A check through the reader therefore shows what reached the server, not
// what the grid believes.
class MongoPostingTest : public ::testing::Test {
protected:
    // The reader takes its connection options from fx, and members are built in declaration order,
    // so fx must stay declared before reader.
    MongoPostingTest() : reader(fx.peer.options()) {}
    mongo::MongoCollection items() { return reader.database("shop").collection("items"); }
    // The result is empty when no document matches, so the same call serves both to fetch a
    // document and to show that it is gone.
    std::optional<mongo::BsonDocument> stored(const std::string &filterJson)
    {
        // The temporary made by fromJson lives until the end of the full expression, so what get()
        // hands out is usable during findOne. Keeping that result in a variable past the statement
        // would leave it dangling.
        return items().findOne(mongo::BsonDocument::fromJson(filterJson).get());
    }
    // Without a filter it counts the whole collection, which most tests compare with the 250
    // documents "items" starts with.
    int64_t storedCount(const std::string &filterJson = "{}")
    {
        return items().count(mongo::BsonDocument::fromJson(filterJson).get());
    }
    // Posts as a user does, by clicking the button that belongs to the given grid, so the
    // confirming question is part of the path. The window has a post button for the view grid and
    // one for the query grid; passing the grid picks the right one.
    void post(MongoDBView *w, gui::DataGrid *grid)
    {
        // A click on a disabled button does nothing, so the button's state is checked first. A
        // fatal assertion in a helper returns from the helper alone: the test body goes on and its
        // later checks run too.
        ASSERT_TRUE(w->postButton(grid)->isEnabled());
        QTest::mouseClick(w->postButton(grid), Qt::LeftButton);
    }
    // The figure is a running count kept by the server, so a test notes it before the post and
    // compares differences, not absolute values.
    int64_t received(const char *kind) { return mongo::testing::receivedOperations(reader, kind); }

    kelvara::testing::MongoWindowFixture fx;
    ScopedScriptedPrompt prompt;
    mongo::MongoClient reader; // a separate connection, as another user would see the server
};

// One post carries an update, a delete and an insert together, and is then checked attribute by
// attribute. The second half edits the row just inserted, which works only if the grid learned its
// new _id.
TEST_F(MongoPostingTest, EditsAdditionsAndDeletionsReachTheServerAndUntouchedValuesKeepTheirTypes)
{
    MongoDBView *w = fx.openCollection("items");
    GridModel *m = w->viewModel();
    // The grid holds a first page of 100 rows while the collection has 250 documents, so rows used
    // below must have n within that page.
    ASSERT_EQ(m->rowCount(), 100);

    // Text outside ASCII, including a symbol, must come back from the server unchanged.
    edit(w->viewGrid(), rowWhere(*m, "n", "3"), "text", QStringLiteral("Neu ✓ ünïcode"));
    edit(w->viewGrid(), rowWhere(*m, "n", "3"), "price", QStringLiteral("7.5"));
    test::deleteRowByClick(w->viewGrid(), rowWhere(*m, "n", "4"));
    // The new row is filled through the model and not through cell editors, so this covers values
    // set by code. No _id is given; one has to be there after the post.
    GridRow *added = m->addInsertedRow();
    m->setValue(added, column(*m, "n"), QStringLiteral("1000"));
    m->setValue(added, column(*m, "city"), QStringLiteral("Tromsø"));
    // JSON text put into the "nested" column has to be stored as a subdocument, not as a string;
    // the type check on the fresh document below proves it.
    m->setValue(added, column(*m, "nested"), QStringLiteral(R"({"a": [1, 2]})"));
    EXPECT_TRUE(w->postButton(w->viewGrid())->isEnabled());

    post(w, w->viewGrid());
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    EXPECT_FALSE(w->postButton(w->viewGrid())->isEnabled());
    // nodeList is the list of rows waiting to be posted, so an empty list means the post accepted
    // all three changes.
    EXPECT_TRUE(m->nodeList().empty());

    auto doc3 = stored(R"({"n": 3})");
    ASSERT_TRUE(doc3);
    EXPECT_EQ(doc3->stringField("text"), "Neu ✓ ünïcode");
    // The editor delivers text, so this shows that "7.5" was turned back into a number before it
    // was written.
    EXPECT_EQ(typeOf(*doc3, "price"), BSON_TYPE_DOUBLE);
    EXPECT_NE(doc3->relaxedJson().find("\"price\" : 7.5"), std::string::npos) << doc3->relaxedJson();
    // Attributes nobody edited go back with the type they were read with.
    EXPECT_EQ(typeOf(*doc3, "_id"), BSON_TYPE_OID);
    EXPECT_EQ(typeOf(*doc3, "n"), BSON_TYPE_INT32);
    EXPECT_EQ(typeOf(*doc3, "big"), BSON_TYPE_INT64);
    EXPECT_EQ(typeOf(*doc3, "dec"), BSON_TYPE_DECIMAL128);
    EXPECT_EQ(typeOf(*doc3, "when"), BSON_TYPE_DATE_TIME);
    EXPECT_EQ(typeOf(*doc3, "bin"), BSON_TYPE_BINARY);
    EXPECT_EQ(typeOf(*doc3, "nested"), BSON_TYPE_DOCUMENT);
    EXPECT_EQ(typeOf(*doc3, "tags"), BSON_TYPE_ARRAY);
    EXPECT_EQ(typeOf(*doc3, "nul"), BSON_TYPE_NULL);
    EXPECT_EQ(typeOf(*doc3, "flag"), BSON_TYPE_BOOL);
    EXPECT_EQ(doc3->stringField("name"), "lower 3");

    EXPECT_FALSE(stored(R"({"n": 4})"));
    auto fresh = stored(R"({"city": "Tromsø"})");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(typeOf(*fresh, "_id"), BSON_TYPE_OID);
    EXPECT_EQ(typeOf(*fresh, "nested"), BSON_TYPE_DOCUMENT);
    EXPECT_EQ(typeOf(*fresh, "n"), BSON_TYPE_INT32); // an integer typed into a new cell
    // One document deleted and one inserted: 250 - 1 + 1 = 250.
    EXPECT_EQ(storedCount(), 250);
    // The grid holds the _id the new document was stored under, so it can be edited next.
    const QString freshId = cellText(m->value(added, column(*m, "_id")));
    // In the relaxed JSON the id reads "$oid" : "65a...". From the dollar sign, nine characters
    // are skipped (the four of $oid, a quote, a space, a colon, a space and a quote), which leads
    // to the 24 hex digits of the id.
    EXPECT_EQ(freshId.toStdString(), fresh->relaxedJson().substr(fresh->relaxedJson().find("$oid") + 9, 24));
    // The row is the same object as before the post, now a stored row. Its edit must go out as an
    // update; the unchanged total of 250 below shows that no second document was inserted.
    edit(w->viewGrid(), added, "city", QStringLiteral("Bodø"));
    post(w, w->viewGrid());
    EXPECT_TRUE(prompt.script.errors().isEmpty());
    EXPECT_EQ(storedCount(R"({"city": "Bodø"})"), 1);
    EXPECT_EQ(storedCount(), 250);
}

// Undo has to take back an edit, a deletion and an added row in one step, without a single write
// to the server.
TEST_F(MongoPostingTest, UndoBringsTheGridBackAndWritesNothing)
{
    MongoDBView *w = fx.openCollection("items");
    GridModel *m = w->viewModel();
    edit(w->viewGrid(), rowWhere(*m, "n", "1"), "city", QStringLiteral("Narvik"));
    test::deleteRowByClick(w->viewGrid(), rowWhere(*m, "n", "2"));
    m->addInsertedRow();
    // One row hidden by the deletion and one added leave the count at 100 - 1 + 1 = 100. The count
    // is the same before and after the undo, so the checks on rows 1 and 2 carry the proof.
    ASSERT_EQ(m->rowCount(), 100);
    QTest::mouseClick(w->undoButton(w->viewGrid()), Qt::LeftButton);
    EXPECT_EQ(m->rowCount(), 100);
    // "Bergen" is the city row 1 was loaded with, so the undo restored the loaded value and did
    // not just empty the cell.
    EXPECT_EQ(cellText(m->value(rowWhere(*m, "n", "1"), column(*m, "city"))), "Bergen");
    EXPECT_NE(rowWhere(*m, "n", "2"), nullptr);
    EXPECT_FALSE(w->postButton(w->viewGrid())->isEnabled());
    EXPECT_EQ(storedCount(R"({"city": "Narvik"})"), 0);
    EXPECT_EQ(storedCount(), 250);
}

// Two rows whose history could send a wrong delete: one that was never stored, and one that stands
// in the pending list twice.
TEST_F(MongoPostingTest, DeletedRowsAreRemovedOnceAndAnAddedRowDeletedBeforePostingSendsNothing)
{
    MongoDBView *w = fx.openCollection("items");
    GridModel *m = w->viewModel();
    gui::DataGrid *g = w->viewGrid();
    button(w, "bAddRow")->click();
    GridRow *added = g->focusedRow();
    ASSERT_EQ(m->rowStatus(added), "Inserted");
    // If the post sent a delete for this added row, it would hit the stored document with n 9,
    // which the count after the post would show.
    edit(g, added, "_id", QStringLiteral("65a000000000000000000009")); // the id of a stored document
    button(w, "bDelRow")->click();
    // Editing the row and then deleting it queues it once for each action, so the pending list
    // holds the same pointer twice.
    GridRow *twice = rowWhere(*m, "n", "10");
    edit(g, twice, "city", QStringLiteral("Alta"));
    g->focusRow(twice);
    button(w, "bDelRow")->click();
    ASSERT_TRUE(added->hidden && twice->hidden);
    // This confirms the situation under test. Without the double entry, the check that the row is
    // deleted once would prove nothing.
    ASSERT_EQ(std::count(m->nodeList().begin(), m->nodeList().end(), twice), 2);

    post(w, g);
    // A second delete for the same row would find no document and be reported as an error, so an
    // empty error list shows that one delete was sent.
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(storedCount(R"({"n": 9})"), 1);
    EXPECT_EQ(storedCount(R"({"n": 10})"), 0);
    // Only the document with n 10 is gone: 250 - 1 = 249. The added row contributes nothing,
    // neither an insert nor a delete.
    EXPECT_EQ(storedCount(), 249);
    EXPECT_FALSE(w->postButton(g)->isEnabled());
}

// Changes are written in the order they were queued, and the failure is placed second of four.
// That leaves one row done, one failed and two not yet tried, and the next post has to pick up
// from there.
TEST_F(MongoPostingTest, AFailureInMidPostLosesNothingAndTheNextPostWritesOnlyTheRest)
{
    // The unique index on "n" makes the server reject a second document with the same n, which
    // gives a real write failure at a chosen row. BCON_NEW allocates the command, so it is
    // released with bson_destroy once it has run.
    bson_t *cmd = BCON_NEW("createIndexes", BCON_UTF8("items"), "indexes", "[", "{", "key", "{", "n", BCON_INT32(1), "}", "name",
                           BCON_UTF8("n_unique"), "unique", BCON_BOOL(true), "}", "]");
    reader.database("shop").runCommandChecked(cmd);
    bson_destroy(cmd);

    MongoDBView *w = fx.openCollection("items");
    GridModel *m = w->viewModel();
    GridRow *first = m->addInsertedRow();
    m->setValue(first, column(*m, "n"), QStringLiteral("1000"));
    GridRow *duplicate = m->addInsertedRow();
    // A document with n 5 is already stored, so this insert breaks the unique index. The row
    // before it, with n 1000, does not.
    m->setValue(duplicate, column(*m, "n"), QStringLiteral("5"));
    edit(w->viewGrid(), rowWhere(*m, "n", "7"), "city", QStringLiteral("Alta"));
    test::deleteRowByClick(w->viewGrid(), rowWhere(*m, "n", "8"));

    post(w, w->viewGrid());
    ASSERT_EQ(prompt.script.errors().size(), 1);
    // 11000 is MongoDB's code for a duplicate key. The code and the message are separated by a
    // carriage return, so the comparison includes it.
    EXPECT_TRUE(prompt.script.errors().first().startsWith("Error Code: 11000\rError Message: ")) << prompt.script.errors().first().toStdString();
    EXPECT_EQ(storedCount(R"({"n": 1000})"), 1);
    // The edit and the deletion were queued after the failing row, so neither has reached the
    // server yet.
    EXPECT_EQ(storedCount(R"({"city": "Alta"})"), 0);
    EXPECT_EQ(storedCount(R"({"n": 8})"), 1);
    // The row that was written loses its status even though the post as a whole failed; the
    // failing row keeps "Inserted" so that it is sent again.
    EXPECT_EQ(m->rowStatus(first), "");
    EXPECT_EQ(m->rowStatus(duplicate), "Inserted");
    EXPECT_TRUE(w->postButton(w->viewGrid())->isEnabled());

    // Changing n from 5 to 1001 removes the conflict, so the second post can finish the three rows
    // that remained.
    m->setValue(duplicate, column(*m, "n"), QStringLiteral("1001"));
    post(w, w->viewGrid());
    // Writing the first row again would have failed on the unique index.
    EXPECT_EQ(prompt.script.errors().size(), 1) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(storedCount(R"({"n": 1000})"), 1);
    EXPECT_EQ(storedCount(R"({"n": 1001})"), 1);
    EXPECT_EQ(storedCount(R"({"city": "Alta"})"), 1);
    EXPECT_EQ(storedCount(R"({"n": 8})"), 0);
    // Over both posts two documents were added and one deleted: 250 + 2 - 1 = 251.
    EXPECT_EQ(storedCount(), 251);
}

// A replica set that writes but cannot confirm the writes to its write concern
// in time: the post took effect, so its rows are accepted, the user is told
// once, and nothing is sent again (a new row would meet its own _id, a delete
// would find nothing).
TEST_F(MongoPostingTest, APostTheServerDidNotConfirmIsAcceptedWithOneMessageAndNeverSentAgain)
{
    // The failure is set up on the server through the reader, yet it applies to the writes that
    // the window sends over its own connection.
    mongo::testing::failWithWriteConcernError(reader, {"insert", "update", "delete"});
    MongoDBView *w = fx.openCollection("items");
    GridModel *m = w->viewModel();
    gui::DataGrid *g = w->viewGrid();
    button(w, "bAddRow")->click();
    GridRow *added = g->focusedRow();
    ASSERT_NE(added, nullptr);
    test::typeIntoCell(g, added, column(*m, "n"), QStringLiteral("1000"));
    test::typeIntoCell(g, added, column(*m, "city"), QStringLiteral("Tromsø"));
    GridRow *edited = rowWhere(*m, "n", "3");
    test::typeIntoCell(g, edited, column(*m, "city"), QStringLiteral("Alta"));
    g->focusRow(rowWhere(*m, "n", "4"), column(*m, "city"));
    button(w, "bDelRow")->click();
    // The counters are noted after the setup and right before the post, so the differences below
    // belong to the posts alone.
    const int64_t inserts = received("insert"), updates = received("update"), deletes = received("delete");

    post(w, g);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    // One insert, one update and one delete went unconfirmed, so the count in the text is 3. They
    // share one warning and raise no error.
    EXPECT_EQ(prompt.script.texts(PromptKind::Warning),
              QStringList{"3 of the posted documents were written but not confirmed by the server (its write concern was not "
                          "satisfied: Error Code: 64. Error Message: waiting for replication timed out); they are not posted again."});
    // The difference of 1 for each kind shows that no write was repeated after the unconfirmed
    // answer.
    EXPECT_EQ(received("insert") - inserts, 1);
    EXPECT_EQ(received("update") - updates, 1);
    EXPECT_EQ(received("delete") - deletes, 1);
    EXPECT_EQ(storedCount(R"({"n": 1000, "city": "Tromsø"})"), 1);
    EXPECT_EQ(storedCount(R"({"n": 3, "city": "Alta"})"), 1);
    EXPECT_EQ(storedCount(R"({"n": 4})"), 0);
    // One document was added and one deleted, so the total is 250 again, although the server
    // confirmed neither.
    EXPECT_EQ(storedCount(), 250);
    // Accepted: nothing is left to post.
    EXPECT_TRUE(m->rowStatus(added).isEmpty());
    EXPECT_TRUE(m->rowStatus(edited).isEmpty());
    EXPECT_TRUE(m->nodeList().empty());
    EXPECT_FALSE(w->postButton(g)->isEnabled());

    // The next post sends the new edit alone.
    prompt.script.clear();
    test::typeIntoCell(g, rowWhere(*m, "n", "5"), column(*m, "city"), QStringLiteral("Bodø"));
    post(w, g);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    // The recorded messages were cleared before this post and the server still does not confirm,
    // so the single warning is for the new edit.
    EXPECT_EQ(prompt.script.texts(PromptKind::Warning).size(), 1);
    // The differences still count from before the first post: the insert and the delete stay at 1,
    // while the update goes from 1 to 2.
    EXPECT_EQ(received("insert") - inserts, 1);
    EXPECT_EQ(received("update") - updates, 2);
    EXPECT_EQ(received("delete") - deletes, 1);
    EXPECT_EQ(storedCount(R"({"city": "Bodø"})"), 1);
    EXPECT_EQ(storedCount(), 250);
}

// The document vanishes between loading and posting, as when another user deletes it. An update or
// delete that matches nothing is no failure to the server, so the post has to notice the missing
// match itself.
TEST_F(MongoPostingTest, ARowThatNoLongerMatchesItsDocumentIsAnErrorNotASuccess)
{
    struct Case {
        const char *what;
        bool deleteRow;
        int n;
    };
    // Follows the size of the collection over the cases. Each case removes one document behind the
    // grid's back: 250, then 249, then 248.
    int64_t left = 250;
    for (const Case &c : {Case{"update", false, 2}, Case{"delete", true, 3}}) {
        SCOPED_TRACE(c.what);
        // The collection is opened again for each case. The cases use different values of n, so
        // the second one still finds its row after the first document is gone.
        MongoDBView *w = fx.openCollection("items");
        GridModel *m = w->viewModel();
        GridRow *row = rowWhere(*m, "n", QString::number(c.n));
        ASSERT_NE(row, nullptr);
        if (c.deleteRow) {
            test::deleteRowByClick(w->viewGrid(), row);
        } else {
            edit(w->viewGrid(), row, "city", QStringLiteral("Kirkenes"));
        }
        const std::string filter = "{\"n\": " + std::to_string(c.n) + "}";
        // Deleted through the reader after the grid has its pending change, so the row now refers
        // to a document that no longer exists.
        items().deleteOne(mongo::BsonDocument::fromJson(filter).get());
        --left;
        // Old messages are dropped so that exactly one error is expected for each case, not one
        // for the first and two for the second.
        prompt.script.messages.clear();
        post(w, w->viewGrid());
        ASSERT_EQ(prompt.script.errors().size(), 1);
        EXPECT_TRUE(prompt.script.errors().first().contains("was not found")) << prompt.script.errors().first().toStdString();
        EXPECT_EQ(storedCount(filter), 0); // no document made up in its place
        EXPECT_EQ(storedCount(), left);
    }
}

// Calls postGridChanges directly on a grid built by hand, because the state needed here, a loaded
// row with a null _id among the "items", does not come from the collection.
TEST_F(MongoPostingTest, AChangedOrDeletedRowWithoutAnIdIsRefusedBeforeAnythingIsWritten)
{
    for (const char *status : {gui::kStatusChanged, gui::kStatusDeleted}) {
        SCOPED_TRACE(status);
        GridModel grid;
        grid.addColumn(QStringLiteral("_id"));
        grid.addColumn(QStringLiteral("n"));
        grid.addStatusColumn();
        // A valid new row stands ahead of the faulty one. If the check were made row by row while
        // writing, 7777 would already be stored when the error came up.
        GridRow *written = grid.addInsertedRow();
        grid.setValue(written, 1, QStringLiteral("7777"));
        // The row is appended as a loaded one with a null _id, and backed up before its value
        // changes, so the backup holds no id either.
        GridRow *row = grid.appendRow({nullCell(), QVariant(5)});
        gui::backupGridRow(grid, row);
        grid.setValue(row, 1, QStringLiteral("6"));
        grid.setRowStatus(row, QString::fromLatin1(status));
        // The row was built by hand, so it is also put into the pending list by hand; the post
        // works from that list.
        grid.nodeList().push_back(row);
        mongo::MongoCollection coll = items();
        const PostResult r = postGridChanges(grid, coll, PostOptions{});
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.error.contains("without an \"_id\" value")) << r.error.toStdString();
        EXPECT_EQ(storedCount(), 250);
        // An update or delete sent without an id to match on could take some unrelated document.
        // The total and the document with n 0 are checked to be as they were.
        EXPECT_EQ(storedCount(R"({"n": 0})"), 1);
        EXPECT_EQ(storedCount(R"({"n": 7777})"), 0);
    }
}

// Such ids are legal in MongoDB, but the grid cannot tell them from a missing one, so the post is
// refused as a whole, for edits as for deletions.
TEST_F(MongoPostingTest, DocumentsWithAnEmptyOrNullIdAreNeitherUpdatedNorDeletedThroughTheWindow)
{
    mongo::MongoCollection blank = reader.database("shop").collection("blank");
    for (const char *d : {R"({"_id": "", "v": "empty"})", R"({"_id": null, "v": "null"})", R"({"_id": 5, "v": "five"})"})
        blank.insert(mongo::BsonDocument::fromJson(d).get());
    // The "shop" node is the first child of the database node, and the new collection is added
    // below it by hand so that the window can open it.
    const QModelIndex shop = fx.main->tree().index(0, 0, fx.db);
    fx.main->tree().addObject(shop, "blank", "Collection", "shop", "Collection");
    struct Case {
        const char *v;
        bool deleteRow;
    };
    // Since each post is refused, the collection is the same at the start of each pass and the
    // loop can use one set of three documents for four cases.
    for (const Case &c : {Case{"empty", false}, Case{"empty", true}, Case{"null", false}, Case{"null", true}}) {
        SCOPED_TRACE(std::string(c.v) + (c.deleteRow ? " deleted" : " edited"));
        MongoDBView *w = fx.openCollection("blank");
        GridModel *m = w->viewModel();
        ASSERT_EQ(m->rowCount(), 3);
        // A correct edit is queued first. It must not be written either, which the count of the
        // three old "v" values shows: "five!" would lower it to 2.
        edit(w->viewGrid(), rowWhere(*m, "v", "five"), "v", QStringLiteral("five!"));
        GridRow *row = rowWhere(*m, "v", QString::fromLatin1(c.v));
        if (c.deleteRow) {
            w->viewGrid()->focusRow(row);
            button(w, "bDelRow")->click();
            ASSERT_TRUE(row->hidden);
        } else {
            edit(w->viewGrid(), row, "v", QStringLiteral("changed"));
        }
        prompt.script.clear();
        post(w, w->viewGrid());
        EXPECT_EQ(prompt.script.errors(), QStringList{"Unable to post a changed or deleted document without an \"_id\" value."});
        EXPECT_EQ(blank.count(mongo::BsonDocument::fromJson("{}").get()), 3);
        EXPECT_EQ(blank.count(mongo::BsonDocument::fromJson(R"({"v": {"$in": ["empty", "null", "five"]}})").get()), 3);
        EXPECT_TRUE(w->postButton(w->viewGrid())->isEnabled());
        w->close();
    }
}

// Ids that look alike in a cell belong to different documents: the number 1 and the string "1", or
// a string of 24 hex digits and an ObjectId. Each update has to use the id with the type it was
// read with.
TEST_F(MongoPostingTest, NumericAndStringIdsUpdateTheirOwnDocument)
{
    mongo::MongoCollection ids = reader.database("shop").collection("ids");
    for (const char *d : {R"({"_id": 1, "v": "int"})", R"({"_id": "1", "v": "str"})", R"({"_id": 1.5, "v": "dbl"})",
                          R"({"_id": {"$numberLong": "7"}, "v": "long"})", R"({"_id": "65a000000000000000000003", "v": "hex"})"})
        ids.insert(mongo::BsonDocument::fromJson(d).get());
    const QModelIndex shop = fx.main->tree().index(0, 0, fx.db);
    fx.main->tree().addObject(shop, "ids", "Collection", "shop", "Collection");
    MongoDBView *w = fx.openCollection("ids");
    GridModel *m = w->viewModel();
    ASSERT_EQ(m->rowCount(), 5);
    // Each row is looked up by its old "v" before that value is changed, and the new values differ
    // from all the old ones, so no lookup meets an edited row.
    for (const char *v : {"int", "str", "dbl", "long", "hex"}) edit(w->viewGrid(), rowWhere(*m, "v", v), "v", QString::fromLatin1(v) + "!");
    post(w, w->viewGrid());
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    struct Expect {
        const char *filter;
        const char *v;
    };
    // MongoDB compares numbers across numeric types, so a filter with an int 1 would also match a
    // double 1. These lookups prove the right value; the type check after them proves the type of
    // the id.
    for (const Expect &e : {Expect{R"({"_id": {"$numberInt": "1"}})", "int!"}, Expect{R"({"_id": "1"})", "str!"},
                            Expect{R"({"_id": 1.5})", "dbl!"}, Expect{R"({"_id": {"$numberLong": "7"}})", "long!"},
                            Expect{R"({"_id": "65a000000000000000000003"})", "hex!"}}) {
        SCOPED_TRACE(e.filter);
        auto doc = ids.findOne(mongo::BsonDocument::fromJson(e.filter).get());
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->stringField("v"), e.v);
    }
    // Every _id kept its type.
    std::map<std::string, bson_type_t> idTypes;
    for (const auto &d : ids.find(mongo::BsonDocument::fromJson("{}").get()).all()) idTypes[*d.stringField("v")] = typeOf(d, "_id");
    EXPECT_EQ(idTypes, (std::map<std::string, bson_type_t>{{"int!", BSON_TYPE_INT32}, {"str!", BSON_TYPE_UTF8}, {"dbl!", BSON_TYPE_DOUBLE},
                                                             {"long!", BSON_TYPE_INT64}, {"hex!", BSON_TYPE_UTF8}}));
    // Five documents before and after: no update missed its target and created a new one.
    EXPECT_EQ(ids.count(mongo::BsonDocument::fromJson("{}").get()), 5);
}

// The grid shows part of each document, so the post may set or remove the loaded attributes and
// must leave the others alone. Writing the row back as a whole document would drop them.
TEST_F(MongoPostingTest, AColumnListEditChangesOnlyTheLoadedAttributes)
{
    MongoDBView *w = fx.openCollection("items");
    // Of the documents, n 0, 1 and 2 are below 3, which gives the three rows expected. Asking for
    // "nested.a" loads one member of a subdocument that has another, "b".
    w->queryEditor()->setPlainText(QStringLiteral(R"({"n": {"$lt": 3}, "column_list": {"n": 1, "city": 1, "text": 1, "nested.a": 1}})"));
    QTest::mouseClick(w->runButton(), Qt::LeftButton);
    ASSERT_TRUE(w->queryPageActive());
    GridModel *m = w->queryModel();
    ASSERT_EQ(m->rowCount(), 3);
    GridRow *row = rowWhere(*m, "n", "1");
    edit(w->queryGrid(), row, "city", QStringLiteral("Hammerfest"));
    // A null text makes edit() use the clear button. The post then removes the attribute from the
    // document instead of storing an empty string.
    edit(w->queryGrid(), row, "text", QString());
    post(w, w->queryGrid());
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    auto doc = stored(R"({"n": 1})");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->stringField("city"), "Hammerfest");
    EXPECT_FALSE(doc->has("text")); // emptied in the grid
    // "Name" and "name" are two attributes, because field names in MongoDB are case-sensitive, and
    // both must survive.
    for (const char *kept : {"big", "price", "dec", "when", "nested", "tags", "bin", "nul", "flag", "Name", "name"})
        EXPECT_TRUE(doc->has(kept)) << kept;
    EXPECT_EQ(typeOf(*doc, "n"), BSON_TYPE_INT32);
    // The grid held only "nested.a"; the rest of "nested" is still there.
    EXPECT_NE(doc->relaxedJson().find(R"("nested" : { "a" : 1, "b" : [ 1, 2 ] })"), std::string::npos) << doc->relaxedJson();
}

// The same rule as for a column list, but with rows that come from the shell, where the projection
// is part of the query text and not a separate list.
TEST_F(MongoPostingTest, AnEditOfAShellQueryWithAProjectionKeepsTheAttributesItDidNotShow)
{
    settings().mongoDBshellExe = QString::fromStdString(test::npmBin("mongosh"));
    MongoDBView *w = fx.openCollection("items");
    // The projection does not mention _id, and MongoDB returns it unless told otherwise, so the
    // rows can be matched to their documents. The filter gives n 0, 1 and 2.
    w->queryEditor()->setPlainText(QStringLiteral("db.items.find({ n: { $lt: 3 } }, { n: 1, city: 1 })"));
    w->runQuery();
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    GridModel *m = w->queryModel();
    ASSERT_EQ(m->rowCount(), 3) << w->outputMemo()->toPlainText().toStdString();
    edit(w->queryGrid(), rowWhere(*m, "n", "2"), "city", QStringLiteral("Harstad"));
    post(w, w->queryGrid());
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    auto doc = stored(R"({"n": 2})");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->stringField("city"), "Harstad");
    for (const char *kept : {"big", "price", "dec", "when", "nested", "tags", "bin", "nul", "flag", "text", "Name", "name"})
        EXPECT_TRUE(doc->has(kept)) << kept;
    // The rows passed through the shell on their way to the grid, so the types of "n" and "_id"
    // are checked to show that the post did not turn them into strings.
    EXPECT_EQ(typeOf(*doc, "n"), BSON_TYPE_INT32);
    EXPECT_EQ(typeOf(*doc, "_id"), BSON_TYPE_OID);
}

// MongoDB does not let an update change _id, so the post refuses before writing, and the pending
// changes stay in the grid for the user to correct.
TEST_F(MongoPostingTest, TheIdOfAStoredDocumentIsNotChangedAndNothingElseIsWrittenWithIt)
{
    MongoDBView *w = fx.openCollection("items");
    GridModel *m = w->viewModel();
    GridRow *row = rowWhere(*m, "n", "3");
    // This correct edit is queued before the faulty one, so the later check on "Vardø" can tell a
    // refusal up front from one in mid-post.
    edit(w->viewGrid(), rowWhere(*m, "n", "2"), "city", QStringLiteral("Vardø"));
    edit(w->viewGrid(), row, "_id", QStringLiteral("abc"));
    post(w, w->viewGrid());
    ASSERT_EQ(prompt.script.errors().size(), 1);
    EXPECT_EQ(prompt.script.errors().first(), "Unable to change \"_id\" 65a000000000000000000003 of a stored document. "
                                              "Undo the change, or add the document as a new one.");
    EXPECT_EQ(storedCount(R"({"_id": "abc"})"), 0);
    EXPECT_EQ(storedCount(R"({"n": 3, "_id": {"$oid": "65a000000000000000000003"}})"), 1);
    EXPECT_EQ(storedCount(R"({"city": "Vardø"})"), 0); // refused before anything was written
    EXPECT_EQ(m->rowStatus(row), "Changed");
    EXPECT_TRUE(w->postButton(w->viewGrid())->isEnabled());

    // Typing the same id again is no change.
    edit(w->viewGrid(), row, "_id", QStringLiteral("65a000000000000000000003"));
    post(w, w->viewGrid());
    // The error list was not cleared, so the size of 1 is the earlier refusal and the second post
    // added none.
    EXPECT_EQ(prompt.script.errors().size(), 1) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(storedCount(R"({"city": "Vardø"})"), 1);
    // The id was typed as text, but the stored one is still an ObjectId: equal text counts as the
    // same id and the loaded value is kept.
    EXPECT_EQ(typeOf(*stored(R"({"n": 3})"), "_id"), BSON_TYPE_OID);
}

// A loaded row keeps its loaded values from the first key typed into it, on a
// page appended after the first as on the first: the post knows the id it was
// read with, and the undo shows every loaded value again.
TEST_F(MongoPostingTest, ARowOfTheNextPageEditedKeyByKeyKeepsItsLoadedIdForThePostAndTheUndo)
{
    MongoDBView *w = fx.openCollection("items");
    GridModel *m = w->viewModel();
    gui::DataGrid *g = w->viewGrid();
    // The last loaded row is focused before the next page is asked for. The page is appended, so
    // 100 rows become 200 and the earlier ones stay.
    g->focusRow(m->rowOfView(m->rowCount() - 1));
    QTest::mouseClick(button(w, "bNextPage"), Qt::LeftButton);
    ASSERT_EQ(m->rowCount(), 200);
    // Row 150 is on the appended page, while row 7, edited below, is on the first, so both kinds
    // of loaded row take part in the post and the undo.
    GridRow *row = rowWhere(*m, "n", "150");
    ASSERT_NE(row, nullptr);
    edit(g, row, "_id", QStringLiteral("abc"));
    edit(g, row, "city", QStringLiteral("Vardø"));
    edit(g, rowWhere(*m, "n", "7"), "city", QStringLiteral("Alta"));
    test::deleteRowByClick(g, rowWhere(*m, "n", "120"));
    post(w, g);
    ASSERT_EQ(prompt.script.errors().size(), 1);
    // The message names the id the row was loaded with, not the typed "abc", which means that the
    // loaded value was saved before the first key changed the cell.
    EXPECT_EQ(prompt.script.errors().first(), "Unable to change \"_id\" 65a000000000000000000150 of a stored document. "
                                              "Undo the change, or add the document as a new one.");
    EXPECT_EQ(storedCount(R"({"city": {"$in": ["Vardø", "Alta"]}})"), 0);

    QTest::mouseClick(w->undoButton(g), Qt::LeftButton);
    ASSERT_EQ(m->rowCount(), 200);
    // The row is looked up again after the undo, so the test does not rely on the old pointer
    // still standing for it.
    row = rowWhere(*m, "n", "150");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(cellText(m->value(row, column(*m, "_id"))), "65a000000000000000000150");
    EXPECT_EQ(cellText(m->value(row, column(*m, "city"))), "Oslo");
    EXPECT_EQ(cellText(m->value(rowWhere(*m, "n", "7"), column(*m, "city"))), "Bergen");
    EXPECT_NE(rowWhere(*m, "n", "120"), nullptr);

    // Typed again without the id, the row is written under the id it was read with.
    edit(g, row, "city", QStringLiteral("Vardø"));
    post(w, g);
    // The one error is the refusal from the first post; this post added none.
    EXPECT_EQ(prompt.script.errors().size(), 1) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(storedCount(R"({"city": "Vardø", "n": 150, "_id": {"$oid": "65a000000000000000000150"}})"), 1);
    EXPECT_EQ(storedCount(), 250);
}

// The post button is clicked while the cell's editor is still open, with no Enter before it. The
// typed text must be taken into the row before the post collects its changes.
TEST_F(MongoPostingTest, ACellStillBeingTypedInIsPartOfThePost)
{
    MongoDBView *w = fx.openCollection("items");
    GridModel *m = w->viewModel();
    gui::DataGrid *g = w->viewGrid();
    GridRow *row = rowWhere(*m, "n", "3");
    GridRow *other = rowWhere(*m, "n", "4");
    g->setFocus();
    g->focusRow(row, column(*m, "text"));
    const QModelIndex idx = g->currentIndex();
    g->edit(idx);
    // The open editor is a widget set on the cell's index, and the line that takes the keys is a
    // child of it.
    QWidget *editor = g->indexWidget(idx);
    ASSERT_NE(editor, nullptr);
    auto *line = editor->findChild<QLineEdit *>();
    ASSERT_NE(line, nullptr);
    // Selecting all the text first makes the typed keys replace the loaded value instead of adding
    // to it.
    line->selectAll();
    QTest::keyClicks(line, "typed");
    // Typing alone marks the row and lets it be posted.
    EXPECT_EQ(m->rowStatus(row), "Changed");
    EXPECT_TRUE(m->rowStatus(other).isEmpty());
    EXPECT_TRUE(w->undoButton(g)->isEnabled());
    post(w, g);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    auto doc = stored(R"({"n": 3})");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->stringField("text"), "typed");
    EXPECT_EQ(doc->stringField("city"), "Oslo");
    EXPECT_TRUE(m->rowStatus(row).isEmpty());
    EXPECT_FALSE(w->postButton(g)->isEnabled());
}

// Moving the focus elsewhere in the window must close the editor and keep its text, as Enter
// would.
TEST_F(MongoPostingTest, LeavingTheGridEndsTheCellEditAndKeepsTheTypedValue)
{
    MongoDBView *w = fx.openCollection("items");
    GridModel *m = w->viewModel();
    gui::DataGrid *g = w->viewGrid();
    GridRow *row = rowWhere(*m, "n", "3");
    // Qt reports a focus widget only for the active window, so the window is activated before the
    // focus is moved about.
    w->activateWindow();
    g->setFocus();
    g->focusRow(row, column(*m, "city"));
    const QModelIndex idx = g->currentIndex();
    g->edit(idx);
    ASSERT_NE(g->indexWidget(idx), nullptr);
    auto *line = g->indexWidget(idx)->findChild<QLineEdit *>();
    ASSERT_NE(line, nullptr);
    line->setFocus();
    line->selectAll();
    QTest::keyClicks(line, "Alta");
    w->collectionBox()->setFocus();
    // Lets events still in the queue be handled, so the end of the edit is in effect before the
    // checks.
    QApplication::processEvents();
    // Makes sure that the focus really moved; otherwise the checks below would not be about
    // leaving the grid.
    ASSERT_EQ(QApplication::focusWidget(), w->collectionBox());
    EXPECT_EQ(g->indexWidget(idx), nullptr);
    EXPECT_EQ(cellText(m->value(row, column(*m, "city"))), "Alta");
    EXPECT_EQ(m->rowStatus(row), "Changed");
}

TEST_F(MongoPostingTest, PostAndUndoAskFirstAndNeedASelectedCollection)
{
    MongoDBView *w = fx.openCollection("items");
    GridModel *m = w->viewModel();
    GridRow *row = rowWhere(*m, "n", "5");
    edit(w->viewGrid(), row, "city", QStringLiteral("Mo i Rana"));
    // The one scripted answer is No. The question must be asked, and after it neither the grid nor
    // the server may have changed.
    prompt.script.answers = {Answer::No};
    post(w, w->viewGrid());
    EXPECT_EQ(prompt.script.texts(PromptKind::Question), QStringList{"Are you sure to post data changes to the current collection?"});
    EXPECT_EQ(storedCount(R"({"city": "Mo i Rana"})"), 0);
    EXPECT_EQ(m->rowStatus(row), "Changed");
    EXPECT_TRUE(w->postButton(w->viewGrid())->isEnabled());

    // Index -1 leaves the combo box without a selection while the edit is still pending.
    w->collectionBox()->setCurrentIndex(-1);
    prompt.script.clear();
    for (const char *name : {"bPostChanges", "bUndoChanges"}) {
        // The buttons stay enabled because of the pending edit, so the refusal has to come from
        // the click itself.
        ASSERT_TRUE(button(w, name)->isEnabled()) << name;
        button(w, name)->click();
    }
    EXPECT_EQ(prompt.script.errors(), (QStringList{"MongoDB collection is not selected.", "MongoDB collection is not selected."}));
    EXPECT_TRUE(prompt.script.texts(PromptKind::Question).isEmpty());
    // The typed city is still there, so the refused undo took nothing back.
    EXPECT_EQ(cellText(m->value(row, column(*m, "city"))), "Mo i Rana");
    EXPECT_EQ(storedCount(R"({"city": "Mo i Rana"})"), 0);
}

// ---- row commands ------------------------------------------------------------------


TEST_F(MongoPostingTest, WithoutAnIdColumnTheQueryPageRefusesToAddDeleteOrPost)
{
    MongoDBView *w = fx.openCollection("items");
    // The column list switches _id off, so the loaded rows have nothing that ties them to their
    // documents.
    w->queryEditor()->setPlainText(QStringLiteral(R"({"n": {"$lt": 3}, "column_list": {"_id": 0, "n": 1, "city": 1}})"));
    QTest::mouseClick(w->runButton(), Qt::LeftButton);
    GridModel *m = w->queryModel();
    ASSERT_EQ(m->rowCount(), 3);
    button(w, "bAddRec1")->click();
    EXPECT_EQ(m->rowCount(), 3);
    // A row is focused and selected first, so the refusal is about the missing column and not
    // about a missing row.
    w->queryGrid()->focusRow(m->rowOfView(0));
    w->queryGrid()->selectRow(0);
    button(w, "bDelRec1")->click();
    EXPECT_EQ(m->rowCount(), 3);
    edit(w->queryGrid(), rowWhere(*m, "n", "1"), "city", QStringLiteral("Tromsø"));
    post(w, w->queryGrid());
    EXPECT_EQ(prompt.script.errors(),
              (QStringList{"Unable to add new document because \"_id\" field is not present in the data set.",
                           "Unable to delete document because \"_id\" field is not present in the data set.",
                           "Unable to post data changes because \"_id\" field is not present in the data set."}));
    EXPECT_TRUE(prompt.script.texts(PromptKind::Question).isEmpty()); // refused before asking
    EXPECT_EQ(storedCount(R"({"city": "Tromsø"})"), 0);
    EXPECT_TRUE(w->postButton(w->queryGrid())->isEnabled()); // the edit is still pending
}

TEST_F(MongoPostingTest, RowCommandsNeedASelectedCollection)
{
    MongoDBView *w = fx.openCollection("items");
    // Focusing a cell gives the delete and clear commands something to work on, so the missing
    // collection is the one reason left to refuse.
    w->viewGrid()->focusRow(w->viewModel()->rowOfView(0), 1);
    w->collectionBox()->setCurrentIndex(-1);
    for (const char *name : {"bAddRow", "bDelRow", "bClearData", "bAddNewAttr"}) {
        prompt.script.clear();
        button(w, name)->click();
        EXPECT_EQ(prompt.script.errors(), QStringList{"MongoDB collection is not selected."}) << name;
    }
    // The command for a new attribute is refused before its popup opens, not after a name was
    // entered.
    EXPECT_FALSE(w->newAttributePopup()->isVisible());
    EXPECT_EQ(w->viewModel()->rowCount(), 100);
    EXPECT_TRUE(w->viewModel()->nodeList().empty());
}

TEST_F(MongoPostingTest, TheIdCellIsNeverClearedAndAnAddedRowStaysInsertedWhenCleared)
{
    MongoDBView *w = fx.openCollection("items");
    GridModel *m = w->viewModel();
    gui::DataGrid *g = w->viewGrid();
    GridRow *row = rowWhere(*m, "n", "4");
    // A copy of the value is kept, so the comparison after the click covers the type as well as
    // the text.
    const QVariant id = m->value(row, column(*m, "_id"));
    g->focusRow(row, column(*m, "_id"));
    button(w, "bClearData")->click();
    EXPECT_EQ(m->value(row, column(*m, "_id")), id);
    EXPECT_TRUE(m->rowStatus(row).isEmpty());
    EXPECT_FALSE(w->postButton(g)->isEnabled());

    button(w, "bAddRow")->click();
    GridRow *added = g->focusedRow();
    // The added row is shown at the top of the grid and has the focus.
    ASSERT_EQ(m->rowOfView(0), added);
    edit(g, added, "city", QStringLiteral("Alta"));
    g->focusRow(added, column(*m, "city"));
    button(w, "bClearData")->click();
    // Were the status to become "Changed", the post would try to update a document that was never
    // stored.
    EXPECT_EQ(m->rowStatus(added), "Inserted");
    EXPECT_FALSE(m->value(added, column(*m, "city")).isValid());
}

// A new row's values typed through the grid's editor: a number into a column
// of numbers is a number, a text into a column of strings stays that text
// whatever it reads like, and a new attribute's value is typed by its look.
TEST_F(MongoPostingTest, NewValuesTakeTheKindOfTheirColumn)
{
    MongoDBView *w = fx.openCollection("items", 10);
    GridModel *m = w->viewModel();
    gui::DataGrid *g = w->viewGrid();
    button(w, "bAddNewAttr")->click();
    w->newAttributeEdit()->setText(QStringLiteral("fresh"));
    w->newAttributeButton(1);
    auto type = [&](GridRow *row, const QString &caption, const QString &text) {
        // Rows and columns of the model are translated into their positions in the view, because
        // an index for the editor needs the displayed position.
        const QModelIndex idx = m->index(m->viewOfRow(row), m->viewOfColumn(column(*m, caption)));
        g->setFocus();
        g->setCurrentIndex(idx);
        g->edit(idx);
        QWidget *editor = g->indexWidget(idx);
        ASSERT_NE(editor, nullptr) << caption.toStdString();
        auto *line = editor->findChild<QLineEdit *>();
        ASSERT_NE(line, nullptr);
        line->selectAll();
        QTest::keyClicks(line, text);
        QTest::keyClick(line, Qt::Key_Return);
        // Lets the end of the edit be handled before the next cell is opened.
        QApplication::processEvents();
    };
    button(w, "bAddRow")->click();
    GridRow *added = g->focusedRow();
    ASSERT_NE(added, nullptr);
    type(added, "n", "1000");
    type(added, "price", "2.5");
    // "42" and "true" would read as a number and a boolean, but "name" and "city" hold strings, so
    // the column decides. For "fresh" there is no stored value to go by, so the look of the text
    // decides.
    type(added, "name", "42");
    type(added, "city", "true");
    type(added, "fresh", "7");
    // A stored row's attribute that was missing: "fresh" holds no stored value yet either.
    type(rowWhere(*m, "n", "3"), "fresh", "8");
    post(w, g);
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    auto doc = stored(R"({"n": 1000})");
    ASSERT_TRUE(doc);
    EXPECT_EQ(typeOf(*doc, "n"), BSON_TYPE_INT32);
    EXPECT_EQ(typeOf(*doc, "price"), BSON_TYPE_DOUBLE);
    EXPECT_EQ(doc->stringField("name"), "42");
    EXPECT_EQ(doc->stringField("city"), "true");
    EXPECT_EQ(typeOf(*doc, "fresh"), BSON_TYPE_INT32);
    EXPECT_EQ(typeOf(*stored(R"({"n": 3})"), "fresh"), BSON_TYPE_INT32);
}

TEST_F(MongoPostingTest, AStoredAttributeWithParenthesesInItsNameKeepsItsName)
{
    mongo::MongoCollection odd = reader.database("shop").collection("odd");
    // The custom delimiter j is needed because the attribute name ends in a parenthesis followed
    // by a quote, which would close a plain raw string too early.
    odd.insert(mongo::BsonDocument::fromJson(R"j({"_id": 1, "price (EUR)": 5, "n": 1})j").get());
    const QModelIndex shop = fx.main->tree().index(0, 0, fx.db);
    fx.main->tree().addObject(shop, "odd", "Collection", "shop", "Collection");
    MongoDBView *w = fx.openCollection("odd");
    GridModel *m = w->viewModel();
    ASSERT_EQ(m->rowCount(), 1);
    // "price" is another attribute than "price (EUR)".
    button(w, "bAddNewAttr")->click();
    // The "(boolean)" note gives the type of the new attribute and is dropped from its name, while
    // the "(EUR)" that was stored is part of its name and must stay.
    w->newAttributeEdit()->setText(QStringLiteral("price (boolean)"));
    w->newAttributeButton(1);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    GridRow *row = m->rowOfView(0);
    edit(w->viewGrid(), row, "n", QStringLiteral("2"));
    // The column is still addressed by its full caption with the note; the shorter name is used
    // when the document is written.
    edit(w->viewGrid(), row, "price (boolean)", QStringLiteral("true"));
    post(w, w->viewGrid());
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    auto doc = odd.findOne(mongo::BsonDocument::fromJson("{}").get());
    ASSERT_TRUE(doc);
    // "n" was an int32 and stays one.
    EXPECT_EQ(doc->relaxedJson(), R"j({ "_id" : 1, "price (EUR)" : 5, "n" : 2, "price" : true })j");
}

// With no documents there are no columns, so the attributes come from the popup, and the first
// post creates them together with the document.
TEST_F(MongoPostingTest, AttributesAddedToAnEmptyCollectionAreStoredWithTheFirstRow)
{
    MongoDBView *w = fx.openCollection("empty");
    GridModel *m = w->viewModel();
    ASSERT_EQ(m->columnCount(), 0);
    gui::ButtonPopup *popup = w->newAttributePopup();
    // Adding a row to a grid without columns asks for an attribute first.
    button(w, "bAddRow")->click();
    EXPECT_EQ(prompt.script.texts(PromptKind::Information), QStringList{"Add document attributes before inserting new document."})
        << prompt.script.errors().join("|").toStdString() << w->collectionBox()->currentText().toStdString();
    ASSERT_TRUE(popup->isVisible());
    EXPECT_EQ(m->rowCount(), 0);
    // "_ID" and "_id (text)" are reserved, "QTY" and "qty (boolean)" repeat "qty", and "(boolean)"
    // has no name left once the note is removed. That makes five errors; "active", "qty" and
    // "label" are accepted. Names are compared without regard to case and after the note is taken
    // off.
    for (const char *name : {"_ID", "active (boolean)", "qty", "QTY", "(boolean)", "_id (text)", "qty (boolean)", "label"}) {
        w->newAttributeEdit()->setText(QString::fromLatin1(name));
        popup->click(1);
        // The popup closes when a name is accepted and stays open when it is refused, so it is
        // opened again just after an accepted one. After "label" it is open once more, which the
        // click on the other button ends.
        if (!popup->isVisible()) button(w, "bAddNewAttr")->click();
    }
    EXPECT_EQ(prompt.script.errors(),
              (QStringList{"Unable to specify reserved attribute name _id.", "Attrubute already exists in collection empty",
                           "Atribute name is not specified.", "Unable to specify reserved attribute name _id.",
                           "Attrubute already exists in collection empty"}));
    popup->click(0);
    button(w, "bAddRow")->click();
    GridRow *row = w->viewGrid()->focusedRow();
    ASSERT_NE(row, nullptr);
    // A boolean column has a value from the start in a new row, so "active" is stored as a boolean
    // without being edited.
    EXPECT_EQ(cellText(m->value(row, column(*m, "active (boolean)"))), "False");
    edit(w->viewGrid(), row, "qty", QStringLiteral("12"));
    edit(w->viewGrid(), row, "label", QStringLiteral("first"));
    post(w, w->viewGrid());
    // These are the five refusals from the loop above; adding the row and posting it raised no
    // further error.
    EXPECT_EQ(prompt.script.errors().size(), 5) << prompt.script.errors().join("|").toStdString();
    auto doc = reader.database("shop").collection("empty").findOne(mongo::BsonDocument::fromJson("{}").get());
    ASSERT_TRUE(doc);
    EXPECT_EQ(typeOf(*doc, "active"), BSON_TYPE_BOOL); // the caption's note is not part of the name
    EXPECT_EQ(typeOf(*doc, "qty"), BSON_TYPE_INT32); // an integer typed into a new cell
    EXPECT_EQ(doc->stringField("label"), "first");
    EXPECT_EQ(typeOf(*doc, "_id"), BSON_TYPE_OID);
}

} // namespace

