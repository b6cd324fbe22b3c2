/*
 * Recursive-descent parser that turns SQL text into a tree of statement, query, condition and
 * value nodes. parseSql resets the state, loads the first token and runs one statement production
 * after another; these call down through query expressions, search conditions and value
 * expressions to the literals. The productions share one token of lookahead in tokenType_ and
 * cannot step back, so each choice rests on the current token alone. Productions that can find
 * nothing return null or an empty string, while the expect forms throw instead. depth_ and
 * nodeCount_ bound the nesting and size of a statement, and lineNr_ feeds the error messages.
 */
#include "sqltranslate/sql_parser.h"

#include "sqltranslate/sql_errors.h"

#include <charconv>
#include <chrono>

namespace kelvara::sql {

// Counts nesting while a production that can recurse is running.
class DepthGuard {
public:
    // The limit is inclusive: a depth equal to kMaxNesting still passes. When the constructor
    // throws, the destructor does not run and depth_ stays one too high, which is why parseSql
    // sets it back to zero before each parse.
    explicit DepthGuard(SqlParser &p) : parser_(p)
    {
        if (++parser_.depth_ > SqlParser::kMaxNesting)
            parser_.parseError("Nesting too deep");
    }
    ~DepthGuard() { --parser_.depth_; }
    // A copy would run the destructor a second time and count depth_ down twice for one increment.
    DepthGuard(const DepthGuard &) = delete;
    DepthGuard &operator=(const DepthGuard &) = delete;

private:
    SqlParser &parser_;
};

namespace {

// Succeeds only when the whole text is one number: "1.5" passes, while "1.5x" stops before the x
// and fails on ptr != end. A value outside the range of double fails through ec. std::from_chars
// ignores the locale, so the decimal point is a period everywhere.
bool parseDouble(const std::string &text, double &value)
{
    if (text.empty())
        return false;
    const char *begin = text.data();
    const char *end = begin + text.size();
    auto [ptr, ec] = std::from_chars(begin, end, value);
    return ec == std::errc() && ptr == end;
}

// Undefined is the signal for "not a comparison token"; predicate() turns it into its "Predicate
// expected" error.
ComparisonOperator comparisonFor(int kind)
{
    switch (kind) {
    case tok::EQ: return ComparisonOperator::Equal;
    case tok::NOT_EQ: return ComparisonOperator::NotEqual;
    case tok::LE: return ComparisonOperator::Less;
    case tok::GR: return ComparisonOperator::Greater;
    case tok::LE_OR_EQ: return ComparisonOperator::LessOrEqual;
    case tok::GR_OR_EQ: return ComparisonOperator::GreaterOrEqual;
    default: return ComparisonOperator::Undefined;
    }
}

ComputationalOperation setFunctionFor(int kind)
{
    switch (kind) {
    case kw::AVG: return ComputationalOperation::AVG;
    case kw::MAX: return ComputationalOperation::MAX;
    case kw::MIN: return ComputationalOperation::MIN;
    case kw::SUM: return ComputationalOperation::SUM;
    case kw::COUNT: return ComputationalOperation::COUNT;
    default: return ComputationalOperation::Undefined;
    }
}

// Decides in tableReference whether a table just read is the left side of a join, and in
// joinedTable whether a join really follows. OUTER is not listed because joinedTable accepts it
// only after LEFT, RIGHT or FULL.
bool isJoinWord(int kind)
{
    switch (kind) {
    case kw::UNION:
    case kw::JOIN:
    case kw::LEFT:
    case kw::RIGHT:
    case kw::INNER:
    case kw::CROSS:
    case kw::NATURAL:
    case kw::FULL: return true;
    default: return false;
    }
}

} // namespace

SqlParser::SqlParser() = default;

// Creates a node and counts it, so that one statement text cannot grow the tree without bound. The
// test comes before the allocation, and parseError throws, so a node over the limit is not built.
// The count runs over the whole text given to parseSql, not over a single statement.
template <typename T, typename... Args>
std::unique_ptr<T> SqlParser::make(Args &&...args)
{
    if (++nodeCount_ > kMaxNodes)
        parseError("Statement too large");
    return std::make_unique<T>(std::forward<Args>(args)...);
}

// Returns null for text that holds only blanks, comments or semicolons, the statement itself when
// there is one, and a SqlStatementSequence when there are more. The text is copied into text_
// before the lexer gets it, so the lexer does not read the caller's buffer. Semicolons are skipped
// wherever a statement could start.
StatementPtr SqlParser::parseSql(std::string_view text)
{
    const auto start = std::chrono::steady_clock::now();
    text_.assign(text);
    lineNr_ = 1;
    depth_ = 0;
    nodeCount_ = 0;
    lexer_.setText(text_);
    lexer_.setOptions(static_cast<LexerOptions>(LexerOption::AllowLineComment) |
                      static_cast<LexerOptions>(LexerOption::AllowBlockComment) |
                      static_cast<LexerOptions>(LexerOption::ExtendedSyntax));
    // Loads the first token. Productions look at tokenType_ before they read anything, so this
    // must come after the text and the options are set and before the loop.
    getNextToken();
    StatementPtr result;
    SqlStatementSequence *sequence = nullptr;
    while (tokenType_ != tok::EOF_) {
        if (skipToken(tok::SEMICOLON))
            continue;
        StatementPtr statement = parseStatement();
        // parseStatement returns null only at the end of the text, which the loop condition has
        // already ruled out, so a null here is an internal error and not a mistake in the SQL.
        if (!statement)
            throw SqlAssertionError("statement production returned nothing");
        if (!result) {
            result = std::move(statement);
        } else {
            // The sequence is made only when a second statement turns up. For "A; B; C" the first
            // pass leaves A in result, the second moves A into a new sequence and adds B, and the
            // third only adds C. The raw pointer stays valid because moving seq into result passes
            // on ownership and leaves the object where it is.
            if (!sequence) {
                auto seq = make<SqlStatementSequence>();
                seq->add(std::move(result));
                sequence = seq.get();
                result = std::move(seq);
            }
            sequence->add(std::move(statement));
        }
    }
    // Reached only when the whole text parsed; after an exception parseTime_ keeps its earlier
    // value.
    parseTime_ = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    return result;
}

// ---- Tokens ----------------------------------------------------------------

int SqlParser::getNextToken()
{
    // Drops blanks, comments and line ends so that productions see only meaningful tokens. lineNr_
    // is raised here as line ends go by, which makes it the line of the token now held: an error
    // raised just after a token was consumed reports the line of the token that follows it.
    for (;;) {
        const int kind = lexer_.getNextToken();
        if (kind == tok::NL) {
            ++lineNr_;
            continue;
        }
        if (kind == tok::SP || kind == tok::LINE_COMMENT || kind == tok::BLOCK_COMMENT)
            continue;
        tokenType_ = kind;
        return kind;
    }
}

// The basic step for optional syntax: consumes the token and returns true on a match, otherwise
// leaves everything as it was. Because a miss has no effect, calls can be chained in if and else
// branches or used as a loop condition for comma lists.
bool SqlParser::skipToken(int kind)
{
    if (tokenType_ != kind)
        return false;
    getNextToken();
    return true;
}

// Tests without moving on, for callers that still need the text of the current token; expectToken
// is the form that also consumes it.
void SqlParser::checkToken(int kind, const std::string &message)
{
    if (tokenType_ != kind)
        parseError(message);
}

void SqlParser::expectToken(int kind, const std::string &message)
{
    checkToken(kind, message);
    getNextToken();
}

void SqlParser::expectKeyword(int kind, const char *text) { expectToken(kind, std::string(text) + " expected"); }

// Accepts 0 to 9223372036854775807; a larger number makes from_chars report an error and throws.
// The digits must be converted before getNextToken, because tokenStr() belongs to the current
// token.
std::int64_t SqlParser::expectUnsignedInt64()
{
    checkToken(tok::U_INT, "Integer expected");
    std::int64_t value = 0;
    const std::string &s = tokenStr();
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || ptr != s.data() + s.size())
        throw SqlParserError("Integer out of range", lineNr_);
    getNextToken();
    return value;
}

// Always throws. Many productions rely on that: they end in a call to this method or to
// unexpectedToken without a return, and switch cases placed after such a call are not fallen into.
void SqlParser::parseError(const std::string &message) const
{
    throw SqlParserError("Line " + std::to_string(lineNr_) + ": " + message, lineNr_);
}

void SqlParser::unexpectedToken() const { parseError("Unexpected token: " + lexer_.tokenId()); }

// ---- Names -----------------------------------------------------------------

bool SqlParser::tokenIsIdentifier(bool allowKeywords) const
{
    // With allowKeywords, a token whose code lies from 64 to 4095 may also serve as a name; 63 and
    // 4096 do not. Callers ask for this where a keyword may be meant as a name, such as the column
    // in UPDATE ... SET or the name in CREATE USER.
    return tokenType_ == tok::IDEN || tokenType_ == tok::Q_IDEN ||
           (allowKeywords && tokenType_ >= 64 && tokenType_ <= 4095);
}

