/*
 * Builds the literal nodes of the tree and guards how statement lists grow. Each factory makes a
 * shared literal, wraps it in a new node owned by the caller and stamps the matching kind on it.
 * The node's constructor does not compare the two, so using the factories is what keeps kind and
 * value class in step.
 */
#include "sqltranslate/sql_nodes.h"

#include "sqltranslate/sql_errors.h"

namespace kelvara::sql {

std::unique_ptr<SqlLiteralValue> SqlLiteralValue::createInteger(std::int64_t v)
{
    return std::make_unique<SqlLiteralValue>(std::make_shared<SqlInteger>(v), LiteralKind::Integer);
}

std::unique_ptr<SqlLiteralValue> SqlLiteralValue::createFloat(double v)
{
    return std::make_unique<SqlLiteralValue>(std::make_shared<SqlFloat>(v), LiteralKind::Float);
}

std::unique_ptr<SqlLiteralValue> SqlLiteralValue::createString(std::string v, std::string charSet)
{
    return std::make_unique<SqlLiteralValue>(std::make_shared<SqlString>(std::move(v), std::move(charSet)),
                                             LiteralKind::String);
}

std::unique_ptr<SqlLiteralValue> SqlLiteralValue::createNString(std::string v)
{
    return std::make_unique<SqlLiteralValue>(std::make_shared<SqlNString>(std::move(v)), LiteralKind::NString);
}

// Held as a SqlString, as a bit string is, so isStringType() is true and only the kind tells them
// apart. The text is stored as passed, without checking or converting its digits.
std::unique_ptr<SqlLiteralValue> SqlLiteralValue::createHexString(std::string v)
{
    return std::make_unique<SqlLiteralValue>(std::make_shared<SqlString>(std::move(v)), LiteralKind::HexString);
}

std::unique_ptr<SqlLiteralValue> SqlLiteralValue::createBitString(std::string v)
{
    return std::make_unique<SqlLiteralValue>(std::make_shared<SqlString>(std::move(v)), LiteralKind::BitString);
}

std::unique_ptr<SqlLiteralValue> SqlLiteralValue::createBoolean(bool v)
{
    return std::make_unique<SqlLiteralValue>(std::make_shared<SqlBoolean>(v), LiteralKind::Boolean);
}

std::unique_ptr<SqlLiteralValue> SqlLiteralValue::createDateTime(SqlDateTimeValue v)
{
    return std::make_unique<SqlLiteralValue>(std::make_shared<SqlDateTime>(v), LiteralKind::DateTime);
}

void SqlStatementList::add(StatementPtr statement)
{
    // Throws before the list is touched, so a failed call leaves it unchanged.
    if (!statement)
        throw SqlAssertionError("empty statement added to a statement list");
    list.push_back(std::move(statement));
}

} // namespace kelvara::sql
