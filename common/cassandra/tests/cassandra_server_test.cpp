// The client against the Cassandra test server: values by type for both server
// generations, schema look-ups, definitions and the refusals the client reports.
#include "cassandra_peer.h"
#include "common/cassandra/cql_schema.h"
#include "common/cassandra/cql_values.h"

#include <QLocale>
#include <functional>
#include <optional>
#include <gtest/gtest.h>

using namespace kelvara;
using kelvara::test::CassandraPeer;

using kelvara::test::whyOf;
using kelvara::test::ALL;
using kelvara::test::ONE;

namespace {

// Runs its tests once for each server release given as parameter. Every test gets a test server
// and a connection of its own, with the session already on keyspace "ks", so tables can be named
// without a keyspace and nothing one test creates is seen by another.
class ServerGeneration : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        // The expected texts are in US form, such as "8/20/2015 1:45:10 PM" for the timestamp, so
        // the default locale is fixed here instead of being taken from the machine. The setting is
        // process-wide and stays after the test.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        peer = std::make_unique<CassandraPeer>(GetParam());
        conn = peer->connect();
        // The keyspace has to exist before setKeyspace: the server refuses to switch to one it
        // does not know, as the definitions test shows after dropping "ks".
        conn->execute("create keyspace ks WITH replication = {'class': 'SimpleStrategy', 'replication_factor' : 3}"
                      " and durable_writes = true",
                      ALL);
        conn->setKeyspace("ks");
    }
    // Looks at the first character of the release only: "3.11.4" gives true, "2.0.17" gives false.
    // Expected texts, system tables and protocol numbers below are chosen by it.
    bool v3() const { return GetParam()[0] == '3'; }

    // Declared before the connection, so it is destroyed after it: members go in reverse order,
    // and the connection closes while its server still exists.
    std::unique_ptr<CassandraPeer> peer;
    std::unique_ptr<CassandraConnection> conn;
};

// One column of the all-types table: its name, the CQL type it is declared with, the literal
// written into the insert statement, and the text the client must show for the stored value. The
// strings hold UTF-8 bytes.
struct TypeCase {
    const char *column, *type, *literal, *shown;
};
// Several rows pin an edge. -129 is the first negative varint that no longer fits one byte. The
// doubled quote in 'it''s' stands for one. The bytes 00 ff 10 become AP8Q in base64. The set drops
// its second 'y' and comes back sorted, the map comes back in key order, and the list keeps both
// order and duplicates. Columns m, s and l are skipped by name in the byte comparison below, so
// another collection needs its name added there.
const TypeCase kTypes[] = {
    {"a", "ascii", "'plain'", "plain"},
    {"t", "text", "'gr\xc3\xbc\xc3\x9f \xe2\x82\xac'", "gr\xc3\xbc\xc3\x9f \xe2\x82\xac"},
    {"vc", "varchar", "'it''s'", "it's"},
    {"i", "int", "-70000", "-70000"},
    {"bi", "bigint", "1099511627776", "1099511627776"},
    {"vi", "varint", "-129", "-129"},
    {"dc", "decimal", "123.45", "123.45"},
    {"f", "float", "0.5", "0.50"},
    {"d", "double", "3.14159265", "3.14159265"},
    {"b", "boolean", "true", "True"},
    {"ts", "timestamp", "'2015-08-20 13:45:10'", "8/20/2015 1:45:10 PM"},
    {"u", "uuid", "550e8400-e29b-41d4-a716-446655440000", "550e8400-e29b-41d4-a716-446655440000"},
    {"tu", "timeuuid", "e4a7b0a0-9b51-11e8-a8d5-f2801f1b9fd1", "e4a7b0a0-9b51-11e8-a8d5-f2801f1b9fd1"},
    {"ip", "inet", "'10.0.0.1'", "10.0.0.1"},
    {"bl", "blob", "0x00ff10", "&base64;AP8Q"},
    {"m", "map<text, int>", "{'b' : 2, 'a' : 1}", R"({ "a" : 1 , "b" : 2 })"},
    {"s", "set<text>", "{'y', 'x', 'y'}", R"({ "x" , "y" })"},
    {"l", "list<int>", "[3, 1, 3]", "[ 3 , 1 , 3 ]"},
};

// Each column is appended with a trailing comma, so the PRIMARY KEY clause can follow directly:
// "id int, a ascii, t text, ... PRIMARY KEY (id)". The id column is added here and is not part of
// kTypes.
QString createAllTypes()
{
    QString cols;
    for (const auto &c : kTypes)
        cols += QStringLiteral("%1 %2, ").arg(c.column, c.type);
    return QStringLiteral("create table all_types (id int, %1PRIMARY KEY (id))").arg(cols);
}