// An empty result means that no identifier stood here and that nothing was consumed, so callers
// can test empty() and try something else.
std::string SqlParser::parseIdentifier(bool allowKeywords)
{
    if (!tokenIsIdentifier(allowKeywords))
        return {};
    std::string name = tokenStr();
    getNextToken();
    return name;
}

std::string SqlParser::expectIdentifier(bool allowKeywords)
{
    if (!tokenIsIdentifier(allowKeywords))
        parseError("Identifier expected");
    return parseIdentifier(allowKeywords);
}

// The list opens only on an IDEN token. Anything else gives an empty list and consumes nothing, so
// "()" passes as no names and the caller's check for the right parenthesis deals with other input.
// After a comma a name is required.
std::vector<std::string> SqlParser::parseIdentifierList(bool allowKeywords)
{
    std::vector<std::string> names;
    if (tokenType_ != tok::IDEN)
        return names;
    names.push_back(expectIdentifier(allowKeywords));
    while (skipToken(tok::COMMA))
        names.push_back(expectIdentifier(allowKeywords));
    return names;
}

// Reads one or two parts. Once the period is consumed there is no way back, so a name must follow
// it.
std::string SqlParser::schemaName()
{
    std::string name = parseIdentifier(false);
    if (!name.empty() && skipToken(tok::PERIOD))
        name += "." + expectIdentifier(false);
    return name;
}

// Adds a third part to what schemaName reads. For "a.b.c", schemaName returns "a.b" and stops at
// the second period, which is consumed here to give "a.b.c"; "a" and "a.b" come through unchanged.
std::string SqlParser::qualifiedName()
{
    std::string name = schemaName();
    if (!name.empty() && skipToken(tok::PERIOD))
        name += "." + expectIdentifier(false);
    return name;
}

std::string SqlParser::tableName() { return tokenType_ == tok::IDEN ? qualifiedName() : std::string(); }

std::string SqlParser::qualifier()
{
    std::string name = tableName();
    return name.empty() ? parseIdentifier(false) : name;
}

std::string SqlParser::collateClause()
{
    if (!skipToken(kw::COLLATE))
        return {};
    return qualifiedName();
}

// Returns the name with its colon, such as ":id", or an empty string when no colon stands here.
// Because a missing parameter is not an error, callers can call it twice in a row to read a name
// and an optional indicator.
std::string SqlParser::parameterName()
{
    if (!skipToken(tok::COLON))
        return {};
    return ":" + expectIdentifier(false);
}

// ---- Statements ------------------------------------------------------------

StatementPtr SqlParser::parseStatement()
{
    // Chooses by the first token without consuming it, since the productions called here check and
    // consume their own leading keyword. COMMIT and ROLLBACK have no production of their own, so
    // their token is consumed in the case itself.
    switch (tokenType_) {
    case tok::EOF_: return nullptr;
    case kw::SELECT: return selectStatement();
    case kw::SET: return setStatement();
    case tok::EMBEDDED_SQL: return embeddedStatement();
    case kw::CONNECT: return connectStatement();
    case kw::DISCONNECT: return disconnectStatement();
    case kw::CREATE: return createStatement();
    case kw::DROP: return dropStatement();
    case kw::ALTER: return alterStatement();
    case kw::INSERT: return insertStatement();
    case kw::DELETE_: return deleteStatement(DeleteStatementType::Searched);
    case kw::UPDATE: return updateStatement(UpdateStatementType::Searched);
    case kw::COMMIT:
        getNextToken();
        return make<SqlCommitStatement>();
    case kw::ROLLBACK:
        getNextToken();
        return make<SqlRollbackStatement>();
    default: unexpectedToken();
    }
}

// Passing true lets the query carry an INTO target list. ORDER BY is read here and not in the
// query, so it applies to the complete result, after both sides of a UNION.
StatementPtr SqlParser::selectStatement()
{
    auto statement = make<SqlSelectStatement>();
    statement->queryExpr = expectQueryExpression(true);
    statement->orderBy = orderByClause();
    return statement;
}

StatementPtr SqlParser::setStatement()
{
    expectKeyword(kw::SET, "SET");
    // Tested by hand rather than with expectToken because the variable's name has to be copied
    // before the token is consumed.
    if (tokenType_ != tok::LOCAL_IDEN)
        unexpectedToken();
    auto statement = make<SqlSetLocalVariableStatement>();
    statement->name = tokenStr();
    getNextToken();
    expectEqualSign();
    statement->valueExpr = expectValueExpression();
    return statement;
}

StatementPtr SqlParser::insertStatement()
{
    expectKeyword(kw::INSERT, "INSERT");
    auto statement = make<SqlInsertStatement>();
    expectKeyword(kw::INTO, "INTO");
    statement->tableName = expectIdentifier(false);
    // DEFAULT VALUES stands alone: it takes neither a column list nor a query, so the statement is
    // complete here.
    if (skipToken(kw::DEFAULT)) {
        expectKeyword(kw::VALUES, "VALUES");
        statement->defaultValues = true;
        return statement;
    }
    if (skipToken(tok::L_PAREN)) {
        statement->columnList = parseIdentifierList(false);
        expectRightParen();
    }
    // A VALUES list needs no branch of its own. tableValueConstructor is one of the forms
    // simpleTable tries, so "VALUES (1, 2)" and "SELECT ..." both arrive as a query expression.
    statement->queryExpr = queryExpression(false);
    return statement;
}

// The type is only recorded and does not alter the grammar: parseStatement passes Searched and
// procedureStatement passes Undefined. where stays null when there is no WHERE, which means every
// row.
StatementPtr SqlParser::updateStatement(UpdateStatementType type)
{
    expectKeyword(kw::UPDATE, "UPDATE");
    auto statement = make<SqlUpdateStatement>();
    statement->updateType = type;
    statement->tableName = expectIdentifier(false);
    expectKeyword(kw::SET, "SET");
    do {
        updateSetClause(statement->setList);
    } while (skipToken(tok::COMMA));
    if (skipToken(kw::WHERE))
        statement->where = expectSearchCondition();
    return statement;
}

void SqlParser::updateSetClause(SqlUpdateSetList &list)
{
    SqlUpdateSetItem item;
    item.columnName = expectIdentifier(true);
    expectEqualSign();
    // NULL and DEFAULT must be tested first, because the value expression productions have no case
    // for either word and would report an error.
    if (skipToken(kw::NULL_))
        item.value = make<SqlNullValue>();
    else if (skipToken(kw::DEFAULT))
        item.value = make<SqlDefaultValue>();
    else
        item.value = expectValueExpression();
    list.items.push_back(std::move(item));
}

StatementPtr SqlParser::deleteStatement(DeleteStatementType type)
{
    expectKeyword(kw::DELETE_, "DELETE");
    auto statement = make<SqlDeleteStatement>();
    statement->deleteType = type;
    expectKeyword(kw::FROM, "FROM");
    statement->tableName = tableName();
    // WHERE may be left out for the types the callers here pass, Searched and Undefined, and where
    // is then null. Only the two positioned types insist on it.
    if (skipToken(kw::WHERE))
        statement->where = expectSearchCondition();
    else if (type == DeleteStatementType::Positioned || type == DeleteStatementType::DynamicPositioned)
        parseError("WHERE expected");
    return statement;
}

void SqlParser::selectTargetList(std::vector<ValueExprPtr> &targets)
{
    do {
        targets.push_back(targetSpecification());
    } while (skipToken(tok::COMMA));
}

ValueExprPtr SqlParser::targetSpecification()
{
    if (tokenType_ == tok::COLON) {
        auto param = make<SqlParameterRef>();
        // The two calls read ":name:indicator". For ":a:b" they give ":a" and ":b"; for ":a" alone
        // the second finds no colon and indicator stays empty.
        param->name = parameterName();
        param->indicator = parameterName();
        return param;
    }
    // A variable reference starts with a disabled word, so a target that
    // is no parameter stays an empty entry.
    return nullptr;
}

StatementPtr SqlParser::connectStatement()
{
    expectKeyword(kw::CONNECT, "CONNECT");
    expectKeyword(kw::TO, "TO");
    auto statement = make<SqlConnectStatement>();
    // DEFAULT ends the statement at once, so AS and USER are read only after a server name. Both
    // are optional but must come in that order.
    if (skipToken(kw::DEFAULT)) {
        statement->connectDefault = true;
        return statement;
    }
    statement->serverName = expectSimpleValue();
    if (skipToken(kw::AS))
        statement->connectionName = expectSimpleValue();
    if (skipToken(kw::USER))
        statement->userName = expectSimpleValue();
    return statement;
}

