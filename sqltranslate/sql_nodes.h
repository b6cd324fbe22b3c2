/*
 * Models parsed SQL as small classes with public fields that record what was written and leave
 * evaluation and text output to other code. A SELECT runs from a statement to a query expression,
 * then through its table expression and conditions down to value expressions; a subquery leads
 * from a condition or row value back to a query expression. Fields mostly start empty or
 * Undefined, so a node is complete only once its builder has filled it in. Code walking the tree
 * tells the classes apart by their dynamic type and has to test optional pointers before following
 * them.
 */
#pragma once
// The tree the SQL parser builds.  Every node owns its children through
// std::unique_ptr (no node has two parents); literal values are shared
// through LiteralPtr.  The four families (value expressions, search
// conditions, query expressions, statements) are the extension points for
// evaluation against a database model.
#include "sqltranslate/sql_literals.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace kelvara::sql {

class SqlNode {
public:
    // Nodes are deleted through pointers to their family's base class. Without a virtual
    // destructor the children held by the derived class would not be released properly.
    virtual ~SqlNode() = default;
    // "Add Expression", "Comparison Condition": the class name in words.
    virtual const char *displayName() const = 0;
};

class SqlValueExpression : public SqlNode {};
// A condition is also a value expression, so a ConditionPtr moves into a ValueExprPtr without a
// cast. The other direction needs a dynamic_cast, and ownership may only be handed over once that
// cast has succeeded.
class SqlSearchCondition : public SqlValueExpression {};
class SqlQueryExpression : public SqlNode {};
class SqlStatement : public SqlNode {};

using ValueExprPtr = std::unique_ptr<SqlValueExpression>;
using ConditionPtr = std::unique_ptr<SqlSearchCondition>;
using QueryPtr = std::unique_ptr<SqlQueryExpression>;
using StatementPtr = std::unique_ptr<SqlStatement>;

// A class that leaves this out, such as SqlValueExpressionProxy or SqlQueryCondition, stays
// abstract and serves only as a base. The text is a string literal, so callers may keep the
// pointer and must not free it.
#define KELVARA_SQL_NODE(Name, Words) \
    const char *displayName() const override { return Words; }

// ---- Value expressions -------------------------------------------------------

class SqlLiteralValueExpression : public SqlValueExpression {};

// Which literal production made a literal value (hex and bit strings are
// held as strings, so the kind is kept beside the value).
enum class LiteralKind : std::uint8_t { Integer, Float, String, NString, HexString, BitString, Boolean, DateTime };

// The node has one owner, but its literal may have several holders: a change made through value is
// seen by all of them. Use the literal's duplicate() where an independent copy is needed.
class SqlLiteralValue : public SqlLiteralValueExpression {
public:
    // Takes the pair as given. A kind that does not fit the literal's class is not noticed here,
    // so direct callers must match them themselves.
    SqlLiteralValue(LiteralPtr v, LiteralKind k) : value(std::move(v)), kind(k) {}
    static std::unique_ptr<SqlLiteralValue> createInteger(std::int64_t v);
    static std::unique_ptr<SqlLiteralValue> createFloat(double v);
    static std::unique_ptr<SqlLiteralValue> createString(std::string v, std::string charSet = {});
    static std::unique_ptr<SqlLiteralValue> createNString(std::string v);
    static std::unique_ptr<SqlLiteralValue> createHexString(std::string v);
    static std::unique_ptr<SqlLiteralValue> createBitString(std::string v);
    static std::unique_ptr<SqlLiteralValue> createBoolean(bool v);
    static std::unique_ptr<SqlLiteralValue> createDateTime(SqlDateTimeValue v);
    KELVARA_SQL_NODE(SqlLiteralValue, "Literal Value")
    LiteralPtr value;
    // Needed when writing the SQL back: a hex string and a plain string with the same characters
    // hold equal SqlString values but are different literals in SQL.
    LiteralKind kind;
};

// NULL written as a value has its own node and no LiteralPtr. Code looking for NULL must therefore
// recognise this class as well as a SqlLiteralValue whose literal reports isNull().
class SqlNullValue : public SqlLiteralValueExpression {
public:
    KELVARA_SQL_NODE(SqlNullValue, "Null Value")
};

// Stands for the keyword DEFAULT, whose value depends on the target column. The node carries no
// value, so it can only be resolved where that column is known.
class SqlDefaultValue : public SqlLiteralValueExpression {
public:
    KELVARA_SQL_NODE(SqlDefaultValue, "Default Value")
};

enum class SpecialValueType : std::uint8_t {
    Undefined, USER, CURRENT_USER, SESSION_USER, SYSTEM_USER, PI, RAND, GETDATE, CURRENT_DATE, CURRENT_TIME,
    CURRENT_TIMESTAMP, VALUE
};

