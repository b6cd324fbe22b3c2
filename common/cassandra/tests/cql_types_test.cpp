// The CQL types of Cassandra 2.1 to 3.11 without a server: their names as
// each generation reports them, their values as the grid shows them and as
// documents carry them, and back to the very bytes; the collection format
// of each server generation, and what a 2-byte format cannot hold.
#include "common/cassandra/cql_documents.h"
#include "common/cassandra/cql_type.h"
#include "common/cassandra/cql_values.h"
#include "common/cassandra/tests/cql_bytes.h"

#include <QLocale>
#include <gtest/gtest.h>

using namespace kelvara;
using kelvara::test::hex;
using kelvara::test::v4;

namespace {

// Put before a class name it gives the full name as a server reports it; the expected canonical
// names have no such prefix.
const QString M = QStringLiteral("org.apache.cassandra.db.marshal.");

// Lets binary values be compared and named in messages as digits, since raw bytes would be
// unreadable in a failed check.
std::string hexOf(const std::string &b) { return QByteArray::fromStdString(b).toHex().toStdString(); }

// The 4-byte form of a list or set: an [int] count, then each item behind its [int] size. The one
// item 0001 gives 00000001 00000002 0001. Maps are put together by hand in the cases, because
// their count is of pairs while each pair adds two items.
std::string coll4(const std::vector<std::string> &items)
{
    std::string out = cqlIntToBytes(int32_t(items.size()));
    for (const std::string &i : items) out += v4(i);
    return out;
}
// The 2-byte form: count and sizes are shorts, so "ab" alone gives 0001 0002 6162. It can serve
// only for up to 65535 items of up to 65535 bytes each.
std::string coll2(const std::vector<std::string> &items)
{
    std::string out = cqlShortToBytes(int(items.size()));
    for (const std::string &i : items) out += cqlShortToBytes(int(i.size())) + i;
    return out;
}

class CqlTypes : public ::testing::Test {
protected:
    // Dates in the local notation are read by the default locale. With US English "3/4/2021" is 4
    // March, where a British locale would make it 3 April. The default belongs to the whole
    // process, so it is set before each test and not left to the machine.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    TextEncoding utf8{TextEncoding::Kind::Utf8};
};

TEST_F(CqlTypes, EveryGenerationsTypeNamesGiveOneCanonicalType)
{
    // The marshal form of a user type gives its keyspace first, then its name in hex, then each
    // field as a hex name, a colon and a type. The canonical text has the names in plain letters
    // and drops the keyspace.
    const QString address = M + "UserType(shop,61646472657373,737472656574:" + M + "UTF8Type,7a6970:" + M + "Int32Type)";
    struct Case {
        // The same type in three notations: the marshal class name, the CQL text, and the form
        // both must lead to. For user types the last two differ, because the CQL text only names
        // the type while the canonical one lists its fields.
        QString marshal, cql, canonical;
    } cases[] = {
        {M + "SimpleDateType", "date", "date"}, // not a timestamp, though its name holds "DateType"
        {M + "DateType", "timestamp", "timestamp"},
        {M + "TimeType", "time", "time"},
        {M + "ShortType", "smallint", "smallint"},
        {M + "ByteType", "tinyint", "tinyint"},
        {M + "DurationType", "duration", "duration"},
        {M + "ReversedType(" + M + "ShortType)", "smallint", "smallint"},
        {M + "MapType(" + M + "UTF8Type," + M + "Int32Type)", "map<text, int>", "map<text, int>"},
        {M + "FrozenType(" + M + "ListType(" + M + "Int32Type))", "frozen<list<int>>", "frozen<list<int>>"},
        {M + "ListType(" + M + "FrozenType(" + M + "SetType(" + M + "TimeUUIDType)))", "list<frozen<set<timeuuid>>>",
         "list<frozen<set<timeuuid>>>"},
        // Inside a frozen value 2.x writes no FrozenType, 3.x does: the same type.
        {M + "FrozenType(" + M + "MapType(" + M + "Int32Type," + M + "ListType(" + M + "UTF8Type)))",
         "frozen<map<int, frozen<list<text>>>>", "frozen<map<int, frozen<list<text>>>>"},
        {M + "TupleType(" + M + "Int32Type," + M + "UTF8Type," + M + "TupleType(" + M + "DoubleType))",
         "frozen<tuple<int, text, frozen<tuple<double>>>>", "frozen<tuple<int, text, frozen<tuple<double>>>>"},
        {address, "frozen<address>", "frozen<address{street text, zip int}>"},
        {M + "FrozenType(" + address + ")", "frozen<address>", "frozen<address{street text, zip int}>"},
        {M + "ReversedType(" + M + "TupleType(" + M + "SimpleDateType," + M + "TimeType))",
         "frozen<tuple<date, time>>", "frozen<tuple<date, time>>"},
        {M + "SetType(" + M + "FrozenType(" + address + "))", "set<frozen<address>>",
         "set<frozen<address{street text, zip int}>>"},
        {"com.example.Custom", "'com.example.Custom'", "'com.example.Custom'"},
        {M + "DynamicCompositeType(a=>" + M + "UTF8Type)", "'" + M + "DynamicCompositeType(a=>" + M + "UTF8Type)'",
         "'" + M + "DynamicCompositeType(a=>" + M + "UTF8Type)'"},
    };
    // CQL text such as frozen<address> says nothing of the fields, so the parser needs this table
    // to fill them in. It is keyed by the plain type name and holds the parsed description.
    CqlUserTypes userTypes;
    userTypes.insert("address", parseCqlType("address{street text, zip int}"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.marshal.toStdString());
        EXPECT_EQ(validatorToCqlType(c.marshal), c.canonical);
        EXPECT_EQ(parseCqlType(c.cql, &userTypes).text(), c.canonical);
        // The canonical text reads back as itself, with no keyspace to ask.
        EXPECT_EQ(parseCqlType(c.canonical).text(), c.canonical);
    }
    EXPECT_FALSE(parseCqlType("frozen<address>").isKnown()); // a user type nobody described
    EXPECT_EQ(parseCollectionType("frozen<list<int>>"), "int");
    // Only the outer list is taken off; the frozen around the element belongs to the element's
    // type and stays.
    EXPECT_EQ(parseCollectionType("list<frozen<map<int, text>>>"), "frozen<map<int, text>>");
    QString k, v;
    // The key type has a comma of its own. Only the comma outside the inner angle brackets may
    // part key from value, otherwise k would end after "int".
    parseMapType("map<frozen<tuple<int, text>>, frozen<list<date>>>", k, v);
    EXPECT_EQ(k, "frozen<tuple<int, text>>");
    EXPECT_EQ(v, "frozen<list<date>>");
}

TEST_F(CqlTypes, TheNewNativeValuesShowAsTextThatWritesTheSameBytes)
{
    // A date is an unsigned day count with 1970-01-01 at 0x80000000, so adding 18690 gives
    // 2021-03-04. A duration is three variable-length integers for months, days and nanoseconds,
    // where an odd number n stands for -(n+1)/2: 01 05 0f is -1, -3 and -8, shown as -1mo3d8ns
    // with one sign for all parts.
    struct Case {
        const char *type;
        std::string bytes;
        QString text;
    } cases[] = {
        {"smallint", hex("8000"), "-32768"},
        {"smallint", hex("7fff"), "32767"},
        {"tinyint", hex("80"), "-128"},
        {"tinyint", hex("05"), "5"},
        {"date", hex("80000000"), "1970-01-01"},
        {"date", hex("00000000"), "-5877641-06-23"},
        {"date", hex("ffffffff"), "5881580-07-11"},
        {"date", cqlIntToBytes(int32_t(0x80000000u + 18690)), "2021-03-04"},
        {"date", cqlIntToBytes(int32_t(0x80000000u - 719528)), "0000-01-01"},
        {"date", cqlIntToBytes(int32_t(0x80000000u - 719529)), "-0001-12-31"},
        {"time", cqlBigintToBytes(0), "00:00:00.000000000"},
        {"time", cqlBigintToBytes(86399999999999), "23:59:59.999999999"},
        {"time", cqlBigintToBytes(47109000000250), "13:05:09.000000250"},
        // Outside the day, as a server may hold it: its nanoseconds as they stand.
        {"time", cqlBigintToBytes(86400000000000), "86400000000000"},
        {"time", cqlBigintToBytes(-1), "-1"},
        {"time", hex("8000000000000000"), "-9223372036854775808"},
        {"time", hex("7fffffffffffffff"), "9223372036854775807"},
        {"duration", hex("000000"), "0s"},
        {"duration", hex("1c06fc1ac004a5c612"), "1y2mo3d4h5m6s7ms8us9ns"},
        {"duration", hex("01050f"), "-1mo3d8ns"},
        {"duration", hex("00008080"), "64ns"},
        // The ends of each part's range: months and days are 32-bit, nanoseconds 64-bit.
        {"duration", hex("f0fffffffe0000"), "178956970y7mo"},
        {"duration", hex("f0ffffffff0000"), "-178956970y8mo"},
        {"duration", hex("00f0ffffffff00"), "-2147483648d"},
        {"duration", hex("0000fffffffffffffffffe"), "2562047h47m16s854ms775us807ns"},
        {"duration", hex("0000ffffffffffffffffff"), "-2562047h47m16s854ms775us808ns"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + hexOf(c.bytes));
        EXPECT_EQ(cqlAnyToStr(c.type, c.bytes, utf8, 3), c.text);
        // The text must lead back to the same bytes, also for a time outside the day. That is why
        // such a value is shown as a bare number: -1 has no clock notation that could be read
        // back.
        EXPECT_EQ(cqlValueToBytes(c.type, c.text, utf8), c.bytes);
    }
    // The other ways CQL writes them.
    EXPECT_EQ(cqlValueToBytes("duration", "PT1H30M", utf8), cqlValueToBytes("duration", "1h30m", utf8));
    // A duration has no part for weeks, so two of them are stored as 14 days.
    EXPECT_EQ(cqlValueToBytes("duration", "P2W", utf8), cqlValueToBytes("duration", "14d", utf8));
    // The year is folded into the months as well: 1 year and 2 months are stored as 14 months.
    EXPECT_EQ(cqlValueToBytes("duration", "P0001-02-03T04:05:06", utf8), cqlValueToBytes("duration", "1y2mo3d4h5m6s", utf8));
    // The micro sign is given by its code and read as UTF-8, so the test does not depend on the
    // encoding of the source.
    EXPECT_EQ(cqlValueToBytes("duration", QString::fromUtf8("5\u00b5s"), utf8), cqlValueToBytes("duration", "5us", utf8));
    // Seconds may be left out: 13 * 3600 + 5 * 60 is 47100 seconds, times 10^9 nanoseconds.
    EXPECT_EQ(cqlValueToBytes("time", "13:05", utf8), cqlBigintToBytes(47100000000000));
    // The fraction counts from the left, so .5 is 500000000 nanoseconds and not 5.
    EXPECT_EQ(cqlValueToBytes("time", "13:05:09.5", utf8), cqlBigintToBytes(47109500000000));
    // A date and time is taken as a date when it is exactly midnight; the next test has the same
    // day at 01:00 refused.
    EXPECT_EQ(cqlValueToBytes("date", QVariant(QDateTime(QDate(2021, 3, 4), QTime(0, 0), Qt::UTC)), utf8),
              cqlIntToBytes(int32_t(0x80000000u + 18690)));
    EXPECT_EQ(cqlValueToBytes("date", "3/4/2021", utf8), cqlIntToBytes(int32_t(0x80000000u + 18690)));
}

TEST_F(CqlTypes, TextsThatAreNoValueOfANewTypeAreRefusedNamingTheValue)
{
    // Many values lie one step past a limit that the test above accepts: 32768, -129, the day
    // after 5881580-07-11, 2147483648 months. The time 24:00:00 is refused although the bare
    // number 86400000000000 is not, and a tenth digit of a fraction is refused, not rounded.
    // Duration units must go from large to small, each at most once.
    struct Case {
        const char *type;
        QVariant value;
    } cases[] = {
        {"smallint", "32768"},   {"tinyint", "-129"},      {"tinyint", "1.5"},        {"date", "2021-02-30"},
        {"date", "5881580-07-12"}, {"date", "tomorrow"},   {"date", QDateTime(QDate(2021, 3, 4), QTime(1, 0), Qt::UTC)},
        {"time", "24:00:00"},    {"time", "12:00:00.1234567891"}, {"time", "9223372036854775808"}, {"time", "1.5"},
        {"duration", "1d1y"},    {"duration", "1h1h"},
        {"duration", "3 days"},  {"duration", "2147483648mo"}, {"duration", "-2147483649d"}, {"duration", "P"},
        {"duration", "9223372036854775808ns"}, {"duration", "-9223372036854775809ns"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.value.toString().toStdString());
        EXPECT_THROW(cqlValueToBytes(c.type, c.value, utf8), CassandraError);
    }
}

// One value of a structured type: its bytes (4-byte format), the grid's text, and its JSON.
struct Structured {
    QString type;
    std::string bytes;
    QString text;
    // Compared with the dumped text character by character, so the order of the fields and the
    // lack of spaces count.
    const char *json;
};

// Shared by the text test and the JSON and BSON test, so a new case is checked in all these forms.
// Tuples and user types are their components one after another without a count: (1, null, 2.5) is
// 00000004 00000001, then ffffffff for the null, then 00000008 and the double. Size 0 is an empty
// value and shows as "", also for an int.
std::vector<Structured> structuredCases()
{
    // The fields stand in the type's text, so no table of user types is needed. With three fields,
    // values that end after one or two of them can be tested; the absent ones are left out of the
    // text and are not shown as null.
    const QString address = QStringLiteral("frozen<address{street text, zip int, since date}>");
    return {
        {"frozen<tuple<int, text, double>>", v4(cqlIntToBytes(1)) + v4(std::nullopt) + v4(cqlDoubleToBytes(2.5)),
         R"([ 1 , null , 2.5 ])", R"([1,null,2.5])"},
        // Fewer components than the type: the value holds only those.
        {"frozen<tuple<int, text, double>>", v4(cqlIntToBytes(1)), "[ 1 ]", "[1]"},
        {"frozen<tuple<text, int>>", v4(std::string()) + v4(std::string()), R"([ "" , "" ])", R"(["",""])"},
        // A user type with a null field and one missing at its end.
        {address, v4(std::string("Main")) + v4(std::nullopt), R"({ "street" : "Main" , "zip" : null })",
         R"({"street":"Main","zip":null})"},
        {address, v4(std::string("x")) + v4(cqlIntToBytes(7)) + v4(hex("80004902")),
         R"({ "street" : "x" , "zip" : 7 , "since" : "2021-03-04" })", R"({"street":"x","zip":7,"since":"2021-03-04"})"},
        {"list<frozen<list<smallint>>>", coll4({coll4({hex("0001"), hex("fffe")}), coll4({})}), "[ [ 1 , -2 ] , [ ] ]",
         "[[1,-2],[]]"},
        {"map<frozen<tuple<int, text>>, frozen<set<date>>>",
         cqlIntToBytes(1) + v4(v4(cqlIntToBytes(1)) + v4(std::string("a"))) + v4(coll4({hex("80000000")})),
         R"({ "[ 1 , \"a\" ]" : { "1970-01-01" } })", R"({"[1,\"a\"]":["1970-01-01"]})"},
        {"set<" + address + ">", coll4({v4(std::string("s"))}), R"({ { "street" : "s" } })",
         R"([{"street":"s"}])"},
        {"list<duration>", coll4({hex("000000"), hex("02000a")}), R"([ "0s" , "1mo5ns" ])", R"(["0s","1mo5ns"])"},
        // Names CQL quotes keep their case.
        {R"(frozen<"Addr"{"Street" text, "zip code" int}>)", v4(std::string("x")) + v4(cqlIntToBytes(1)),
         R"({ "Street" : "x" , "zip code" : 1 })", R"({"Street":"x","zip code":1})"},
        {"map<text, frozen<tuple<time, tinyint>>>", cqlIntToBytes(1) + v4("k") + v4(v4(cqlBigintToBytes(1)) + v4(hex("ff"))),
         R"({ "k" : [ "00:00:00.000000001" , -1 ] })", R"({"k":["00:00:00.000000001",-1]})"},
    };
}

TEST_F(CqlTypes, StructuresShowAsTheirPartsAndTheirTextWritesTheSameBytes)
{
    for (const Structured &c : structuredCases()) {
        SCOPED_TRACE(c.type.toStdString() + " " + hexOf(c.bytes));
        EXPECT_EQ(cqlAnyToStr(c.type, c.bytes, utf8, 3), c.text);
        // Parsing the shown text must also keep the number of components. A value that ended early
        // may not be filled up with nulls, since those would add four bytes each.
        EXPECT_EQ(hexOf(cqlCollectionFromText(c.type, c.text, utf8, 3)), hexOf(c.bytes));
    }
}

TEST_F(CqlTypes, StructuresAreCarriedByJsonAndBsonWithTheirKindsAndComeBackAsTheSameBytes)
{
    for (const Structured &c : structuredCases()) {
        SCOPED_TRACE(c.type.toStdString() + " " + hexOf(c.bytes));
        const std::optional<Json> json = cqlValueJson(c.type, c.bytes, utf8, 3);
        ASSERT_TRUE(json);
        // JSON has neither sets nor keys other than strings: a set becomes an array, and a tuple
        // used as a map key becomes its own text. The way back depends on the CQL type passed
        // along with the value.
        EXPECT_EQ(json->dump(), c.json);
        BsonDocument doc;
        ASSERT_TRUE(putCqlValueBson(doc, "v", c.type, c.bytes, utf8, 3));
        bson_iter_t it;
        // The iterator points into the document's own memory, so the document must live as long as
        // the iterator is used.
        ASSERT_TRUE(bson_iter_init_find(&it, doc.get(), "v"));
        EXPECT_EQ(hexOf(cqlValueFromBson(c.type, it, utf8, 3)), hexOf(c.bytes));
        // The JSON file's form, read as an import reads it, gives the bytes too.
        const BsonDocument fromFile = jsonObjToBson(Json{{"v", *json}}, false);
        // The same iterator is set anew on the second document; from here on it no longer refers
        // to doc.
        ASSERT_TRUE(bson_iter_init_find(&it, fromFile.get(), "v"));
        EXPECT_EQ(hexOf(cqlValueFromBson(c.type, it, utf8, 3)), hexOf(c.bytes));
    }
    // A date goes to MongoDB as the date it is, and a date not at midnight is no date.
    BsonDocument doc;
    ASSERT_TRUE(putCqlValueBson(doc, "d", "date", hex("80004902"), utf8, 3));
    bson_iter_t it;
    ASSERT_TRUE(bson_iter_init_find(&it, doc.get(), "d"));
    EXPECT_EQ(bson_iter_type(&it), BSON_TYPE_DATE_TIME);
    // BSON dates count milliseconds from 1970, so 18690 days are 1614816000000. The LL makes the
    // product 64-bit, as it would not fit in 32 bits.
    EXPECT_EQ(bson_iter_date_time(&it), 18690LL * 86400000);
    BsonDocument late;
    // One millisecond past midnight. Storing it as a date would drop the time without a word, so
    // an error is expected.
    late.putDateTime("d", 18690LL * 86400000 + 1);
    ASSERT_TRUE(bson_iter_init_find(&it, late.get(), "d"));
    EXPECT_THROW(cqlValueFromBson("date", it, utf8, 3), CassandraError);
}

TEST_F(CqlTypes, UntouchedPartsOfAnEditedStructureKeepTheirStoredBytes)
{
    // 1E+2 shows "100": an edit elsewhere in the tuple keeps its scale.
    const std::string decimal = cqlIntToBytes(-2) + hex("01");
    // The first component is a decimal with scale -2 and digits 1, that is 1 * 10^2. The text 100
    // alone cannot tell it from scale 0 with digits 100.
    const std::string stored = v4(decimal) + v4(std::string("old"));
    const QString type = "frozen<tuple<decimal, text>>";
    EXPECT_EQ(cqlAnyToStr(type, stored, utf8, 3), R"([ 100 , "old" ])");
    EXPECT_EQ(cqlCollectionFromText(type, R"([ 100 , "old" ])", utf8, 3, stored), stored);
    // The last argument is the value as stored. A component whose text still matches it is copied
    // from there, and only the changed one is encoded anew.
    EXPECT_EQ(cqlCollectionFromText(type, R"([ 100 , "new" ])", utf8, 3, stored), v4(decimal) + v4(std::string("new")));
    // Without the stored value 100 is encoded from its text, giving scale 0 and the digits 0x64:
    // an equal number in other bytes.
    EXPECT_EQ(cqlCollectionFromText(type, R"([ 100 , "new" ])", utf8, 3), v4(cqlIntToBytes(0) + hex("64")) + v4(std::string("new")));
    const QString udt = "frozen<p{d decimal, t text}>";
    // Fields of a user type are matched by name. The text has t before d, yet d finds its stored
    // bytes, and the result is in the order of the type.
    EXPECT_EQ(cqlCollectionFromText(udt, R"({ "t" : "new" , "d" : 100 })", utf8, 3, stored),
              v4(decimal) + v4(std::string("new")));
}

TEST_F(CqlTypes, ATypeKelvaraDoesNotKnowShowsItsBytesAndIsNeverWritten)
{
    const QString custom = QStringLiteral("'com.example.Point'");
    // The literal is split because a hex escape takes in every hex digit that follows: written in
    // one piece, the a and b would become part of \x02.
    EXPECT_EQ(cqlAnyToStr(custom, std::string("\x01\x02") + "ab", utf8, 3), "0x01026162");
    // With an unknown element type the list is not taken apart. Its raw bytes are shown whole, the
    // count and the element's size included.
    EXPECT_EQ(cqlAnyToStr("list<'com.example.Point'>", coll4({"ab"}), utf8, 3), "0x00000001000000026162");
    EXPECT_EQ(cqlValueToStr("com.example.Point", "ab", utf8), "0x6162");
    EXPECT_FALSE(isKnownCqlType(custom));
    try {
        // Not even the hex text the grid shows for such a value is accepted back.
        cqlValueToBytes(custom, "0x6162", utf8);
        ADD_FAILURE() << "written";
    } catch (const CassandraError &e) {
        // The message has to name the type, so that the user can tell which column cannot be
        // written.
        EXPECT_NE(std::string(e.what()).find("com.example.Point"), std::string::npos) << e.what();
    }
    // Export to JSON or BSON fails with an error too, so the hex shown in the grid never ends up
    // in a document as if it were the value.
    EXPECT_THROW(cqlValueJson(custom, "ab", utf8, 3), CassandraError);
    BsonDocument doc;
    EXPECT_THROW(putCqlValueBson(doc, "v", custom, "ab", utf8, 3), CassandraError);
}

TEST_F(CqlTypes, EachGenerationsThriftPathHasItsCollectionFormat)
{
    // 2.0, 2.1 and 2.2 bind and send collection columns with 2-byte sizes (protocol 2),
    // 3.x with 4 (protocol 3); a frozen one outside the key comes back as stored, with 4.
    struct Case {
        const char *type;
        // key: the column belongs to the primary key; reading: the bytes come from the server and
        // are not being sent to it. With protocol 2 both matter for a frozen collection, and only
        // reading one outside the key gives format 3.
        bool key, reading;
        // pv is the protocol version, and 0 is treated like 2. Format 2 means 2-byte counts and
        // sizes, format 3 means 4-byte ones. A tuple or an int gets 3 even with protocol 2, since
        // neither is a collection itself.
        int pv, format;
    } cases[] = {
        {"set<int>", false, true, 2, 2},         {"set<int>", false, false, 2, 2},
        {"frozen<set<int>>", false, false, 2, 2}, {"frozen<set<int>>", false, true, 2, 3},
        {"frozen<set<int>>", true, true, 2, 2},  {"frozen<set<int>>", true, false, 2, 2},
        {"frozen<tuple<int>>", false, false, 2, 3}, {"int", false, false, 2, 3},
        {"set<int>", false, true, 3, 3},         {"frozen<set<int>>", false, false, 3, 3},
        {"set<int>", false, true, 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " key " + std::to_string(c.key) + " reading " + std::to_string(c.reading) + " pv " +
                     std::to_string(c.pv));
        EXPECT_EQ(cqlWireFormat(cqlType(c.type), c.key, c.reading, c.pv), c.format);
    }
    // A list of frozen sets: the list's sizes in the server's format, the sets' always in 4 bytes.
    const std::string inner = coll4({cqlIntToBytes(7)});
    // The inner set takes 12 bytes: 00000001 00000004 00000007. The list around it is 0001 000c
    // and then those 12 bytes, so both formats occur in one value.
    EXPECT_EQ(cqlCollectionFromText("list<frozen<set<int>>>", "[ { 7 } ]", utf8, 2), coll2({inner}));
    EXPECT_EQ(cqlAnyToStr("list<frozen<set<int>>>", coll2({inner}), utf8, 2), "[ { 7 } ]");
    // Repacking from format 3 to 2 rewrites the count and the sizes and leaves the element's bytes
    // alone: 00000001 00000004 00000007 becomes 0001 0004 00000007.
    EXPECT_EQ(cqlRepack("frozen<set<int>>", coll4({cqlIntToBytes(7)}), 3, 2), coll2({cqlIntToBytes(7)}));
}

TEST_F(CqlTypes, ACollectionTheTwoByteFormatCannotHoldIsRefusedBeforeItIsSent)
{
    QStringList many;
    // The numbers all differ, so the set really has 70000 elements even where equal ones are
    // merged.
    for (int i = 0; i < 70000; ++i) many << QString::number(i);
    const QString bigSet = "{ " + many.join(" , ") + " }";
    // The other way to pass the limit: a single element, so the count fits, but its size does not.
    const QString longText = "[ \"" + QString(70000, 'x') + "\" ]";
    for (const auto &[type, text, what] : {std::tuple{QStringLiteral("set<int>"), bigSet, "70000 elements"},
                                           std::tuple{QStringLiteral("list<text>"), longText, "70000 bytes"}}) {
        SCOPED_TRACE(type.toStdString());
        try {
            // In two bytes 70000 would be cut to 4464, and the server would misread everything
            // after it. An error before sending is the only way to notice.
            cqlCollectionFromText(type, text, utf8, 2);
            ADD_FAILURE() << "sent with 2-byte sizes";
        } catch (const CassandraError &e) {
            // The message must give the amount found as well as the limit, 65535, so that the user
            // sees how far the value is over it.
            EXPECT_NE(std::string(e.what()).find(what), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("65535"), std::string::npos) << e.what();
        }
        // A 3.x server takes it; inside a tuple a collection always has 4-byte sizes.
        EXPECT_NO_THROW(cqlCollectionFromText(type, text, utf8, 3));
        EXPECT_NO_THROW(cqlCollectionFromText("frozen<tuple<frozen<" + type + ">>>", "[ " + text + " ]", utf8, 2));
    }
    BsonDocument doc;
    BsonDocument array(true);
    for (int i = 0; i < 70000; ++i) array.putInt32({}, i);
    doc.put("s", array);
    bson_iter_t it;
    ASSERT_TRUE(bson_iter_init_find(&it, doc.get(), "s"));
    // Values from BSON do not pass through the text parser, so the limit has to hold on this path
    // as well.
    EXPECT_THROW(cqlValueFromBson("set<int>", it, utf8, 2), CassandraError);
}

} // namespace
