// What the query page reads from a statement: its kind, its table, the text sent.
#include "widecolumn/cassandra/cql_statement.h"
#include "widecolumn/cassandra/tests/test_printers.h"

#include <gtest/gtest.h>

using namespace kelvara;

// Each statement pairs with whether it counts as a select. The word must stand on its own:
// "selection" and "selections" contain it and still give false, as do 'select', the quoted column
// "select", a -- comment and a $$ string.
TEST(CqlStatement, SelectIsAWordOutsideLiteralsQuotedNamesAndComments)
{
    struct Case {
        const char *statement;
        bool select;
    } cases[] = {
        {"select * from users", true},
        {"  SELECT id FROM ks.users", true},
        {"/* note */ select count(*) from t", true},
        {"insert into users (id, selection) values (1, 'select')", false},
        {"update t set \"select\" = 1 where id = 2", false},
        {"delete from t where id = 1 -- select", false},
        {"create table selections (id int primary key)", false},
        {"insert into t (id, s) values (1, $$ select $$)", false},
    };
    // The statement is streamed into the failure message because a bare true/false mismatch would
    // not tell which row failed.
    for (const auto &c : cases) EXPECT_EQ(isCqlSelect(QString::fromUtf8(c.statement)), c.select) << c.statement;
}

// Only the separator itself is removed, so the blank before the last semicolon of the third
// statement stays in the result. There the doubled quote in 'it''s;' must not end the literal
// early, or its semicolon would go too.
TEST(CqlStatement, SeparatorsGoButSemicolonsInsideLiteralsStay)
{
    EXPECT_EQ(removeStatementSeparators("select * from t;"), "select * from t");
    EXPECT_EQ(removeStatementSeparators("insert into t (id, s) values (1, 'a;b');"), "insert into t (id, s) values (1, 'a;b')");
    EXPECT_EQ(removeStatementSeparators("insert into t (\"a;b\") values ('it''s;') ;"), "insert into t (\"a;b\") values ('it''s;') ");
    // A semicolon in a -- comment stays; the one after the line break is outside the comment and
    // goes.
    EXPECT_EQ(removeStatementSeparators("select * from t -- a; b\n;"), "select * from t -- a; b\n");
}

// The second argument is the selected keyspace, used when the statement names none: "users" with
// "shop" selected gives shop and users, while ks.users ignores the selection.
TEST(CqlStatement, KeyspaceAndColumnFamilyFollowTheFirstFromWord)
{
    struct Case {
        const char *statement, *selected, *keyspace, *columnFamily;
    } cases[] = {
        {"select * from ks.users", "", "ks", "users"},
        {"select * from users limit 5", "shop", "shop", "users"},
        {"SELECT * FROM Shop.Users", "", "shop", "users"},                // unquoted names are lower-cased
        {"select * from \"MyKs\".\"Users\" where id = 1", "", "MyKs", "Users"},
        {"select * from ks . t\r\nwhere id = 2", "", "ks", "t"},
        {"select selection, fromage from ks.cheese where x = 'from y.z'", "", "ks", "cheese"},
        {"select * from users;", "", "", "users"},
        {"insert into ks.t (a) values ('from x')", "shop", "shop", ""},
    };
    // The insert row has "from" only inside a literal, so its table stays empty and its keyspace
    // is the selected shop, not the ks it writes to.
    for (const auto &c : cases) {
        const CqlTarget t = getKeyspaceAndColFamily(QString::fromUtf8(c.statement), QString::fromUtf8(c.selected));
        EXPECT_EQ(t.keyspace, QString::fromUtf8(c.keyspace)) << c.statement;
        EXPECT_EQ(t.columnFamily, QString::fromUtf8(c.columnFamily)) << c.statement;
    }
}

// The limit sent is the sum of the two numbers: 100 and 0 give 100, 100 and 100 give 200. A first
// number of 0, or true as the last argument, leaves the statement as it was.
TEST(CqlStatement, TheLimitIsAddedOnlyWhereTheStatementHasNoneAndCountsNothing)
{
    EXPECT_EQ(cqlSelectToSend("select * from ks.users", 100, 0, false), "select * from ks.users limit 100");
    EXPECT_EQ(cqlSelectToSend("select * from ks.users", 100, 100, false), "select * from ks.users limit 200");
    EXPECT_EQ(cqlSelectToSend("select * from ks.users", 100, 100, true), "select * from ks.users");
    EXPECT_EQ(cqlSelectToSend("select * from ks.users", 0, 0, false), "select * from ks.users");
    EXPECT_EQ(cqlSelectToSend("select count(*) from ks.users", 100, 0, false), "select count(*) from ks.users");
    EXPECT_EQ(cqlSelectToSend("select * from ks.users LIMIT 5", 100, 0, false), "select * from ks.users LIMIT 5");
    // Words inside literals count for nothing.
    EXPECT_EQ(cqlSelectToSend("select * from t where k = 'limit count'", 10, 0, false),
              "select * from t where k = 'limit count' limit 10");
}

TEST(CqlStatement, SystemKeyspacesInAnyCase)
{
    for (const char *k : {"system", "SYSTEM_AUTH", "System_Traces", "system_schema"}) EXPECT_TRUE(isSystemKeyspace(k)) << k;
    // The whole name has to match: neither a longer word nor a suffix is enough, and an empty name
    // is no system keyspace.
    for (const char *k : {"systems", "my_system", ""}) EXPECT_FALSE(isSystemKeyspace(k)) << k;
}