// valueType selects the function or user value; the class has no operand, because these are
// written without an argument expression.
class SqlSpecialValue : public SqlValueExpression {
public:
    explicit SqlSpecialValue(SpecialValueType t) : valueType(t) {}
    KELVARA_SQL_NODE(SqlSpecialValue, "Special Value")
    SpecialValueType valueType;
    int precision = 0;
};

class SqlColumnReference : public SqlValueExpression {
public:
    explicit SqlColumnReference(std::string name) : columnName(std::move(name)) {}
    KELVARA_SQL_NODE(SqlColumnReference, "Column Reference")
    std::string columnName; // qualified names joined with "."
};

class SqlIdentifier : public SqlValueExpression {
public:
    explicit SqlIdentifier(std::string n) : name(std::move(n)) {}
    KELVARA_SQL_NODE(SqlIdentifier, "Identifier")
    std::string name;
};

class SqlParameterReference : public SqlValueExpression {
public:
    explicit SqlParameterReference(std::string n) : name(std::move(n)) {}
    KELVARA_SQL_NODE(SqlParameterReference, "Parameter Reference")
    std::string name;
};

// A cursor named by a text, or by the value of an expression with its scope.
class SqlDynamicCursorName : public SqlValueExpression {
public:
    KELVARA_SQL_NODE(SqlDynamicCursorName, "Dynamic Cursor Name")
    std::string cursorName;
    // Qualifies extendedCursorName; a cursor given by plain text is found in cursorName instead,
    // with the expression pointer left empty.
    ScopeOption scopeOption = ScopeOption::Undefined;
    ValueExprPtr extendedCursorName;
};

class SqlDynamicParameter : public SqlValueExpression {
public:
    KELVARA_SQL_NODE(SqlDynamicParameter, "Dynamic Parameter")
};

// Its displayName() equals that of SqlParameterReference, so messages show both alike. Code that
// must tell them apart has to test the class, not the text.
class SqlParameterRef : public SqlValueExpression {
public:
    KELVARA_SQL_NODE(SqlParameterRef, "Parameter Reference")
    std::string name;
    std::string indicator;
};

class SqlVariableRef : public SqlValueExpression {
public:
    // Unlike SqlParameterRef, the name and indicator are child expressions and not strings, so a
    // walk over the tree has to visit them.
    KELVARA_SQL_NODE(SqlVariableRef, "Variable Reference")
    ValueExprPtr name;
    ValueExprPtr indicator;
};

class SqlCastExpression : public SqlValueExpression {
public:
    KELVARA_SQL_NODE(SqlCastExpression, "Cast Expression")
    ValueExprPtr operand;
    DataTypeDefinition typeDefinition;
};

// Base for wrappers that add a name to an expression without replacing it. Code interested only in
// the operand can test for this one class and go on with valueExpr, which covers the collate,
// translation and conversion nodes together.
class SqlValueExpressionProxy : public SqlValueExpression {
public:
    ValueExprPtr valueExpr;
};

class SqlValueExpressionWithCollate : public SqlValueExpressionProxy {
public:
    KELVARA_SQL_NODE(SqlValueExpressionWithCollate, "Value Expression With Collate")
    std::string collate;
};

// TRANSLATE(x USING name) and CONVERT(x USING name): the value is the operand's.
class SqlCharacterTranslation : public SqlValueExpressionProxy {
public:
    KELVARA_SQL_NODE(SqlCharacterTranslation, "Character Translation")
    std::string translationName;
};

class SqlFormOfUseConversion : public SqlValueExpressionProxy {
public:
    KELVARA_SQL_NODE(SqlFormOfUseConversion, "Form Of Use Conversion")
    std::string conversionName;
};

// NULLIF(a, b): NULL when a equals b, else a.
class SqlNullIfExpression : public SqlValueExpression {
public:
    // With value1 = 5 and value2 = 5 the result is NULL; with 5 and 7 it is 5. If value1 is NULL
    // the comparison is not true, and the result is value1, again NULL.
    KELVARA_SQL_NODE(SqlNullIfExpression, "Null If Expression")
    ValueExprPtr value1;
    ValueExprPtr value2;
};

// ISNULL(a, b): a unless it is NULL, then b.
class SqlIsNullExpression : public SqlValueExpression {
public:
    KELVARA_SQL_NODE(SqlIsNullExpression, "Is Null Expression")
    ValueExprPtr valueExpr;
    ValueExprPtr replacement;
};

// COALESCE(a, b, ...): the first value that is not NULL.
class SqlCoalesceExpression : public SqlValueExpression {
public:
    // The order of exprList is significant: for (NULL, 3, 7) the result is 3. When every entry is
    // NULL the result is NULL.
    KELVARA_SQL_NODE(SqlCoalesceExpression, "Coalesce Expression")
    std::vector<ValueExprPtr> exprList;
};

struct SqlSimpleWhen {
    ValueExprPtr whenOperand;
    ValueExprPtr resultExpr;
};

