// SQL text of parsed statements, and folding of constant expressions.
#include "sqltranslate/sql_errors.h"
#include "sqltranslate/sql_parser.h"
#include "sqltranslate/sql_text.h"
#include "sqltranslate/tests/hand_built_nodes.h"
#include "sqltranslate/tests/small_stack.h"

#include <gtest/gtest.h>

#include <string>

using namespace kelvara::sql;
using kelvara::sql::test::col;
using kelvara::sql::test::node;
using kelvara::sql::test::num;
using kelvara::sql::test::str;

namespace {

// Parses the SQL with a fresh parser and writes the statement back as text. A failure to parse
// comes back as "error: " plus the message, so in a table of cases it shows as an ordinary text
// mismatch and the remaining cases still run.
std::string textOf(const std::string &sql)
{
    try {
        SqlParser parser;
        StatementPtr s = parser.parseSql(sql);
        // A null statement gives an empty string instead of being dereferenced.
        return s ? sqlText(*s) : std::string();
    } catch (const SqlError &e) {
        // An exception that is not a SqlError passes through here and ends the whole test, not
        // just the current case.
        return std::string("error: ") + e.what();
    }
}

// Checks two things for each case: that the input gives the exact normal form, and that this
// normal form is a fixed point, so parsing and writing it again changes nothing.
TEST(SqlText, WritesStatementsThatParseToTheSameText)
{
    struct Case {
        const char *sql;
        const char *text;
    };
    // Brackets in the expected text follow the tree and not the input. Comparisons, arithmetic,
    // AND and OR get a pair of their own, while LIKE, IN, BETWEEN and IS NULL do not. A run of
    // operators of equal rank shares one pair, so a - b - c is (a - b - c). Brackets written
    // around a predicate before IS NOT TRUE are kept in addition, which gives ((a = 1)) IS NOT
    // TRUE.
    const Case cases[] = {
        {"select a, b as c from t where a = 1 and not b like 'x%' order by 2 desc",
         "SELECT a, b AS c FROM t WHERE ((a = 1) AND NOT (b LIKE 'x%')) ORDER BY 2 DESC"},
        {"select distinct count(*), sum(x) from t p inner join u q on p.id = q.id where p.n is not null",
         "SELECT DISTINCT COUNT(*), SUM(x) FROM t AS p INNER JOIN u AS q ON (p.id = q.id) WHERE p.n IS NOT NULL"},
        {"select * from t where a in (1, 2) or b not between 1 and 2 or c in (select d from e)",
         "SELECT * FROM t WHERE (a IN (1, 2) OR b NOT BETWEEN 1 AND 2 OR c IN (SELECT d FROM e))"},
        {"select (a - b - c) * d / e + f, lower(a || 'x' || b), upper(a) || 'y' from t where a = 1 and b = 2 and c = 3 or d = 4",
         "SELECT (((a - b - c) * d / e) + f), LOWER(a || 'x' || b), UPPER(a) || 'y' FROM t WHERE (((a = 1) AND (b = 2) AND (c = 3)) OR (d = 4))"},
        {"select case when a > 1 then 'x' else 'y' end, -a * (b - 2), upper(trim(leading 'x' from s)) from t",
         "SELECT CASE WHEN (a > 1) THEN 'x' ELSE 'y' END, (-a * (b - 2)), UPPER(TRIM(LEADING 'x' FROM s)) FROM t"},
        {"insert into t (a, b) values (1, 'it''s')", "INSERT INTO t (a, b) VALUES (1, 'it''s')"},
        {"insert into t default values", "INSERT INTO t DEFAULT VALUES"},
        {"update t set a = null, b = default, c = c + 1 where d = 1",
         "UPDATE t SET a = NULL, b = DEFAULT, c = (c + 1) WHERE (d = 1)"},
        {"delete from t where (a = 1) is not true", "DELETE FROM t WHERE ((a = 1)) IS NOT TRUE"},
        {"&sql(commit) rollback", "&sql(COMMIT); ROLLBACK"},
        {"set @a = @b + 1", "SET @a = (@b + 1)"},
        {"select * from t where a = true or b <> false", "SELECT * FROM t WHERE ((a = TRUE) OR (b <> FALSE))"},
        // Schema, connection and structure statements are written as SQL, whole.
        {"create global temporary table t (constraint pk primary key (a, b), unique (c), check (c > 0))",
         "CREATE GLOBAL TEMPORARY TABLE t (CONSTRAINT pk PRIMARY KEY (a, b), UNIQUE (c), CHECK ((c > 0)))"},
        {"create table t (constraint u unique (a))", "CREATE TABLE t (CONSTRAINT u UNIQUE (a))"},
        {"alter table t alter column c set default 0", "ALTER TABLE t ALTER COLUMN c SET DEFAULT 0"},
        {"alter table t alter c set default 'it''s'", "ALTER TABLE t ALTER COLUMN c SET DEFAULT 'it''s'"},
        {"alter table t alter c set default null", "ALTER TABLE t ALTER COLUMN c SET DEFAULT NULL"},
        {"alter table t alter c set default user", "ALTER TABLE t ALTER COLUMN c SET DEFAULT USER"},
        {"alter table t alter c drop default", "ALTER TABLE t ALTER COLUMN c DROP DEFAULT"},
        {"alter table t drop c cascade", "ALTER TABLE t DROP COLUMN c CASCADE"},
        {"alter table t drop constraint k restrict", "ALTER TABLE t DROP CONSTRAINT k RESTRICT"},
        {"connect to 'srv' as :c user 'o''neil'", "CONNECT TO 'srv' AS :c USER 'o''neil'"},
        {"connect to default", "CONNECT TO DEFAULT"},
        {"disconnect all", "DISCONNECT ALL"},
        {"disconnect default", "DISCONNECT DEFAULT"},
        {"disconnect :c", "DISCONNECT :c"},
        {"select * from t where exists table u and not exists view v", "SELECT * FROM t WHERE (EXISTS TABLE u AND NOT (EXISTS VIEW v))"},
    };
    for (const auto &c : cases) {
        const std::string once = textOf(c.sql);
        EXPECT_EQ(once, c.text) << c.sql;
        // Would fail if writing added another layer of brackets on every pass, or produced a
        // spelling the parser does not accept.
        EXPECT_EQ(textOf(once), once) << "text does not parse back: " << once;
    }
}

// Gets a lone expression by parsing it as the first item of a SELECT list and moving it out. The
// statement goes into holder, so the caller decides how long the rest of the tree lives; its first
// item is left without its expression.
ValueExprPtr expressionOf(const std::string &expr, StatementPtr &holder)
{
    SqlParser parser;
    holder = parser.parseSql("select " + expr + " from t");
    // Casts to references throw std::bad_cast when the statement has another shape, so a wrong
    // tree cannot go on as a null pointer.
    auto &select = dynamic_cast<SqlSelectStatement &>(*holder);
    auto &query = dynamic_cast<SqlQuerySpecification &>(*select.queryExpr);
    return std::move(query.selectList.items.at(0).valueExpr);
}

// Covers what folding does and where it stops: constant subtrees become literals, but a part that
// holds a column stays an expression.
TEST(Simplify, FoldsConstantsAndCancelsDoubleNegation)
{
    struct Case {
        const char *expr;
        const char *text;
    };
    // Worked through: 2 * 3 is 6 and 1 + 6 is 7; in a + (1 + 2) the bracket alone folds, to 3.
    // Division is not integer division, so 7 / 2 is 3.5. Division by zero is left as written
    // instead of raising an error, and a * 1 is not reduced to a, because no algebraic rule is
    // applied to a column.
    const Case cases[] = {
        {"1 + 2 * 3", "7"},
        {"a + (1 + 2)", "(a + 3)"},
        {"-(-a)", "a"},
        {"-(5)", "-5"},
        {"7 / 2", "3.5"},
        {"upper('ab') ", "'AB'"},
        {"1 / 0", "(1 / 0)"},
        {"a * 1", "(a * 1)"},
    };
    for (const auto &c : cases) {
        // Declared ahead of the expression so that the rest of the statement is destroyed after
        // it.
        StatementPtr holder;
        try {
            // The argument is a temporary that simplify takes over; the pointer it returns is the
            // tree to use from here on.
            ValueExprPtr e = simplify(expressionOf(c.expr, holder));
            EXPECT_EQ(sqlText(*e), c.text) << c.expr;
        } catch (const SqlError &e) {
            // Records the failure and lets the loop go on to the next expression.
            ADD_FAILURE() << c.expr << ": " << e.what();
        }
    }
}

} // namespace

