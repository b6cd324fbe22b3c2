#pragma once
// Recursive-descent parser for the SQL-92 subset that the keyword table
// leaves live.  One token of lookahead, no backtracking: each parseX returns
// nothing when X does not start at the current token, each expectX raises.
// Errors are SqlParserError with the text "Line n: ..." (a few without the
// prefix), or the lexer's SqlLexerError passed on.
#include "sqltranslate/sql_lexer.h"
#include "sqltranslate/sql_nodes.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara::sql {

class SqlParser {
public:
    // Nesting of parentheses, subqueries and expressions beyond this is refused.
    static constexpr int kMaxNesting = 100;
    // More nodes than this in one statement is refused; it also bounds the
    // depth of left-leaning operator chains, whose release is recursive.
    static constexpr int kMaxNodes = 5000;

    SqlParser();

    // The statement of the text, a SqlStatementSequence when it holds several,
    // or nothing when it holds none (blanks, comments and ";" only).
    StatementPtr parseSql(std::string_view text);

    std::int64_t parseTimeMicros() const { return parseTime_; }
    int lineNr() const { return lineNr_; }

private:
    friend class DepthGuard;

    template <typename T, typename... Args>
    std::unique_ptr<T> make(Args &&...args);

    // Token handling.
    int getNextToken();
    bool skipToken(int kind);
    void checkToken(int kind, const std::string &message);
    void expectToken(int kind, const std::string &message);
    void expectKeyword(int kind, const char *text);
    void expectLeftParen() { expectToken(tok::L_PAREN, "( expected"); }
    void expectRightParen() { expectToken(tok::R_PAREN, ") expected"); }
    void expectEqualSign() { expectToken(tok::EQ, "= expected"); }
    std::int64_t expectUnsignedInt64();
    [[noreturn]] void parseError(const std::string &message) const;
    [[noreturn]] void unexpectedToken() const;
    const std::string &tokenStr() const { return lexer_.tokenStr(); }

    // Names.
    bool tokenIsIdentifier(bool allowKeywords) const;
    std::string parseIdentifier(bool allowKeywords);
    std::string expectIdentifier(bool allowKeywords);
    std::vector<std::string> parseIdentifierList(bool allowKeywords);
    std::string schemaName();
    std::string qualifiedName();
    std::string tableName();
    std::string qualifier();
    std::string collateClause();
    std::string parameterName();

    // Statements.
    StatementPtr parseStatement();
    StatementPtr selectStatement();
    StatementPtr setStatement();
    std::vector<SortSpecification> orderByClause();
    StatementPtr insertStatement();
    StatementPtr updateStatement(UpdateStatementType type);
    void updateSetClause(SqlUpdateSetList &list);
    StatementPtr deleteStatement(DeleteStatementType type);
    void selectTargetList(std::vector<ValueExprPtr> &targets);
    ValueExprPtr targetSpecification();
    StatementPtr createStatement();
    StatementPtr dropStatement();
    StatementPtr alterStatement();
    StatementPtr tableDefinition();
    StatementPtr viewDefinition();
    StatementPtr userDefinition();
    std::unique_ptr<SqlTableConstraint> tableConstraintDefinition();
    std::unique_ptr<SqlConstraint> tableConstraint();
    DropBehavior dropBehavior();
    std::string constraintName();
    ValueExprPtr defaultClause();
    StatementPtr connectStatement();
    StatementPtr disconnectStatement();
    std::string expectSimpleValue();
    StatementPtr embeddedStatement();
    StatementPtr procedureStatement();

    // Query expressions and table references.
    QueryPtr queryExpression(bool statementForm);
    QueryPtr expectQueryExpression(bool statementForm);
    QueryPtr nonJoinQueryExpression(bool statementForm);
    QueryPtr nonJoinQueryTerm(bool statementForm);
    QueryPtr nonJoinQueryPrimary(bool statementForm);
    QueryPtr queryTerm();
    QueryPtr simpleTable(bool statementForm);
    QueryPtr tableValueConstructor();
    QueryPtr querySpecification(bool statementForm);
    void selectList(SqlSelectList &list);
    SqlSelectItem selectSubList();
    std::unique_ptr<SqlTableExpression> tableExpression();
    QueryPtr fromClause();
    std::unique_ptr<SqlGroupByClause> groupByClause();
    QueryPtr tableReference();
    QueryPtr expectTableReference();
    QueryPtr simpleTableReference();
    QueryPtr derivedTableReference();
    std::string correlationNameClause();
    std::vector<std::string> derivedColumnListClause();
    QueryPtr joinedTable(QueryPtr first);
    QueryPtr subQuery(bool parenRead);
    QueryPtr expectTableSubQuery();

    // Search conditions and predicates.
    ConditionPtr searchCondition();
    ConditionPtr expectSearchCondition();
    ConditionPtr booleanTerm();
    ConditionPtr booleanFactor();
    ConditionPtr booleanTest();
    ConditionPtr booleanPrimary();
    ConditionPtr predicate();
    ConditionPtr comparisonPredicate(ValueExprPtr left, ComparisonOperator op);
    ConditionPtr betweenPredicate(ValueExprPtr left, bool notBetween);
    ConditionPtr inPredicate(ValueExprPtr left, bool notIn);
    ConditionPtr likePredicate(ValueExprPtr left, bool notLike);
    ConditionPtr isPredicate(ValueExprPtr left);
    ConditionPtr existsPredicate();
    ConditionPtr uniquePredicate();

    // Value expressions.
    ValueExprPtr valueExpression(ValueExprPtr firstFactor = nullptr);
    ValueExprPtr expectValueExpression(ValueExprPtr firstFactor = nullptr);
    ValueExprPtr numericValueExpression(ValueExprPtr firstFactor);
    ValueExprPtr term(ValueExprPtr firstFactor);
    ValueExprPtr factor();
    ValueExprPtr valueExpressionPrimary();
    ValueExprPtr columnReference();
    ValueExprPtr characterValueExpression();
    ValueExprPtr expectCharacterValueExpression();
    ValueExprPtr characterFactor();
    ValueExprPtr characterPrimary();
    ValueExprPtr characterFoldFunction();
    ValueExprPtr characterTrimFunction();
    ValueExprPtr caseExpression();
    ValueExprPtr caseResult();
    ValueExprPtr castSpecification();
    ValueExprPtr setFunctionSpecification();
    SetQuantifier setQuantifier();
    void expectDataType(DataTypeDefinition &definition);

    // Literals and value specifications.
    ValueExprPtr exactNumericLiteral();
    ValueExprPtr unsignedNumericLiteral();
    ValueExprPtr signedNumericLiteral();
    ValueExprPtr characterStringLiteral();
    ValueExprPtr generalLiteral();
    ValueExprPtr literal();
    ValueExprPtr unsignedLiteral();
    ValueExprPtr generalValueSpecification();
    ValueExprPtr unsignedValueSpecification();
    ValueExprPtr valueSpecification();

    // Row values.
    ValueExprPtr rowValue();
    ValueExprPtr expectRowValue();
    ValueExprPtr rowValueConstructor();
    ValueExprPtr expectRowValueConstructor();
    ValueExprPtr rowValueConstructorElement();
    ValueExprPtr expectRowValueConstructorElement();
    ValueExprPtr expectRowValueExpression();

    SqlLexer lexer_;
    std::string text_;
    int tokenType_ = tok::NONE;
    int lineNr_ = 1;
    std::int64_t parseTime_ = 0;
    int depth_ = 0;
    int nodeCount_ = 0;
};

} // namespace kelvara::sql
