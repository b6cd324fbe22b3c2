// How documents are shaped on their way: the attribute mapping, HBase rows and
// Couchbase view rows as documents, Couchbase keys, and the job's texts.
#include "transfer/thread/attribute_mapping.h"
#include "transfer/thread/couchbase_reader.h"
#include "transfer/thread/couchbase_writer.h"
#include "transfer/thread/hbase_row_document.h"
#include "transfer/thread/transfer_connections.h"
#include "transfer/thread/transfer_job.h"
#include "transfer/thread/tests/transfer_fixture.h"

#include <gtest/gtest.h>

using namespace kelvara;
using kelvara::transfertest::jsonKeys;

namespace {

// Turns small literal inputs into transfer documents in memory, with no server running, and
// compares the results. Mapping cases go through AttributeMapping, HBase rows are built by hand as
// Thrift structures and turned into BSON, and Couchbase view rows are split into key and document.
// BSON results are mostly compared as parsed relaxed extended JSON. HBaseRowDocuments remembers
// families from row to row, so a test that uses it makes its own.
Json parse(const char *text) { return Json::parse(text); }


// An empty source in a row stands for the source field with the target's own name. The case name
// becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct MappingCase {
    const char *name;
    std::vector<std::pair<const char *, const char *>> rows; // target, source
    const char *source;
    const char *mapped;
};

void PrintTo(const MappingCase &c, std::ostream *os) { *os << c.name; }

class MappingCases : public ::testing::TestWithParam<MappingCase> {};

TEST_P(MappingCases, GivesTheMappedDocument)
{
    const MappingCase &c = GetParam();
    QStringList targets, sources;
    for (const auto &[t, s] : c.rows) {
        targets << QString::fromUtf8(t);
        sources << QString::fromUtf8(s);
    }
    const Json mapped = AttributeMapping(targets, sources).apply(parse(c.source));
    EXPECT_EQ(mapped, parse(c.mapped)) << mapped.dump();
    EXPECT_EQ(jsonKeys(mapped), jsonKeys(parse(c.mapped))) << "field order";
}