StatementPtr SqlParser::disconnectStatement()
{
    expectKeyword(kw::DISCONNECT, "DISCONNECT");
    auto statement = make<SqlDisconnectStatement>();
    if (skipToken(kw::ALL))
        statement->disconnectObj.objType = DisconnectObjectType::All;
    else if (skipToken(kw::DEFAULT))
        statement->disconnectObj.objType = DisconnectObjectType::Default;
    else
        statement->disconnectObj.connectionName = expectSimpleValue();
    return statement;
}

// A ":" parameter name or a literal, kept as its text.
std::string SqlParser::expectSimpleValue()
{
    if (tokenType_ == tok::COLON)
        return parameterName();
    ValueExprPtr value = literal();
    // The cast fails for two reasons with one message. A missing literal is a null pointer, for
    // which dynamic_cast returns null, and a number with a minus sign, such as -5, arrives wrapped
    // in a SqlNegateExpression and is refused as well.
    auto *lit = dynamic_cast<SqlLiteralValue *>(value.get());
    if (!lit)
        parseError("Parameter or literal expected");
    return lit->value->asString();
}

StatementPtr SqlParser::embeddedStatement()
{
    checkToken(tok::EMBEDDED_SQL, "&sql( expected");
    getNextToken();
    auto statement = make<SqlEmbeddedSqlStatement>();
    // May be null: procedureStatement returns null for a token that starts none of its statements,
    // and the check for the right parenthesis then decides. Only the closing parenthesis is read
    // in this method, as EMBEDDED_SQL stands for the whole opening.
    statement->sqlStatement = procedureStatement();
    expectRightParen();
    return statement;
}

// The statements allowed inside an embedded block, a narrower set than in parseStatement. CREATE
// takes only TABLE or VIEW directly after it, SET is refused, and an unknown token gives null
// instead of an error.
StatementPtr SqlParser::procedureStatement()
{
    switch (tokenType_) {
    case kw::CONNECT: return connectStatement();
    case kw::DISCONNECT: return disconnectStatement();
    case kw::CREATE:
        // CREATE is consumed here because tableDefinition and viewDefinition start at the word
        // after it.
        getNextToken();
        if (tokenType_ == kw::TABLE)
            return tableDefinition();
        if (tokenType_ == kw::VIEW)
            return viewDefinition();
        unexpectedToken();
    case kw::DROP: return dropStatement();
    case kw::ALTER: return alterStatement();
    case kw::INSERT: return insertStatement();
    case kw::SELECT: {
        // One SELECT block, INTO allowed, no ORDER BY.
        auto statement = make<SqlSelectStatement>();
        statement->queryExpr = querySpecification(true);
        return statement;
    }
    case kw::DELETE_: return deleteStatement(DeleteStatementType::Undefined);
    case kw::UPDATE: return updateStatement(UpdateStatementType::Undefined);
    case kw::COMMIT:
        getNextToken();
        return make<SqlCommitStatement>();
    case kw::ROLLBACK:
        getNextToken();
        return make<SqlRollbackStatement>();
    case kw::SET: parseError("SET identifier expected");
    default: return nullptr;
    }
}

StatementPtr SqlParser::createStatement()
{
    expectKeyword(kw::CREATE, "CREATE");
    switch (tokenType_) {
    case kw::TABLE:
    // These words come before TABLE and are left unread, because tableDefinition records them as
    // scope and as the temporary flag.
    case kw::GLOBAL:
    case kw::LOCAL:
    case kw::TEMPORARY: return tableDefinition();
    case kw::VIEW: return viewDefinition();
    case kw::USER: return userDefinition();
    default: unexpectedToken();
    }
}

StatementPtr SqlParser::dropStatement()
{
    expectKeyword(kw::DROP, "DROP");
    if (skipToken(kw::TABLE)) {
        auto statement = make<SqlDropTableStatement>();
        statement->tableName = expectIdentifier(false);
        statement->dropBehavior = dropBehavior();
        return statement;
    }
    if (skipToken(kw::VIEW)) {
        auto statement = make<SqlDropStatement>();
        statement->dropType = DropType::View;
        statement->identifier = tableName();
        statement->dropBehavior = dropBehavior();
        return statement;
    }
    unexpectedToken();
}

// Reads DROP CONSTRAINT, DROP COLUMN, ALTER COLUMN ... DROP DEFAULT and ALTER COLUMN ... SET with
// a default clause. The action field tells which of the other fields are filled.
StatementPtr SqlParser::alterStatement()
{
    expectKeyword(kw::ALTER, "ALTER");
    expectKeyword(kw::TABLE, "TABLE");
    auto statement = make<SqlAlterTableStatement>();
    statement->tableName = expectIdentifier(false);
    if (skipToken(kw::DROP)) {
        // CONSTRAINT is tested before the column form, because a column name there may itself be a
        // keyword. The word COLUMN is optional in both places, so the result of
        // skipToken(kw::COLUMN) is ignored.
        if (skipToken(kw::CONSTRAINT)) {
            statement->action = AlterTableAction::DropTableConstraint;
            statement->constraintName = constraintName();
        } else {
            skipToken(kw::COLUMN);
            statement->action = AlterTableAction::DropColumn;
            statement->columnName = expectIdentifier(true);
        }
        statement->dropBehavior = dropBehavior();
    } else if (skipToken(kw::ALTER)) {
        skipToken(kw::COLUMN);
        statement->columnName = expectIdentifier(true);
        if (skipToken(kw::DROP)) {
            expectKeyword(kw::DEFAULT, "DEFAULT");
            statement->action = AlterTableAction::AlterColumnDropDefault;
        } else if (skipToken(kw::SET)) {
            statement->action = AlterTableAction::AlterColumnSetDefault;
            statement->defaultClause = defaultClause();
        } else {
            parseError("Alter column action expected");
        }
    } else {
        parseError("Alter table action expected");
    }
    return statement;
}

// Returns null when the word DEFAULT is absent. After it, exactly one of special or literal is
// set. The literal may carry a sign: DEFAULT -1 is stored as a negate node over the integer 1.
ValueExprPtr SqlParser::defaultClause()
{
    if (!skipToken(kw::DEFAULT))
        return nullptr;
    auto option = make<SqlDefaultOption>();
    if (skipToken(kw::NULL_))
        option->special = SpecialDefaultOption::Null;
    else if (skipToken(kw::USER))
        option->special = SpecialDefaultOption::User;
    else if (!(option->literal = literal()))
        parseError("Default option expected");
    return option;
}

StatementPtr SqlParser::tableDefinition()
{
    auto statement = make<SqlCreateTableStatement>();
    if (skipToken(kw::GLOBAL))
        statement->scope = TableScope::Global;
    else if (skipToken(kw::LOCAL))
        statement->scope = TableScope::Local;
    statement->temporary = skipToken(kw::TEMPORARY);
    expectKeyword(kw::TABLE, "TABLE");
    statement->tableName = expectIdentifier(false);
    expectLeftParen();
    do {
        SqlTableElement element;
        // The constraint is tried first. Without the word CONSTRAINT, a null result has consumed
        // nothing, so the current token can still be read as a column name.
        element.tableConstraint = tableConstraintDefinition();
        if (!element.tableConstraint) {
            // A column definition: its data type is never a live word.
            expectIdentifier(false);
            DataTypeDefinition type;
            expectDataType(type);
        }
        statement->elementList.push_back(std::move(element));
    } while (skipToken(tok::COMMA));
    expectRightParen();
    if (skipToken(kw::ON)) {
        expectKeyword(kw::COMMIT, "COMMIT");
        if (!skipToken(kw::DELETE_))
            parseError("DELETE or PRESERVE expected");
        statement->commitAction = TableCommitAction::DeleteRows;
        parseError("ROWS expected"); // ROWS is not a live word
    }
    return statement;
}

std::unique_ptr<SqlTableConstraint> SqlParser::tableConstraintDefinition()
{
    std::string name;
    if (skipToken(kw::CONSTRAINT))
        name = constraintName();
    std::unique_ptr<SqlConstraint> constraint = tableConstraint();
    if (!constraint) {
        // Once a constraint has been named, a constraint body has to follow; only an unnamed miss
        // may be handed back as "not a constraint".
        if (!name.empty())
            parseError("Table constraint expected");
        return nullptr;
    }
    // Built without make, so the node count and its limit are applied by hand.
    auto result = std::make_unique<SqlTableConstraint>();
    if (++nodeCount_ > kMaxNodes)
        parseError("Statement too large");
    result->name = std::move(name);
    result->constraint = std::move(constraint);
    if (skipToken(kw::NOT))
        parseError("DEFERRABLE expected"); // DEFERRABLE is not a live word
    return result;
}