// Nodes no live keyword reaches, built by hand: their SQL names the function, never the node.
TEST(SqlText, FunctionNodesAreWrittenAsSql)
{
    // Pairs a node with its expected SQL. The lambda given to node fills in the fields that matter
    // to the case and leaves the others at their defaults, and emplace_back moves the finished
    // node into the vector.
    std::vector<std::pair<ValueExprPtr, const char *>> cases;
    cases.emplace_back(node<SqlNullIfExpression>([](auto &n) { n.value1 = col("a"); n.value2 = num(0); }), "NULLIF(a, 0)");
    cases.emplace_back(node<SqlIsNullExpression>([](auto &n) { n.valueExpr = col("a"); n.replacement = str("x"); }), "ISNULL(a, 'x')");
    // A NULL among the operands is a node of its own and is written in its place in the list.
    cases.emplace_back(node<SqlCoalesceExpression>([](auto &n) {
                           n.exprList.push_back(col("a"));
                           n.exprList.push_back(std::make_unique<SqlNullValue>());
                           n.exprList.push_back(num(3));
                       }),
                       "COALESCE(a, NULL, 3)");
    cases.emplace_back(node<SqlCharacterSubStringFunction>([](auto &n) { n.valueExpr = col("s"); n.startPosition = num(2); n.stringLength = num(3); }),
                       "SUBSTRING(s FROM 2 FOR 3)");
    // With no length set the FOR part is left out, unlike in the case above.
    cases.emplace_back(node<SqlBitSubStringFunction>([](auto &n) { n.valueExpr = col("b"); n.startPos = num(4); }), "SUBSTRING(b FROM 4)");
    cases.emplace_back(node<SqlCharacterPositionExpression>([](auto &n) { n.subValueExpr = str("x"); n.valueExpr = col("s"); }),
                       "POSITION('x' IN s)");
    cases.emplace_back(node<SqlLengthExpression>([](auto &n) { n.lengthType = LengthExpressionType::Char; n.strValue = col("s"); }),
                       "CHAR_LENGTH(s)");
    cases.emplace_back(node<SqlLengthExpression>([](auto &n) { n.lengthType = LengthExpressionType::Octet; n.strValue = col("s"); }),
                       "OCTET_LENGTH(s)");
    // Bit concatenation is written with brackets, whereas the parsed || chains in the first test
    // have none.
    cases.emplace_back(node<SqlBitConcatenationOperation>([](auto &n) { n.left = col("a"); n.right = col("b"); }), "(a || b)");
    cases.emplace_back(node<SqlExtractExpression>([](auto &n) { n.extractDateTime = DateTimeField::Year; n.valueExpr = col("d"); }),
                       "EXTRACT(YEAR FROM d)");
    // Setting the zone field instead of the date field selects the TIMEZONE_ spelling: Minute
    // becomes TIMEZONE_MINUTE, not MINUTE.
    cases.emplace_back(node<SqlExtractExpression>([](auto &n) { n.extractZone = TimeZoneField::Minute; n.valueExpr = col("d"); }),
                       "EXTRACT(TIMEZONE_MINUTE FROM d)");
    // The minus sign belongs before the quoted string and not inside it. The precision 4 is
    // written after YEAR, and MONTH, which has none set, stands alone.
    cases.emplace_back(node<SqlIntervalLiteralValue>([](auto &n) {
                           n.negate = true;
                           n.intervalString = "1-2";
                           n.qualifier.startField.field = DateTimeField::Year;
                           n.qualifier.startField.precision = 4;
                           n.qualifier.endField.field = DateTimeField::Month;
                       }),
                       "INTERVAL -'1-2' YEAR(4) TO MONTH");
    // The local flag is enough by itself; no zone expression is set.
    cases.emplace_back(node<SqlDateTimeExprAtTimeZone>([](auto &n) { n.valueExpr = col("d"); n.timeZone.local = true; }), "d AT LOCAL");
    cases.emplace_back(node<SqlDateTimeExprAtTimeZone>([](auto &n) {
                           n.valueExpr = col("d");
                           n.timeZone.timeZone = node<SqlIntervalLiteralValue>([](auto &i) {
                               i.intervalString = "02:00";
                               i.qualifier.startField.field = DateTimeField::Hour;
                               i.qualifier.endField.field = DateTimeField::Minute;
                           });
                       }),
                       "d AT TIME ZONE INTERVAL '02:00' HOUR TO MINUTE");
    // A default can come from a special keyword, a date function or a literal. This case and the
    // next two set one source each.
    cases.emplace_back(node<SqlDefaultOption>([](auto &n) { n.special = SpecialDefaultOption::SystemUser; }), "SYSTEM_USER");
    cases.emplace_back(node<SqlDefaultOption>([](auto &n) { n.dateTimeVal = std::make_unique<SqlSpecialValue>(SpecialValueType::CURRENT_DATE); }),
                       "CURRENT_DATE");
    // Seconds are padded to two digits with three decimals, so 7.5 is written 07.500.
    cases.emplace_back(node<SqlDefaultOption>([](auto &n) { n.literal = SqlLiteralValue::createDateTime(encodeDateTime(2024, 2, 29, 13, 5, 7.5)); }),
                       "TIMESTAMP '2024-02-29 13:05:07.500'");
    cases.emplace_back(node<SqlDynamicCursorName>([](auto &n) { n.cursorName = "c1"; }), "c1");
    // An extended cursor name is an expression, so a string keeps its quotes, while the plain name
    // above is written bare.
    cases.emplace_back(node<SqlDynamicCursorName>([](auto &n) { n.scopeOption = ScopeOption::Global; n.extendedCursorName = str("c2"); }),
                       "GLOBAL 'c2'");
    cases.emplace_back(node<SqlCharacterTranslation>([](auto &n) { n.valueExpr = col("s"); n.translationName = "latin"; }),
                       "TRANSLATE(s USING latin)");
    cases.emplace_back(node<SqlFormOfUseConversion>([](auto &n) { n.valueExpr = col("s"); n.conversionName = "utf8"; }),
                       "CONVERT(s USING utf8)");
    for (const auto &[expr, text] : cases)
        EXPECT_EQ(sqlText(*expr), text) << expr->displayName();

    // A statement and not a value expression, so it cannot join the vector and is checked
    // separately. The delete type leads to WHERE CURRENT OF in place of a search condition.
    SqlDeleteStatement positioned;
    positioned.deleteType = DeleteStatementType::DynamicPositioned;
    positioned.tableName = "t";
    positioned.cursorName = node<SqlDynamicCursorName>([](auto &n) { n.scopeOption = ScopeOption::Local; n.extendedCursorName = col("c"); });
    EXPECT_EQ(sqlText(positioned), "DELETE FROM t WHERE CURRENT OF LOCAL c");
}