struct SqlSearchedWhen {
    ConditionPtr condition;
    ValueExprPtr resultExpr;
};

// Covers both forms of CASE. CASE x WHEN 1 THEN 'a' END compares caseOperand with each whenOperand
// in simpleWhen; CASE WHEN x = 1 THEN 'a' END has no operand and tests the conditions in
// searchedWhen. In both the first match wins, so the order of the lists must be kept.
class SqlCaseExpression : public SqlValueExpression {
public:
    KELVARA_SQL_NODE(SqlCaseExpression, "Case Expression")
    ValueExprPtr caseOperand;
    // Empty when there is no ELSE; SQL then gives NULL if no WHEN matches.
    ValueExprPtr elseValue;
    std::vector<SqlSimpleWhen> simpleWhen;
    std::vector<SqlSearchedWhen> searchedWhen;
};

class SqlUnaryOperatorExpression : public SqlValueExpression {
public:
    ValueExprPtr operand;
};

class SqlNegateExpression : public SqlUnaryOperatorExpression {
public:
    // operand belongs to the base class, so it can't be set in the initializer list and is moved
    // in by the body.
    explicit SqlNegateExpression(ValueExprPtr op) { operand = std::move(op); }
    KELVARA_SQL_NODE(SqlNegateExpression, "Negate Expression")
};

// Common base of the arithmetic operators. Handling a node through this class and operatorSymbol()
// lets one loop over leftChain() cover a mixed chain such as a + b - c.
class SqlBinaryOperatorExpression : public SqlValueExpression {
public:
    // Takes ownership of both sides; the caller's pointers are empty afterwards. Their order
    // matters for subtraction and division.
    SqlBinaryOperatorExpression(ValueExprPtr l, ValueExprPtr r) : left(std::move(l)), right(std::move(r)) {}
    virtual char operatorSymbol() const = 0;
    ValueExprPtr left;
    ValueExprPtr right;
};

class SqlAddExpression : public SqlBinaryOperatorExpression {
public:
    using SqlBinaryOperatorExpression::SqlBinaryOperatorExpression;
    KELVARA_SQL_NODE(SqlAddExpression, "Add Expression")
    char operatorSymbol() const override { return '+'; }
};

class SqlSubtractExpression : public SqlBinaryOperatorExpression {
public:
    using SqlBinaryOperatorExpression::SqlBinaryOperatorExpression;
    KELVARA_SQL_NODE(SqlSubtractExpression, "Subtract Expression")
    char operatorSymbol() const override { return '-'; }
};

class SqlMultiplyExpression : public SqlBinaryOperatorExpression {
public:
    using SqlBinaryOperatorExpression::SqlBinaryOperatorExpression;
    KELVARA_SQL_NODE(SqlMultiplyExpression, "Multiply Expression")
    char operatorSymbol() const override { return '*'; }
};

class SqlDivideExpression : public SqlBinaryOperatorExpression {
public:
    using SqlBinaryOperatorExpression::SqlBinaryOperatorExpression;
    KELVARA_SQL_NODE(SqlDivideExpression, "Divide Expression")
    char operatorSymbol() const override { return '/'; }
};

// For COUNT(*) wild is set and there is no operand, so valueExpr has to be tested before use. The
// difference affects the result: over the values 1, NULL, 2, COUNT(*) gives 3 while COUNT(x) skips
// the NULL and gives 2.
class SqlSetFunctionExpression : public SqlValueExpression {
public:
    KELVARA_SQL_NODE(SqlSetFunctionExpression, "Set Function Expression")
    ComputationalOperation functionType = ComputationalOperation::Undefined;
    // Starts at None and not Undefined, so a function written without DISTINCT or ALL needs no
    // further setting. SQL treats that case like ALL.
    SetQuantifier quantifier = SetQuantifier::None;
    ValueExprPtr valueExpr; // empty for COUNT(*)
    bool wild = false;
};

enum class CharacterFoldOperation : std::uint8_t { Undefined, Upper, Lower };
enum class TrimOperation : std::uint8_t { Undefined, Leading, Trailing, Both };

class SqlCharacterFoldFunction : public SqlValueExpression {
public:
    KELVARA_SQL_NODE(SqlCharacterFoldFunction, "Character Fold Function")
    CharacterFoldOperation operation = CharacterFoldOperation::Undefined;
    ValueExprPtr valueExpr;
};

class SqlCharacterConcatenationOperation : public SqlValueExpression {
public:
    KELVARA_SQL_NODE(SqlCharacterConcatenationOperation, "Character Concatenation Operation")
    ValueExprPtr left;
    ValueExprPtr right;
};

class SqlCharacterTrimFunction : public SqlValueExpression {
public:
    // Both is the SQL default when no side is named, which is why the field does not start at
    // Undefined. An empty trimCharacters likewise means the default, a blank.
    KELVARA_SQL_NODE(SqlCharacterTrimFunction, "Character Trim Function")
    TrimOperation trimOperation = TrimOperation::Both;
    ValueExprPtr valueExpr;
    ValueExprPtr trimCharacters;
};

