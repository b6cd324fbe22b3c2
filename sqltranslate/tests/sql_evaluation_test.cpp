// Evaluation of parsed statements against the in-memory database: values,
// conditions with NULL, queries and joins, the data statements, and the
// cursors underneath.
#include "sqltranslate/sql_evaluation.h"
#include "sqltranslate/sql_parser.h"
#include "sqltranslate/sql_text.h"
#include "sqltranslate/tests/hand_built_nodes.h"
#include "sqltranslate/tests/memory_database.h"
#include "sqltranslate/tests/small_stack.h"

#include <gtest/gtest.h>

#include <string>

using namespace kelvara::sql;
using kelvara::sql::test::column;
using kelvara::sql::test::MemoryEngine;
using kelvara::sql::test::node;
using kelvara::sql::test::nul;
using kelvara::sql::test::num;
using kelvara::sql::test::str;

namespace {

// Turns SQL text or hand-built node trees into results and compares them mostly as plain text. SQL
// goes through run, which parses and executes it; query also requires a cursor and flattens its
// rows with rowsOf, while attempt, valueOf and truthOf build on query and give SQL errors as text.
// Hand-built nodes skip the parser and go straight to evaluate, evaluateCondition, matches or
// queryCursor. The Database fixture gives each of its tests a new engine with the same people and
// cities, so tests don't affect each other, but inside a test later expectations depend on the
// statements run before them.
std::string text(const LiteralPtr &v) { return v->isNull() ? "NULL" : v->asString(); }

// Rows as "a,b;c,d".
std::string rowsOf(SqlCursor &c)
{
    std::string out;
    // Reading starts wherever the cursor stands and leaves it at its end, so a second call on the
    // same cursor gives an empty string unless the cursor is reset in between.
    for (; !c.eof(); c.next()) {
        if (!out.empty())
            out += ";";
        for (int i = 0; i < c.fieldCount(); ++i)
            out += (i ? "," : "") + text(c.fieldAt(i)->value);
    }
    return out;
}

// Parses and executes one text, which may hold several statements. The parser is local and gone on
// return, while callers read the result's cursor afterwards, so a cursor must not depend on the
// parser. Without a scope, statements that need variables fail.
SqlExecResult run(MemoryEngine &engine, const std::string &sql, SqlScope *scope = nullptr)
{
    SqlParser parser;
    StatementPtr statement = parser.parseSql(sql);
    // This is a plain runtime_error, which attempt and valueOf do not catch, so a text that parses
    // to nothing fails the test instead of being compared as an error string.
    if (!statement)
        throw std::runtime_error("nothing parsed");
    return execute(*statement, engine, scope);
}

std::string query(MemoryEngine &engine, const std::string &sql)
{
    // The result is kept in a named variable because it holds the cursor that rowsOf still has to
    // read.
    auto result = run(engine, sql);
    // Statements such as UPDATE that give no cursor end here; their tests call run and look at
    // rowsAffected instead.
    if (!result.cursor)
        throw std::runtime_error("no rows");
    return rowsOf(*result.cursor);
}

// The rows, or the error text.
std::string attempt(MemoryEngine &engine, const std::string &sql)
{
    // Just SqlError becomes text here. A SqlLiteralError is caught by valueOf but not by this
    // function, so tables whose statements can raise one need their own handling.
    try {
        return query(engine, sql);
    } catch (const SqlError &e) {
        return std::string("error: ") + e.what();
    }
}

// The value of one expression, or the error it raises.
std::string valueOf(const std::string &expr)
{
    // The engine is new and has no tables added, and the SELECT has no FROM, so the expression
    // sees no row: a bare column name such as "a" gives "error: Cursor required".
    MemoryEngine engine;
    try {
        return query(engine, "select " + expr + " as v");
    } catch (const SqlError &e) {
        return std::string("error: ") + e.what();
    } catch (const SqlLiteralError &e) {
        // Both error types get the same prefix, so an expected text checks the message but not
        // which type was thrown.
        return std::string("error: ") + e.what();
    }
}

// T, F or U: the truth of a condition, told apart by a CASE.
std::string truthOf(const std::string &condition)
{
    // For an unknown condition neither WHEN is true, since NOT of unknown is again unknown, and
    // ELSE gives 'U'. The parentheses make NOT cover the whole condition: without them, "1 = 2 or
    // 1 = 3" would be negated in its first half alone. A condition that isn't true is evaluated
    // twice, and an error inside it comes back as error text.
    return valueOf("case when " + condition + " then 'T' when not (" + condition + ") then 'F' else 'U' end");
}

// One row of a table test. The expected text is a value, "NULL" or "error: " with the message for
// values, and T, F or U for conditions.
struct ValueCase {
    const char *expr;
    const char *expected;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show a parameter. Without it,
// a case would be printed as the raw bytes of its two pointers.
void PrintTo(const ValueCase &c, std::ostream *os) { *os << c.expr; }

class ValueEvaluation : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ValueEvaluation, GivesValue) { EXPECT_EQ(valueOf(GetParam().expr), GetParam().expected); }

// Several cases tell a wrong grouping or rule from the right one. "10 - 2 - 3" is 5 when read from
// the left but 11 from the right, and "8 / 2 / 2" is 2 rather than 8. Division keeps its fraction,
// so 7 / 2 is 3.5. TRIM treats 'xy' as a set of characters: leading removes x, y and x from
// "xyxabyx" and leaves "abyx", where removing the whole string 'xy' would leave "xabyx". With two
// equal WHEN values the first one wins.
INSTANTIATE_TEST_SUITE_P(
    Values, ValueEvaluation,
    ::testing::Values(
        ValueCase{"1 + 2 * 3", "7"},
        ValueCase{"(1 + 2) * 3", "9"},
        ValueCase{"7 / 2", "3.5"},
        ValueCase{"2 - 2.5", "-0.5"},
        ValueCase{"-(3 - 5)", "2"},
        ValueCase{"10 - 2 - 3", "5"},
        ValueCase{"8 / 2 / 2", "2"},
        ValueCase{"2 * 3 - 4 / 2 + 1", "5"},
        ValueCase{"upper('a' || 'b' || 'c')", "ABC"},
        ValueCase{"upper('a' || case when 1 = 2 then 'b' end || 'c')", "NULL"},
        ValueCase{"1 + 3000000000", "error: Range check error"},
        ValueCase{"9000000000000000000 * 2", "error: Integer overflow"},
        ValueCase{"1 / 0", "error: Division by zero"},
        ValueCase{"'a' + 1", "error: Add operation not supported"},
        ValueCase{"upper('abc-Ä')", "ABC-Ä"},
        ValueCase{"lower('ABC')", "abc"},
        ValueCase{"trim('  x  ')", "x"},
        ValueCase{"trim(leading 'xy' from 'xyxabyx')", "abyx"},
        ValueCase{"trim(trailing 'xy' from 'xyxabyx')", "xyxab"},
        ValueCase{"case 2 when 1 then 'one' when 2 then 'two' when 2 then 'again' end", "two"},
        ValueCase{"case 5 when 1 then 'one' end", "NULL"},
        ValueCase{"case 5 when 1 then 'one' else 'other' end", "other"},
        ValueCase{"case when 1 = 2 then 'a' when 2 = 2 then 'b' end", "b"},
        ValueCase{"a", "error: Cursor required"}));

// Shares the case type with ValueEvaluation but is a separate suite, because its expected texts
// are truth letters that go through truthOf.
class ConditionEvaluation : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ConditionEvaluation, ThreeValuedTruth) { EXPECT_EQ(truthOf(GetParam().expr), GetParam().expected); }