// Returns a reference into the result passed in. Where that result is a temporary, as in
// onlyRow(conn->execute(...)), it lives only to the end of the statement, so callers copy the row
// into a variable of their own and must not bind a reference to it.
const cql::CqlRow &onlyRow(const cql::CqlResult &r)
{
    EXPECT_EQ(r.rows.size(), 1u);
    return r.rows.front();
}

// A round trip through both directions. Row 1 is written with CQL literals, so the server makes
// its bytes; the client decodes them to the shown text, encodes that text again and binds it as
// row 2. Equal bytes in both rows then prove the encoder against the server.
TEST_P(ServerGeneration, EveryTypeDecodesFromTheServersBytesAndEncodesToThem)
{
    conn->execute(createAllTypes(), ALL);
    // Both lists start with the id and grow together in the order of kTypes, so the value at each
    // position belongs to the column at the same position.
    QString cols = "id", vals = "1";
    for (const auto &c : kTypes) {
        cols += QStringLiteral(", ") + c.column;
        vals += QStringLiteral(", ") + QString::fromUtf8(c.literal);
    }
    conn->execute(QStringLiteral("insert into all_types (%1) values (%2)").arg(cols, vals), ALL);
    const cql::CqlRow serverRow = onlyRow(conn->execute("select * from all_types where id = 1", ONE));

    // The schema gives each column's type for this generation; values decode to the grid text.
    std::vector<std::string> encoded;
    // The first marker is for the id, which has no entry in kTypes; the loop adds one marker for
    // each value it encodes.
    QString placeholders = "?";
    for (const auto &c : kTypes) {
        SCOPED_TRACE(c.column);
        const QString type = getCassColumnType(*conn, "ks", "all_types", ONE, c.column);
        // varchar is another name of text; both generations' names give one type text.
        const QString expectedType = QString::fromLatin1(c.type).replace("varchar", "text");
        EXPECT_EQ(type, expectedType);
        const QString shown = getCqlColumnValue(serverRow, c.column, conn->encoding(), type, conn->protocolVersion());
        EXPECT_EQ(shown, QString::fromUtf8(c.shown));
        // Only scalar values are encoded again. The same split is made below by looking for '<' in
        // the declared type; the two tests must agree, or the column list and the markers would
        // differ in length.
        if (!isCollectionType(type)) {
            encoded.push_back(cqlValueToBytes(type, shown, conn->encoding()));
            placeholders += ",?";
        }
    }
    EXPECT_EQ(conn->protocolVersion(), v3() ? 3 : 2);

    // What the client encodes from the shown texts is byte for byte what the server stored.
    QString scalarCols = "id";
    for (const auto &c : kTypes)
        if (!QString::fromLatin1(c.type).contains('<'))
            scalarCols += QStringLiteral(",") + c.column;
    const auto prepared = conn->prepare(QStringLiteral("insert into all_types (%1) values (%2)").arg(scalarCols, placeholders));
    // With the 15 scalar types of the table this is 16 markers, the id included. It is an ASSERT
    // because binding the values below makes no sense when the counts differ.
    ASSERT_EQ(prepared.count, int(encoded.size()) + 1);
    EXPECT_EQ(prepared.variable_names.front(), "id");
    // Values are bound by position and id is the first column of the insert, so its bytes go to
    // the front. The new id 2 leaves row 1 in place for the comparison.
    encoded.insert(encoded.begin(), cqlIntToBytes(2));
    conn->executePrepared(prepared.itemId, encoded, ALL);
    const cql::CqlRow clientRow = onlyRow(conn->execute("select * from all_types where id = 2", ONE));
    // Both rows come from "select *" on the same table, so index i is the same column in each. The
    // id differs on purpose, 1 against 2, and the three collections were never written to row 2,
    // so those four are passed over.
    for (size_t i = 0; i < serverRow.columns.size(); ++i) {
        const auto &name = serverRow.columns[i].name;
        if (name == "id" || name == "m" || name == "s" || name == "l")
            continue;
        EXPECT_EQ(clientRow.columns[i].value, serverRow.columns[i].value) << name;
    }
}