// SUBSTRING(s FROM start [FOR length]), positions counted from 1.
class SqlCharacterSubStringFunction : public SqlValueExpression {
public:
    // SUBSTRING('kelvin' FROM 2 FOR 3) is 'elv': position 2 is the 'e', so a zero-based string
    // index is the start minus 1. Without stringLength the result runs to the end of the string.
    KELVARA_SQL_NODE(SqlCharacterSubStringFunction, "Character Sub String Function")
    ValueExprPtr valueExpr;
    ValueExprPtr startPosition;
    ValueExprPtr stringLength; // optional
};

// POSITION(sub IN s): 1-based, 0 when sub does not occur.
class SqlCharacterPositionExpression : public SqlValueExpression {
public:
    KELVARA_SQL_NODE(SqlCharacterPositionExpression, "Character Position Expression")
    ValueExprPtr subValueExpr;
    ValueExprPtr valueExpr;
};

enum class LengthExpressionType : std::uint8_t { Undefined, Char, Octet, Bit };

// CHAR_LENGTH, OCTET_LENGTH, BIT_LENGTH.
class SqlLengthExpression : public SqlValueExpression {
public:
    // lengthType chooses the unit. For 'abc' stored at one byte per character the three functions
    // give 3 characters, 3 octets and 24 bits.
    KELVARA_SQL_NODE(SqlLengthExpression, "Length Expression")
    LengthExpressionType lengthType = LengthExpressionType::Undefined;
    ValueExprPtr strValue;
};

class SqlBitConcatenationOperation : public SqlValueExpression {
public:
    KELVARA_SQL_NODE(SqlBitConcatenationOperation, "Bit Concatenation Operation")
    ValueExprPtr left;
    ValueExprPtr right;
};

class SqlBitSubStringFunction : public SqlValueExpression {
public:
    KELVARA_SQL_NODE(SqlBitSubStringFunction, "Bit Sub String Function")
    ValueExprPtr valueExpr;
    ValueExprPtr startPos;
    ValueExprPtr stringLength; // optional
};

// AT LOCAL, or AT TIME ZONE and an interval.
struct SqlTimeZone {
    // Set for AT LOCAL, which has no interval; timeZone is then empty and must not be followed.
    bool local = false;
    ValueExprPtr timeZone; // optional
};

class SqlDateTimeExprAtTimeZone : public SqlValueExpression {
public:
    KELVARA_SQL_NODE(SqlDateTimeExprAtTimeZone, "Date Time Expr At Time Zone")
    ValueExprPtr valueExpr;
    SqlTimeZone timeZone;
};

// INTERVAL [-]'text' and its qualifier: INTERVAL '1-2' YEAR TO MONTH.
class SqlIntervalLiteralValue : public SqlValueExpression {
public:
    // The text is kept unparsed, and its meaning depends on the qualifier: '1-2' as YEAR TO MONTH
    // is 1 * 12 + 2 = 14 months. A minus sign before the quotes is kept in negate and is not part
    // of intervalString, so it has to be applied afterwards, giving -14.
    KELVARA_SQL_NODE(SqlIntervalLiteralValue, "Interval Literal Value")
    bool negate = false;
    std::string intervalString;
    IntervalQualifier qualifier;
};

// EXTRACT(field FROM x): a date-time field or a time-zone field.
class SqlExtractExpression : public SqlValueExpression {
public:
    // Both fields start at Undefined, so the one that differs from it shows which sort of field
    // was asked for.
    KELVARA_SQL_NODE(SqlExtractExpression, "Extract Expression")
    TimeZoneField extractZone = TimeZoneField::Undefined;
    DateTimeField extractDateTime = DateTimeField::Undefined;
    ValueExprPtr valueExpr;
};

enum class SpecialDefaultOption : std::uint8_t { Undefined, User, CurrentUser, SessionUser, SystemUser, Null };

// The DEFAULT clause of a column: a literal, a user value or NULL, or a
// date-time value function.
class SqlDefaultOption : public SqlValueExpression {
public:
    KELVARA_SQL_NODE(SqlDefaultOption, "Default Option")
    ValueExprPtr literal;
    // Null here means DEFAULT NULL was written, while Undefined means the default lies in literal
    // or dateTimeVal. The two must not be treated alike.
    SpecialDefaultOption special = SpecialDefaultOption::Undefined;
    ValueExprPtr dateTimeVal;
};

// A row value: exactly one of the three parts is filled.
class SqlRowValueConstructor : public SqlValueExpression {
public:
    KELVARA_SQL_NODE(SqlRowValueConstructor, "Row Value Constructor")
    ValueExprPtr rowElement;
    // For a list in parentheses such as (1, 2); a lone value goes into rowElement. The class does
    // not enforce the choice, so builders have to fill just one part.
    std::vector<ValueExprPtr> rowElements;
    QueryPtr rowSubQuery;
};

