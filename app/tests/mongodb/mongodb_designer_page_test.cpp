// The "Create Collection" page of the MongoDB window driven through its
// buttons and cell editors, with the created collection read back from the
// MongoDB test server by a separate client.
#include "common/core/prompt.h"
#include "common/gui/grid_model.h"
#include "mongodb/browser/mongodb_designer_page.h"
#include "app/tests/mongodb/mongodb_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <algorithm>

using namespace kelvara;

namespace {

// Drives the attribute tree of the create page with mouse and key events, then checks the result
// in the tree, in the scripted prompt, and on the server through a client of its own. The fixture
// opens the "items" collection and the page before each test, and its helpers build on one
// another: add clicks a button, then renames and types whatever item that click made current. The
// current item is therefore the shared state that decides where the next attribute lands, so tests
// refocus an item before they change level. The shape function turns the whole tree into one
// string, so a single comparison covers names, types, order and nesting.
constexpr int Name = MongoDBDesignerPage::ColName;
constexpr int Type = MongoDBDesignerPage::ColType;

// The tree as "name:type[children]" joined by commas, e.g. "a:String,b:Collection[c:Integer]".
QString shape(const QTreeWidgetItem *parent, const QTreeWidget *tree)
{
    // A null parent means the top level, the only case that reads from the tree itself. Each
    // recursive call passes the item as parent, and an item without children gets no brackets, so
    // an empty Collection prints as "tags:Collection".
    QStringList parts;
    const int n = parent ? parent->childCount() : tree->topLevelItemCount();
    for (int i = 0; i < n; ++i) {
        const QTreeWidgetItem *item = parent ? parent->child(i) : tree->topLevelItem(i);
        QString s = item->text(Name) + QLatin1Char(':') + item->text(Type);
        if (item->childCount() > 0) s += QLatin1Char('[') + shape(item, tree) + QLatin1Char(']');
        parts << s;
    }
    return parts.join(QLatin1Char(','));
}

// Opens the window and the create page afresh for each test. The window, page and tree pointers
// are only borrowed, since nothing here deletes them. The helpers with ASSERT checks return void,
// as GoogleTest demands, and a failed ASSERT leaves only the helper, so the calling test runs on.
class DesignerPageTest : public ::testing::Test {
protected:
    kelvara::testing::MongoWindowFixture fx;
    ScopedScriptedPrompt prompt;
    MongoDBView *w = nullptr;
    MongoDBDesignerPage *page = nullptr;
    QTreeWidget *tree = nullptr;

    void SetUp() override
    {
        w = fx.openCollection(QStringLiteral("items"));
        ASSERT_NE(w, nullptr);
        page = w->designerPage();
        ASSERT_NE(page, nullptr);
        page->open();
        tree = page->tree();
        ASSERT_EQ(tree->objectName(), "tlNewCollection");
    }