TEST_P(ServerGeneration, KeyColumnsAndTypesComeFromTheGenerationsSystemTables)
{
    conn->execute("create table events (p text, c int, v text, PRIMARY KEY (p, c))", ALL);
    EXPECT_EQ(getCassMajorVersion(*conn, ONE), v3() ? 3 : 2);
    const QString cfg = R"({"readlevel":"ONE"})";
    EXPECT_TRUE(isCassKeyColumn(*conn, "ks", "events", cfg, "p"));
    EXPECT_TRUE(isCassKeyColumn(*conn, "ks", "events", cfg, "c"));
    EXPECT_FALSE(isCassKeyColumn(*conn, "ks", "events", cfg, "v"));
    // A column the table does not have is answered with false, not with an exception.
    EXPECT_FALSE(isCassKeyColumn(*conn, "ks", "events", cfg, "nope"));
    EXPECT_EQ(getCassKeyColumnCount(*conn, "ks", "events", cfg), 2);
    // The table has no column "count": the name stands for the result column of a count(*), which
    // is a bigint. Another unknown name falls back to text, as the next line shows.
    EXPECT_EQ(getCassColumnType(*conn, "ks", "events", ONE, "count"), "bigint");
    EXPECT_EQ(getCassColumnType(*conn, "ks", "events", ONE, "missing"), "text");

    // The keyspace and table listings the database tree and the window send.
    const QString keyspaces = v3() ? "select * from system_schema.keyspaces" : "select * from system.schema_keyspaces";
    QStringList names;
    for (const auto &row : conn->execute(keyspaces, ONE).rows)
        names << getCqlColumnValue(row, "keyspace_name", conn->encoding(), "text", 0);
    EXPECT_TRUE(names.contains("ks"));
    EXPECT_TRUE(names.contains("system"));
    const QString tables = v3() ? "select table_name from system_schema.tables where keyspace_name = 'ks'  "
                                : "select columnfamily_name from system.schema_columnfamilies where keyspace_name = 'ks'  ";
    // The keyspace is new and holds one table, so exactly one row is expected. The column holding
    // the name is called table_name in one generation and columnfamily_name in the other.
    const auto listed = conn->execute(tables, ONE);
    ASSERT_EQ(listed.rows.size(), 1u);
    EXPECT_EQ(getCqlColumnValue(listed.rows[0], v3() ? "table_name" : "columnfamily_name", conn->encoding(), "text", 0),
              "events");
    // The other generation's schema tables do not exist.
    const QString other = v3() ? "select * from system.schema_keyspaces" : "select * from system_schema.keyspaces";
    EXPECT_NE(whyOf([&] { conn->execute(other, ONE); }), "<accepted>");
}

TEST_P(ServerGeneration, DefinitionsTheWindowSendsAreApplied)
{
    // These two properties go to the 2.x server only. At the end of this test the 3.x server
    // refuses replicate_on_write as unknown, so sending them to both would fail the create
    // statement.
    const QString options = v3() ? "" : " and caching = 'keys_only' and replicate_on_write = true";
    conn->execute("create columnfamily users (id uuid,name text,age int, PRIMARY KEY ( id ) ) WITH  comment = '' and "
                  " read_repair_chance = 0.1 and  dclocal_read_repair_chance = 0 and  gc_grace_seconds = 864000 and "
                  " bloom_filter_fp_chance = 0.00075 and compaction = { 'class' : 'LeveledCompactionStrategy' } "
                      + options,
                  ALL);
    // The three changes are made while the table has no rows, and the look-ups after them read the
    // schema from the server: email is there, name has become a blob, and age is no longer a key
    // column or any other.
    conn->execute("alter columnfamily users  add email text", ALL);
    conn->execute("alter columnfamily users  alter name type blob", ALL);
    conn->execute("alter columnfamily users  drop age", ALL);
    EXPECT_EQ(getCassColumnType(*conn, "ks", "users", ONE, "email"), "text");
    EXPECT_EQ(getCassColumnType(*conn, "ks", "users", ONE, "name"), "blob");
    EXPECT_FALSE(isCassKeyColumn(*conn, "ks", "users", "{}", "age"));
    EXPECT_EQ(whyOf([&] { conn->execute("alter columnfamily users  drop id", ALL); }), "Cannot drop PRIMARY KEY part id");

    // Builds five distinct keys by putting the counter into the last digit of the first group: 3
    // gives 00000003-0000-4000-8000-000000000000 with the email 'u3'. The limit and the count
    // below rely on there being five.
    for (int i = 0; i < 5; ++i)
        conn->execute(QStringLiteral("insert into users (id, email) values (%1, 'u%2')")
                          .arg(QString("0000000%1-0000-4000-8000-000000000000").arg(i))
                          .arg(i),
                      ALL);
    EXPECT_EQ(conn->execute("select * from users limit 3", ONE).rows.size(), 3u);
    const auto count = conn->execute("select count(*) from ks.users", ONE);
    EXPECT_EQ(getCqlColumnValue(onlyRow(count), "count", conn->encoding(), "bigint", 0), "5");
    // Truncating removes the rows but keeps the table, so the select after it is accepted and
    // returns nothing. Only after the drop is the same select refused.
    conn->execute("truncate ks.users", ALL);
    EXPECT_TRUE(conn->execute("select * from users", ONE).rows.empty());
    conn->execute("drop columnfamily users", ALL);
    EXPECT_EQ(whyOf([&] { conn->execute("select * from users", ONE); }),
              v3() ? "unconfigured table users" : "unconfigured columnfamily users");
    // The session is still on the keyspace when it is dropped. Nothing in this test can use "ks"
    // afterwards, which is why the last part creates k2.
    conn->execute("drop keyspace ks", ALL);
    EXPECT_EQ(whyOf([&] { conn->setKeyspace("ks"); }), "Keyspace 'ks' does not exist");

    if (v3()) {
        // Both statements run in one lambda and the first refusal ends it. The expected text names
        // the table property, so it also shows that the keyspace was created without complaint.
        EXPECT_EQ(whyOf([&] {
                      conn->execute("create keyspace k2 WITH replication = {'class': 'SimpleStrategy', "
                                    "'replication_factor' : 1}",
                                    ALL);
                      conn->execute("create table k2.t (id int primary key) with replicate_on_write = true", ALL);
                  }),
                  "Unknown property 'replicate_on_write'");
    }
}