// Returns null and consumes nothing unless the token is UNIQUE, PRIMARY or CHECK. The shared
// branch tells the first two apart by skipToken, so in the else part the current token must be
// PRIMARY, which is consumed before KEY is required.
std::unique_ptr<SqlConstraint> SqlParser::tableConstraint()
{
    if (tokenType_ == kw::UNIQUE || tokenType_ == kw::PRIMARY) {
        auto unique = std::make_unique<SqlUniqueConstraint>();
        if (skipToken(kw::UNIQUE)) {
            unique->kind = UniqueKind::Unique;
        } else {
            getNextToken();
            expectKeyword(kw::KEY, "KEY");
            unique->kind = UniqueKind::PrimaryKey;
        }
        expectLeftParen();
        unique->uniqueColumns = parseIdentifierList(false);
        expectRightParen();
        return unique;
    }
    if (skipToken(kw::CHECK)) {
        auto check = std::make_unique<SqlCheckConstraint>();
        expectLeftParen();
        check->checkCondition = expectSearchCondition();
        expectRightParen();
        return check;
    }
    return nullptr;
}

std::string SqlParser::constraintName() { return tokenType_ == tok::IDEN ? qualifiedName() : std::string(); }

// Undefined records that neither word was written, which keeps that case apart from an explicit
// RESTRICT.
DropBehavior SqlParser::dropBehavior()
{
    if (skipToken(kw::CASCADE))
        return DropBehavior::Cascade;
    if (skipToken(kw::RESTRICT))
        return DropBehavior::Restrict;
    return DropBehavior::Undefined;
}

StatementPtr SqlParser::viewDefinition()
{
    // Expects the caller to have consumed CREATE already; both callers stop at VIEW.
    expectKeyword(kw::VIEW, "VIEW");
    auto statement = make<SqlViewDefinitionStatement>();
    statement->tableName = tableName();
    if (skipToken(tok::L_PAREN)) {
        statement->viewColumns = parseIdentifierList(false);
        expectRightParen();
    }
    expectKeyword(kw::AS, "AS");
    statement->queryExpr = queryExpression(false);
    return statement;
}

StatementPtr SqlParser::userDefinition()
{
    expectKeyword(kw::USER, "USER");
    auto statement = make<SqlUserDefinitionStatement>();
    statement->userName = expectIdentifier(true);
    if (!skipToken(kw::FOR))
        skipToken(kw::FROM);
    return statement;
}

// An empty list means there was no ORDER BY. A key is either a position or a name, and
// hasColumnKey tells which: "ORDER BY 2 DESC" gives columnKey 2, hasColumnKey true and Descending.
// With neither ASC nor DESC, orderSpec keeps its initial value.
std::vector<SortSpecification> SqlParser::orderByClause()
{
    std::vector<SortSpecification> keys;
    if (!skipToken(kw::ORDER))
        return keys;
    expectKeyword(kw::BY, "BY");
    do {
        SortSpecification key;
        if (tokenType_ == tok::U_INT) {
            key.columnKey = expectUnsignedInt64();
            key.hasColumnKey = true;
        } else {
            key.columnName = parseIdentifier(true);
        }
        key.collateClause = collateClause();
        if (skipToken(kw::ASC))
            key.orderSpec = OrderSpecification::Ascending;
        else if (skipToken(kw::DESC))
            key.orderSpec = OrderSpecification::Descending;
        keys.push_back(std::move(key));
    } while (skipToken(tok::COMMA));
    return keys;
}

// ---- Query expressions -----------------------------------------------------

QueryPtr SqlParser::queryExpression(bool statementForm)
{
    // Subqueries come back to this method, so the nesting is counted here. nonJoinQueryExpression
    // returns null only when it has consumed nothing, which lets joinedTable start from the same
    // token.
    DepthGuard guard(*this);
    QueryPtr query = nonJoinQueryExpression(statementForm);
    if (!query)
        query = joinedTable(nullptr);
    return query;
}

QueryPtr SqlParser::expectQueryExpression(bool statementForm)
{
    QueryPtr query = queryExpression(statementForm);
    if (!query)
        parseError("Query expression expected");
    return query;
}

// statementForm reaches only the first, unparenthesised query block; the right side of a UNION and
// anything in parentheses are parsed with false. INTO is therefore accepted only in that first
// block and stays unread elsewhere, for the caller to reject.
QueryPtr SqlParser::nonJoinQueryExpression(bool statementForm)
{
    QueryPtr term = nonJoinQueryTerm(statementForm);
    if (!term || tokenType_ != kw::UNION)
        return term;
    getNextToken();
    auto u = make<SqlUnionQueryExpression>();
    u->unionType = UnionType::Union;
    u->query1 = std::move(term);
    // ALL has to be read before the right side, which starts directly after it. The right side may
    // also be a joined table, because queryTerm falls back to joinedTable.
    u->all = skipToken(kw::ALL);
    u->query2 = queryTerm();
    if (!u->query2)
        parseError("Query expression expected");
    return u;
}

QueryPtr SqlParser::nonJoinQueryTerm(bool statementForm) { return nonJoinQueryPrimary(statementForm); }

QueryPtr SqlParser::nonJoinQueryPrimary(bool statementForm)
{
    QueryPtr query = simpleTable(statementForm);
    if (query || tokenType_ != tok::L_PAREN)
        return query;
    // This recursion goes straight to nonJoinQueryExpression and not through queryExpression, so
    // without a guard here a long run of opening parentheses would not be counted.
    DepthGuard guard(*this);
    getNextToken();
    query = nonJoinQueryExpression(false);
    if (!query)
        parseError("Query expression expected");
    expectRightParen();
    return query;
}

QueryPtr SqlParser::queryTerm()
{
    QueryPtr query = nonJoinQueryTerm(false);
    return query ? std::move(query) : joinedTable(nullptr);
}

// The three forms start with different keywords, SELECT, VALUES and TABLE, so the order of the
// attempts does not matter and a null result has consumed nothing.
QueryPtr SqlParser::simpleTable(bool statementForm)
{
    if (QueryPtr q = querySpecification(statementForm))
        return q;
    if (QueryPtr q = tableValueConstructor())
        return q;
    if (skipToken(kw::TABLE))
        return make<SqlExplicitTable>(expectIdentifier(false));
    return nullptr;
}

QueryPtr SqlParser::tableValueConstructor()
{
    if (!skipToken(kw::VALUES))
        return nullptr;
    auto values = make<SqlTableValueConstructor>();
    do {
        values->rowValues.push_back(expectRowValueConstructor());
    } while (skipToken(tok::COMMA));
    return values;
}

QueryPtr SqlParser::querySpecification(bool statementForm)
{
    if (tokenType_ != kw::SELECT)
        return nullptr;
    getNextToken();
    auto query = make<SqlQuerySpecification>();
    query->quantifier = setQuantifier();
    selectList(query->selectList);
    // INTO stands between the select list and FROM. The keyword is tested only when statementForm
    // is set; otherwise it is not consumed.
    if (statementForm && skipToken(kw::INTO))
        selectTargetList(query->into);
    // FROM is optional: "SELECT 1" leaves tableExpr null.
    if (tokenType_ == kw::FROM)
        query->tableExpr = tableExpression();
    return query;
}

void SqlParser::selectList(SqlSelectList &list)
{
    // Only a bare asterisk in first place makes the list wild. A qualified one such as "t.*" is an
    // item and is handled in selectSubList.
    if (skipToken(tok::ASTERISK)) {
        list.wild = true;
        return;
    }
    do {
        list.items.push_back(selectSubList());
    } while (skipToken(tok::COMMA));
}

// Reads a leading name part by part instead of through columnReference. With one token of
// lookahead, "t.x" and "t.*" look the same until the token after the period is seen, and
// columnReference would insist on an identifier there.
SqlSelectItem SqlParser::selectSubList()
{
    SqlSelectItem item;
    if (tokenType_ == tok::IDEN) {
        std::string name = parseIdentifier(false);
        bool emptyPart = false;
        // An empty part means that something other than an identifier follows the period. For
        // "a.b.*" name grows from "a" to "a.b" and then to "a.b.", the loop ends, and the asterisk
        // completes it as "a.b.*". Other tokens at that point are an error.
        while (!emptyPart && tokenType_ == tok::PERIOD) {
            getNextToken();
            const std::string part = parseIdentifier(false);
            emptyPart = part.empty();
            name += "." + part;
        }
        if (emptyPart) {
            if (!skipToken(tok::ASTERISK))
                parseError("Column identifier expected");
            item.valueExpr = make<SqlColumnReference>(name + "*");
            return item;
        }
        // The name is already consumed, so it is passed in as the first factor and the expression
        // carries on behind it. In "price * 2" the asterisk follows no period and is read by
        // term() as a multiplication.
        item.valueExpr = expectValueExpression(make<SqlColumnReference>(std::move(name)));
    } else {
        item.valueExpr = expectValueExpression();
    }
    if (skipToken(kw::AS))
        item.asName = expectIdentifier(false);
    return item;
}