    void click(const char *name)
    {
        QPushButton *b = page->button(QString::fromLatin1(name));
        ASSERT_NE(b, nullptr) << name;
        ASSERT_TRUE(b->isVisible()) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // Focuses an attribute the way a mouse click on its name does.
    void focus(QTreeWidgetItem *item)
    {
        // An item that is already current gets no click, so its current column may still be the
        // type column.
        if (tree->currentItem() == item) return;
        // Scrolling comes first because the click point below is in viewport coordinates, and a
        // row outside the viewport could not be hit.
        tree->scrollToItem(item);
        const QHeaderView *h = tree->header();
        const QPoint onName(h->sectionViewportPosition(Name) + h->sectionSize(Name) / 2, tree->visualItemRect(item).center().y());
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, onName);
        ASSERT_EQ(tree->currentItem(), item);
    }
    // Types a name into the cell editor opened by F2 and confirms it with Enter.
    void rename(QTreeWidgetItem *item, const QString &text)
    {
        focus(item);
        // F2 edits the current cell, so the name column is made current explicitly; focus may have
        // returned early with the type column current.
        tree->setCurrentItem(item, Name);
        QTest::keyClick(tree, Qt::Key_F2);
        auto *edit = qobject_cast<QLineEdit *>(tree->indexWidget(tree->currentIndex()));
        ASSERT_NE(edit, nullptr);
        // The old text is deleted by a key of its own because typing an empty string sends no
        // keys. Without this, renaming to a blank would just confirm the old name.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
        // Lets work posted by the Return key run, so the commit and the closing of the editor are
        // done before the caller reads the cell.
        QApplication::processEvents();
    }
    // Picks a type in the cell's drop-down, opened by a click on the cell.
    void setType(QTreeWidgetItem *item, const QString &type)
    {
        focus(item);
        // The type cell is reached as a sibling of the current index, which gives the right cell
        // whichever column is current.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(tree->currentIndex().siblingAtColumn(Type)).center());
        auto *box = qobject_cast<QComboBox *>(tree->indexWidget(tree->currentIndex().siblingAtColumn(Type)));
        ASSERT_NE(box, nullptr);
        ASSERT_FALSE(box->isEditable());
        // The position in the drop-down must equal the position in designerTypes(), so the list's
        // order is checked along with its content.
        ASSERT_EQ(box->findText(type), designerTypes().indexOf(type)) << type.toStdString();
        box->setCurrentIndex(box->findText(type));
        QTest::keyClick(box, Qt::Key_Return);
        QApplication::processEvents();
        ASSERT_EQ(item->text(Type), type);
    }
    // Clicks an add button and edits the item it made current, returning that item, or null if
    // nothing is current. New attributes start as "String", so that type needs no visit to the
    // drop-down.
    QTreeWidgetItem *add(const char *button, const QString &name, const QString &type)
    {
        click(button);
        QTreeWidgetItem *item = tree->currentItem();
        if (!item) return nullptr;
        rename(item, name);
        if (type != QLatin1String("String")) setType(item, type);
        return item;
    }
    QStringList collections()
    {
        // A fresh client asks the server directly, so the answer does not depend on what the
        // window has cached. Names are sorted because the server promises no order, and tests
        // compare whole lists.
        mongo::MongoClient reader(fx.peer.options());
        std::vector<std::string> names = reader.database("shop").collectionNames();
        std::sort(names.begin(), names.end());
        QStringList out;
        for (const std::string &n : names) out << QString::fromStdString(n);
        return out;
    }
};

TEST_F(DesignerPageTest, NestedDesignIsStoredWithPlaceholdersAndTheNewCollectionIsLoaded)
{
    add("bAddAttr", "count", "Integer");
    add("bAddAttr", "big", "Int64");
    add("bAddAttr", "price", "Double");
    add("bAddAttr", "when", "DateTime");
    add("bAddAttr", "ok", "Boolean");
    add("bAddAttr", "blob", "Binary");
    QTreeWidgetItem *orders = add("bAddAttr", "orders", "Collection");
    // "orders" is still the current item, so the nested button puts "sku" inside it. "sku" then
    // becomes current, which is why the plain add button on the next line stays at that inner
    // level.
    add("bNestedAttr", "sku", "String");
    add("bAddAttr", "detail", "Nested Object"); // a sibling of "sku"
    add("bNestedAttr", "qty", "Integer");
    // Going back to "orders" brings the next add to the top level. Seven attributes from "count"
    // to "orders" stand there, so the new one is named NewAttr8.
    focus(orders);
    click("bAddAttr");
    EXPECT_EQ(tree->currentItem()->text(Name), "NewAttr8");
    rename(tree->currentItem(), "tags");
    setType(tree->currentItem(), "Collection");
    click("bAddAttr");
    // Only code can leave a name empty (the editor refuses it); the document skips it.
    tree->currentItem()->setText(Name, QString());
    ASSERT_EQ(shape(nullptr, tree), "count:Integer,big:Int64,price:Double,when:DateTime,ok:Boolean,blob:Binary,"
                                    "orders:Collection[sku:String,detail:Nested Object[qty:Integer]],tags:Collection,:String");

    QTest::keyClicks(page->nameEdit(), "warehouse");
    // Taken before the click so that the stored "when" can be bounded on both sides, with a second
    // of slack each way.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    click("bCreateCollection");
    EXPECT_EQ(prompt.script.texts(PromptKind::Question), QStringList{"Are you sure to create collection?"});
    EXPECT_EQ(prompt.script.texts(PromptKind::Information), QStringList{"Collection has been successfully created."});
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join('|').toStdString();

    mongo::MongoClient reader(fx.peer.options());
    auto doc = reader.database("shop").collection("warehouse").findOne(mongo::BsonDocument().get());
    ASSERT_TRUE(doc);
    bson_iter_t it;
    QStringList keys;
    for (bson_iter_init(&it, doc->get()); bson_iter_next(&it);) keys << QString::fromUtf8(bson_iter_key(&it));
    // Eight named attributes plus "_id" give nine keys in tree order. The ninth attribute has an
    // empty name and must not appear.
    EXPECT_EQ(keys, QStringList({"_id", "count", "big", "price", "when", "ok", "blob", "orders", "tags"}));
    ASSERT_TRUE(bson_iter_init_find(&it, doc->get(), "_id"));
    EXPECT_EQ(bson_iter_type(&it), BSON_TYPE_OID);
    ASSERT_TRUE(bson_iter_init_find(&it, doc->get(), "when"));
    // The type is asserted before the value is read, because libbson returns 0 when asked for a
    // date from a field of another type.
    ASSERT_EQ(bson_iter_type(&it), BSON_TYPE_DATE_TIME);
    EXPECT_GE(bson_iter_date_time(&it), before - 1000);
    EXPECT_LE(bson_iter_date_time(&it), QDateTime::currentMSecsSinceEpoch() + 1000);
    ASSERT_TRUE(bson_iter_init_find(&it, doc->get(), "price"));
    ASSERT_EQ(bson_iter_type(&it), BSON_TYPE_DOUBLE);
    EXPECT_EQ(bson_iter_double(&it), 100.12);
    mongo::BsonDocument rest;
    // The id and the date differ on every run, and the double's printed digits are awkward to pin,
    // so those three are checked above and left out here. The null pointer ends the variable
    // argument list.
    bson_copy_to_excluding_noinit(doc->get(), rest.get(), "_id", "when", "price", nullptr);
    // Canonical JSON spells out number widths, which tells "count" as a 32-bit value from "big" as
    // a 64-bit one. A Collection becomes an array holding one document, so the childless "tags" is
    // an array with one empty document, while a Nested Object is a plain document.
    EXPECT_EQ(rest.canonicalJson(),
              R"({ "count" : { "$numberInt" : "100" }, "big" : { "$numberLong" : "100" }, "ok" : true, )"
              R"("blob" : { "$binary" : { "base64" : "", "subType" : "00" } }, )"
              R"("orders" : [ { "sku" : "String Value", "detail" : { "qty" : { "$numberInt" : "100" } } } ], "tags" : [ {  } ] })");

    EXPECT_EQ(w->collectionBox()->currentText(), "warehouse");
    EXPECT_EQ(w->pages()->currentWidget(), w->viewPage());
    ASSERT_EQ(w->viewModel()->rowCount(), 1);
    QStringList captions;
    for (int c = 0; c < w->viewModel()->columnCount(); ++c) captions << w->viewModel()->headerData(c, Qt::Horizontal).toString();
    for (const char *attr : {"count", "orders", "tags"}) EXPECT_TRUE(captions.contains(attr)) << attr;
}

TEST_F(DesignerPageTest, RefusedCreatesLeaveTheServerAndThePageAsTheyWere)
{
    const QStringList before = collections();
    add("bAddAttr", "name", "String");
    add("bAddAttr", "list", "Collection");
    add("bNestedAttr", "x", "Integer");
    const QString design = shape(nullptr, tree);

    struct Case {
        QString name;
        QString error; // empty: the question is asked and answered No
    };
    // "ITEMS" collides with the open "items" although the case differs, and two spaces count as no
    // name. "fresh" passes both checks and gets as far as the question, where the scripted No
    // stops it.
    const std::vector<Case> cases = {{"ITEMS", "Collection already exists."}, {"  ", "Collection name is not specified."}, {"fresh", {}}};
    for (const Case &c : cases) {
        prompt.script.clear();
        prompt.script.answers = {Answer::No};
        page->nameEdit()->setText(c.name);
        click("bCreateCollection");
        if (c.error.isEmpty()) {
            EXPECT_EQ(prompt.script.texts(PromptKind::Question), QStringList{"Are you sure to create collection?"});
            EXPECT_TRUE(prompt.script.errors().isEmpty());
        } else {
            EXPECT_EQ(prompt.script.errors(), QStringList{c.error}) << c.name.toStdString();
            EXPECT_TRUE(prompt.script.texts(PromptKind::Question).isEmpty()) << c.name.toStdString();
        }
        EXPECT_EQ(collections(), before) << c.name.toStdString();
        EXPECT_EQ(w->pages()->currentWidget(), page->page());
        // The name stays exactly as typed, even when it is only spaces, and the design is kept
        // too, so the user can correct the name and try again.
        EXPECT_EQ(page->nameEdit()->text(), c.name);
        EXPECT_EQ(shape(nullptr, tree), design);
        EXPECT_EQ(w->collectionBox()->currentText(), "items");
    }
    EXPECT_EQ(fx.client->database("shop").collection("items").count(mongo::BsonDocument().get()), 250);
}

TEST_F(DesignerPageTest, ACollectionTheServerAlreadyHasOrRefusesIsNotCreated)
{
    // Made by someone else after the window listed the collections.
    mongo::MongoClient other(fx.peer.options());
    // Inserting into a missing collection creates it in MongoDB. The window listed its collections
    // earlier, so its drop-down does not know "Later", and the refusal of "later" has to come from
    // asking the server, again without regard to case.
    other.database("shop").collection("Later").insert(mongo::BsonDocument::fromJson(R"({"x": 1})").get());
    const QStringList before = collections();
    const int listed = w->collectionBox()->count();
    add("bAddAttr", "name", "String");

    page->nameEdit()->setText("later");
    click("bCreateCollection");
    EXPECT_EQ(prompt.script.errors(), QStringList{"Collection already exists."});
    EXPECT_TRUE(prompt.script.texts(PromptKind::Question).isEmpty());
    EXPECT_EQ(other.database("shop").collection("Later").count(mongo::BsonDocument().get()), 1);

    prompt.script.clear();
    // This name passes the page's own checks, so the question is asked and the refusal comes from
    // the server. Only the start of the error is compared, leaving the server's wording open.
    page->nameEdit()->setText("bad$name");
    click("bCreateCollection");
    EXPECT_EQ(prompt.script.texts(PromptKind::Question), QStringList{"Are you sure to create collection?"});
    ASSERT_EQ(prompt.script.errors().size(), 1);
    EXPECT_TRUE(prompt.script.errors().first().startsWith("Error Code: 73\rError Message: ")) << prompt.script.errors().first().toStdString();
    EXPECT_TRUE(prompt.script.texts(PromptKind::Information).isEmpty());

    EXPECT_EQ(collections(), before);
    // The drop-down keeps its old count even though "Later" now exists on the server: a refused
    // create does not reload the list.
    EXPECT_EQ(w->collectionBox()->count(), listed);
    EXPECT_EQ(w->collectionBox()->currentText(), "items");
    EXPECT_EQ(w->pages()->currentWidget(), page->page());
    EXPECT_EQ(shape(nullptr, tree), "name:String");
}

TEST_F(DesignerPageTest, AnEmptyDesignStoresADocumentWithOnlyItsId)
{
    page->nameEdit()->setText("bare");
    click("bCreateCollection");
    mongo::MongoClient reader(fx.peer.options());
    auto doc = reader.database("shop").collection("bare").findOne(mongo::BsonDocument().get());
    ASSERT_TRUE(doc);
    bson_iter_t it;
    ASSERT_TRUE(bson_iter_init(&it, doc->get()));
    // A new iterator stands before the first field, so the first step must land on "_id" and the
    // second must find nothing.
    ASSERT_TRUE(bson_iter_next(&it));
    EXPECT_STREQ(bson_iter_key(&it), "_id");
    EXPECT_FALSE(bson_iter_next(&it));
}

TEST_F(DesignerPageTest, NewAttributesAreNamedByTheCountAtTheirLevel)
{
    click("bAddAttr");
    click("bAddAttr");
    click("bAddAttr");
    EXPECT_EQ(shape(nullptr, tree), "NewAttr1:String,NewAttr2:String,NewAttr3:String");
    EXPECT_EQ(tree->currentItem(), tree->topLevelItem(2));

    QTreeWidgetItem *second = tree->topLevelItem(1);
    setType(second, "Nested Object");
    click("bNestedAttr");
    QTreeWidgetItem *child = tree->currentItem();
    ASSERT_EQ(child->parent(), second);
    EXPECT_TRUE(second->isExpanded());
    click("bNestedAttr"); // the child is a String: nothing
    click("bAddAttr");    // a sibling of the focused child
    EXPECT_EQ(tree->currentItem()->parent(), second);
    // A row hidden under a collapsed parent has an empty rectangle, so this shows that the new
    // child can be seen.
    EXPECT_FALSE(tree->visualItemRect(tree->currentItem()).isEmpty());

    focus(tree->topLevelItem(0));
    click("bDelAttr");
    // The focus has to be on a top-level item, or the add would go by the level of whatever is
    // current.
    focus(tree->topLevelItem(1));
    click("bAddAttr"); // two attributes left at the top, so this is the third
    // A new name is the count at its level plus one, with no search for a free name. Two
    // attributes remain after the delete, so the new one is NewAttr3 and duplicates the existing
    // one.
    EXPECT_EQ(shape(nullptr, tree), "NewAttr2:Nested Object[NewAttr1:String,NewAttr2:String],NewAttr3:String,NewAttr3:String");
    EXPECT_EQ(tree->currentItem(), tree->topLevelItem(2));
}

TEST_F(DesignerPageTest, OnlyCollectionsAndNestedObjectsTakeNestedAttributes)
{
    for (const QString &type : designerTypes()) {
        // Reopening empties the tree, so each type starts with no attribute to nest under.
        page->open();
        click("bNestedAttr"); // nothing focused
        EXPECT_EQ(tree->topLevelItemCount(), 0);
        click("bAddAttr");
        QTreeWidgetItem *item = tree->currentItem();
        if (type != QLatin1String("String")) setType(item, type);
        click("bNestedAttr");
        const bool container = type == QLatin1String("Collection") || type == QLatin1String("Nested Object");
        ASSERT_EQ(item->childCount(), container ? 1 : 0) << type.toStdString();
        if (container) {
            EXPECT_EQ(tree->currentItem(), item->child(0));
            EXPECT_EQ(shape(item, tree), "NewAttr1:String");
        } else {
            EXPECT_EQ(tree->currentItem(), item);
        }
    }
}

TEST_F(DesignerPageTest, MovingStaysAtTheEndsAndCarriesTheChildren)
{
    QTreeWidgetItem *a = add("bAddAttr", "a", "String");
    QTreeWidgetItem *b = add("bAddAttr", "b", "Collection");
    QTreeWidgetItem *x = add("bNestedAttr", "x", "String");
    QTreeWidgetItem *y = add("bAddAttr", "y", "Nested Object");
    add("bNestedAttr", "z", "String");
    focus(b);
    QTreeWidgetItem *c = add("bAddAttr", "c", "String");
    ASSERT_EQ(shape(nullptr, tree), "a:String,b:Collection[x:String,y:Nested Object[z:String]],c:String");

    struct Step {
        QTreeWidgetItem *item;
        const char *button;
        QString after;
    };
    // The steps build on each other: each starts from the order the previous one left. Rows whose
    // order does not change are moves past an end, and "x" and "y" stay inside "b" there instead
    // of leaving for the top level.
    const std::vector<Step> steps = {
        {a, "bAttrUp", "a,b[x,y[z]],c"},   {a, "bAttrDown", "b[x,y[z]],a,c"}, {c, "bAttrDown", "b[x,y[z]],a,c"},
        {c, "bAttrUp", "b[x,y[z]],c,a"},   {b, "bAttrDown", "c,b[x,y[z]],a"}, {b, "bAttrDown", "c,a,b[x,y[z]]"},
        {y, "bAttrUp", "c,a,b[y[z],x]"},   {y, "bAttrUp", "c,a,b[y[z],x]"},   {x, "bAttrDown", "c,a,b[y[z],x]"},
    };
    for (const Step &s : steps) {
        focus(s.item);
        click(s.button);
        QString names = shape(nullptr, tree);
        // Type names are stripped so the table can show order and nesting alone, for example
        // "b:Collection[x:String]" becomes "b[x]".
        for (const char *t : {":String", ":Collection", ":Nested Object"}) names.remove(QString::fromLatin1(t));
        EXPECT_EQ(names, s.after) << s.item->text(Name).toStdString() << ' ' << s.button;
        EXPECT_EQ(tree->currentItem(), s.item);
        // A moved branch keeps its open state, down to its own branches.
        EXPECT_TRUE(b->isExpanded() && y->isExpanded()) << s.item->text(Name).toStdString() << ' ' << s.button;
    }
}

TEST_F(DesignerPageTest, RemoveTakesTheChildrenAndClearAsksFirst)
{
    add("bAddAttr", "a", "String");
    QTreeWidgetItem *b = add("bAddAttr", "b", "Collection");
    add("bNestedAttr", "x", "Nested Object");
    add("bNestedAttr", "deep", "Integer");
    // "deep" is current at this point, so without the refocus "c" would become its sibling instead
    // of a top-level attribute.
    focus(b);
    add("bAddAttr", "c", "String");
    focus(b);
    click("bDelAttr");
    EXPECT_EQ(shape(nullptr, tree), "a:String,c:String");

    prompt.script.answers = {Answer::No};
    click("bClearAttr");
    EXPECT_EQ(prompt.script.texts(PromptKind::Question), QStringList{"Are you sure?"});
    EXPECT_EQ(shape(nullptr, tree), "a:String,c:String");
    prompt.script.answers = {Answer::Yes};
    click("bClearAttr");
    EXPECT_EQ(tree->topLevelItemCount(), 0);
    prompt.script.clear();
    // The message list is cleared just before, so its being empty afterwards rules out errors and
    // notices as well as the question.
    click("bClearAttr"); // an empty tree: no question
    EXPECT_TRUE(prompt.script.messages.empty());
}

TEST_F(DesignerPageTest, ABlankNameIsRefusedAndTheOldNameKept)
{
    click("bAddAttr");
    QTreeWidgetItem *item = tree->currentItem();
    for (const QString &blank : {QString(), QStringLiteral("   ")}) {
        prompt.script.clear();
        rename(item, blank);
        EXPECT_EQ(prompt.script.errors(), QStringList{"Attribute name is not provided."}) << '"' << blank.toStdString() << '"';
        EXPECT_EQ(item->text(Name), "NewAttr1");
    }
    prompt.script.clear();
    rename(item, "qty");
    EXPECT_EQ(item->text(Name), "qty");
    EXPECT_TRUE(prompt.script.messages.empty());
}

TEST_F(DesignerPageTest, OneKeyInTheTypeListChoosesTheType)
{
    click("bAddAttr");
    QTreeWidgetItem *item = tree->currentItem();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(tree->currentIndex().siblingAtColumn(Type)).center());
    auto *box = qobject_cast<QComboBox *>(tree->indexWidget(tree->currentIndex().siblingAtColumn(Type)));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->currentText(), "String");
    QStringList listed;
    for (int i = 0; i < box->count(); ++i) listed << box->itemText(i);
    EXPECT_EQ(listed, designerTypes());
    // Down moves from "String" to its neighbour "DateTime", and no Return follows: the change of
    // selection alone must store the type and close the editor.
    QTest::keyClick(box, Qt::Key_Down);
    QApplication::processEvents();
    EXPECT_EQ(item->text(Type), "DateTime");
    EXPECT_EQ(tree->indexWidget(tree->currentIndex().siblingAtColumn(Type)), nullptr); // the editor closed
}

TEST_F(DesignerPageTest, OpeningEmptiesThePageAndCancelClosesIt)
{
    EXPECT_EQ(w->pages()->currentWidget(), page->page());
    EXPECT_EQ(w->pages()->tabText(w->pages()->indexOf(page->page())), "Create Collection");
    add("bAddAttr", "a", "Collection");
    add("bNestedAttr", "b", "String");
    page->nameEdit()->setText("draft");

    click("bCancelCreate");
    EXPECT_EQ(w->pages()->currentWidget(), w->viewPage());
    // Cancelling hides the tab but keeps it in the tab widget, so indexOf still finds it and open
    // can show it again.
    EXPECT_FALSE(w->pages()->isTabVisible(w->pages()->indexOf(page->page())));

    page->open();
    EXPECT_TRUE(w->pages()->isTabVisible(w->pages()->indexOf(page->page())));
    EXPECT_EQ(w->pages()->currentWidget(), page->page());
    EXPECT_TRUE(page->nameEdit()->text().isEmpty());
    EXPECT_EQ(tree->topLevelItemCount(), 0);
    // Asks the window which child holds its focus, which works even when the window is not the
    // active one on the desktop.
    EXPECT_EQ(w->window()->focusWidget(), page->nameEdit());
}

} // namespace