TEST_P(ServerGeneration, TheServerRefusesWhatCassandraRefuses)
{
    conn->execute("create table t (id int, name text, PRIMARY KEY (id))", ALL);
    // An empty reason means that the statement must be refused but its wording is left open. The
    // last two cases are refused because the table and the keyspace already exist, the keyspace
    // from SetUp.
    struct Case {
        const char *statement, *reason;
    } cases[] = {
        {"select * from nope.t", "Keyspace nope does not exist"},
        {"selec * from t", "line 1:0 no viable alternative at input 'selec'"},
        {"insert into t (id, name) values ('abc', 'x')", "Invalid STRING constant (abc) for \"id\" of type int"},
        {"insert into t (name) values ('x')", "Missing mandatory PRIMARY KEY part id"},
        {"insert into t (id, nope) values (1, 'x')", ""},
        {"create table t (id int primary key)", ""},
        {"create keyspace ks WITH replication = {'class': 'SimpleStrategy', 'replication_factor' : 1}", ""},
    };
    for (const auto &c : cases) {
        const std::string why = whyOf([&] { conn->execute(QString::fromUtf8(c.statement), ALL); });
        EXPECT_NE(why, "<accepted>") << c.statement;
        if (*c.reason) {
            EXPECT_EQ(why, c.reason) << c.statement;
        }
    }
    EXPECT_EQ(whyOf([&] { conn->execute("select * from t2", ONE); }),
              v3() ? "unconfigured table t2" : "unconfigured columnfamily t2");

    // Bound values are checked against the column type, and their number against the markers.
    const auto p = conn->prepare("insert into t (id, name) values (?, ?)");
    // The server describes a marker's type by its marshal class name, not by the CQL name "int";
    // validatorToCqlType translates such names.
    EXPECT_EQ(p.variable_types[0], "org.apache.cassandra.db.marshal.Int32Type");
    // "abc" is three bytes long, while an int takes four, or none for an empty value.
    EXPECT_NE(whyOf([&] { conn->executePrepared(p.itemId, {"abc", "x"}, ALL); }).find("Expected 4 or 0 byte int"),
              std::string::npos);
    // The id is valid here, so the refusal comes from the name: ff and fe never occur in UTF-8.
    EXPECT_NE(whyOf([&] { conn->executePrepared(p.itemId, {cqlIntToBytes(1), "\xff\xfe"}, ALL); }).find("UTF-8"),
              std::string::npos);
    EXPECT_NE(whyOf([&] { conn->executePrepared(p.itemId, {cqlIntToBytes(1)}, ALL); }), "<accepted>");
    // No bytes at all pass the length check of an int, as the "4 or 0" above says. This value is
    // refused for another reason: the column is the partition key.
    EXPECT_EQ(whyOf([&] { conn->executePrepared(p.itemId, {"", "x"}, ALL); }), "Key may not be empty");
    // None of the refused inserts, literal or prepared, has left a row behind.
    EXPECT_TRUE(conn->execute("select * from t", ONE).rows.empty());
}

