// Posting while another client writes the same documents: an edit or a
// delete reaches a document only while it still holds what the grid loaded;
// otherwise the row is a conflict named with its document and attributes, it
// keeps the user's edit or deletion, and the rest of the post goes on.  The
// other client is a connection of its own, which also reads the results back.
#include "app/tests/mongodb/mongodb_fixture.h"

#include "common/core/json_cell.h"
#include "common/core/prompt.h"
#include "common/gui/data_grid.h"
#include "tests/support/grid_exports.h"
#include "tests/support/test_support.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <map>

using namespace kelvara;
using gui::GridModel;
using gui::GridRow;
using kelvara::testing::column;
using kelvara::testing::rowWhere;
using mongo::testing::json;

namespace {

const char *const kConflictsHead = "These documents were not written; their rows keep your edits and deletions "
                                   "(Refresh shows what the collection holds now):\n";

QString id(int n) { return QStringLiteral("65a%1").arg(n, 21, 10, QLatin1Char('0')); }

class OtherClientTest : public ::testing::Test {
protected:
    OtherClientTest() : other(fx.peer.options()) {}

    mongo::MongoCollection items() { return other.database("shop").collection("items"); }
    // Another client's change of the document with that n.
    void otherClientUpdates(int n, const std::string &update)
    {
        const mongo::WriteResult r = items().updateOne(json("{\"n\": " + std::to_string(n) + "}").get(), json(update).get());
        ASSERT_EQ(r.matched, 1);
    }
    std::optional<BsonDocument> stored(int n) { return items().findOne(json("{\"n\": " + std::to_string(n) + "}").get()); }
    void type(MongoDBView *w, gui::DataGrid *g, int n, const char *caption, const QString &text)
    {
        GridModel *m = g->gridModel();
        test::typeIntoCell(g, rowWhere(*m, QStringLiteral("n"), QString::number(n)), column(*m, QString::fromUtf8(caption)), text);
        ASSERT_TRUE(w->postButton(g)->isEnabled());
    }
    void post(MongoDBView *w, gui::DataGrid *g)
    {
        ASSERT_TRUE(w->postButton(g)->isEnabled());
        QTest::mouseClick(w->postButton(g), Qt::LeftButton);
    }
    // The post met one conflict, on "city" of the document n = conflicted, and
    // deleted the document n = deleted.
    void expectCityConflictAndDeletion(int conflicted, int deleted)
    {
        EXPECT_EQ(prompt.script.errors(), QStringList{QString::fromLatin1(kConflictsHead) + "_id " + id(conflicted) +
                                                      ": another client changed \"city\"\n"
                                                      "The other rows were posted: 0 inserted, 0 changed, 1 deleted."});
        EXPECT_FALSE(stored(deleted).has_value());
        EXPECT_EQ(stored(conflicted)->stringField("city"), "Tromsø");
    }
    MongoDBView *openNewCollection(const char *name)
    {
        const QModelIndex shop = fx.main->tree().index(0, 0, fx.db);
        fx.main->tree().addObject(shop, name, "Collection", "shop", "Collection");
        return fx.openCollection(QString::fromLatin1(name));
    }

