#pragma once
// Evaluation of the SQL node tree against the database model: values,
// conditions in three-valued logic (a comparison with NULL is unknown),
// queries as cursors, and the data statements.
#include "sqltranslate/sql_database.h"
#include "sqltranslate/sql_nodes.h"

#include <map>
#include <string>
#include <string_view>

namespace kelvara::sql {

class SqlValueExpressionError : public SqlError {
public:
    using SqlError::SqlError;
};

class SqlStatementError : public SqlError {
public:
    using SqlError::SqlError;
};

// Named values a statement can read (":name" identifiers, USER).
class SqlScope {
public:
    void set(const std::string &name, LiteralPtr value) { values_[name] = std::move(value); }
    LiteralPtr requireLiteral(const std::string &name) const;

private:
    std::map<std::string, LiteralPtr> values_;
};

struct SqlEvalContext {
    SqlDatabaseEngine *engine = nullptr;
    SqlCursor *cursor = nullptr;
    const SqlScope *scope = nullptr;
};

// Literal arithmetic.  Integers stay integers (the right operand must fit in
// 32 bits, the result in 64); a float on either side or a division gives a
// float; NULL on either side gives NULL.
LiteralPtr literalAdd(const SqlLiteral &a, const SqlLiteral &b);
LiteralPtr literalSubtract(const SqlLiteral &a, const SqlLiteral &b);
LiteralPtr literalMultiply(const SqlLiteral &a, const SqlLiteral &b);
LiteralPtr literalDivide(const SqlLiteral &a, const SqlLiteral &b);
LiteralPtr literalNegate(const SqlLiteral &a);
LiteralPtr literalAbs(const SqlLiteral &a);

LiteralPtr evaluate(const SqlValueExpression &expr, const SqlEvalContext &ctx);
TruthValue evaluateCondition(const SqlSearchCondition &condition, const SqlEvalContext &ctx);
// True only when the condition is true (unknown does not match).
bool matches(const SqlSearchCondition &condition, const SqlEvalContext &ctx);

// LIKE with %, _ and [a-z] / [^a-z] brackets; case counts.
bool likeMatch(std::string_view pattern, std::string_view text);

// Rows held in memory; columns may carry the name of the table they came
// from, so "t.a" finds column a of table t.
class SqlRowsCursor : public SqlCursor {
public:
    SqlRowsCursor(ColumnList columns, std::vector<std::string> qualifiers);
    const char *displayName() const override { return "Rows Cursor"; }
    SqlField *field(std::string_view name) override;
    int fieldCount() const override { return static_cast<int>(fields_.size()); }
    SqlField *fieldAt(int idx) override;
    void reset() override;
    bool eof() const override { return idx_ >= rows_.size(); }
    void next() override;

    void addRow(std::vector<LiteralPtr> values);
    // Holds this one row only, standing on it.
    void setOnlyRow(std::vector<LiteralPtr> values);
    std::size_t rowCount() const { return rows_.size(); }
    const ColumnList &columns() const { return columns_; }
    const std::vector<std::string> &qualifiers() const { return qualifiers_; }

private:
    void load();
    ColumnList columns_;
    std::vector<std::string> qualifiers_;
    std::vector<std::vector<LiteralPtr>> rows_;
    std::vector<std::unique_ptr<SqlField>> fields_;
    std::size_t idx_ = 0;
};

// The rows of a query.  Needs an engine with a current database for tables.
// The cursor may refer to the query's nodes: free it before the tree.
CursorPtr queryCursor(const SqlQueryExpression &query, const SqlEvalContext &ctx);
// The rows of the cursor for which the condition is true.
CursorPtr filterCursor(CursorPtr cursor, const SqlSearchCondition &condition, const SqlEvalContext &ctx);

struct SqlExecResult {
    CursorPtr cursor;     // the rows of a SELECT, independent of the tree
    int rowsAffected = 0; // rows inserted, updated or deleted
};

// SET of a local variable changes the variable in the scope; it must be there.
SqlExecResult execute(const SqlStatement &statement, SqlDatabaseEngine &engine, SqlScope *scope = nullptr);

struct SqlParameterDefinition {
    std::string name;
    DataTypeDefinition typeDef;
    bool varying = false;
    LiteralPtr defaultValue; // none: NULL when no argument is given
};

struct SqlProcedureDefinition {
    std::string name;
    std::vector<SqlParameterDefinition> parameters;
    std::vector<StatementPtr> statements;
};

// A named list of statements run with its parameters bound in a scope of
// its own.
class SqlStoredProcedure {
public:
    explicit SqlStoredProcedure(std::shared_ptr<const SqlProcedureDefinition> definition);
    // "CREATE PROCEDURE name (params) AS" and the statements, one a line.
    std::string asString() const;
    // The rows of the last statement that gave rows; raises "Too many arguments".
    SqlExecResult execute(SqlDatabaseEngine &engine, const std::vector<LiteralPtr> &arguments) const;

private:
    std::shared_ptr<const SqlProcedureDefinition> definition_;
};

} // namespace kelvara::sql
