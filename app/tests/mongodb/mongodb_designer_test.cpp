// A collection created from its designed first document.
#include "mongodb/browser/mongodb_designer.h"
#include "app/tests/mongodb/mongodb_fixture.h"

#include "common/core/prompt.h"

#include <QComboBox>
#include <algorithm>
#include <gtest/gtest.h>

using namespace kelvara;

namespace {

// Checks how a list of designed attributes becomes a BSON document, and then how the window stores
// such a document as the first one of a new collection. The first test needs no server and
// compares the built document directly. The window tests call createDesignedCollection without the
// page, read its messages from the scripted prompt and confirm the outcome through a separate
// client.
TEST(MongoDesigner, EveryTypeGetsItsPlaceholderAndNestingFollowsTheTree)
{
    const std::vector<DesignedAttribute> attrs = {
        {"s", "String", {}},
        {"i", "Integer", {}},
        {"l", "Int64", {}},
        {"d", "Double", {}},
        {"b", "Boolean", {}},
        {"bin", "Binary", {}},
        {"", "String", {}},
        {"odd", "Unknown", {}},
        {"list", "Collection", {}},
        {"obj", "Nested Object", {{"inner", "Collection", {{"x", "Integer", {}}}}}},
    };
    const BsonDocument doc = buildDesignedObject(attrs);
    // Ten attributes give eight fields: the one with an empty name and the one with an unknown
    // type are dropped.
    EXPECT_EQ(doc.relaxedJson(),
              R"({ "s" : "String Value", "i" : 100, "l" : 100, "d" : 100.12000000000000455, "b" : true, )"
              R"("bin" : { "$binary" : { "base64" : "", "subType" : "00" } }, "list" : [ {  } ], )"
              R"("obj" : { "inner" : [ { "x" : 100 } ] } })");
    bson_iter_t it;
    ASSERT_TRUE(bson_iter_init_find(&it, doc.get(), "l"));
    // Relaxed JSON prints both integer widths as 100, so the 64-bit type has to be checked on the
    // field itself.
    EXPECT_EQ(bson_iter_type(&it), BSON_TYPE_INT64);
    const BsonDocument dated = buildDesignedObject({{"when", "DateTime", {}}});
    ASSERT_TRUE(bson_iter_init_find(&it, dated.get(), "when"));
    EXPECT_EQ(bson_iter_type(&it), BSON_TYPE_DATE_TIME);
}

class MongoDesignerWindowTest : public ::testing::Test {
protected:
    kelvara::testing::MongoWindowFixture fx;
    ScopedScriptedPrompt prompt;
};

TEST_F(MongoDesignerWindowTest, ACreatedCollectionHoldsTheDocumentAndIsSelected)
{
    MongoDBView *w = fx.openCollection("items");
    EXPECT_FALSE(w->createDesignedCollection("ITEMS", {}));
    EXPECT_FALSE(w->createDesignedCollection("  ", {}));
    // Messages pile up in call order, so one comparison covers both refusals.
    EXPECT_EQ(prompt.script.errors(), QStringList({"Collection already exists.", "Collection name is not specified."}));

    // The spaces around the name are trimmed before the collection is created, as the selected
    // name below shows.
    ASSERT_TRUE(w->createDesignedCollection(" people ", {{"name", "String", {}}}));
    EXPECT_EQ(prompt.script.texts(PromptKind::Information), QStringList{"Collection has been successfully created."});
    EXPECT_EQ(w->collectionBox()->currentText(), "people");
    mongo::MongoClient reader(fx.peer.options());
    auto doc = reader.database("shop").collection("people").findOne(mongo::BsonDocument().get());
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->stringField("name"), "String Value");
    EXPECT_EQ(w->viewModel()->rowCount(), 1);
}

TEST_F(MongoDesignerWindowTest, WithoutADatabaseNothingIsAsked)
{
    MongoDBView *w = fx.openCollection("items");
    // Index -1 deselects the database while the window stays open.
    w->databaseBox()->setCurrentIndex(-1);
    prompt.script.clear();
    EXPECT_FALSE(w->createDesignedCollection("people", {{"name", "String", {}}}));
    EXPECT_EQ(prompt.script.errors(), QStringList{"Database is not specified."});
    EXPECT_TRUE(prompt.script.texts(PromptKind::Question).isEmpty());
    mongo::MongoClient reader(fx.peer.options());
    const std::vector<std::string> names = reader.database("shop").collectionNames();
    // "shop" was the database in use before, so nothing may have been written there either.
    EXPECT_EQ(std::count(names.begin(), names.end(), "people"), 0);
}

} // namespace