// The clauses are read in one fixed order: FROM, WHERE, GROUP BY, HAVING. Each of the last three
// may be missing and then stays null.
std::unique_ptr<SqlTableExpression> SqlParser::tableExpression()
{
    auto table = std::make_unique<SqlTableExpression>();
    table->fromTable = fromClause();
    if (skipToken(kw::WHERE))
        table->where = expectSearchCondition();
    table->groupBy = groupByClause();
    if (skipToken(kw::HAVING))
        table->having = expectSearchCondition();
    return table;
}

QueryPtr SqlParser::fromClause()
{
    expectKeyword(kw::FROM, "FROM");
    QueryPtr first = expectTableReference();
    // A single table is returned as it is; the wrapper node appears only for a comma list, so
    // "FROM a" gives the table and "FROM a, b" gives a SqlFromMultipleQuery with two entries.
    if (tokenType_ != tok::COMMA)
        return first;
    auto multiple = make<SqlFromMultipleQuery>();
    multiple->queries.push_back(std::move(first));
    while (skipToken(tok::COMMA))
        multiple->queries.push_back(expectTableReference());
    return multiple;
}

std::unique_ptr<SqlGroupByClause> SqlParser::groupByClause()
{
    if (!skipToken(kw::GROUP))
        return nullptr;
    expectKeyword(kw::BY, "BY");
    auto group = std::make_unique<SqlGroupByClause>();
    do {
        SqlGroupingColumnReference ref;
        ref.columnRef = columnReference();
        if (!ref.columnRef)
            parseError("Column reference expected");
        ref.collate = collateClause();
        group->columnRefs.push_back(std::move(ref));
    } while (skipToken(tok::COMMA));
    return group;
}

// Calls joinedTable when a join word follows the name, and joinedTable calls back here for its
// right side, so chains nest to the right: "a CROSS JOIN b CROSS JOIN c" becomes a joined with the
// join of b and c. The guard counts each of these steps.
QueryPtr SqlParser::tableReference()
{
    DepthGuard guard(*this);
    if (tokenType_ == tok::L_PAREN)
        return derivedTableReference();
    if (tokenType_ != tok::IDEN)
        return nullptr;
    QueryPtr table = simpleTableReference();
    if (isJoinWord(tokenType_))
        return joinedTable(std::move(table));
    return table;
}

QueryPtr SqlParser::expectTableReference()
{
    QueryPtr table = tableReference();
    if (!table)
        parseError("Table reference expected");
    return table;
}

QueryPtr SqlParser::simpleTableReference()
{
    auto table = make<SqlSimpleTableReference>();
    table->name = tableName();
    table->identifier = correlationNameClause();
    // A column list is only looked for after a correlation name, so a parenthesis directly after
    // the table name is left for the caller.
    if (!table->identifier.empty())
        table->columnList = derivedColumnListClause();
    return table;
}

QueryPtr SqlParser::derivedTableReference()
{
    auto table = make<SqlDerivedTableReference>();
    table->queryExpr = expectTableSubQuery();
    table->correlationName = correlationNameClause();
    table->derivedColumns = derivedColumnListClause();
    return table;
}

// AS makes the name mandatory; without it, a plain identifier is taken as the name and any other
// token means there is none. Keywords are not accepted, which keeps WHERE or JOIN from being read
// as an alias.
std::string SqlParser::correlationNameClause()
{
    if (skipToken(kw::AS)) {
        if (tokenType_ != tok::IDEN)
            parseError("Identifier expected");
        return parseIdentifier(false);
    }
    if (tokenType_ == tok::IDEN)
        return parseIdentifier(false);
    return {};
}

std::vector<std::string> SqlParser::derivedColumnListClause()
{
    if (!skipToken(tok::L_PAREN))
        return {};
    std::vector<std::string> names = parseIdentifierList(true);
    expectRightParen();
    return names;
}

// first is the left table when tableReference has already read it, since its tokens cannot be read
// again. With null, the left side is read here.
QueryPtr SqlParser::joinedTable(QueryPtr first)
{
    DepthGuard guard(*this);
    if (!first && tokenType_ == tok::L_PAREN) {
        getNextToken();
        QueryPtr inner = joinedTable(nullptr);
        if (!inner)
            parseError("Table reference expected");
        expectRightParen();
        return inner;
    }
    if (!first) {
        first = tableReference();
        if (!first)
            return nullptr;
    }
    auto join = make<SqlJoinedQuery>();
    join->tableRef1 = std::move(first);
    // A cross join has no condition, so it returns before ON and USING are looked for. It is
    // tested ahead of NATURAL and therefore cannot be combined with it.
    if (tokenType_ == kw::CROSS) {
        getNextToken();
        expectKeyword(kw::JOIN, "JOIN");
        join->joinType = JoinType::Cross;
        join->tableRef2 = expectTableReference();
        return join;
    }
    if (!isJoinWord(tokenType_))
        throw SqlParserError("Join expected", lineNr_);
    join->natural = skipToken(kw::NATURAL);
    if (skipToken(kw::UNION)) {
        join->joinType = JoinType::Union;
    } else if (skipToken(kw::LEFT)) {
        join->joinType = JoinType::LeftOuter;
        skipToken(kw::OUTER);
    } else if (skipToken(kw::RIGHT)) {
        join->joinType = JoinType::RightOuter;
        skipToken(kw::OUTER);
    } else if (skipToken(kw::FULL)) {
        join->joinType = JoinType::FullOuter;
        skipToken(kw::OUTER);
    } else {
        // INNER may be left out, so a plain JOIN also ends up as Inner. The following check for
        // JOIN covers all the kinds in this chain.
        skipToken(kw::INNER);
        join->joinType = JoinType::Inner;
    }
    expectKeyword(kw::JOIN, "JOIN");
    join->tableRef2 = expectTableReference();
    if (skipToken(kw::ON)) {
        join->joinCondition = expectSearchCondition();
    } else if (skipToken(kw::USING)) {
        expectLeftParen();
        join->joinColumnList = parseIdentifierList(true);
        expectRightParen();
    }
    return join;
}

// parenRead says that the caller has already consumed the left parenthesis. Null then means "no
// query here", and the caller must read the contents and the right parenthesis itself. With false,
// null means that there was no left parenthesis, and one without a query behind it is an error. On
// success the right parenthesis is consumed here in both cases.
QueryPtr SqlParser::subQuery(bool parenRead)
{
    if (!parenRead) {
        if (tokenType_ != tok::L_PAREN)
            return nullptr;
        getNextToken();
    }
    QueryPtr query = queryExpression(false);
    if (query) {
        expectRightParen();
        return query;
    }
    if (parenRead)
        return nullptr;
    parseError("Query expression expected");
}

QueryPtr SqlParser::expectTableSubQuery()
{
    QueryPtr query = subQuery(false);
    if (!query)
        parseError("Table sub query expected");
    return query;
}

// ---- Search conditions -----------------------------------------------------

ConditionPtr SqlParser::searchCondition()
{
    // OR is the outermost level, over AND in booleanTerm and NOT in booleanFactor, and this gives
    // the precedence: "a = 1 OR b = 2 AND c = 3" becomes an OR whose right side is the AND. The
    // loop groups equal operators to the left.
    DepthGuard guard(*this);
    ConditionPtr left = booleanTerm();
    if (!left)
        return nullptr;
    while (skipToken(kw::OR)) {
        ConditionPtr right = booleanTerm();
        if (!right)
            parseError("Search condition expected");
        left = make<SqlLogicalOrCondition>(std::move(left), std::move(right));
    }
    return left;
}

ConditionPtr SqlParser::expectSearchCondition()
{
    ConditionPtr condition = searchCondition();
    if (!condition)
        parseError("Search condition expected");
    return condition;
}

ConditionPtr SqlParser::booleanTerm()
{
    ConditionPtr left = booleanFactor();
    if (!left)
        return nullptr;
    while (skipToken(kw::AND)) {
        ConditionPtr right = booleanFactor();
        if (!right)
            parseError("Search condition expected");
        left = make<SqlLogicalAndCondition>(std::move(left), std::move(right));
    }
    return left;
}

// Pairs of NOT cancel out, so at most one not node is made: "NOT NOT NOT x = 1" flips negate three
// times and gives a single negation. Using a loop means that a long run of NOT adds no recursion.
ConditionPtr SqlParser::booleanFactor()
{
    bool negate = false;
    while (skipToken(kw::NOT))
        negate = !negate;
    ConditionPtr test = booleanTest();
    if (test && negate)
        return make<SqlLogicalNotCondition>(std::move(test));
    return test;
}

