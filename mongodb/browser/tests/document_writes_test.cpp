// The writes a post sends for one stored document, run against the test
// server: the filter finds the document only while it holds what was loaded
// (another client's change, however small, makes it find nothing), and the
// update writes the edited attributes as the row orders them.
#include "mongodb/browser/document_writes.h"

#include "common/mongo/mongo_client.h"
#include "common/mongo/tests/mongo_test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kelvara;
using mongo::testing::json;
using mongo::testing::MongoPeer;

namespace {

BsonValue valueOf(const std::string &extendedJson) { return json("{\"v\": " + extendedJson + "}").value("v"); }

class DocumentWritesTest : public ::testing::Test {
protected:
    DocumentWritesTest() : client(peer.options()), coll(client, "t", "docs") {}

    // The collection holds this document alone (names with dots or a leading "$" as they are).
    static void storeAlone(mongo::MongoClient &client, const char *collection, const std::string &doc)
    {
        mongo::MongoCollection(client, "t", collection).deleteMany(json("{}").get());
        mongo::testing::insertAsIs(client, "t", collection, doc);
    }
    // The document stored afresh and read back as a load reads it.
    BsonDocument storeAndLoad(const std::string &stored)
    {
        storeAlone(client, "docs", stored);
        return *coll.findOne(json("{}").get());
    }
    // The attributes of a loaded document a write requires (invalid: it lacked one).
    static std::vector<LoadedAttribute> required(const BsonDocument &loaded, const std::vector<std::string> &names)
    {
        std::vector<LoadedAttribute> out;
        for (const std::string &n : names) out.push_back({n, loaded.value(n)});
        return out;
    }
    bool found(const BsonDocument &filter) { return coll.count(filter.get()) == 1; }

