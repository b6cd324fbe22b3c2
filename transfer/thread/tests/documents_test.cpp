// How documents are shaped on their way: the attribute mapping, HBase rows and
// Couchbase view rows as documents, Couchbase keys, and the job's texts.
#include "transfer/thread/attribute_mapping.h"
#include "transfer/thread/couchbase_reader.h"
#include "transfer/thread/couchbase_writer.h"
#include "transfer/thread/hbase_row_document.h"
#include "transfer/thread/transfer_connections.h"
#include "transfer/thread/transfer_job.h"

#include <gtest/gtest.h>

using namespace kelvara;

namespace {

Json parse(const char *text) { return Json::parse(text); }

std::vector<std::string> keys(const Json &o)
{
    std::vector<std::string> out;
    for (auto it = o.begin(); it != o.end(); ++it)
        out.push_back(it.key());
    return out;
}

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
    EXPECT_EQ(keys(mapped), keys(parse(c.mapped))) << "field order";
}

INSTANTIATE_TEST_SUITE_P(
    Mapping, MappingCases,
    ::testing::Values(
        MappingCase{"RenamesAndDropsUnnamed", {{"A", "a"}, {"B", "b"}}, R"({"a":1,"b":"x","c":true})", R"({"A":1,"B":"x"})"},
        MappingCase{"OneFieldUnderTwoNames", {{"t1", "a"}, {"t2", "a"}}, R"({"a":[1,2]})", R"({"t1":[1,2],"t2":[1,2]})"},
        MappingCase{"TargetWithoutSourceTakesItsNamesake", {{"Name", ""}}, R"({"name":"x","other":1})", R"({"Name":"x"})"},
        MappingCase{"SourceNamesMatchInAnyCase", {{"x", "NAME"}}, R"({"name":"v"})", R"({"x":"v"})"},
        MappingCase{"NullsAreDropped", {{"a", ""}, {"b", ""}}, R"({"a":null,"b":2})", R"({"b":2})"},
        MappingCase{"TextsAreTypedAsCells", {{"a", ""}, {"b", ""}, {"c", ""}}, R"({"a":"true","b":"007","c":"  "})",
                    R"({"a":true,"b":"007","c":null})"},
        MappingCase{"NestedValuesCopiedWithoutNulls", {{"o", ""}, {"l", ""}},
                    R"({"o":{"x":null,"y":1},"l":[1,null,2]})", R"({"o":{"y":1},"l":[1,2]})"},
        MappingCase{"SourceFieldOrderIsKept", {{"a", ""}, {"z", ""}}, R"({"z":1,"m":0,"a":2})", R"({"z":1,"a":2})"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Mapping, BsonValuesKeepTheirTypes)
{
    BsonDocument source = BsonDocument::fromJson(
        R"({"_id":{"$oid":"5f1e2d3c4b5a697887766554"},"big":{"$numberLong":"9007199254740993"},"when":{"$date":"2020-01-02T03:04:05.006Z"},"x":null,"drop":1})");
    const BsonDocument mapped =
        AttributeMapping({"id", "big", "when", "x"}, {"_id", "", "", ""}).apply(source);
    EXPECT_EQ(mapped.relaxedJson(),
              R"({ "id" : { "$oid" : "5f1e2d3c4b5a697887766554" }, "big" : 9007199254740993, "when" : { "$date" : "2020-01-02T03:04:05.006Z" } })");
}

TEST(Mapping, IdFromRowsForCouchbase)
{
    const AttributeMapping m({"title", "id"}, {"name", "key"});
    EXPECT_EQ(m.idFromRows(parse(R"({"KEY":"k1"})")), Json("k1"));
    EXPECT_EQ(m.idFromRows(parse(R"({"key":7})")), Json(7));
    EXPECT_FALSE(m.idFromRows(parse(R"({"key":null})")));
    EXPECT_FALSE(m.idFromRows(parse(R"({"name":"x"})")));
    EXPECT_FALSE(AttributeMapping({"id"}, {""}).idFromRows(parse(R"({"id":"x"})")));
}

hbase::TRowResult hbaseRow(const std::string &key, const std::map<std::string, std::string> &cells)
{
    hbase::TRowResult r;
    r.row = key;
    for (const auto &[column, value] : cells) {
        hbase::TCell cell;
        cell.value = value;
        r.columns[column] = cell;
    }
    r.__isset.columns = true;
    return r;
}

TEST(HBaseRowDocument, FamiliesBecomeFieldsOrObjects)
{
    HBaseRowDocuments docs{TextEncoding()};
    const Json d = docs.document(hbaseRow("007", {{"info:name", "Ann"}, {"info:age", "42"}, {"meta:flag", "TRUE"},
                                                  {"meta2:", "{\"k\":[1,2]}"}}));
    EXPECT_EQ(d, parse(R"({"Row Key":"007","info":{"age":"42","name":"Ann"},"meta2":{"k":[1,2]},"flag":true})")) << d.dump();
    EXPECT_EQ(keys(d).front(), "Row Key");
}

TEST(HBaseRowDocument, ASingleCellNeverOverwritesAnother)
{
    HBaseRowDocuments docs{TextEncoding()};
    const Json d = docs.document(hbaseRow("r", {{"a:x", "1"}, {"b:x", "2"}, {"c:Row Key", "3"}}));
    EXPECT_EQ(d, parse(R"({"Row Key":"r","x":"1","b":{"x":"2"},"c":{"Row Key":"3"}})")) << d.dump();
}

TEST(HBaseRowDocument, BinaryCellsBecomeBase64Text)
{
    const TextEncoding utf8;
    EXPECT_EQ(hbaseCellValue(std::string("\x00\x01", 2), utf8), Json("&base64;AAE="));
    EXPECT_EQ(hbaseCellValue("\xff\xfe", utf8), Json("&base64;//4="));
    EXPECT_EQ(hbaseCellValue("&base64;AAE=", utf8), Json("&base64;AAE="));
    EXPECT_EQ(hbaseCellValue(" 12.50 ", utf8), Json(" 12.50 "));
    EXPECT_EQ(hbaseCellValue("", utf8), Json(""));
}

TEST(HBaseRowDocument, FamiliesKeepTheOrderTheRunMetThem)
{
    HBaseRowDocuments docs{TextEncoding()};
    docs.document(hbaseRow("1", {{"zeta:q", "1"}}));
    const Json d = docs.document(hbaseRow("2", {{"alpha:q1", "a"}, {"alpha:q2", "b"}, {"zeta:q", "z"}}));
    EXPECT_EQ(keys(d), (std::vector<std::string>{"Row Key", "q", "alpha"}));
}

TEST(CouchbaseRows, KeepTheirKeyAsId)
{
    EXPECT_EQ(CouchbaseReader::rowDocument(parse(R"({"id":"k1","key":null,"value":{"a":1,"id":"other"}})")),
              parse(R"({"id":"k1","a":1})"));
    EXPECT_EQ(CouchbaseReader::rowDocument(parse(R"({"id":"k2","value":"&base64;AAE="})")),
              parse(R"({"id":"k2","value":"&base64;AAE="})"));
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
    job.source = {kJsonFileSource, "/tmp/a.jsn", {}, "/tmp/a.jsn", {}};
    EXPECT_EQ(job.description(), "/tmp/a.jsn -> (CouchDB) couch@folk");
    EXPECT_EQ(mappingName(" name (text)(Primary Key) "), "name");
    EXPECT_EQ(mappingName("title"), "title");
}

} // namespace