// Handles IS TRUE and IS FALSE behind a finished condition, as in "a = 1 IS TRUE". "x IS NULL"
// does not get this far, because predicate() takes an IS that directly follows a value.
ConditionPtr SqlParser::booleanTest()
{
    ConditionPtr primary = booleanPrimary();
    if (!primary || tokenType_ != kw::IS)
        return primary;
    getNextToken();
    auto test = make<SqlBooleanTest>();
    test->condition = std::move(primary);
    test->notValue = skipToken(kw::NOT);
    if (skipToken(kw::TRUE_))
        test->truthValue = TruthValue::True;
    else if (skipToken(kw::FALSE_))
        test->truthValue = TruthValue::False;
    else
        parseError("Truth value expected");
    return test;
}

ConditionPtr SqlParser::booleanPrimary()
{
    if (tokenType_ == tok::L_PAREN) {
        // One level of grouping adds two to depth_, one here and one in searchCondition, which
        // matters when kMaxNesting is changed.
        DepthGuard guard(*this);
        getNextToken();
        ConditionPtr inner = expectSearchCondition();
        expectRightParen();
        return inner;
    }
    return predicate();
}

// The left value is read before the kind of predicate is known, then moved into the production
// that the next token selects. Those productions are entered with their keyword or operator still
// current, so they begin by consuming it.
ConditionPtr SqlParser::predicate()
{
    if (tokenType_ == kw::EXISTS)
        return existsPredicate();
    if (tokenType_ == kw::UNIQUE)
        return uniquePredicate();
    ValueExprPtr left = expectRowValue();
    // IS comes before the test for NOT because its own NOT stands after the keyword, as in "x IS
    // NOT NULL", and isPredicate reads it.
    if (tokenType_ == kw::IS)
        return isPredicate(std::move(left));
    const bool negated = skipToken(kw::NOT);
    switch (tokenType_) {
    case kw::IN: return inPredicate(std::move(left), negated);
    case kw::LIKE: return likePredicate(std::move(left), negated);
    case kw::BETWEEN: return betweenPredicate(std::move(left), negated);
    default: break;
    }
    // A NOT behind the value fits only IN, LIKE and BETWEEN. It is already consumed, so "x NOT =
    // 1" has to fail here instead of passing as a plain comparison.
    if (negated)
        unexpectedToken();
    const ComparisonOperator op = comparisonFor(tokenType_);
    if (op == ComparisonOperator::Undefined)
        parseError("Predicate expected");
    return comparisonPredicate(std::move(left), op);
}

ConditionPtr SqlParser::comparisonPredicate(ValueExprPtr left, ComparisonOperator op)
{
    getNextToken();
    // ALL switches to a separate node that holds a subquery instead of a right-hand value, as in
    // "x > ALL (SELECT ...)".
    if (tokenType_ == kw::ALL) {
        auto quantified = make<SqlQuantifiedComparisonPredicate>();
        quantified->compOperator = op;
        quantified->compQuantifier = ComparisonQuantifier::All;
        quantified->left = std::move(left);
        getNextToken();
        quantified->query = expectTableSubQuery();
        return quantified;
    }
    auto comparison = make<SqlComparisonCondition>();
    comparison->comparisonOperator = op;
    comparison->left = std::move(left);
    comparison->right = expectRowValue();
    return comparison;
}

ConditionPtr SqlParser::betweenPredicate(ValueExprPtr left, bool notBetween)
{
    getNextToken();
    auto between = make<SqlBetweenPredicate>();
    between->notBetween = notBetween;
    between->expr = std::move(left);
    between->lowValue = expectRowValue();
    // The value productions have no use for AND and stop in front of it, so the first AND always
    // separates the bounds. In "x BETWEEN 1 AND 5 AND y = 2" the bounds are 1 and 5, and the
    // second AND is left for booleanTerm.
    expectKeyword(kw::AND, "AND");
    between->highValue = expectRowValue();
    return between;
}

ConditionPtr SqlParser::inPredicate(ValueExprPtr left, bool notIn)
{
    getNextToken();
    auto in = make<SqlInCondition>();
    in->notIn = notIn;
    in->valueExpr = std::move(left);
    expectLeftParen();
    // A value list is tried first. On SELECT, valueExpression returns null without consuming
    // anything, so subQuery can start at the same token. "IN (1, 2)" fills valueList with two
    // entries; "IN (SELECT ...)" sets queryExpr.
    if (ValueExprPtr first = valueExpression()) {
        in->valueList.push_back(std::move(first));
        while (skipToken(tok::COMMA)) {
            ValueExprPtr next = valueExpression();
            if (!next)
                parseError("Value expression expected");
            in->valueList.push_back(std::move(next));
        }
        expectRightParen();
    } else {
        // The parenthesis was consumed above, hence true. subQuery reads the closing one itself,
        // which is why only the list branch expects it.
        in->queryExpr = subQuery(true);
        if (!in->queryExpr)
            parseError("Table sub query expected");
    }
    return in;
}

ConditionPtr SqlParser::likePredicate(ValueExprPtr left, bool notLike)
{
    getNextToken();
    auto like = make<SqlLikeCondition>();
    like->notLike = notLike;
    like->matchValue = std::move(left);
    // The character form reads "||" as well, so a pattern may be put together: in "x LIKE 'a' ||
    // y" the pattern is the whole concatenation.
    like->pattern = expectCharacterValueExpression();
    return like;
}

// NOT is read once, ahead of the choice, and then checked by each form: IS NULL stores it, while
// IS DISTINCT FROM refuses it.
ConditionPtr SqlParser::isPredicate(ValueExprPtr left)
{
    getNextToken();
    const bool negated = skipToken(kw::NOT);
    if (skipToken(kw::NULL_)) {
        auto null = make<SqlNullCondition>();
        null->valueExpr = std::move(left);
        null->notNull = negated;
        return null;
    }
    if (skipToken(kw::OF)) {
        expectLeftParen();
        parseError("Type predicate is not supported");
    }
    if (tokenType_ == kw::DISTINCT) {
        if (negated)
            parseError("NOT not allowed for DISTINCT predicate");
        getNextToken();
        auto distinct = make<SqlDistinctPredicate>();
        distinct->expr1 = std::move(left);
        expectKeyword(kw::FROM, "FROM");
        distinct->expr2 = expectRowValueExpression();
        return distinct;
    }
    parseError("Invalid IS predicate");
}

ConditionPtr SqlParser::existsPredicate()
{
    getNextToken();
    // EXISTS TABLE name and EXISTS VIEW name ask about a structure and get a node of their own;
    // anything else must be a subquery in parentheses. structureType has to be set before the
    // keyword is consumed.
    if (tokenType_ == kw::TABLE || tokenType_ == kw::VIEW) {
        auto exists = make<SqlExistsStructureCondition>();
        exists->structureType = tokenType_ == kw::TABLE ? ExistsStructureType::Table : ExistsStructureType::View;
        getNextToken();
        exists->identifier = expectIdentifier(false);
        return exists;
    }
    auto exists = make<SqlExistsCondition>();
    exists->subQuery = expectTableSubQuery();
    return exists;
}

ConditionPtr SqlParser::uniquePredicate()
{
    getNextToken();
    auto unique = make<SqlUniqueCondition>();
    unique->subQuery = expectTableSubQuery();
    return unique;
}

// ---- Value expressions -----------------------------------------------------

ValueExprPtr SqlParser::valueExpression(ValueExprPtr firstFactor)
{
    // Numeric comes first and takes whatever valueExpressionPrimary accepts, strings and columns
    // included. The character form is therefore reached only by tokens that cannot start a numeric
    // value, such as UPPER, LOWER and TRIM. This works because a null from the numeric side has
    // consumed nothing.
    DepthGuard guard(*this);
    if (ValueExprPtr numeric = numericValueExpression(std::move(firstFactor)))
        return numeric;
    return characterValueExpression();
}

ValueExprPtr SqlParser::expectValueExpression(ValueExprPtr firstFactor)
{
    ValueExprPtr value = valueExpression(std::move(firstFactor));
    if (!value)
        parseError("Value expression expected");
    return value;
}

// Groups to the left by wrapping the result so far: "10 - 4 - 3" becomes (10 - 4) - 3, which is 3,
// and not 10 - (4 - 3), which is 9. firstFactor belongs to the first term only; later terms start
// from the tokens.
ValueExprPtr SqlParser::numericValueExpression(ValueExprPtr firstFactor)
{
    ValueExprPtr left = term(std::move(firstFactor));
    if (!left)
        return nullptr;
    for (;;) {
        // Saved before the token is consumed, because tokenType_ already belongs to the right
        // operand when the node is chosen.
        const int op = tokenType_;
        if (op != tok::PLUS && op != tok::MINUS)
            return left;
        getNextToken();
        ValueExprPtr right = term(nullptr);
        if (!right)
            parseError("Factor expected");
        if (op == tok::PLUS)
            left = make<SqlAddExpression>(std::move(left), std::move(right));
        else
            left = make<SqlSubtractExpression>(std::move(left), std::move(right));
    }
}