// ---- Search conditions -------------------------------------------------------

class SqlBinaryCondition : public SqlSearchCondition {
public:
    // Both operands are conditions by type, so a plain value can't be joined with AND or OR
    // without first being made into a condition.
    SqlBinaryCondition(ConditionPtr l, ConditionPtr r) : left(std::move(l)), right(std::move(r)) {}
    ConditionPtr left;
    ConditionPtr right;
};

class SqlLogicalOrCondition : public SqlBinaryCondition {
public:
    using SqlBinaryCondition::SqlBinaryCondition;
    KELVARA_SQL_NODE(SqlLogicalOrCondition, "Logical Or Condition")
};

class SqlLogicalAndCondition : public SqlBinaryCondition {
public:
    using SqlBinaryCondition::SqlBinaryCondition;
    KELVARA_SQL_NODE(SqlLogicalAndCondition, "Logical And Condition")
};

// Under SQL's three-valued logic the negation of unknown is unknown again, so NOT does not turn a
// comparison with NULL into true.
class SqlLogicalNotCondition : public SqlSearchCondition {
public:
    explicit SqlLogicalNotCondition(ConditionPtr op) : operand(std::move(op)) {}
    KELVARA_SQL_NODE(SqlLogicalNotCondition, "Logical Not Condition")
    ConditionPtr operand;
};

// Models condition IS [NOT] TRUE, FALSE or UNKNOWN. The result is always true or false: for an
// unknown condition, IS TRUE is false and IS NOT TRUE is true. notValue therefore applies to the
// result of the test, not to the condition inside it.
class SqlBooleanTest : public SqlSearchCondition {
public:
    KELVARA_SQL_NODE(SqlBooleanTest, "Boolean Test")
    ConditionPtr condition;
    bool notValue = false;
    TruthValue truthValue = TruthValue::Undefined;
};

class SqlComparisonCondition : public SqlSearchCondition {
public:
    KELVARA_SQL_NODE(SqlComparisonCondition, "Comparison Condition")
    ValueExprPtr left;
    ValueExprPtr right;
    ComparisonOperator comparisonOperator = ComparisonOperator::Undefined;
};

// Compares left with each row of the query. When the query yields no rows, SQL makes ALL true and
// SOME or ANY false, so an evaluator needs a starting value that depends on compQuantifier.
class SqlQuantifiedComparisonPredicate : public SqlSearchCondition {
public:
    KELVARA_SQL_NODE(SqlQuantifiedComparisonPredicate, "Quantified Comparison Predicate")
    ComparisonOperator compOperator = ComparisonOperator::Undefined;
    ComparisonQuantifier compQuantifier = ComparisonQuantifier::Undefined;
    ValueExprPtr left;
    QueryPtr query;
};

// Both bounds are included, and their order counts: 5 BETWEEN 1 AND 5 is true, but 3 BETWEEN 5 AND
// 1 is false because 3 >= 5 fails.
class SqlBetweenPredicate : public SqlSearchCondition {
public:
    KELVARA_SQL_NODE(SqlBetweenPredicate, "Between Predicate")
    bool notBetween = false;
    ValueExprPtr expr;
    ValueExprPtr lowValue;
    ValueExprPtr highValue;
};

// The candidates come from queryExpr or from valueList. A NULL among them matters for NOT IN: 3
// NOT IN (1, NULL) is unknown, not true, since 3 might equal the unknown value.
class SqlInCondition : public SqlSearchCondition {
public:
    KELVARA_SQL_NODE(SqlInCondition, "In Condition")
    ValueExprPtr valueExpr;
    QueryPtr queryExpr;
    std::vector<ValueExprPtr> valueList;
    bool notIn = false;
};

// escapeChar is optional. With '!' as the escape, the pattern '10!%' matches the text '10%' only;
// without it the '%' stands for any run of characters.
class SqlLikeCondition : public SqlSearchCondition {
public:
    KELVARA_SQL_NODE(SqlLikeCondition, "Like Condition")
    ValueExprPtr matchValue;
    ValueExprPtr pattern;
    ValueExprPtr escapeChar;
    bool notLike = false;
};

// Unlike a comparison with =, this test is never unknown: it gives true or false for NULL too.
class SqlNullCondition : public SqlSearchCondition {
public:
    KELVARA_SQL_NODE(SqlNullCondition, "Null Condition")
    ValueExprPtr valueExpr;
    bool notNull = false;
};

// Differs from <> in its handling of NULL: two NULLs are not distinct, and NULL is distinct from
// any other value, so the result is never unknown.
class SqlDistinctPredicate : public SqlSearchCondition {
public:
    KELVARA_SQL_NODE(SqlDistinctPredicate, "Distinct Predicate")
    ValueExprPtr expr1;
    ValueExprPtr expr2;
};