TEST(Simplify, FoldsStringFunctionsOfConstants)
{
    // Operands are simplified first: 1 + 2 is 3, so the whole call becomes a literal.
    ValueExprPtr sub = node<SqlCharacterSubStringFunction>([](auto &n) {
        // Positions count from 1: in abcdef the third character is c, and two characters from
        // there are cd.
        n.valueExpr = str("abcdef");
        n.startPosition = std::make_unique<SqlAddExpression>(num(1), num(2));
        n.stringLength = num(2);
    });
    EXPECT_EQ(sqlText(*simplify(std::move(sub))), "'cd'");
    // The match cd starts at the third character of abcd, counted from 1.
    EXPECT_EQ(sqlText(*simplify(node<SqlCharacterPositionExpression>([](auto &n) { n.subValueExpr = str("cd"); n.valueExpr = str("abcd"); }))),
              "3");
    // A column keeps the call; COALESCE keeps itself and simplifies its operands.
    EXPECT_EQ(sqlText(*simplify(node<SqlCharacterPositionExpression>([](auto &n) { n.subValueExpr = str("x"); n.valueExpr = col("s"); }))),
              "POSITION('x' IN s)");
    // Negating the literal 4 folds to -4, while the column beside it stays as it is.
    ValueExprPtr coalesce = node<SqlCoalesceExpression>([](auto &n) {
        n.exprList.push_back(col("a"));
        n.exprList.push_back(std::make_unique<SqlNegateExpression>(num(4)));
    });
    EXPECT_EQ(sqlText(*simplify(std::move(coalesce))), "COALESCE(a, -4)");
}