ValueExprPtr SqlParser::term(ValueExprPtr firstFactor)
{
    // A given first factor counts as already read, so parsing resumes at the operator behind it.
    // This level binds tighter than plus and minus: "a + 2 * 3" multiplies first.
    ValueExprPtr left = firstFactor ? std::move(firstFactor) : factor();
    if (!left)
        return nullptr;
    for (;;) {
        const int op = tokenType_;
        if (op != tok::ASTERISK && op != tok::SOLIDUS)
            return left;
        getNextToken();
        ValueExprPtr right = factor();
        if (!right)
            parseError("Factor expected");
        if (op == tok::ASTERISK)
            left = make<SqlMultiplyExpression>(std::move(left), std::move(right));
        else
            left = make<SqlDivideExpression>(std::move(left), std::move(right));
    }
}

// Accepts one sign, directly in front of a primary, so it binds tighter than any operator: "-2 *
// 3" is the product of a negated 2 and 3. A plus leaves no node. After a sign an operand is
// required, since the sign is already consumed.
ValueExprPtr SqlParser::factor()
{
    if (tokenType_ == tok::PLUS || tokenType_ == tok::MINUS) {
        const bool negate = tokenType_ == tok::MINUS;
        getNextToken();
        ValueExprPtr primary = valueExpressionPrimary();
        if (!primary)
            parseError("Factor expected");
        if (negate)
            return make<SqlNegateExpression>(std::move(primary));
        return primary;
    }
    return valueExpressionPrimary();
}

ValueExprPtr SqlParser::valueExpressionPrimary()
{
    switch (tokenType_) {
    case tok::IDEN: return columnReference();
    case tok::LOCAL_IDEN: {
        auto ref = make<SqlParameterReference>(tokenStr());
        getNextToken();
        return ref;
    }
    case tok::L_PAREN: {
        DepthGuard guard(*this);
        getNextToken();
        ValueExprPtr inner = expectValueExpression();
        expectRightParen();
        return inner;
    }
    case kw::CASE: return caseExpression();
    case kw::CAST: return castSpecification();
    case kw::AVG:
    case kw::MAX:
    case kw::MIN:
    case kw::SUM:
    case kw::COUNT: return setFunctionSpecification();
    // The unsigned form is used because a sign has been handled in factor(). When this finds
    // nothing either, null is returned with no token consumed.
    default: return unsignedValueSpecification();
    }
}

ValueExprPtr SqlParser::columnReference()
{
    if (tokenType_ != tok::IDEN)
        return nullptr;
    // qualifier() reads up to three parts, and a period still waiting after them brings a fourth,
    // so the longest name is "a.b.c.d". Only that fourth part may be a keyword.
    std::string name = qualifier();
    if (skipToken(tok::PERIOD))
        name += "." + expectIdentifier(true);
    return make<SqlColumnReference>(std::move(name));
}

// Concatenation groups to the left like the arithmetic operators: 'a' || 'b' || 'c' is ('a' ||
// 'b') || 'c'.
ValueExprPtr SqlParser::characterValueExpression()
{
    ValueExprPtr left = characterFactor();
    if (!left)
        return nullptr;
    while (skipToken(tok::CONCAT)) {
        ValueExprPtr right = characterFactor();
        if (!right)
            parseError("Character value expression expected");
        auto concat = make<SqlCharacterConcatenationOperation>();
        concat->left = std::move(left);
        concat->right = std::move(right);
        left = std::move(concat);
    }
    return left;
}

ValueExprPtr SqlParser::expectCharacterValueExpression()
{
    // Nested calls such as UPPER(LOWER(TRIM(x))) recurse through this method without passing
    // valueExpression, so they need a guard here.
    DepthGuard guard(*this);
    ValueExprPtr value = characterValueExpression();
    if (!value)
        parseError("Character value expression expected");
    return value;
}

ValueExprPtr SqlParser::characterFactor()
{
    ValueExprPtr primary = characterPrimary();
    if (!primary)
        return nullptr;
    // The wrapper node is made only when a collation was written; otherwise the primary goes
    // through unchanged. Collation belongs to one operand and not to the whole concatenation.
    std::string collation = collateClause();
    if (collation.empty())
        return primary;
    auto collate = make<SqlValueExpressionWithCollate>();
    collate->valueExpr = std::move(primary);
    collate->collate = std::move(collation);
    return collate;
}

ValueExprPtr SqlParser::characterPrimary()
{
    switch (tokenType_) {
    case kw::UPPER:
    case kw::LOWER: return characterFoldFunction();
    case kw::TRIM: return characterTrimFunction();
    default: return valueExpressionPrimary();
    }
}

ValueExprPtr SqlParser::characterFoldFunction()
{
    auto fold = make<SqlCharacterFoldFunction>();
    // Must be read before the keyword is consumed. characterPrimary sends only UPPER and LOWER
    // here, so anything but UPPER means LOWER.
    fold->operation = tokenType_ == kw::UPPER ? CharacterFoldOperation::Upper : CharacterFoldOperation::Lower;
    getNextToken();
    expectLeftParen();
    fold->valueExpr = expectCharacterValueExpression();
    expectRightParen();
    return fold;
}

ValueExprPtr SqlParser::characterTrimFunction()
{
    auto trim = make<SqlCharacterTrimFunction>();
    getNextToken();
    expectLeftParen();
    if (skipToken(kw::LEADING))
        trim->trimOperation = TrimOperation::Leading;
    else if (skipToken(kw::TRAILING))
        trim->trimOperation = TrimOperation::Trailing;
    else {
        skipToken(kw::BOTH);
        trim->trimOperation = TrimOperation::Both;
    }
    // The role of the first expression shows only afterwards. In TRIM(name) a right parenthesis
    // follows, so it is the value to trim; in TRIM('x' FROM name) it holds the characters to
    // remove and the value comes next. Without LEADING or TRAILING the operation is Both.
    ValueExprPtr first = expectCharacterValueExpression();
    if (tokenType_ == tok::R_PAREN) {
        trim->valueExpr = std::move(first);
    } else {
        trim->trimCharacters = std::move(first);
        skipToken(kw::FROM);
        trim->valueExpr = expectCharacterValueExpression();
    }
    expectRightParen();
    return trim;
}

ValueExprPtr SqlParser::caseExpression()
{
    DepthGuard guard(*this);
    getNextToken();
    auto expr = make<SqlCaseExpression>();
    // A WHEN directly after CASE selects the searched form, whose branches hold conditions.
    // Otherwise an operand comes first and the branches hold values to compare with it. Only one
    // of searchedWhen and simpleWhen is filled, and caseOperand stays null in the searched form.
    if (tokenType_ == kw::WHEN) {
        while (skipToken(kw::WHEN)) {
            SqlSearchedWhen when;
            when.condition = searchCondition();
            if (!when.condition)
                parseError("Search condition expected");
            expectKeyword(kw::THEN, "THEN");
            when.resultExpr = caseResult();
            expr->searchedWhen.push_back(std::move(when));
        }
    } else {
        expr->caseOperand = expectValueExpression();
        while (skipToken(kw::WHEN)) {
            SqlSimpleWhen when;
            when.whenOperand = expectValueExpression();
            expectKeyword(kw::THEN, "THEN");
            when.resultExpr = caseResult();
            expr->simpleWhen.push_back(std::move(when));
        }
    }
    if (skipToken(kw::ELSE))
        expr->elseValue = caseResult();
    expectKeyword(kw::END, "END");
    return expr;
}

// Adds NULL to what a THEN or ELSE may hold, since a value expression does not accept that word.
ValueExprPtr SqlParser::caseResult()
{
    if (skipToken(kw::NULL_))
        return make<SqlNullValue>();
    return expectValueExpression();
}

ValueExprPtr SqlParser::castSpecification()
{
    getNextToken();
    auto cast = make<SqlCastExpression>();
    expectLeftParen();
    if (skipToken(kw::NULL_))
        cast->operand = make<SqlNullValue>();
    else
        cast->operand = expectValueExpression();
    expectKeyword(kw::AS, "AS");
    expectDataType(cast->typeDefinition);
    expectRightParen();
    return cast;
}

void SqlParser::expectDataType(DataTypeDefinition &)
{
    // Every data type word is a disabled keyword, so no token names a type.
    parseError("Type expected");
}

ValueExprPtr SqlParser::setFunctionSpecification()
{
    auto function = make<SqlSetFunctionExpression>();
    function->functionType = setFunctionFor(tokenType_);
    function->quantifier = SetQuantifier::None;
    // The function type and this flag both come from the keyword, so they are taken before it is
    // consumed.
    const bool isCount = tokenType_ == kw::COUNT;
    getNextToken();
    expectLeftParen();
    // Only COUNT accepts the asterisk; SUM(*) goes to the other branch and fails for want of a
    // value. COUNT(DISTINCT x) also takes that branch, with quantifier Distinct and valueExpr x.
    if (isCount && skipToken(tok::ASTERISK)) {
        function->wild = true;
    } else {
        function->quantifier = setQuantifier();
        function->valueExpr = expectValueExpression();
    }
    expectRightParen();
    return function;
}