// The output follows the source document's order, not that of the rows: rows a, z over
// {"z":1,"m":0,"a":2} give z before a, and m has no row and is left out. Name finds the field name
// in any case but writes its own spelling. A dot is part of a name, so a.b reads the field called
// "a.b", not b inside an object a.
INSTANTIATE_TEST_SUITE_P(
    Mapping, MappingCases,
    ::testing::Values(
        MappingCase{"RenamesAndDropsUnnamed", {{"A", "a"}, {"B", "b"}}, R"({"a":1,"b":"x","c":true})", R"({"A":1,"B":"x"})"},
        MappingCase{"OneFieldUnderTwoNames", {{"t1", "a"}, {"t2", "a"}}, R"({"a":[1,2]})", R"({"t1":[1,2],"t2":[1,2]})"},
        MappingCase{"TargetWithoutSourceTakesItsNamesake", {{"Name", ""}}, R"({"name":"x","other":1})", R"({"Name":"x"})"},
        MappingCase{"SourceNamesMatchInAnyCase", {{"x", "NAME"}}, R"({"name":"v"})", R"({"x":"v"})"},
        // Values are copied as they are: nulls, blank and "true" texts, null list elements.
        MappingCase{"NullsStay", {{"a", ""}, {"b", ""}}, R"({"a":null,"b":2})", R"({"a":null,"b":2})"},
        MappingCase{"TextsStayTexts", {{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}},
                    R"({"a":"true","b":"007","c":"  ","d":""})", R"({"a":"true","b":"007","c":"  ","d":""})"},
        MappingCase{"NestedValuesKeepNullsAndPositions", {{"o", ""}, {"l", ""}},
                    R"({"o":{"x":null,"y":1},"l":[1,null,2]})", R"({"o":{"x":null,"y":1},"l":[1,null,2]})"},
        MappingCase{"DottedNamesStay", {{"dotted.key", ""}, {"t", "a.b"}}, R"({"a.b":1,"dotted.key":"v"})",
                    R"({"t":1,"dotted.key":"v"})"},
        MappingCase{"SourceFieldOrderIsKept", {{"a", ""}, {"z", ""}}, R"({"z":1,"m":0,"a":2})", R"({"z":1,"a":2})"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Mapping, BsonValuesKeepTheirTypes)
{
    // 9007199254740993 is 2^53 + 1, which a double cannot hold; a detour through double would give
    // 9007199254740992 and fail the comparison.
    BsonDocument source = BsonDocument::fromJson(
        R"({"_id":{"$oid":"5f1e2d3c4b5a697887766554"},"big":{"$numberLong":"9007199254740993"},"when":{"$date":"2020-01-02T03:04:05.006Z"},"x":null,"drop":1})");
    const BsonDocument mapped =
        AttributeMapping({"id", "big", "when", "x"}, {"_id", "", "", ""}).apply(source);
    EXPECT_EQ(mapped.relaxedJson(),
              R"({ "id" : { "$oid" : "5f1e2d3c4b5a697887766554" }, "big" : 9007199254740993, "when" : { "$date" : "2020-01-02T03:04:05.006Z" }, "x" : null })");
}

// The id comes from the row whose target is "id", and its value keeps its JSON type, so 7 stays a
// number. A null or absent field gives no id, and neither does an id row without a source name,
// although apply would use the namesake there.
TEST(Mapping, IdFromRowsForCouchbase)
{
    const AttributeMapping m({"title", "id"}, {"name", "key"});
    EXPECT_EQ(m.idFromRows(parse(R"({"KEY":"k1"})")), Json("k1"));
    EXPECT_EQ(m.idFromRows(parse(R"({"key":7})")), Json(7));
    EXPECT_FALSE(m.idFromRows(parse(R"({"key":null})")));
    EXPECT_FALSE(m.idFromRows(parse(R"({"name":"x"})")));
    EXPECT_FALSE(AttributeMapping({"id"}, {""}).idFromRows(parse(R"({"id":"x"})")));
}

// The std::map hands over the cells in byte order of their column names, whatever order a test
// writes them in: "meta2:" comes before "meta:flag", since '2' sorts before ':'.
hbase::TRowResult hbaseRow(const std::string &key, const std::map<std::string, std::string> &cells)
{
    hbase::TRowResult r;
    r.row = key;
    for (const auto &[column, value] : cells) {
        hbase::TCell cell;
        cell.value = value;
        r.columns[column] = cell;
    }
    // Thrift marks an optional field as present by this flag; filling the member directly does not
    // set it.
    r.__isset.columns = true;
    return r;
}

// The relaxed extended JSON of a document, field order kept.
Json relaxed(const BsonDocument &d) { return Json::parse(d.relaxedJson()); }

// A family with one cell gives a field named by the qualifier, as meta:flag gives flag; with
// several cells, as info has, it gives an object under the family's name. An empty qualifier
// leaves the family name, so "meta2:" gives meta2.
TEST(HBaseRowDocument, FamiliesBecomeFieldsOrObjects)
{
    HBaseRowDocuments docs{TextEncoding()};
    const BsonDocument d = docs.document(hbaseRow("007", {{"info:name", "Ann"}, {"info:age", "042"}, {"meta:flag", "TRUE"},
                                                          {"meta2:", "{\"k\":[1,2]}"}}));
    EXPECT_EQ(relaxed(d), parse(R"({"Row Key":"007","info":{"age":"042","name":"Ann"},"meta2":{"k":[1,2]},"flag":true})"))
        << d.relaxedJson();
}

// a:x takes the plain name x, so b:x moves into an object b. The cell c:Row Key would clash with
// the row's own key and moves into an object c.
TEST(HBaseRowDocument, ASingleCellNeverOverwritesAnother)
{
    HBaseRowDocuments docs{TextEncoding()};
    const BsonDocument d = docs.document(hbaseRow("r", {{"a:x", "1"}, {"b:x", "2"}, {"c:Row Key", "3"}}));
    EXPECT_EQ(relaxed(d), parse(R"({"Row Key":"r","x":1,"b":{"x":2},"c":{"Row Key":3}})")) << d.relaxedJson();
}

// A cell is typed only when its text is exactly what the row writer makes of
// such a value; any other text stays the text it is.
TEST(HBaseRowDocument, CellsAreTypedOnlyFromTheirExactForms)
{
    struct Case {
        std::string bytes;
        bson_type_t type;
        const char *value; // relaxed extended JSON of the value
    };
    // The type grows with the number: 4294967297 is 2^32 + 1 and needs 64 bits, and 21 digits go
    // past 64 bits into a decimal. "1.50" stays text because the double would be written 1.5. The
    // two zero-and-one bytes need their explicit length, since the literal would otherwise end at
    // its first byte.
    const Case cases[] = {
        {"42", BSON_TYPE_INT32, "42"},
        {"-7", BSON_TYPE_INT32, "-7"},
        {"4294967297", BSON_TYPE_INT64, "4294967297"},
        {"123456789012345678901", BSON_TYPE_DECIMAL128, R"({"$numberDecimal":"123456789012345678901"})"},
        {"1.5", BSON_TYPE_DOUBLE, "1.5"},
        {"1.7976931348623157e+308", BSON_TYPE_DOUBLE, "1.7976931348623157e+308"},
        {"2020-01-02T03:04:05.006Z", BSON_TYPE_DATE_TIME, R"({"$date":"2020-01-02T03:04:05.006Z"})"},
        {"True", BSON_TYPE_BOOL, "true"},
        {"false", BSON_TYPE_BOOL, "false"},
        {"007", BSON_TYPE_UTF8, R"("007")"},
        {"+1", BSON_TYPE_UTF8, R"("+1")"},
        {" 12.50 ", BSON_TYPE_UTF8, R"(" 12.50 ")"},
        {"1.50", BSON_TYPE_UTF8, R"("1.50")"},
        {"2020-01-02T03:04:05Z", BSON_TYPE_UTF8, R"("2020-01-02T03:04:05Z")"},
        {"", BSON_TYPE_UTF8, R"("")"},
        {"&base64;AAE=", BSON_TYPE_UTF8, R"("&base64;AAE=")"},
        {std::string("\x00\x01", 2), BSON_TYPE_BINARY, R"({"$binary":{"base64":"AAE=","subType":"00"}})"},
        {"\xff\xfe", BSON_TYPE_BINARY, R"({"$binary":{"base64":"//4=","subType":"00"}})"},
    };
    for (const Case &c : cases) {
        BsonDocument d;
        putHBaseCell(d, "v", c.bytes, TextEncoding());
        // Relaxed JSON prints 32-bit and 64-bit integers alike, so the type is checked on the
        // value itself.
        EXPECT_EQ(d.value("v").type(), c.type) << c.bytes;
        EXPECT_EQ(relaxed(d)["v"], Json::parse(c.value)) << c.bytes << " gave " << d.relaxedJson();
    }
}

TEST(HBaseRowDocument, FamiliesKeepTheOrderTheRunMetThem)
{
    // One converter must serve both rows, since it holds the remembered order. The first row makes
    // zeta known, so its q comes before alpha in the second row, although alpha sorts first there.
    HBaseRowDocuments docs{TextEncoding()};
    docs.document(hbaseRow("1", {{"zeta:q", "1"}}));
    const BsonDocument d = docs.document(hbaseRow("2", {{"alpha:q1", "a"}, {"alpha:q2", "b"}, {"zeta:q", "z"}}));
    EXPECT_EQ(jsonKeys(relaxed(d)), (std::vector<std::string>{"Row Key", "q", "alpha"}));
}

TEST(CouchbaseRows, KeepTheStoredValueWithTheirKeyBeside)
{
    // The value's own "id" is data, not the key.
    const TransferDocument own = CouchbaseReader::rowDocument(parse(R"({"id":"k1","key":null,"value":{"a":1,"id":"other"}})"));
    EXPECT_EQ(own.json(), parse(R"({"a":1,"id":"other"})"));
    EXPECT_EQ(own.key, "k1");
    const TransferDocument none = CouchbaseReader::rowDocument(parse(R"({"id":"k2","value":{"z":null,"a":""}})"));
    EXPECT_EQ(none.json(), parse(R"({"z":null,"a":""})"));
    EXPECT_EQ(jsonKeys(none.json()), (std::vector<std::string>{"z", "a"}));
    // A stored value that is not an object is wrapped under the name "value", and its text is left
    // undecoded.
    EXPECT_EQ(CouchbaseReader::rowDocument(parse(R"({"id":"k3","value":"&base64;AAE="})")).json(),
              parse(R"({"value":"&base64;AAE="})"));
    EXPECT_THROW(CouchbaseReader::rowDocument(parse(R"({"key":"x"})")), TransferError);
    EXPECT_EQ(CouchbaseWriter::keyText(Json("k 1")), "k 1");
    EXPECT_EQ(CouchbaseWriter::keyText(Json(5)), "5");
    EXPECT_EQ(CouchbaseWriter::keyText(parse(R"({"a":1})")), R"({"a":1})");
}

TEST(TransferJobTexts, DescriptionAndMappingNames)
{
    TransferJob job;
    job.source = {"MongoDB", "local", "{}", "people", "test"};
    job.target = {"CouchDB", "couch", "{}", "folk", "Database"};
    EXPECT_EQ(job.description(), "(MongoDB) local@people -> (CouchDB) couch@folk");
    // A file source is described by its path alone, without type or object.
    job.source = {kJsonFileSource, "/tmp/a.jsn", {}, "/tmp/a.jsn", {}};
    EXPECT_EQ(job.description(), "/tmp/a.jsn -> (CouchDB) couch@folk");
    EXPECT_EQ(mappingName(" name (text)(Primary Key) "), "name");
    EXPECT_EQ(mappingName("title"), "title");
}

} // namespace