    MongoPeer peer;
    mongo::MongoClient client;
    mongo::MongoCollection coll;
};

// Each case: a stored document, another client's replacement of it, the
// attributes a write requires (all of them, and no others, for a delete of a
// whole document), and whether the document is still as it was loaded.
TEST_F(DocumentWritesTest, AFilterFindsTheDocumentOnlyWhileItHoldsItsLoadedValues)
{
    const std::string every =
        R"({"_id": 1, "i": {"$numberInt": "7"}, "d": {"$numberDouble": "7.25"}, "l": {"$numberLong": "9007199254740993"},)"
        R"( "dec": {"$numberDecimal": "1.10"}, "s": "Zoë", "dt": {"$date": {"$numberLong": "1709287200123"}},)"
        R"( "bin": {"$binary": {"base64": "AAEC", "subType": "04"}}, "oid": {"$oid": "65a000000000000000000001"},)"
        R"( "n": null, "b": true, "re": {"$regularExpression": {"pattern": "^a", "options": "i"}},)"
        R"( "ts": {"$timestamp": {"t": 5, "i": 6}}, "sub": {"a": {"$numberInt": "1"}, "b": [1, {"c": {"$numberLong": "2"}}]},)"
        R"( "arr": [{"$numberInt": "1"}, "x", [2.5]], "a.b": 1, "$c": 2})";
    struct Case {
        const char *what;
        std::string stored;
        std::string now; // the other client's replacement; empty: none
        std::vector<std::string> names;
        bool wholeDocument;
        bool stillLoaded;
    };
    const std::vector<std::string> all{"_id", "i", "d", "l", "dec", "s", "dt", "bin", "oid", "n", "b", "re", "ts", "sub", "arr", "a.b", "$c"};
    auto with = [&](const std::string &from, const std::string &to) {
        std::string s = every;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    const Case cases[] = {
        {"every type, untouched", every, "", all, true, true},
        {"another attribute changed", R"({"_id": 1, "a": 1, "b": 2})", R"({"_id": 1, "a": 1, "b": 3})", {"a"}, false, true},
        {"another attribute added to a whole document", R"({"_id": 1, "a": 1})", R"({"_id": 1, "a": 1, "b": 2})", {"_id", "a"}, true, false},
        {"an int32 became the double of its value", every, with(R"("i": {"$numberInt": "7"})", R"("i": 7.0)"), {"i"}, false, false},
        {"a double became an array holding it", every, with(R"("d": {"$numberDouble": "7.25"})", R"("d": [7.25])"), {"d"}, false, false},
        {"an array became its first element", R"({"_id": 1, "t": ["x", "y"]})", R"({"_id": 1, "t": "x"})", {"t"}, false, false},
        {"a document's fields changed order", every,
         with(R"("sub": {"a": {"$numberInt": "1"}, "b": [1, {"c": {"$numberLong": "2"}}]})",
              R"("sub": {"b": [1, {"c": {"$numberLong": "2"}}], "a": {"$numberInt": "1"}})"),
         {"sub"}, false, false},
        {"a number deep inside a document changed type", every,
         with(R"({"c": {"$numberLong": "2"}})", R"({"c": {"$numberInt": "2"}})"), {"sub"}, false, false},
        {"a number inside an array changed type", every, with(R"([2.5])", R"([{"$numberDecimal": "2.5"}])"), {"arr"}, false, false},
        {"a string became a symbol", every, with(R"("s": "Zoë")", R"("s": {"$symbol": "Zoë"})"), {"s"}, false, false},
        {"a string changed its case", every, with(R"("s": "Zoë")", R"("s": "zoë")"), {"s"}, false, false},
        {"binary data changed its subtype", every, with(R"("subType": "04")", R"("subType": "00")"), {"bin"}, false, false},
        {"a null was removed", R"({"_id": 1, "n": null})", R"({"_id": 1})", {"n"}, false, false},
        {"an attribute missing at load was added", R"({"_id": 1})", R"({"_id": 1, "m": null})", {"m"}, false, false},
        {"a dotted name changed", every, with(R"("a.b": 1)", R"("a.b": 3)"), {"a.b"}, false, false},
        {"a name with a leading $ changed", every, with(R"("$c": 2)", R"("$c": 3)"), {"$c"}, false, false},
        {"a name with a leading $ untouched beside a change", every, with(R"("s": "Zoë")", R"("s": "x")"), {"$c", "a.b"}, false, true},
        {"the document deleted", R"({"_id": 1, "a": 1})", "-", {"a"}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const BsonDocument loaded = storeAndLoad(c.stored);
        const std::vector<LoadedAttribute> req = required(loaded, c.names);
        std::optional<int> count;
        if (c.wholeDocument) count = int(loaded.count());
        const BsonDocument filter = stillAsLoadedFilter(loaded.value("_id"), req, count, LoadedValues::Exact);
        // Another client's write: the document gone, or another in its place.
        if (c.now == "-") coll.deleteMany(json("{}").get());
        else if (!c.now.empty()) storeAlone(client, "docs", c.now);
        EXPECT_EQ(found(filter), c.stillLoaded) << filter.relaxedJson();
        // What the post tells after a refusal agrees with the server.
        if (const auto now = coll.findOne(json(R"({"_id": 1})").get()); now && !c.wholeDocument) {
            bool same = true;
            for (const LoadedAttribute &a : req) same = same && stillAsLoaded(now->value(a.name), a.value, LoadedValues::Exact);
            EXPECT_EQ(same, c.stillLoaded);
        }
    }
}

// The mongo shell prints a whole double like an int32 and gives no type for a
// number: a row read back from its text still finds its document by the value.
TEST_F(DocumentWritesTest, NumbersReadBackFromTheShellAreComparedByValue)
{
    struct Case {
        const char *stored;
        const char *shown;
        bool stillLoaded;
    };
    for (const Case &c : {Case{R"({"$numberDouble": "5.0"})", R"({"$numberInt": "5"})", true},
                          Case{R"({"$numberLong": "5"})", R"({"$numberInt": "5"})", true},
                          Case{R"({"$numberDouble": "5.5"})", R"({"$numberDouble": "5.5"})", true},
                          Case{R"({"$numberDouble": "6.0"})", R"({"$numberInt": "5"})", false},
                          Case{R"({"a": {"$numberDouble": "2.0"}})", R"({"a": {"$numberInt": "2"}})", true},
                          Case{R"("5")", R"({"$numberInt": "5"})", false}}) {
        SCOPED_TRACE(std::string(c.stored) + " shown as " + c.shown);
        const BsonDocument loaded = storeAndLoad(std::string(R"({"_id": 1, "v": )") + c.stored + "}");
        const std::vector<LoadedAttribute> req{{"v", valueOf(c.shown)}};
        EXPECT_EQ(found(stillAsLoadedFilter(loaded.value("_id"), req, std::nullopt, LoadedValues::PrintedByShell)), c.stillLoaded);
        EXPECT_EQ(stillAsLoaded(loaded.value("v"), req[0].value, LoadedValues::PrintedByShell), c.stillLoaded);
    }
}

TEST_F(DocumentWritesTest, TheUpdateWritesTheEditedAttributesInTheRowsOrderWithNamesAsData)
{
    struct Case {
        const char *what;
        const char *stored;
        std::vector<AttributeChange> changes;
        const char *expected; // canonical order and types
    };
    auto set = [](const char *name, const char *value, bool added = false) {
        return AttributeChange{name, valueOf(value), added};
    };
    auto unset = [](const char *name) { return AttributeChange{name, BsonValue(), false}; };
    const Case cases[] = {
        {"an edit and a removal", R"({"_id": 1, "a": 1, "b": "x", "c": 2})", {set("a", R"({"$numberLong": "5"})"), unset("b")},
         R"({"_id": 1, "a": {"$numberLong": "5"}, "c": 2})"},
        {"added attributes follow the stored ones in the row's order", R"({"_id": 1, "m": 1})",
         {set("zeta", "1", true), set("m", "2"), set("alpha", "3", true)}, R"({"_id": 1, "m": 2, "zeta": 1, "alpha": 3})"},
        {"names with dots and a leading $", R"({"_id": 1, "a.b": 1, "$c": 2, "d": 3})",
         {set("a.b", R"({"$numberInt": "9"})"), unset("$c"), set("$new", R"("x")", true), unset("d"), set("x.y", "true", true)},
         R"({"_id": 1, "a.b": 9, "$new": "x", "x.y": true})"},
        {"a value that reads like an operator stays a value", R"({"_id": 1, "a": 1})",
         {set("a", R"({"$set": {"b": 1}})"), set("s", R"("$a")", true)}, R"({"_id": 1, "a": {"$set": {"b": 1}}, "s": "$a"})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        storeAndLoad(c.stored);
        const AttributeUpdate u = attributeUpdate(c.changes, true);
        const mongo::WriteResult r = coll.updateOne(json(R"({"_id": 1})").get(), u.update.get());
        EXPECT_EQ(r.matched, 1);
        const BsonDocument now = *coll.findOne(json("{}").get());
        EXPECT_EQ(now.canonicalJson(), json(c.expected).canonicalJson());
    }
}

// A server before 4.2 takes no pipeline: an edit, a removal and one added
// attribute still reach it, and added attributes come in the order the server
// appends a $set's new fields (that of their names), which the row then takes.
TEST_F(DocumentWritesTest, AServerBefore42TakesTheEditsAsSetAndUnset)
{
    MongoPeer old({"--version", "4.0.3"});
    mongo::MongoClient oldClient(old.options());
    mongo::MongoCollection c(oldClient, "t", "docs");
    storeAlone(oldClient, "docs", R"({"_id": 1, "a": 1, "b": 2})");
    const BsonValue one = valueOf("1");
    const AttributeUpdate plain = attributeUpdate({{"a", valueOf("5"), false}, {"b", BsonValue(), false}, {"n", one, true}}, true);
    EXPECT_EQ(c.updateOne(json(R"({"_id": 1})").get(), plain.update.get()).matched, 1);
    const AttributeUpdate two = attributeUpdate({{"zeta", one, true}, {"alpha", one, true}}, false);
    EXPECT_EQ(two.addedOrder, (std::vector<std::string>{"alpha", "zeta"}));
    EXPECT_EQ(c.updateOne(json(R"({"_id": 1})").get(), two.update.get()).matched, 1);
    EXPECT_EQ(c.findOne(json("{}").get())->canonicalJson(),
              json(R"({"_id": 1, "a": 5, "n": 1, "alpha": 1, "zeta": 1})").canonicalJson());
    // Such a server keeps no dotted names, and a $set would take one for a path.
    try {
        attributeUpdate({{"a.b", one, false}}, false);
        ADD_FAILURE() << "a dotted name was written by a $set";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "The attribute \"a.b\" can be written only by MongoDB 5.0 or later.");
    }
    // The pipeline a current server takes for them is refused there.
    const AttributeUpdate piped = attributeUpdate({{"zeta", one, true}, {"alpha", one, true}}, true);
    EXPECT_THROW(c.updateOne(json(R"({"_id": 1})").get(), piped.update.get()), mongo::MongoError);
}

} // namespace