TEST_P(ServerGeneration, ChangesArePostedThroughPreparedUpdateAndDelete)
{
    conn->execute("create table users (id int, name text, tags set<text>, PRIMARY KEY (id))", ALL);
    conn->execute("insert into users (id, name) values (1, 'old')", ALL);
    conn->execute("insert into users (id, name) values (2, 'gone')", ALL);
    const auto upd = conn->prepare("update ks.users set name = ?,tags = ? where id = ? ");
    ASSERT_EQ(upd.count, 3);
    // The markers are numbered as they stand in the statement, SET before WHERE, so the id is
    // bound last although it is the key.
    EXPECT_EQ(upd.variable_names, (std::vector<std::string>{"name", "tags", "id"}));
    EXPECT_EQ(validatorToCqlType(QString::fromStdString(upd.variable_types[1])), "set<text>");
    // The width of the sizes inside a collection depends on the protocol version, so the version
    // must be known before the tag set is encoded by hand.
    ensureProtocolVersion(*conn, ONE);
    const int pv = conn->protocolVersion();
    // A set is its number of elements, then each element as its length and its bytes: here 1, 3,
    // "new". Sizes take two bytes in version 2 and four in version 3.
    const std::string tags = cqlCollectionSize(1, pv) + cqlCollectionSize(3, pv) + "new";
    conn->executePrepared(upd.itemId, {"renamed", tags, cqlIntToBytes(1)}, ALL);
    const auto del = conn->prepare("delete from ks.users where id = ? ");
    conn->executePrepared(del.itemId, {cqlIntToBytes(2)}, ALL);

    const auto rows = conn->execute("select * from users", ONE).rows;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(getCqlColumnValue(rows[0], "name", conn->encoding(), "text", pv), "renamed");
    EXPECT_EQ(getCqlColumnValue(rows[0], "tags", conn->encoding(), "set<text>", pv), R"({ "new" })");
    // A collection laid out for the other generation is refused, not stored.
    const std::string wrongWidth = cqlCollectionSize(1, pv == 3 ? 2 : 3) + cqlCollectionSize(3, pv == 3 ? 2 : 3) + "bad";
    // On the 3.x server the two-byte sizes 00 01 00 03 would be read as one count of 65539. On the
    // 2.x server the four-byte count starts with 00 00, an empty set with bytes left over.
    EXPECT_NE(whyOf([&] { conn->executePrepared(upd.itemId, {"x", wrongWidth, cqlIntToBytes(1)}, ALL); }),
              "<accepted>");
    // The refusal comes from prepare itself, before any value is bound.
    EXPECT_EQ(whyOf([&] { conn->prepare("update ks.users set id = ? where id = ?"); }),
              "PRIMARY KEY part id found in SET part");
}

// A counter is only ever changed by a difference, and the first update also creates its row: 5
// from the literal statement and -7 from the prepared one leave -2.
TEST_P(ServerGeneration, CountersAreIncrementedAndDecodeAsCounters)
{
    conn->execute("create table hits (page text PRIMARY KEY, n counter)", ALL);
    conn->execute("update hits set n = n + 5 where page = 'home'", ALL);
    const auto inc = conn->prepare("update hits set n = n + ? where page = ?");
    conn->executePrepared(inc.itemId, {cqlValueToBytes("counter", QStringLiteral("-7"), conn->encoding()), "home"}, ALL);
    const QString type = getCassColumnType(*conn, "ks", "hits", ONE, "n");
    EXPECT_EQ(type, "counter");
    const auto row = onlyRow(conn->execute("select * from hits", ONE));
    EXPECT_EQ(getCqlColumnValue(row, "n", conn->encoding(), type, conn->protocolVersion()), "-2");
    EXPECT_EQ(whyOf([&] { conn->execute("insert into hits (page, n) values ('x', 1)", ALL); }),
              "INSERT statement are not allowed on counter tables, use UPDATE instead");
    EXPECT_EQ(whyOf([&] { conn->execute("update hits set n = 1 where page = 'x'", ALL); }),
              "Cannot set the value of counter column n (counters can only be incremented/decremented, not set)");
}

// One release for each generation. The fixture's tests expect protocol version 2 or 3 from the
// first digit, so a release added here must fit one of the two.
INSTANTIATE_TEST_SUITE_P(Cassandra, ServerGeneration, ::testing::Values("2.0.17", "3.11.4"));

TEST(CassandraConnection, EachConnectionDecodesCollectionsInItsOwnServersFormat)
{
    CassandraPeer old("2.1.9"), current("3.0.15");
    auto a = old.connect(), b = current.connect();
    // The same statements go to both servers. Tables are named with their keyspace because neither
    // session has been switched to one.
    for (auto *c : {a.get(), b.get()}) {
        c->execute("create keyspace ks WITH replication = {'class': 'SimpleStrategy', 'replication_factor' : 1}", ALL);
        c->execute("create table ks.tags (id int primary key, s set<text>)", ALL);
        c->execute("insert into ks.tags (id, s) values (1, {'red', 'blue'})", ALL);
    }
    // Ask the older server first: the later look-up on the newer one must not change how the older one decodes.
    const QString typeA = getCassColumnType(*a, "ks", "tags", ONE, "s");
    // Both look-ups are finished before either row is decoded. If the protocol version were shared
    // between connections, the value left by the newer server would be used for the older server's
    // row and its sizes would be misread.
    const QString typeB = getCassColumnType(*b, "ks", "tags", ONE, "s");
    const auto rowA = a->execute("select s from ks.tags", ONE).rows.at(0);
    const auto rowB = b->execute("select s from ks.tags", ONE).rows.at(0);
    EXPECT_EQ(getCqlColumnValue(rowA, "s", a->encoding(), typeA, a->protocolVersion()), R"({ "blue" , "red" })");
    EXPECT_EQ(getCqlColumnValue(rowB, "s", b->encoding(), typeB, b->protocolVersion()), R"({ "blue" , "red" })");
    EXPECT_EQ(a->protocolVersion(), 2);
    EXPECT_EQ(b->protocolVersion(), 3);
}