// Holds the subquery for tests that depend on its rows as a whole, so that both derived conditions
// can be walked the same way.
class SqlQueryCondition : public SqlSearchCondition {
public:
    QueryPtr subQuery;
};

class SqlExistsCondition : public SqlQueryCondition {
public:
    KELVARA_SQL_NODE(SqlExistsCondition, "Exists Condition")
};

class SqlUniqueCondition : public SqlQueryCondition {
public:
    KELVARA_SQL_NODE(SqlUniqueCondition, "Unique Condition")
};

enum class ExistsStructureType : std::uint8_t { Undefined, Table, Index, Procedure, Database, View };

class SqlExistsStructureCondition : public SqlSearchCondition {
public:
    KELVARA_SQL_NODE(SqlExistsStructureCondition, "Exists Structure Condition")
    ExistsStructureType structureType = ExistsStructureType::Undefined;
    std::string identifier;
};

// ---- Query expressions ---------------------------------------------------------

struct SqlSelectItem {
    ValueExprPtr valueExpr;
    std::string asName;
};

struct SqlSelectList {
    // Stands for a bare "*", which is a flag and not an entry in items. A loop over items alone
    // would miss it.
    bool wild = false;
    std::vector<SqlSelectItem> items;
};

struct SqlGroupingColumnReference {
    ValueExprPtr columnRef;
    std::string collate;
};

struct SqlGroupByClause {
    std::vector<SqlGroupingColumnReference> columnRefs;
};

// SQL applies the parts in the order they are declared: rows come from fromTable, where removes
// rows, groupBy forms groups and having removes groups. A condition on an aggregate such as
// COUNT(*) > 1 therefore belongs in having. The last three are empty when their clause is absent.
struct SqlTableExpression {
    QueryPtr fromTable;
    ConditionPtr where;
    std::unique_ptr<SqlGroupByClause> groupBy;
    ConditionPtr having;
};

class SqlQuerySpecification : public SqlQueryExpression {
public:
    KELVARA_SQL_NODE(SqlQuerySpecification, "Query Expression")
    SetQuantifier quantifier = SetQuantifier::None;
    SqlSelectList selectList;
    std::vector<ValueExprPtr> into;
    std::unique_ptr<SqlTableExpression> tableExpr; // empty for a SELECT without FROM
};

// Has no Undefined value, unlike the other type codes of the query nodes, so a new union node
// already counts as UNION.
enum class UnionType : std::uint8_t { Union, Except };

// The order of the queries counts for EXCEPT. all decides on duplicates: rows 1, 1 UNION row 1
// give a single row, UNION ALL gives three. With EXCEPT ALL one 1 is taken away and one remains.
class SqlUnionQueryExpression : public SqlQueryExpression {
public:
    KELVARA_SQL_NODE(SqlUnionQueryExpression, "Union Query Expression")
    UnionType unionType = UnionType::Union;
    QueryPtr query1;
    QueryPtr query2;
    bool all = false;
};

class SqlExplicitTable : public SqlQueryExpression {
public:
    explicit SqlExplicitTable(std::string n) : name(std::move(n)) {}
    KELVARA_SQL_NODE(SqlExplicitTable, "Explicit Table")
    std::string name;
};

class SqlTableValueConstructor : public SqlQueryExpression {
public:
    KELVARA_SQL_NODE(SqlTableValueConstructor, "Table Value Constructor")
    std::vector<ValueExprPtr> rowValues;
};

class SqlSimpleTableReference : public SqlQueryExpression {
public:
    KELVARA_SQL_NODE(SqlSimpleTableReference, "Simple Table Reference")
    std::string name;
    std::string identifier; // correlation name
    // New names for the table's columns, matched by position, so the order must be kept.
    std::vector<std::string> columnList;
};

class SqlDerivedTableReference : public SqlQueryExpression {
public:
    KELVARA_SQL_NODE(SqlDerivedTableReference, "Derived Table Reference")
    QueryPtr queryExpr;
    std::string correlationName;
    std::vector<std::string> derivedColumns;
};

// The comma list of a FROM clause. Its tables combine as a cross product: 3 rows and 4 rows give
// 12 before where is applied.
class SqlFromMultipleQuery : public SqlQueryExpression {
public:
    KELVARA_SQL_NODE(SqlFromMultipleQuery, "From Multiple Query")
    std::vector<QueryPtr> queries;
};

enum class JoinType : std::uint8_t { Undefined, Cross, Inner, LeftOuter, RightOuter, FullOuter, Union };

// The matching rule may come from natural, from joinCondition (ON) or from joinColumnList (USING);
// a cross join has none, so joinCondition can be empty. Sides must not be swapped freely, since
// LeftOuter keeps unmatched rows of tableRef1 and RightOuter those of tableRef2.
class SqlJoinedQuery : public SqlQueryExpression {
public:
    KELVARA_SQL_NODE(SqlJoinedQuery, "Joined Query")
    JoinType joinType = JoinType::Undefined;
    QueryPtr tableRef1;
    QueryPtr tableRef2;
    bool natural = false;
    ConditionPtr joinCondition;
    std::vector<std::string> joinColumnList;
};