SetQuantifier SqlParser::setQuantifier()
{
    if (skipToken(kw::ALL))
        return SetQuantifier::All;
    if (skipToken(kw::DISTINCT))
        return SetQuantifier::Distinct;
    return SetQuantifier::None;
}

// ---- Literals --------------------------------------------------------------

ValueExprPtr SqlParser::exactNumericLiteral()
{
    if (tokenType_ == tok::U_INT) {
        std::int64_t value = 0;
        const std::string &s = tokenStr();
        auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
        // An integer above 9223372036854775807 is an error; it is not turned into a floating point
        // value.
        if (ec != std::errc() || ptr != s.data() + s.size())
            parseError("Invalid numeric value");
        getNextToken();
        return SqlLiteralValue::createInteger(value);
    }
    std::string text;
    if (tokenType_ == tok::REAL) {
        text = tokenStr();
    } else {
        // A number such as ".05" arrives as a period and an integer token. Joining the text gives
        // "0.05", which keeps the leading zero that converting "05" to a number first would lose.
        getNextToken(); // the period
        if (tokenType_ != tok::U_INT)
            parseError("Invalid floating point value");
        text = "0." + tokenStr();
    }
    double value = 0;
    if (!parseDouble(text, value))
        parseError("Invalid numeric value");
    getNextToken();
    // The literal comes from its own factory and not from make, so it is counted by hand. The
    // limit itself is tested the next time make runs.
    ++nodeCount_;
    return SqlLiteralValue::createFloat(value);
}

ValueExprPtr SqlParser::unsignedNumericLiteral()
{
    switch (tokenType_) {
    case tok::U_INT:
    case tok::REAL:
    case tok::PERIOD: return exactNumericLiteral();
    case tok::SCI_REAL: {
        double value = 0;
        if (!parseDouble(tokenStr(), value))
            throw SqlParserError("Invalid float value", lineNr_);
        getNextToken();
        ++nodeCount_;
        return SqlLiteralValue::createFloat(value);
    }
    default: return nullptr;
    }
}

// Null is possible only without a sign; after one, a number must follow. The digits are converted
// before the sign is applied, so the magnitude may not exceed 9223372036854775807 for negative
// numbers either.
ValueExprPtr SqlParser::signedNumericLiteral()
{
    if (tokenType_ != tok::PLUS && tokenType_ != tok::MINUS)
        return unsignedNumericLiteral();
    const bool negate = tokenType_ == tok::MINUS;
    getNextToken();
    ValueExprPtr number = unsignedNumericLiteral();
    if (!number)
        parseError("Number expected");
    if (negate)
        return make<SqlNegateExpression>(std::move(number));
    return number;
}

ValueExprPtr SqlParser::characterStringLiteral()
{
    std::string charSet;
    // An identifier that starts with an underscore names the character set of the string after it.
    // It may have up to three parts, two from schemaName and one more here, and a string must
    // follow because the name is already consumed.
    if (tokenType_ == tok::IDEN && !tokenStr().empty() && tokenStr()[0] == '_') {
        charSet = schemaName();
        if (!charSet.empty() && skipToken(tok::PERIOD))
            charSet += "." + expectIdentifier(false);
        if (tokenType_ != tok::STR)
            parseError("String literal expected");
    }
    if (tokenType_ != tok::STR)
        return nullptr;
    std::string text;
    // Neighbouring strings form one literal: 'ab' 'cd' gives "abcd". Line ends and comments are
    // skipped between tokens, so the pieces may stand on separate lines.
    while (tokenType_ == tok::STR) {
        text += tokenStr();
        getNextToken();
    }
    ++nodeCount_;
    return SqlLiteralValue::createString(std::move(text), std::move(charSet));
}

ValueExprPtr SqlParser::generalLiteral()
{
    const int kind = tokenType_;
    if (kind == tok::NSTR || kind == tok::HEX_STR || kind == tok::BIT_STR) {
        std::string text;
        // Joins neighbouring pieces of the same kind only; a string of another kind ends the
        // literal and is left as the next token.
        while (tokenType_ == kind) {
            text += tokenStr();
            getNextToken();
        }
        ++nodeCount_;
        if (kind == tok::NSTR)
            return SqlLiteralValue::createNString(std::move(text));
        if (kind == tok::HEX_STR)
            return SqlLiteralValue::createHexString(std::move(text));
        return SqlLiteralValue::createBitString(std::move(text));
    }
    // TRUE and FALSE are values too, so a condition can name a boolean attribute.
    if (kind == kw::TRUE_ || kind == kw::FALSE_) {
        getNextToken();
        ++nodeCount_;
        return SqlLiteralValue::createBoolean(kind == kw::TRUE_);
    }
    return characterStringLiteral();
}

ValueExprPtr SqlParser::literal()
{
    if (ValueExprPtr number = signedNumericLiteral())
        return number;
    return generalLiteral();
}

// Differs from literal() only in taking no sign, so that within expressions a plus or minus is
// left to factor() and numericValueExpression.
ValueExprPtr SqlParser::unsignedLiteral()
{
    if (ValueExprPtr number = unsignedNumericLiteral())
        return number;
    return generalLiteral();
}

ValueExprPtr SqlParser::generalValueSpecification()
{
    switch (tokenType_) {
    case tok::COLON: {
        auto param = make<SqlParameterRef>();
        param->name = parameterName();
        param->indicator = parameterName();
        return param;
    }
    case tok::Q_MARK:
        getNextToken();
        return make<SqlDynamicParameter>();
    case kw::USER:
        getNextToken();
        return make<SqlSpecialValue>(SpecialValueType::USER);
    default: return nullptr;
    }
}

ValueExprPtr SqlParser::unsignedValueSpecification()
{
    if (ValueExprPtr lit = unsignedLiteral())
        return lit;
    return generalValueSpecification();
}

ValueExprPtr SqlParser::valueSpecification()
{
    if (ValueExprPtr lit = literal())
        return lit;
    return generalValueSpecification();
}

// ---- Row values ------------------------------------------------------------

ValueExprPtr SqlParser::rowValue() { return rowValueConstructor(); }

ValueExprPtr SqlParser::expectRowValue()
{
    ValueExprPtr row = rowValue();
    if (!row)
        parseError("Row Value expected");
    return row;
}

// Fills one of three fields. A bare 5 sets rowElement, "(SELECT ...)" sets rowSubQuery, and "(1,
// 2)" sets rowElements with two entries. "(5)" also goes to rowElements, with a single entry, so a
// reader of the tree must handle both shapes of a single value.
ValueExprPtr SqlParser::rowValueConstructor()
{
    if (tokenType_ != tok::L_PAREN) {
        ValueExprPtr element = rowValueConstructorElement();
        if (!element)
            return nullptr;
        auto row = make<SqlRowValueConstructor>();
        row->rowElement = std::move(element);
        return row;
    }
    DepthGuard guard(*this);
    getNextToken();
    auto row = make<SqlRowValueConstructor>();
    // A query consumes its own right parenthesis, so this path returns at once. When null comes
    // back for "(1, 2)", only the left parenthesis has been consumed and the element loop starts
    // at the 1.
    row->rowSubQuery = subQuery(true);
    if (row->rowSubQuery)
        return row;
    do {
        row->rowElements.push_back(expectRowValueConstructorElement());
    } while (skipToken(tok::COMMA));
    expectRightParen();
    return row;
}

ValueExprPtr SqlParser::expectRowValueConstructor()
{
    ValueExprPtr row = rowValueConstructor();
    if (!row)
        parseError("Row Value Constructor expected");
    return row;
}

// NULL and DEFAULT are accepted as whole elements only, before the value expression is tried,
// because inside an expression neither word is an operand.
ValueExprPtr SqlParser::rowValueConstructorElement()
{
    if (skipToken(kw::NULL_))
        return make<SqlNullValue>();
    if (skipToken(kw::DEFAULT))
        return make<SqlDefaultValue>();
    return valueExpression();
}

ValueExprPtr SqlParser::expectRowValueConstructorElement()
{
    ValueExprPtr element = rowValueConstructorElement();
    if (!element)
        parseError("Row Value expected");
    return element;
}

// Tries three productions in turn on the same token. That works because each returns null only
// when it has consumed nothing; a production that fails halfway throws instead.
ValueExprPtr SqlParser::expectRowValueExpression()
{
    if (ValueExprPtr value = valueSpecification())
        return value;
    if (ValueExprPtr value = valueExpression())
        return value;
    if (ValueExprPtr value = rowValueConstructor())
        return value;
    parseError("Row value expression expected");
}

} // namespace kelvara::sql