    kelvara::testing::MongoWindowFixture fx;
    ScopedScriptedPrompt prompt;
    mongo::MongoClient other;
};

TEST_F(OtherClientTest, AnEditedAttributeAnotherClientChangedIsAConflictAndKeepsTheirValue)
{
    MongoDBView *w = fx.openCollection("items");
    GridModel *m = w->viewModel();
    gui::DataGrid *g = w->viewGrid();
    type(w, g, 3, "city", QStringLiteral("Alta"));
    type(w, g, 5, "city", QStringLiteral("Bodø"));
    otherClientUpdates(3, R"({"$set": {"city": "Narvik"}})");

    post(w, g);
    EXPECT_EQ(prompt.script.errors(), QStringList{QString::fromLatin1(kConflictsHead) + "_id " + id(3) +
                                                  ": another client changed \"city\"\n"
                                                  "The other rows were posted: 0 inserted, 1 changed, 0 deleted."});
    EXPECT_EQ(stored(3)->stringField("city"), "Narvik");
    EXPECT_EQ(stored(5)->stringField("city"), "Bodø");
    // The edit stays in the grid, to be posted or undone; the written row is done.
    GridRow *row = rowWhere(*m, "n", "3");
    EXPECT_EQ(cellText(m->value(row, column(*m, "city"))), "Alta");
    EXPECT_EQ(m->rowStatus(row), "Changed");
    EXPECT_EQ(m->rowStatus(rowWhere(*m, "n", "5")), "");
    EXPECT_TRUE(w->postButton(g)->isEnabled());

    // Posting again does not write over their value either.
    prompt.script.clear();
    post(w, g);
    EXPECT_EQ(prompt.script.errors(), QStringList{QString::fromLatin1(kConflictsHead) + "_id " + id(3) +
                                                  ": another client changed \"city\"\nNothing else was written."});
    EXPECT_EQ(stored(3)->stringField("city"), "Narvik");
}

// Only the edited attributes are written, and only they need to hold their
// loaded values: another client's change of any other attribute stays.
TEST_F(OtherClientTest, AnotherClientsChangeOfOtherAttributesStaysBesideTheEdit)
{
    MongoDBView *w = fx.openCollection("items");
    GridModel *m = w->viewModel();
    gui::DataGrid *g = w->viewGrid();
    type(w, g, 3, "city", QStringLiteral("Alta"));
    test::clearCellByClick(g, rowWhere(*m, "n", "3"), column(*m, "text"));
    otherClientUpdates(3, R"({"$set": {"price": 99.5, "note": "theirs", "nested.a": 30}, "$unset": {"Name": ""}})");

    post(w, g);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    const BsonDocument doc = *stored(3);
    EXPECT_EQ(doc.stringField("city"), "Alta");
    EXPECT_FALSE(doc.has("text"));
    EXPECT_EQ(doc.stringField("note"), "theirs");
    EXPECT_FALSE(doc.has("Name"));
    EXPECT_EQ(doc.value("price"), BsonDocument::fromJson(R"({"v": 99.5})").value("v"));
    EXPECT_EQ(doc.value("nested"), BsonDocument::fromJson(R"({"v": {"a": 30, "b": [1, 2]}})").value("v"));
    // Untouched by either, with their own types.
    EXPECT_EQ(doc.value("big"), BsonDocument::fromJson(R"({"v": {"$numberLong": "9000000000003"}})").value("v"));
    EXPECT_EQ(doc.value("dec"), BsonDocument::fromJson(R"({"v": {"$numberDecimal": "1.10"}})").value("v"));
    EXPECT_EQ(m->rowStatus(rowWhere(*m, "n", "3")), "");
    EXPECT_FALSE(w->postButton(g)->isEnabled());
}

// A deleted row deletes its document only while the document holds what was
// loaded: every attribute, and no other.
TEST_F(OtherClientTest, ADeletedRowWhoseDocumentAnotherClientChangedStaysAndIsNamed)
{
    MongoDBView *w = fx.openCollection("items");
    GridModel *m = w->viewModel();
    gui::DataGrid *g = w->viewGrid();
    std::map<int, GridRow *> rows;
    for (int n : {4, 6, 7, 8}) {
        rows[n] = rowWhere(*m, "n", QString::number(n));
        test::deleteRowByClick(g, rows[n]);
    }
    otherClientUpdates(4, R"({"$set": {"flag": true}})");
    otherClientUpdates(6, R"({"$set": {"extra": 1}})");
    items().deleteOne(json(R"({"n": 7})").get());

    post(w, g);
    EXPECT_EQ(prompt.script.errors(),
              QStringList{QString::fromLatin1(kConflictsHead) + "_id " + id(4) + ": another client changed \"flag\"\n_id " + id(6) +
                          ": another client added \"extra\"\n_id " + id(7) +
                          ": it was not found (another client deleted it)\n"
                          "The other rows were posted: 0 inserted, 0 changed, 1 deleted."});
    EXPECT_TRUE(stored(4).has_value());
    EXPECT_TRUE(stored(6).has_value());
    EXPECT_FALSE(stored(8).has_value());
    EXPECT_EQ(items().count(json("{}").get()), 248);
    // The deletions stay in the grid, unposted, until undone or posted again.
    for (int n : {4, 6, 7}) {
        EXPECT_TRUE(rows[n]->hidden) << n;
        EXPECT_EQ(m->rowStatus(rows[n]), "Deleted") << n;
    }
    EXPECT_TRUE(w->postButton(g)->isEnabled());
}

// Names with dots or a leading "$" reach the server as names, in the filter
// and in the update; added attributes follow the stored ones in the row's order.
TEST_F(OtherClientTest, AttributesNamedWithDotsOrADollarAreWrittenAndGuardedByTheirWholeName)
{
    mongo::testing::insertAsIs(other, "shop", "odd", R"({"_id": 1, "a.b": 1, "$c": 2, "n": 1})");
    MongoDBView *w = openNewCollection("odd");
    GridModel *m = w->viewModel();
    gui::DataGrid *g = w->viewGrid();
    ASSERT_EQ(m->rowCount(), 1);
    for (const char *name : {"zeta", "alpha"}) {
        QTest::mouseClick(w->findChild<QPushButton *>(QStringLiteral("bAddNewAttr")), Qt::LeftButton);
        w->newAttributeEdit()->setText(QString::fromLatin1(name));
        w->newAttributeButton(1);
    }
    type(w, g, 1, "a.b", QStringLiteral("5"));
    type(w, g, 1, "$c", QStringLiteral("6"));
    type(w, g, 1, "zeta", QStringLiteral("z"));
    type(w, g, 1, "alpha", QStringLiteral("a"));
    post(w, g);
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    mongo::MongoCollection odd = other.database("shop").collection("odd");
    EXPECT_EQ(odd.findOne(json("{}").get())->canonicalJson(),
              json(R"({"_id": 1, "a.b": 5, "$c": 6, "n": 1, "zeta": "z", "alpha": "a"})").canonicalJson());

    // Another client writes "$c" again; the next edit of it is a conflict.
    odd.deleteMany(json("{}").get());
    mongo::testing::insertAsIs(other, "shop", "odd", R"({"_id": 1, "a.b": 5, "$c": 7, "n": 1, "zeta": "z", "alpha": "a"})");
    type(w, g, 1, "$c", QStringLiteral("8"));
    type(w, g, 1, "a.b", QStringLiteral("9"));
    post(w, g);
    EXPECT_EQ(prompt.script.errors(),
              QStringList{QString::fromLatin1(kConflictsHead) + "_id 1: another client changed \"$c\"\nNothing else was written."});
    EXPECT_EQ(odd.findOne(json("{}").get())->canonicalJson(),
              json(R"({"_id": 1, "a.b": 5, "$c": 7, "n": 1, "zeta": "z", "alpha": "a"})").canonicalJson());
}

// Rows of a query's column list: a delete requires what the query showed (a
// part of an attribute aside), and an attribute shown in part is not written
// over whole.
TEST_F(OtherClientTest, AQuerysRowsAreGuardedByWhatTheQueryShowed)
{
    MongoDBView *w = fx.openCollection("items");
    w->queryEditor()->setPlainText(QStringLiteral(R"({"n": {"$lt": 4}, "column_list": {"n": 1, "city": 1, "nested.a": 1}})"));
    QTest::mouseClick(w->runButton(), Qt::LeftButton);
    GridModel *m = w->queryModel();
    gui::DataGrid *g = w->queryGrid();
    ASSERT_EQ(m->rowCount(), 4);

    type(w, g, 3, "nested", QStringLiteral(R"({"a": 33})"));
    post(w, g);
    EXPECT_EQ(prompt.script.errors(), QStringList{"Unable to change \"nested\" of the document with _id " + id(3) +
                                                  ": the query shows only part of it. Undo the change, or change it "
                                                  "where the whole attribute is shown."});
    EXPECT_EQ(stored(3)->value("nested"), BsonDocument::fromJson(R"({"v": {"a": 3, "b": [1, 2]}})").value("v"));
    prompt.script.answers = {Answer::Yes};
    QTest::mouseClick(w->undoButton(g), Qt::LeftButton);

    prompt.script.clear();
    for (int n : {1, 2}) test::deleteRowByClick(g, rowWhere(*m, "n", QString::number(n)));
    otherClientUpdates(1, R"({"$set": {"price": 0.5, "nested.b": []}})"); // not shown by the query
    otherClientUpdates(2, R"({"$set": {"city": "Tromsø"}})");
    post(w, g);
    expectCityConflictAndDeletion(2, 1);
}

// Rows read back from the mongo shell's text: a whole double shows as an
// integer there and still stands for its document.
TEST_F(OtherClientTest, AShellQuerysRowsAreGuardedByTheValuesTheShellShowed)
{
    settings().mongoDBshellExe = QString::fromStdString(test::npmBin("mongosh"));
    otherClientUpdates(1, R"({"$set": {"w": 5.0}})");
    MongoDBView *w = fx.openCollection("items");
    w->queryEditor()->setPlainText(QStringLiteral("db.items.find({ n: { $lt: 3 } }, { n: 1, city: 1, w: 1 })"));
    w->runQuery();
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    GridModel *m = w->queryModel();
    gui::DataGrid *g = w->queryGrid();
    ASSERT_EQ(m->rowCount(), 3) << w->outputMemo()->toPlainText().toStdString();

    test::deleteRowByClick(g, rowWhere(*m, "n", "1"));
    type(w, g, 2, "city", QStringLiteral("Harstad"));
    otherClientUpdates(2, R"({"$set": {"city": "Tromsø"}})");
    post(w, g);
    expectCityConflictAndDeletion(2, 1);
}

} // namespace