// ---- Statements ----------------------------------------------------------------

class SqlStatementList : public SqlStatement {
public:
    // Takes ownership and refuses an empty pointer. Code that pushes into list directly bypasses
    // that check, while readers of the list may expect every entry to be set.
    void add(StatementPtr statement);
    std::vector<StatementPtr> list;
};

class SqlStatementSequence : public SqlStatementList {
public:
    KELVARA_SQL_NODE(SqlStatementSequence, "Statement Sequence")
};

// Sorting sits here and not in the query expression, so it applies to the whole result, including
// that of a UNION, and subqueries held as a QueryPtr carry no order.
class SqlSelectStatement : public SqlStatement {
public:
    KELVARA_SQL_NODE(SqlSelectStatement, "Select Statement")
    QueryPtr queryExpr;
    std::vector<SortSpecification> orderBy;
};

class SqlSetLocalVariableStatement : public SqlStatement {
public:
    KELVARA_SQL_NODE(SqlSetLocalVariableStatement, "Set Local Variable Statement")
    std::string name;
    ValueExprPtr valueExpr;
};

// The numeric order differs from DeleteStatementType, where Positioned comes before Searched, so
// values must not be cast from one to the other.
enum class UpdateStatementType : std::uint8_t { Undefined, Searched, Positioned };
enum class DeleteStatementType : std::uint8_t { Undefined, Positioned, Searched, DynamicPositioned };

class SqlInsertStatement : public SqlStatement {
public:
    KELVARA_SQL_NODE(SqlInsertStatement, "Insert Statement")
    std::string tableName;
    std::vector<std::string> columnList; // empty: every column in table order
    QueryPtr queryExpr;                  // empty when no source follows
    // Set for INSERT ... DEFAULT VALUES, which has no source query.
    bool defaultValues = false;
};

struct SqlUpdateSetItem {
    std::string columnName;
    ValueExprPtr value; // SqlNullValue, SqlDefaultValue or an expression
};

struct SqlUpdateSetList {
    std::vector<SqlUpdateSetItem> items;
};

// updateType tells whether where or cursorName picks the rows. A searched update with an empty
// where changes every row of the table, so a missing condition must not be dropped unnoticed when
// the statement is rewritten.
class SqlUpdateStatement : public SqlStatement {
public:
    KELVARA_SQL_NODE(SqlUpdateStatement, "Update Statement")
    UpdateStatementType updateType = UpdateStatementType::Undefined;
    std::string tableName;
    SqlUpdateSetList setList;
    ConditionPtr where;
    ValueExprPtr cursorName; // the cursor of a positioned UPDATE ... WHERE CURRENT OF
};

class SqlDeleteStatement : public SqlStatement {
public:
    KELVARA_SQL_NODE(SqlDeleteStatement, "Delete Statement")
    DeleteStatementType deleteType = DeleteStatementType::Undefined;
    std::string tableName;
    ConditionPtr where;
    ValueExprPtr cursorName; // the cursor of a positioned DELETE ... WHERE CURRENT OF
};

// ---- Schema statements -------------------------------------------------------

enum class TableScope : std::uint8_t { Undefined, Global, Local };
enum class TableCommitAction : std::uint8_t { Undefined, DeleteRows, PreserveRows };
enum class UniqueKind : std::uint8_t { Undefined, Unique, PrimaryKey };
enum class DropType : std::uint8_t {
    Undefined, View, Domain, CharacterSet, Collation, Translation, Assertion, Schema, Database
};
enum class AlterTableAction : std::uint8_t {
    Undefined, AddColumn, AlterColumnSetDefault, AlterColumnDropDefault, DropColumn, AddTableConstraint,
    DropTableConstraint
};

struct SqlConstraint {
    // Makes deletion through the base pointer in SqlTableConstraint correct, and makes the type
    // polymorphic so that dynamic_cast can tell a unique constraint from a check.
    virtual ~SqlConstraint() = default;
};

struct SqlUniqueConstraint : SqlConstraint {
    UniqueKind kind = UniqueKind::Undefined;
    // The columns count together: with (a, b) the rows (1, 1) and (1, 2) may both exist, but a
    // second (1, 1) may not.
    std::vector<std::string> uniqueColumns;
};

struct SqlCheckConstraint : SqlConstraint {
    ConditionPtr checkCondition;
};

struct SqlTableConstraint {
    std::string name;
    std::unique_ptr<SqlConstraint> constraint;
};

struct SqlTableElement {
    std::unique_ptr<SqlTableConstraint> tableConstraint;
};