// The 1 / 0 cases show that evaluation stops once the result is settled: had the division been
// reached, the text would be "error: Division by zero". Unknown settles nothing, so "1 = 2 or 1 =
// null or 1 = 1" must go on to find the true operand. "4 between null and 3" is F, not U, because
// 4 <= 3 is already false. The last case checks that AND binds tighter than OR.
INSTANTIATE_TEST_SUITE_P(
    Conditions, ConditionEvaluation,
    ::testing::Values(
        ValueCase{"1 = 1", "T"},
        ValueCase{"1 <> 1", "F"},
        ValueCase{"2 < 2.5", "T"},
        ValueCase{"'a' < 'b'", "T"},
        ValueCase{"1 = null", "U"},
        ValueCase{"1 <> null", "U"},
        ValueCase{"null = null", "U"},
        ValueCase{"1 = null or 1 = 1", "T"},
        ValueCase{"1 = null or 1 = 2", "U"},
        ValueCase{"1 = null and 1 = 2", "F"},
        ValueCase{"1 = null and 1 = 1", "U"},
        ValueCase{"(1 = null) is not true", "T"},
        ValueCase{"(1 = 1) is false", "F"},
        ValueCase{"null is null", "T"},
        ValueCase{"1 is not null", "T"},
        ValueCase{"2 in (1, 2, 3)", "T"},
        ValueCase{"2 not in (1, 2, 3)", "F"},
        ValueCase{"null in (1, 2)", "U"},
        ValueCase{"2 between 1 and 3", "T"},
        ValueCase{"3 between 1 and 3", "T"},
        ValueCase{"4 between 1 and 3", "F"},
        ValueCase{"4 not between 1 and 3", "T"},
        ValueCase{"null between 1 and 3", "U"},
        ValueCase{"4 between null and 3", "F"},
        ValueCase{"'abc' like 'a%'", "T"},
        ValueCase{"'ba' like 'a%'", "F"},
        ValueCase{"'ab' not like '_b'", "F"},
        ValueCase{"null like 'a%'", "U"},
        ValueCase{"exists (select 1)", "T"},
        ValueCase{"1 = 1 or 1 / 0 = 1", "T"},
        ValueCase{"1 = 2 and 1 / 0 = 1", "F"},
        ValueCase{"1 = 2 or 1 = null or 1 = 3", "U"},
        ValueCase{"1 = 2 or 1 = null or 1 = 1 or 1 / 0 = 1", "T"},
        ValueCase{"1 = 1 and 1 = null and 1 = 1", "U"},
        ValueCase{"1 = 1 and 1 = 2 and 1 / 0 = 1 and 1 / 0 = 1", "F"},
        ValueCase{"1 = 2 or 1 = 3 and 1 = 1", "F"}));

// Long chains of one operator are evaluated without a call per operator: run on
// a thread with a small stack, they still give their value.
TEST(LongChains, AreEvaluatedOnASmallStack)
{
    std::string sum = "1", concat = "'a'", any = "1 = 0";
    // The 1500 steps are 750 pairs of -1 and +2, each adding 1 to the starting 1, which gives 751.
    // The concatenation grows by one letter per step to 1501.
    for (int i = 0; i < 1500; ++i) {
        sum += i % 2 ? " + 2" : " - 1";
        concat += " || 'a'";
    }
    // Only the last of the 1001 comparisons is true, so the OR cannot stop early and has to walk
    // the whole chain.
    for (int i = 0; i < 1000; ++i)
        any += i == 999 ? " or 1 = 1" : " or 1 = 0";
    // Filled on the small-stack thread and compared after it has been joined, so the expectations
    // run on the test's own thread.
    std::string results[3];
    // valueOf parses as well as evaluates, so parsing the long chains has to fit in the small
    // stack too. It also turns SQL errors into text, which matters because an exception that left
    // the thread's function would end the whole process.
    kelvara::sql::test::runOnSmallStack([&] {
        results[0] = valueOf(sum);
        results[1] = valueOf("lower(" + concat + ")");
        results[2] = valueOf("case when " + any + " then 'T' else 'F' end");
    });
    EXPECT_EQ(results[0], "751");
    EXPECT_EQ(results[1], std::string(1501, 'a'));
    EXPECT_EQ(results[2], "T");
}