// Nothing listens on the port, as on a server from 2.2 on whose Thrift is off
// by default: the host refuses the connection, and the message asks about it.
TEST(CassandraConnection, APortThatRefusesTheConnectionAsksWhetherThriftIsOn)
{
    const int port = kelvara::test::freePort();
    CassandraConnection c;
    try {
        c.connect("127.0.0.1", port, 2000);
        FAIL() << "connected to a closed port";
    } catch (const CassandraError &e) {
        EXPECT_EQ(std::string(e.what()), "Unable to connect to the database host: 127.0.0.1:" + std::to_string(port) +
                                             " Is Thrift enabled on the server (start_rpc: true in cassandra.yaml)?");
    }
    // A failed connect must not leave the object reporting an open connection.
    EXPECT_FALSE(c.isOpen());
}

// A server that took the connection and then stopped: the reconnect's refusal
// says it cannot connect, without asking whether Thrift is on (it was).
TEST(CassandraConnection, AServerThatStoppedIsNotAskedWhetherThriftIsOn)
{
    // Held in an optional so that the server can be stopped in the middle of the test by reset().
    // The port is read first, since there is no peer to ask afterwards.
    std::optional<CassandraPeer> peer(std::in_place, "3.11.4");
    const int port = peer->port();
    auto conn = peer->connect();
    conn->execute("create keyspace ks WITH replication = {'class': 'SimpleStrategy', 'replication_factor' : 1}", ALL);
    peer.reset();
    std::string failure;
    // A failure with any other text is cleared, which lets the loop go round once more; a refused
    // connection is kept and ends it. If neither attempt is refused, the text stays empty and the
    // comparison below fails.
    for (int attempt = 0; attempt < 2 && failure.empty(); ++attempt) {
        // The first call may find the old connection closed under it; the next one connects anew.
        try {
            conn->execute("select * from system.local", ONE);
        } catch (const std::exception &e) {
            failure = e.what();
            if (failure.find("Unable to connect") == std::string::npos) failure.clear();
        }
    }
    // The whole text is compared, so a question about Thrift appended to it would fail the test.
    EXPECT_EQ(failure, "Unable to connect to the database host: 127.0.0.1:" + std::to_string(port));
}

// A read at a level the server takes for writes only: the server's words,
// and where the level is chosen.  Writes at those levels are taken.
TEST(CassandraConnection, ReadsAtALevelForWritesAreRefusedWithTheServersWords)
{
    // These are the numbers of the Thrift ConsistencyLevel enumeration; execute takes the level as
    // a plain int.
    constexpr int EACH_QUORUM = 4, ANY = 6;
    const char *const hint =
        " Choose another \"Read Consistency Level\" in the database's configuration (its \"Configure\" button in the "
        "database tree).";
    for (const char *version : {"2.1.20", "2.2.19", "3.0.24", "3.11.4"}) {
        SCOPED_TRACE(version);
        const bool v3 = version[0] == '3';
        CassandraPeer peer(version);
        auto conn = peer.connect();
        conn->execute("create keyspace ks WITH replication = {'class': 'SimpleStrategy', 'replication_factor' : 1}", ALL);
        conn->execute("create table ks.t (k int primary key, v int)", ALL);
        conn->execute("insert into ks.t (k, v) values (1, 1)", ANY);
        conn->execute("insert into ks.t (k, v) values (2, 2)", EACH_QUORUM);
        // Turns both outcomes into text, either "2 rows" or the error, so that one comparison
        // serves releases that read at the level and releases that refuse it.
        const auto read = [&](int level) {
            try {
                return QString::number(conn->execute("select * from ks.t", level).rows.size()) + QStringLiteral(" rows");
            } catch (const std::exception &e) {
                return cassandraErrorText(e);
            }
        };
        // The hint is expected from cassandraErrorText, which this lambda uses. The whyOf checks
        // further down expect the server's words without it.
        EXPECT_EQ(read(ANY), "ANY ConsistencyLevel is only supported for writes" + QString::fromLatin1(hint));
        // 3.0 reads at EACH_QUORUM.
        EXPECT_EQ(read(EACH_QUORUM),
                  v3 ? "2 rows" : "EACH_QUORUM ConsistencyLevel is only supported for writes" + QString::fromLatin1(hint));
        // Prepared reads and the server's own tables alike.
        EXPECT_EQ(whyOf([&] { conn->execute("select * from system.local", ANY); }),
                  "ANY ConsistencyLevel is only supported for writes");
        // Preparing takes no level, so the statement is prepared without trouble and the refusal
        // comes when it is executed.
        const auto p = conn->prepare("select * from ks.t where k = ?");
        EXPECT_EQ(whyOf([&] { conn->executePrepared(p.itemId, {cqlIntToBytes(1)}, ANY); }),
                  "ANY ConsistencyLevel is only supported for writes");
        // Reading at ONE finds both rows, which shows that the writes at ANY and EACH_QUORUM were
        // really stored.
        EXPECT_EQ(read(ONE), "2 rows");
    }
}