class SqlCreateTableStatement : public SqlStatement {
public:
    KELVARA_SQL_NODE(SqlCreateTableStatement, "Create Table Statement")
    TableScope scope = TableScope::Undefined;
    bool temporary = false;
    std::string tableName;
    std::vector<SqlTableElement> elementList;
    TableCommitAction commitAction = TableCommitAction::Undefined;
};

class SqlViewDefinitionStatement : public SqlStatement {
public:
    KELVARA_SQL_NODE(SqlViewDefinitionStatement, "View Definition Statement")
    std::string tableName;
    std::vector<std::string> viewColumns;
    QueryPtr queryExpr;
    // cascaded and local refine this flag and mean nothing without it. When neither is given, SQL
    // takes the check option as cascaded.
    bool withCheckOpt = false;
    bool cascaded = false;
    bool local = false;
};

class SqlUserDefinitionStatement : public SqlStatement {
public:
    KELVARA_SQL_NODE(SqlUserDefinitionStatement, "User Definition Statement")
    std::string userName;
    std::string loginName;
};

class SqlDropTableStatement : public SqlStatement {
public:
    KELVARA_SQL_NODE(SqlDropTableStatement, "Drop Table Statement")
    std::string tableName;
    DropBehavior dropBehavior = DropBehavior::Undefined;
};

// Covers the kinds of object in DropType. Tables are not among them and have
// SqlDropTableStatement, so code handling drops must look for both classes.
class SqlDropStatement : public SqlStatement {
public:
    KELVARA_SQL_NODE(SqlDropStatement, "Drop Statement")
    DropType dropType = DropType::Undefined;
    std::string identifier;
    DropBehavior dropBehavior = DropBehavior::Undefined;
};

class SqlAlterTableStatement : public SqlStatement {
public:
    KELVARA_SQL_NODE(SqlAlterTableStatement, "Alter Table Statement")
    std::string tableName;
    // Decides which of the fields below carry meaning: dropping a column needs columnName,
    // dropping a constraint needs constraintName, and defaultClause belongs to setting a column's
    // default.
    AlterTableAction action = AlterTableAction::Undefined;
    std::string columnName;
    std::string constraintName;
    DropBehavior dropBehavior = DropBehavior::Undefined;
    ValueExprPtr defaultClause;
};

// ---- Connection, transaction and embedded statements -------------------------

class SqlConnectStatement : public SqlStatement {
public:
    KELVARA_SQL_NODE(SqlConnectStatement, "Connect Statement")
    bool connectDefault = false;
    std::string serverName;
    std::string connectionName;
    std::string userName;
};

enum class DisconnectObjectType : std::uint8_t { Undefined, All, Current, Default };

// objType has no value for a connection given by name; connectionName carries that case.
struct SqlDisconnectObject {
    DisconnectObjectType objType = DisconnectObjectType::Undefined;
    std::string connectionName;
};

class SqlDisconnectStatement : public SqlStatement {
public:
    KELVARA_SQL_NODE(SqlDisconnectStatement, "Disconnect Statement")
    SqlDisconnectObject disconnectObj;
};

class SqlCommitStatement : public SqlStatement {
public:
    // COMMIT and COMMIT WORK do the same; work only keeps the wording so that it can be written
    // back.
    KELVARA_SQL_NODE(SqlCommitStatement, "Commit Statement")
    bool work = false;
};

class SqlRollbackStatement : public SqlStatement {
public:
    KELVARA_SQL_NODE(SqlRollbackStatement, "Rollback Statement")
    bool work = false;
};

class SqlEmbeddedSqlStatement : public SqlStatement {
public:
    KELVARA_SQL_NODE(SqlEmbeddedSqlStatement, "Embedded Sql Statement")
    StatementPtr sqlStatement; // empty for "&sql()"
};

#undef KELVARA_SQL_NODE

// "a + b - c ...", "a || b || ...", "a AND b OR ..." are parsed into trees that
// lean left, one level per operator. The nodes of such a chain, innermost first,
// let it be folded or written in a loop: a long chain then costs no call depth.
template <typename Node>
std::vector<const Node *> leftChain(const Node *top)
{
    // For a + b - c the top is the subtraction and its left the addition, so the result is
    // addition, subtraction. A fold starts with the front node's left and then applies each node
    // to its right: 10 + 4 - 3 gives 14, then 11. top must not be null, and the pointers own
    // nothing, so they are valid only while the tree lives.
    std::vector<const Node *> chain{top};
    // Node sets where the chain ends: SqlBinaryOperatorExpression runs through mixed arithmetic,
    // while SqlLogicalAndCondition stops at an OR. An empty left ends it too, as dynamic_cast of
    // null gives null. Right operands are not followed, so a - (b - c) yields one node and the
    // caller has to descend into its right side.
    while (auto *inner = dynamic_cast<const Node *>(chain.back()->left.get()))
        chain.push_back(inner);
    // Collected from the top down; folding needs the innermost operation first.
    std::reverse(chain.begin(), chain.end());
    return chain;
}

} // namespace kelvara::sql