// Holds strings rather than pointers, as in ValueCase, because one text is built at run time.
struct LikeCase {
    std::string pattern;
    std::string text;
    bool matches;
};

TEST(LikeMatch, PatternTable)
{
    // The pattern has to cover the whole text and case counts, so "abc" does not match "ABC". A
    // set without its closing bracket does not match: "[ab" fails on "a". "[\\t]" is a backslash
    // and a t inside the set and matches a tab. The long run of percent signs followed by b,
    // against 5000 letters a, must fail in reasonable time; trying every split between the percent
    // signs would practically not end.
    const LikeCase cases[] = {
        {"a%", "a", true},       {"a%", "abc", true},    {"a%", "ba", false},     {"_b", "ab", true},
        {"_b", "b", false},      {"[a-c]x", "bx", true}, {"[^a-c]x", "dx", true}, {"[^a-c]x", "ax", false},
        {"abc", "ABC", false},   {"%", "", true},        {"%a%b%", "xaxxbx", true}, {"[ab", "a", false},
        {"[\\t]", "\t", true},   {"a[", "b", false},     {"%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%b", std::string(5000, 'a'), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(likeMatch(c.pattern, c.text), c.matches) << c.pattern << " / " << c.text;
}

// ---- Database fixture ---------------------------------------------------------------

class Database : public ::testing::Test {
protected:
    // Runs before each test on a newly constructed fixture. The gaps in the data are needed by the
    // tests: Cid has no city, Dan has no age and nobody lives in Bern, which gives NULL conditions
    // and both kinds of unmatched join rows.
    void SetUp() override
    {
        SqlDatabase *db = engine.currentDatabase();
        // The false makes id refuse NULL. StatementErrors relies on this for its missing id and
        // for the INSERT whose second row fails.
        db->createTable("people", {column("id", DataType::Int, false), column("name", DataType::VarChar),
                                   column("city", DataType::Int), column("age", DataType::Int)});
        db->createTable("cities", {column("id", DataType::Int), column("name", DataType::VarChar)});
        run(engine, "insert into people values (1, 'Ann', 10, 30), (2, 'Bob', 20, 40), (3, 'Cid', null, 25), "
                    "(4, 'Dan', 10, null)");
        run(engine, "insert into cities values (10, 'Oslo'), (20, 'Rome'), (30, 'Bern')");
    }
    MemoryEngine engine;
};

TEST_F(Database, SelectWithWhereProjectionAndOrder)
{
    struct Q {
        const char *sql;
        const char *rows;
    };
    // NULLs decide many of these rows. "not (age > 28)" leaves out Dan, whose age makes the
    // condition unknown, while "is not true" lets him in. NOT IN over the people's cities gives no
    // rows because Cid's NULL keeps the test from ever being true. count(*) is 4 but count(age) is
    // 3, and the average is 95 / 3 over the known ages. A sum over no rows is NULL, and NULL sorts
    // before values.
    const Q cases[] = {
        {"select name from people where age > 28 order by name desc", "Bob;Ann"},
        {"select name from people where not (age > 28)", "Cid"},
        {"select name from people where city is null or age is null order by 1", "Cid;Dan"},
        {"select id, age * 2 as twice from people where id in (1, 3) order by id", "1,60;3,50"},
        {"select * from people where name like 'A%'", "1,Ann,10,30"},
        {"select distinct city from people order by city", "NULL;10;20"},
        {"select count(*), count(age), sum(age), avg(age), max(age), min(age) from people", "4,3,95,31.6666666666667,40,25"},
        {"select sum(age) from people where id > 10", "NULL"},
        {"select name from people where city in (select id from cities where name = 'Oslo') order by name",
         "Ann;Dan"},
        {"select name from people where exists (select 1 from cities where id = 30) and id = 1", "Ann"},
        {"select id from people where age > all (select age from people where id < 3)", ""},
        {"select age + 1, age * 2 from people where id = 4", "NULL,NULL"},
        {"select name from cities where id in (select city from people) order by 1", "Oslo;Rome"},
        {"select name from cities where id not in (select city from people)", ""},
        {"select name from people where (age > 28) is not true order by 1", "Cid;Dan"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(attempt(engine, c.sql), c.rows) << c.sql;
}

TEST_F(Database, Joins)
{
    struct Q {
        const char *sql;
        const char *rows;
    };
    // Cid matches no city and Bern no person, so each outer join shows which side it keeps: left
    // adds "Cid,NULL", right adds "NULL,Bern" and full adds both. Joins without a condition give 4
    // * 3 = 12 rows, whether written with CROSS JOIN or a comma.
    const Q cases[] = {
        {"select p.name, c.name from people p inner join cities c on p.city = c.id order by 1", "Ann,Oslo;Bob,Rome;Dan,Oslo"},
        {"select p.name, c.name from people p left outer join cities c on p.city = c.id order by 1",
         "Ann,Oslo;Bob,Rome;Cid,NULL;Dan,Oslo"},
        {"select p.name, c.name from people p right outer join cities c on p.city = c.id order by 2, 1",
         "NULL,Bern;Ann,Oslo;Dan,Oslo;Bob,Rome"},
        {"select p.name, c.name from people p full outer join cities c on p.city = c.id order by 1, 2",
         "NULL,Bern;Ann,Oslo;Bob,Rome;Cid,NULL;Dan,Oslo"},
        {"select count(*) from people cross join cities", "12"},
        {"select count(*) from people, cities", "12"},
        {"select people.name from people, cities where people.city = cities.id and cities.name = 'Rome'", "Bob"},
        {"select x.n from (select name as n from people where id < 3) as x order by 1 desc", "Bob;Ann"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(attempt(engine, c.sql), c.rows) << c.sql;
}

TEST_F(Database, InsertUpdateDeleteChangeTheTable)
{
    // Ann and Dan are in city 10. Ann's age becomes 31, Dan's stays NULL because NULL + 1 is NULL,
    // and DEFAULT stores NULL in city.
    EXPECT_EQ(run(engine, "update people set age = age + 1, city = default where city = 10").rowsAffected, 2);
    EXPECT_EQ(query(engine, "select id, city, age from people order by id"), "1,NULL,31;2,20,40;3,NULL,25;4,NULL,NULL");
    // Dan goes for his NULL age and Bob for 40; Ann with 31 and Cid with 25 stay.
    EXPECT_EQ(run(engine, "delete from people where age is null or age > 35").rowsAffected, 2);
    EXPECT_EQ(query(engine, "select id from people order by id"), "1;3");
    // The table is both source and target. Two affected rows show that the SELECT does not pick up
    // rows the same INSERT has added. The column list is in a different order from the table, so
    // values must be placed by name.
    EXPECT_EQ(run(engine, "insert into people (name, id) select name, id + 100 from people").rowsAffected, 2);
    EXPECT_EQ(query(engine, "select id, name from people where id > 100 order by id"), "101,Ann;103,Cid");
    EXPECT_EQ(run(engine, "delete from people").rowsAffected, 4);
    EXPECT_EQ(query(engine, "select count(*) from people"), "0");
}

TEST_F(Database, NullsOfEveryColumnTypeSurviveStorage)
{
    engine.currentDatabase()->createTable("n", {column("i", DataType::Int), column("f", DataType::Float),
                                                column("s", DataType::VarChar), column("w", DataType::NVarChar),
                                                column("b", DataType::Bit)});
    // With no defaults declared, each column gets NULL, one for each storage type in the table.
    run(engine, "insert into n default values");
    EXPECT_EQ(query(engine, "select * from n"), "NULL,NULL,NULL,NULL,NULL");
    // Printed text alone could not tell a stored NULL from a string "NULL"; IS NULL on both string
    // types can.
    EXPECT_EQ(query(engine, "select count(*) from n where w is null and s is null"), "1");
}

TEST_F(Database, UpdateReadsTheRowAsItWas)
{
    // Both right-hand sides must read the old row, where id is 1 and age is 30. Assigning one
    // after the other would set id to 30 and then copy that 30 into age.
    run(engine, "update people set id = age, age = id where id = 1");
    EXPECT_EQ(query(engine, "select id, age from people where name = 'Ann'"), "30,1");
}

TEST_F(Database, StatementErrors)
{
    struct Q {
        const char *sql;
        const char *message;
    };
    // The last case fails because run is called without a scope, so there is nowhere to keep @x.
    const Q cases[] = {
        {"insert into people (name) values ('x')", "Column does not allow NULL: id"},
        {"insert into people values (1, 'x')", "Column count does not match value count"},
        {"insert into nowhere default values", "Table not found: nowhere"},
        {"update people set nosuch = 1", "Field not defined: nosuch"},
        {"select nosuch from people", "Field not defined: nosuch"},
        {"select * from people order by nosuch", "Field not defined: nosuch"},
        {"set @x = 1", "Scope required"},
    };
    for (const auto &c : cases) {
        try {
            run(engine, c.sql);
            // ADD_FAILURE records the failure without leaving the loop, so the remaining
            // statements are still checked.
            ADD_FAILURE() << c.sql << " succeeded";
        } catch (const SqlError &e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.sql;
        }
    }
    // A float stored in an integer column is cut toward zero; one no integer can
    // hold is refused, and the row keeps its value.
    EXPECT_EQ(run(engine, "update people set age = 40.9 where id = 1").rowsAffected, 1);
    EXPECT_EQ(query(engine, "select age from people where id = 1"), "40");
    // The products are -8.8e19 and 1e19, one beyond each end of the signed 64-bit range of about
    // 9.22e18 either way.
    for (const char *sql : {"update people set age = 44e18 * -2 where id = 1", "update people set age = 1e19 where id = 1"}) {
        try {
            run(engine, sql);
            ADD_FAILURE() << sql << " succeeded";
        } catch (const SqlLiteralError &e) {
            EXPECT_STREQ(e.what(), "Integer overflow") << sql;
        }
    }
    EXPECT_EQ(query(engine, "select age from people where id = 1"), "40");
    // A failed INSERT stores none of its rows.
    EXPECT_THROW(run(engine, "insert into people values (9, 'a', 1, 1), (null, 'b', 1, 1)"), SqlError);
    // The first row of that INSERT was valid on its own, so a count of 5 would mean it was stored
    // before the second row's NULL id was refused.
    EXPECT_EQ(query(engine, "select count(*) from people"), "4");
}

TEST_F(Database, SessionSchemaAndEmbeddedStatementsReachTheDatabase)
{
    // The cast is unchecked and relies on MemoryEngine handing out a MemoryDatabase, whose
    // connection text and counters are what this test reads.
    auto *db = static_cast<kelvara::sql::test::MemoryDatabase *>(engine.currentDatabase());
    run(engine, "connect to 'srv' as 'c1' user 'ann'");
    EXPECT_EQ(db->connection, "srv/c1/ann");
    // One text with three statements; the embedded commit counts like the plain one, which makes
    // two commits and one rollback.
    run(engine, "commit; &sql(commit) rollback");
    EXPECT_EQ(db->commits, 2);
    EXPECT_EQ(db->rollbacks, 1);
    run(engine, "disconnect all");
    EXPECT_EQ(db->connection, "");

    // Only Bob is over 35. Dan's NULL age makes the condition unknown, so he stays and three rows
    // are left.
    EXPECT_EQ(run(engine, "&sql(delete from people where age > 35)").rowsAffected, 1);
    EXPECT_EQ(query(engine, "&sql(select count(*) from people)"), "3");
    // An empty embedded statement still parses to something that can be executed; otherwise run
    // would throw "nothing parsed".
    EXPECT_EQ(run(engine, "&sql()").rowsAffected, 0);

    run(engine, "create table extra (unique (a))");
    EXPECT_TRUE(db->hasTable("extra"));
    EXPECT_THROW(run(engine, "create table extra (unique (a))"), SqlDatabaseError);
    run(engine, "drop table extra cascade");
    EXPECT_FALSE(db->hasTable("extra"));
    EXPECT_THROW(run(engine, "drop table extra"), SqlDatabaseError);
}

TEST_F(Database, StoredProcedureBindsArgumentsAndDefaults)
{
    auto definition = std::make_shared<SqlProcedureDefinition>();
    definition->name = "older";
    // The last field is the default value; a null pointer means the parameter has none.
    definition->parameters.push_back({"@age", {}, false, nullptr});
    definition->parameters.push_back({"@city", {}, false, std::make_shared<SqlInteger>(10)});
    SqlParser parser;
    definition->statements.push_back(parser.parseSql("update people set age = age + 1 where city = @city"));
    definition->statements.push_back(parser.parseSql("select name from people where age > @age order by 1"));
    auto proc = std::make_shared<SqlStoredProcedure>(definition);
    engine.currentDatabase()->createProcedure("older", proc);

    // @city falls back to 10, so the UPDATE touches Ann and Dan: Ann becomes 31 and Dan stays
    // NULL. The one result carries the UPDATE's row count together with the SELECT's cursor, which
    // then finds Ann with 31 and Bob with 40.
    SqlExecResult r = proc->execute(engine, {std::make_shared<SqlInteger>(30)});
    EXPECT_EQ(r.rowsAffected, 2);
    EXPECT_EQ(rowsOf(*r.cursor), "Ann;Bob");
    // Now the argument replaces the default, so Bob goes to 41. Ann keeps the 31 from the first
    // call, hence the same names; the age query below shows the difference.
    r = proc->execute(engine, {std::make_shared<SqlInteger>(30), std::make_shared<SqlInteger>(20)});
    EXPECT_EQ(rowsOf(*r.cursor), "Ann;Bob");
    EXPECT_EQ(query(engine, "select age from people where id = 2"), "41");
    // Too many arguments are an error, while missing ones are filled in: three are given here for
    // two parameters.
    EXPECT_THROW(proc->execute(engine, {nullptr, nullptr, nullptr}), SqlStatementError);
    // A parameter without default and without argument is NULL: no age is greater.
    EXPECT_EQ(rowsOf(*proc->execute(engine, {}).cursor), "");
    // The text is rebuilt from the parsed statements, which is why it has upper-case keywords and
    // parentheses the source did not have.
    EXPECT_EQ(proc->asString(), "CREATE PROCEDURE older(@age, @city = 10) AS\n"
                                "UPDATE people SET age = (age + 1) WHERE (city = @city)\n"
                                "SELECT name FROM people WHERE (age > @age) ORDER BY 1");

    SqlExistsStructureCondition exists;
    exists.structureType = ExistsStructureType::Procedure;
    exists.identifier = "older";
    // Finds the procedure because createProcedure stored it above under the same name; building
    // the definition alone would not register it.
    EXPECT_TRUE(matches(exists, SqlEvalContext{&engine, nullptr, nullptr}));
}

TEST_F(Database, ScopeAndStructureConditions)
{
    SqlScope scope;
    // The keyword in "select user" is looked up in the scope under "USER"; the same query without
    // a scope throws.
    scope.set("USER", std::make_shared<SqlString>("ann"));
    EXPECT_EQ(rowsOf(*run(engine, "select user as u", &scope).cursor), "ann");
    EXPECT_THROW(run(engine, "select user as u"), SqlScopeError);

    // A variable must exist in the scope before SET may assign to it, so @n is declared as NULL
    // first. The @undeclared case below shows the refusal.
    scope.set("@n", std::make_shared<SqlNull>());
    // Both statements share the scope and run in order: @n becomes 6, and the SELECT already sees
    // it.
    run(engine, "set @n = 2 * 3 select name from people where id = @n - 4", &scope);
    EXPECT_EQ(text(scope.requireLiteral("@n")), "6");
    // The value outlives the call because the scope belongs to the test: 6 - 4 is 2, which is
    // Bob's id.
    EXPECT_EQ(rowsOf(*run(engine, "select name from people where id = @n - 4", &scope).cursor), "Bob");
    EXPECT_THROW(run(engine, "set @undeclared = 1", &scope), SqlScopeError);
}

// Nodes the grammar cannot reach, built by hand.
TEST_F(Database, HandBuiltNodes)
{
    // Hides the imported helper of the same name, which describes table columns; here a reference
    // to a column inside an expression is needed.
    auto column = [](const char *name) { return std::make_unique<SqlColumnReference>(name); };
    SqlEvalContext ctx{&engine, nullptr, nullptr};

    // Builds "select id from table" anew on each call, because the tree is held by unique pointers
    // and is moved into the union that uses it.
    auto ids = [&](const char *table) {
        auto q = std::make_unique<SqlQuerySpecification>();
        q->selectList.items.push_back({column("id"), ""});
        q->tableExpr = std::make_unique<SqlTableExpression>();
        auto ref = std::make_unique<SqlSimpleTableReference>();
        ref->name = table;
        q->tableExpr->fromTable = std::move(ref);
        return q;
    };
    SqlUnionQueryExpression unionAll;
    unionAll.query1 = ids("cities");
    unionAll.query2 = ids("people");
    unionAll.all = true;
    EXPECT_EQ(rowsOf(*queryCursor(unionAll, ctx)), "10;20;30;1;2;3;4");
    // Without ALL, duplicates go: reading cities twice gives its three ids once. query1 is still
    // in place from the first run, so opening a cursor leaves the tree usable.
    unionAll.all = false;
    unionAll.query2 = ids("cities");
    EXPECT_EQ(rowsOf(*queryCursor(unionAll, ctx)), "10;20;30");
    // Both sides are cities now, so EXCEPT removes everything.
    unionAll.unionType = UnionType::Except;
    EXPECT_EQ(rowsOf(*queryCursor(unionAll, ctx)), "");

    SqlExplicitTable table("cities");
    EXPECT_EQ(rowsOf(*queryCursor(table, ctx)), "10,Oslo;20,Rome;30,Bern");

    SqlCharacterConcatenationOperation concat;
    concat.left = SqlLiteralValue::createString("ab");
    concat.right = SqlLiteralValue::createString("cd");
    EXPECT_EQ(text(evaluate(concat, ctx)), "abcd");
    concat.right = std::make_unique<SqlNullValue>();
    EXPECT_EQ(text(evaluate(concat, ctx)), "NULL");

    SqlCastExpression cast;
    cast.typeDefinition.dataType = DataType::Int;
    cast.operand = SqlLiteralValue::createString("42");
    EXPECT_EQ(text(evaluate(cast, ctx)), "42");
    // The text "42" would look the same for a string, so the type is checked as well.
    EXPECT_TRUE(evaluate(cast, ctx)->isIntegerType());
    cast.operand = SqlLiteralValue::createString("4x");
    // The whole string must be a number; the leading 4 is not enough.
    EXPECT_THROW(evaluate(cast, ctx), SqlLiteralError);
    cast.operand = std::make_unique<SqlNullValue>();
    EXPECT_TRUE(evaluate(cast, ctx)->isNull());

    // With "!" as escape, "a!%" stands for the letter a and a real percent sign. It matches "a%"
    // but not "ab", which an unescaped percent sign would accept.
    SqlLikeCondition like;
    like.matchValue = SqlLiteralValue::createString("a%");
    like.pattern = SqlLiteralValue::createString("a!%");
    like.escapeChar = SqlLiteralValue::createString("!");
    EXPECT_EQ(evaluateCondition(like, ctx), TruthValue::True);
    like.matchValue = SqlLiteralValue::createString("ab");
    EXPECT_EQ(evaluateCondition(like, ctx), TruthValue::False);

    // Tests "(1 = NULL) IS UNKNOWN". The comparison is unknown, and asking whether it is gives a
    // plain true.
    SqlBooleanTest unknown;
    unknown.truthValue = TruthValue::Unknown;
    auto cmp = std::make_unique<SqlComparisonCondition>();
    cmp->comparisonOperator = ComparisonOperator::Equal;
    cmp->left = SqlLiteralValue::createInteger(1);
    cmp->right = std::make_unique<SqlNullValue>();
    unknown.condition = std::move(cmp);
    EXPECT_EQ(evaluateCondition(unknown, ctx), TruthValue::True);

    // 4 differs from 1 and its comparison with NULL is unknown, so the value may or may not be in
    // the list. Negating unknown changes nothing, so NOT IN is unknown as well.
    SqlInCondition in;
    in.valueExpr = SqlLiteralValue::createInteger(4);
    in.valueList.push_back(SqlLiteralValue::createInteger(1));
    in.valueList.push_back(std::make_unique<SqlNullValue>());
    EXPECT_EQ(evaluateCondition(in, ctx), TruthValue::Unknown);
    in.notIn = true;
    EXPECT_EQ(evaluateCondition(in, ctx), TruthValue::Unknown);

    SqlExistsStructureCondition exists;
    exists.structureType = ExistsStructureType::Table;
    exists.identifier = "cities";
    EXPECT_TRUE(matches(exists, ctx));
    exists.identifier = "nosuch";
    EXPECT_FALSE(matches(exists, ctx));

    // DEFAULT has no value as an expression of its own, although UPDATE accepts it as the new
    // value of a column.
    SqlDefaultValue defaultValue;
    EXPECT_THROW(evaluate(defaultValue, ctx), SqlValueExpressionError);
}

namespace {

// The list is taken by value and moved into the node because its expressions are unique pointers
// and cannot be copied.
ValueExprPtr coalesce(std::vector<ValueExprPtr> list)
{
    return node<SqlCoalesceExpression>([&](auto &n) { n.exprList = std::move(list); });
}

// A null pointer for length means that no length was given and the rest of the string is taken.
// That differs from passing nul(), a length whose value is NULL, which makes the result NULL.
ValueExprPtr substring(ValueExprPtr s, ValueExprPtr start, ValueExprPtr length = nullptr)
{
    return node<SqlCharacterSubStringFunction>([&](auto &n) {
        n.valueExpr = std::move(s);
        n.startPosition = std::move(start);
        n.stringLength = std::move(length);
    });
}

// The value of a hand-built expression, or the error it raises.
std::string valueOfNode(const SqlValueExpression &e)
{
    // The context is empty, without an engine, so this suits expressions that need no table, row
    // or variable.
    try {
        return text(evaluate(e, SqlEvalContext{}));
    } catch (const SqlError &err) {
        return std::string("error: ") + err.what();
    } catch (const SqlLiteralError &err) {
        return std::string("error: ") + err.what();
    }
}

} // namespace

// Functions no live keyword reaches, built by hand.
TEST(HandBuiltFunctions, GiveTheirValues)
{
    // An initializer list would have to copy its elements, which unique pointers don't allow, so
    // the arguments are moved in one by one, from left to right.
    auto list = [](auto... e) {
        std::vector<ValueExprPtr> v;
        (v.push_back(std::move(e)), ...);
        return v;
    };
    std::vector<std::pair<ValueExprPtr, const char *>> cases;
    cases.emplace_back(coalesce(list(nul(), nul(), num(3))), "3");
    cases.emplace_back(coalesce({}), "NULL");
    cases.emplace_back(coalesce(list(nul(), str("a"), num(3))), "a");
    cases.emplace_back(node<SqlNullIfExpression>([](auto &n) { n.value1 = num(2); n.value2 = num(2); }), "NULL");
    cases.emplace_back(node<SqlNullIfExpression>([](auto &n) { n.value1 = num(2); n.value2 = num(3); }), "2");
    // Comparing 2 with NULL is unknown, not equal, so NULLIF keeps its first value.
    cases.emplace_back(node<SqlNullIfExpression>([](auto &n) { n.value1 = num(2); n.value2 = nul(); }), "2");
    cases.emplace_back(node<SqlIsNullExpression>([](auto &n) { n.valueExpr = nul(); n.replacement = str("r"); }), "r");
    cases.emplace_back(node<SqlIsNullExpression>([](auto &n) { n.valueExpr = num(1); n.replacement = str("r"); }), "1");
    cases.emplace_back(substring(str("abcdef"), num(3), num(2)), "cd");
    cases.emplace_back(substring(str("abcdef"), num(3)), "cdef");
    cases.emplace_back(substring(str("abcdef"), num(10)), "");
    // Positions count from 1. A start of 0 is treated as 1 and the length is not shortened for it,
    // so three characters come back.
    cases.emplace_back(substring(str("abcdef"), num(0), num(3)), "abc");
    cases.emplace_back(substring(str("abcdef"), num(2), num(-1)), "");
    cases.emplace_back(substring(str("abcdef"), num(1), nul()), "NULL");
    // The start position does not fit a 32-bit integer and is refused, whereas 10, which is merely
    // past the end, gives an empty string.
    cases.emplace_back(substring(str("abcdef"), num(5000000000)), "error: Range check error");
    // Gives the first of the two occurrences, counted from 1; 0 in the next case means not found.
    cases.emplace_back(node<SqlCharacterPositionExpression>([](auto &n) { n.subValueExpr = str("cd"); n.valueExpr = str("abcdcd"); }), "3");
    cases.emplace_back(node<SqlCharacterPositionExpression>([](auto &n) { n.subValueExpr = str("x"); n.valueExpr = str("abc"); }), "0");
    cases.emplace_back(node<SqlBitConcatenationOperation>([](auto &n) { n.left = str("01"); n.right = str("10"); }), "0110");
    // The Part's own rule for these kinds: evaluating them is not implemented.
    cases.emplace_back(node<SqlLengthExpression>([](auto &n) { n.strValue = str("abc"); }), "error: Length Expression: Evaluate not implemented");
    cases.emplace_back(node<SqlExtractExpression>([](auto &n) { n.valueExpr = num(1); }), "error: Extract Expression: Evaluate not implemented");
    cases.emplace_back(node<SqlIntervalLiteralValue>([](auto &) {}), "error: Interval Literal Value: Evaluate not implemented");
    cases.emplace_back(node<SqlDefaultOption>([](auto &n) { n.literal = num(1); }), "error: Default Option: Evaluate not implemented");
    cases.emplace_back(node<SqlDynamicCursorName>([](auto &n) { n.cursorName = "c"; }),
                       "error: Dynamic Cursor Name: Evaluate not implemented");
    // The translation wrappers give their operand's value.
    cases.emplace_back(node<SqlFormOfUseConversion>([](auto &n) { n.valueExpr = str("v"); }), "v");
    // The SQL text of the node is added to a failure, since a hand-built case has no source text
    // to show.
    for (const auto &[expr, expected] : cases)
        EXPECT_EQ(valueOfNode(*expr), expected) << sqlText(*expr);
}

TEST(HandBuiltFunctions, SetFunctionsInsideThemMakeTheQueryGrouped)
{
    // The SUM sits inside a COALESCE, so the query must look below the top of the select item to
    // see that it is grouped. It then gives one row, 4 + 5 = 9, instead of a row per record.
    MemoryEngine engine;
    engine.currentDatabase()->createTable("t", {column("a", DataType::Int)});
    engine.currentDatabase()->table("t")->insertRecord({std::make_shared<SqlInteger>(4)});
    engine.currentDatabase()->table("t")->insertRecord({std::make_shared<SqlInteger>(5)});
    auto q = std::make_unique<SqlQuerySpecification>();
    auto sum = std::make_unique<SqlSetFunctionExpression>();
    sum->functionType = ComputationalOperation::SUM;
    sum->valueExpr = std::make_unique<SqlColumnReference>("a");
    std::vector<ValueExprPtr> items;
    items.push_back(std::move(sum));
    items.push_back(num(0));
    q->selectList.items.push_back({coalesce(std::move(items)), "s"});
    q->tableExpr = std::make_unique<SqlTableExpression>();
    auto ref = std::make_unique<SqlSimpleTableReference>();
    ref->name = "t";
    q->tableExpr->fromTable = std::move(ref);
    EXPECT_EQ(rowsOf(*queryCursor(*q, SqlEvalContext{&engine, nullptr, nullptr})), "9");
}

// ---- Cursors ---------------------------------------------------------------------

TEST_F(Database, TableCursorBounds)
{
    engine.currentDatabase()->createTable("empty", {column("a", DataType::Int)});
    SqlTableCursor empty(engine.currentDatabase()->table("empty"));
    EXPECT_TRUE(empty.eof());
    // An empty table's cursor is at its end from the start, and moving on or updating there is an
    // error rather than being ignored.
    EXPECT_THROW(empty.next(), SqlCursorError);
    EXPECT_THROW(empty.updateRecord(), SqlCursorError);

    CursorPtr people = engine.currentDatabase()->table("people")->cursor();
    EXPECT_FALSE(people->eof());
    // A new cursor already stands on its first row, and field names are found regardless of case.
    EXPECT_EQ(people->requireField("NAME")->value->asString(), "Ann");
    EXPECT_THROW(people->requireField("nosuch"), SqlCursorError);
    // Inverting gives the rows the filter left out. This cursor had no filter, so nothing remains.
    people = filterInverseSelection(std::move(people));
    EXPECT_TRUE(people->eof());
    // A value cursor has no selection to invert, so the request is refused.
    EXPECT_THROW(filterInverseSelection(std::make_unique<SqlValueCursor>(std::vector<std::unique_ptr<SqlField>>{})),
                 SqlCursorError);
}

TEST_F(Database, ColumnFilterCursor)
{
    SqlTable *people = engine.currentDatabase()->table("people");
    // Each call opens its own cursor and joins the ids without a separator, which is readable
    // because they have one digit each: "14" means rows 1 and 4.
    auto ids = [&](ComparisonOperator op, bool invert) {
        CursorPtr c = filterOnColumnLiteralComparison(people->cursor(), "city", op, std::make_shared<SqlInteger>(10));
        if (invert)
            c = filterInverseSelection(std::move(c));
        std::string out;
        for (; !c->eof(); c->next())
            out += c->requireField("id")->value->asString();
        return out;
    };
    EXPECT_EQ(ids(ComparisonOperator::Equal, false), "14");
    EXPECT_EQ(ids(ComparisonOperator::NotEqual, false), "23"); // the NULL city passes "<>"
    EXPECT_EQ(ids(ComparisonOperator::Greater, false), "2");
    // An undefined operator filters nothing.
    EXPECT_EQ(ids(ComparisonOperator::Undefined, false), "1234");
    // The inverse is the exact complement of the kept rows, so Cid with his NULL city is included,
    // which SQL's NOT would not do.
    EXPECT_EQ(ids(ComparisonOperator::Equal, true), "23");
}

TEST_F(Database, CrossProductDistinctAndSelectedColumns)
{
    auto ints = [](std::initializer_list<int> values) {
        auto c = std::make_unique<SqlRowsCursor>(ColumnList{column("n", DataType::Int)}, std::vector<std::string>{});
        for (int v : values)
            c->addRow({std::make_shared<SqlInteger>(v)});
        // Puts the cursor back at its start after the rows are added, so that reading begins with
        // the first one.
        c->reset();
        return c;
    };
    std::vector<CursorPtr> parts;
    parts.push_back(ints({1, 2}));
    parts.push_back(ints({7, 8, 9}));
    // Takes ownership of the parts. The last one moves fastest: 1 is paired with 7, 8 and 9 before
    // 2 is, which gives 2 * 3 = 6 rows.
    SqlFromMultipleCursor product(std::move(parts));
    EXPECT_EQ(product.fieldCount(), 2);
    EXPECT_EQ(rowsOf(product), "1,7;1,8;1,9;2,7;2,8;2,9");
    EXPECT_THROW(product.next(), SqlCursorError);

    std::vector<CursorPtr> withEmpty;
    withEmpty.push_back(ints({1, 2}));
    withEmpty.push_back(ints({}));
    // One part without rows empties the whole product, even though the other has two.
    SqlFromMultipleCursor none(std::move(withEmpty));
    EXPECT_EQ(rowsOf(none), "");

    // The final 1 is not next to the first ones and is still dropped, so comparing each row with
    // the one before it would not be enough.
    SqlDistinctCursor distinct(ints({1, 1, 2, 2, 2, 3, 1}));
    EXPECT_EQ(rowsOf(distinct), "1;2;3");
    // Reset must also forget the rows already seen, or the second pass would take each of them for
    // a duplicate and give nothing.
    distinct.reset();
    EXPECT_EQ(rowsOf(distinct), "1;2;3");

    // A missing column is reported when the cursor is built, before any row is read.
    EXPECT_THROW(SqlSelectedColumnCursor(ints({1}), {"missing"}), SqlCursorError);
    SqlSelectedColumnCursor names(engine.currentDatabase()->table("people")->cursor(), {"name"});
    EXPECT_EQ(rowsOf(names), "Ann;Bob;Cid;Dan");

    // Even without fields a value cursor has exactly one row: one step reaches its end, and a
    // second one throws.
    SqlValueCursor one({});
    EXPECT_FALSE(one.eof());
    one.next();
    EXPECT_TRUE(one.eof());
    EXPECT_THROW(one.next(), SqlError);
}

} // namespace