// Connecting succeeds without a login, and the first statement is what gets refused. A failed
// login leaves the connection usable for another try, and blanks around the name and password do
// not prevent the login.
TEST(CassandraConnection, LoginIsRequiredAndCheckedWhenTheServerHasUsers)
{
    CassandraPeer peer("2.0.17", "admin:s3cret");
    auto c = peer.connect();
    EXPECT_EQ(whyOf([&] { c->execute("select * from system.local", ONE); }), "You have not logged in");
    EXPECT_EQ(whyOf([&] { c->login("admin", "wrong"); }), "auth: Username and/or password are incorrect");
    c->login(" admin ", "s3cret ");
    EXPECT_EQ(getCassMajorVersion(*c, ONE), 2);
}

TEST(CassandraConnection, StatementsAndNamesTravelInTheConnectionsEncoding)
{
    CassandraPeer peer("3.11.4");
    auto c = peer.connect();
    c->execute("create keyspace ks WITH replication = {'class': 'SimpleStrategy', 'replication_factor' : 1}", ALL);
    c->setKeyspace("ks");
    // The literal is split before the "e" because that letter is a hex digit: written in one
    // piece, the escape would run on and swallow it.
    const QString name = QString::fromUtf8("Stra\xc3\x9f" "e");
    // The quotes keep the capital letter. CQL folds an unquoted Cities to cities, and the later
    // look-ups by the exact name would not find the table.
    c->execute(QStringLiteral("create table %1 (id int primary key, %2 text)")
                   .arg(quoteCqlName("Cities"), quoteCqlName(name)),
               ALL);
    c->execute(QStringLiteral("insert into \"Cities\" (id, %1) values (1, %2)")
                   .arg(quoteCqlName(name), cqlStringLiteral(QString::fromUtf8("K\xc3\xb6ln"))),
               ALL);
    EXPECT_EQ(getCassColumnType(*c, "ks", "Cities", ONE, name), "text");
    const auto row = c->execute("select * from \"Cities\"", ONE).rows.at(0);
    EXPECT_EQ(getCqlColumnValue(row, name, c->encoding(), "text", 3), QString::fromUtf8("K\xc3\xb6ln"));
    // A name with a quote in it is one literal, not two statements.
    EXPECT_FALSE(isCassKeyColumn(*c, "ks", "Cities", "{}", "x' or column_name = 'id"));
}

} // namespace

namespace {

TEST(CassandraConnection, AReleaseThatIsNotANumberIsReported)
{
    CassandraPeer peer("trunk-SNAPSHOT");
    auto c = peer.connect();
    try {
        getCassMajorVersion(*c, ONE);
        FAIL() << "a release without a number gave a version";
    } catch (const CassandraError &e) {
        // Only the release text is looked for, so the rest of the message may be reworded.
        EXPECT_NE(std::string(e.what()).find("trunk-SNAPSHOT"), std::string::npos) << e.what();
    }
}

} // namespace