// Long chains of one operator are written without a call per operator: on a
// thread with a small stack their text still comes out whole.
TEST(SqlText, LongChainsAreWrittenOnASmallStack)
{
    // With the first operand counted, the chains have 701 terms, 501 strings and 251 comparisons.
    std::string sum = "1", concat = "'a'", any = "a = 0";
    for (int i = 0; i < 700; ++i)
        sum += " + 2";
    for (int i = 0; i < 500; ++i)
        concat += " || 'a'";
    for (int i = 0; i < 250; ++i)
        any += " or a = 1";
    // Parsing stays on the test's own thread; the small stack is put to the test by sqlText alone.
    SqlParser parser;
    const StatementPtr statement = parser.parseSql("select " + sum + ", lower(" + concat + ") from t where " + any);
    std::string text;
    kelvara::sql::test::runOnSmallStack([&] { text = sqlText(*statement); });
    // Searching backwards from position 0 can match at the start only, so this is a prefix test.
    // The failure message shows 100 characters instead of the whole long text.
    EXPECT_EQ(text.rfind("SELECT (1 + 2 + 2 + 2", 0), 0u) << text.substr(0, 100);
    EXPECT_NE(text.find("LOWER('a' || 'a' || 'a'"), std::string::npos);
    EXPECT_NE(text.find("WHERE ((a = 0) OR (a = 1) OR (a = 1)"), std::string::npos);
    // Parses the long text again on the normal stack, so the fixed point rule of the first test is
    // checked for long chains too.
    EXPECT_EQ(textOf(text), text);
}