namespace {

// Counts the set_keyspace calls in the server's log since it started, so callers compare two
// readings instead of using one number. The peer must be started with --log-calls for the calls to
// be there.
int setKeyspaceCalls(const CassandraPeer &peer)
{
    const std::string log = peer.log();
    int n = 0;
    for (size_t at = log.find("call set_keyspace "); at != std::string::npos; at = log.find("call set_keyspace ", at + 1))
        ++n;
    return n;
}

TEST(CassandraConnection, TheKeyspaceIsSetAgainOnlyWhenTheSessionMayHaveLeftIt)
{
    CassandraPeer peer("3.11.4", {}, {"--log-calls"});
    auto c = peer.connect();
    for (const char *ks : {"a", "b"}) {
        c->execute(QStringLiteral("create keyspace %1 WITH replication = {'class': 'SimpleStrategy', "
                                  "'replication_factor' : 1}")
                       .arg(ks),
                   ALL);
        c->execute(QStringLiteral("create table %1.t (id int primary key)").arg(ks), ALL);
    }
    // The two tables get different numbers of rows, one in "a" and two in "b", so a plain "select
    // * from t" tells which keyspace the session is on.
    c->execute("insert into a.t (id) values (1)", ALL);
    c->execute("insert into b.t (id) values (1)", ALL);
    c->execute("insert into b.t (id) values (2)", ALL);
    c->setKeyspace("a");

    // Something done to the session, and whether useKeyspace("a") must then send a set_keyspace
    // call to the server.
    struct Step {
        const char *what;
        std::function<void()> run;
        bool asks;
    };
    const Step steps[] = {
        {"nothing since set_keyspace", [] {}, false},
        {"a select", [&] { c->execute("select * from t", ONE); }, false},
        {"USE through execute", [&] { c->execute("USE b", ONE); }, true},
        {"a prepared USE", [&] { c->executePrepared(c->prepare("use b").itemId, {}, ONE); }, true},
        {"set_keyspace elsewhere", [&] { c->setKeyspace("b"); }, true},
    };
    for (const Step &s : steps) {
        // The log is read after the step has run, because a step may itself call set_keyspace, as
        // the last one does. After "USE b" the difference is 1 and useKeyspace returns true; after
        // a select it is 0 and false. Each round leaves the session on "a", which the next step
        // starts from.
        s.run();
        const int before = setKeyspaceCalls(peer);
        EXPECT_EQ(c->useKeyspace("a"), s.asks) << s.what;
        EXPECT_EQ(setKeyspaceCalls(peer) - before, s.asks ? 1 : 0) << s.what;
        // Whatever was asked, the session is on "a" now: its table has one row.
        EXPECT_EQ(c->execute("select * from t", ONE).rows.size(), 1u) << s.what;
    }
}

// A server from 2.1.3 forgets the statements prepared on a table whose columns
// change; an older one keeps a prepared "select *" on the columns it had.
TEST(CassandraServer, AColumnChangeForgetsTheTablesPreparedStatementsFrom213)
{
    // The first two releases lie on either side of the change in behaviour; the third stands for
    // the newer generation.
    for (const char *release : {"2.1.2", "2.1.3", "3.11.4"}) {
        SCOPED_TRACE(release);
        CassandraPeer peer(release);
        auto c = peer.connectToNewKeyspace("ks");
        c->execute("create table t (k int primary key, v int)", ALL);
        c->execute("insert into t (k, v) values (1, 2)", ALL);
        const int32_t id = c->prepare("select * from t").itemId;
        c->execute("alter table t add w int", ALL);
        cql::CqlResult r;
        if (std::string(release) == "2.1.2") {
            // Goes past executePrepared, which prepares a forgotten statement again and repeats
            // it, and so would hide whether the server still knew the id.
            c->rawApi().execute_prepared_cql3_query(r, id, {}, cql::ConsistencyLevel::ONE);
            ASSERT_EQ(r.rows.size(), 1u);
            // Only k and v, the columns present when the statement was prepared, although w has
            // been added since.
            EXPECT_EQ(r.rows[0].columns.size(), 2u);
            continue;
        }
        try {
            c->rawApi().execute_prepared_cql3_query(r, id, {}, cql::ConsistencyLevel::ONE);
            ADD_FAILURE() << "the server ran a statement it should have forgotten";
        } catch (const cql::InvalidRequestException &e) {
            // The client's own check must recognise the server's wording, since that is how a
            // forgotten statement is told from other invalid requests.
            EXPECT_TRUE(isForgottenPreparedStatement(e.why)) << e.why;
        }
        // Prepared again it selects the new column too.
        r = c->executePrepared(c->prepare("select * from t").itemId, {}, ONE);
        // The new id gives k, v and w, three columns against the two of the old statement.
        ASSERT_EQ(r.rows.size(), 1u);
        EXPECT_EQ(r.rows[0].columns.size(), 3u);
    }
}

// "use" has to stand as a word of its own, also behind blanks or a comment. The letters inside
// "reuse" and "used" do not count, and neither does "use_count", where the underscore continues
// the word.
TEST(CassandraConnection, OnlyAStatementWithTheWordUseMaySwitchTheKeyspace)
{
    const std::pair<const char *, bool> cases[] = {
        {"use shop", true},
        {"  USE \"Shop\";", true},
        {"/* first */use shop", true},
        {"select * from users", false},
        {"select * from reuse", false},
        {"select used, use_count from t", false},
        {"insert into t (id) values (1)", false},
    };
    for (const auto &[statement, may] : cases) EXPECT_EQ(cqlMaySwitchKeyspace(statement), may) << statement;
}

} // namespace
