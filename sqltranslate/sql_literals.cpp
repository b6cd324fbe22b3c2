#include "sqltranslate/sql_literals.h"

#include "sqltranslate/sql_errors.h"

#include <cmath>
#include <cstdio>

namespace kelvara::sql {

std::string comparisonOperatorText(ComparisonOperator op)
{
    switch (op) {
    case ComparisonOperator::Equal: return "=";
    case ComparisonOperator::NotEqual: return "<>";
    case ComparisonOperator::Less: return "<";
    case ComparisonOperator::Greater: return ">";
    case ComparisonOperator::LessOrEqual: return "<=";
    case ComparisonOperator::GreaterOrEqual: return ">=";
    case ComparisonOperator::Undefined: break;
    }
    return {};
}

bool dataTypeHasLength(DataType type)
{
    switch (type) {
    case DataType::Char:
    case DataType::VarChar:
    case DataType::Text:
    case DataType::Binary:
    case DataType::VarBinary:
    case DataType::Image: return true;
    default: return false;
    }
}

std::string typeName(DataType type, int length)
{
    static const char *const names[] = {
        "", "tinyint", "smallint", "int", "bigint", "numeric", "decimal", "float", "double", "real",
        "smallmoney", "money", "date", "time", "smalldatetime", "datetime", "timestamp", "interval",
        "char", "varchar", "text", "nchar", "nvarchar", "ntext", "binary", "varbinary", "image", "bit"};
    std::string name = names[static_cast<int>(type)];
    if (dataTypeHasLength(type))
        name += "(" + std::to_string(length) + ")";
    return name;
}

std::int64_t SqlLiteral::asInteger() const { throw SqlLiteralError("Cannot convert to integer"); }
double SqlLiteral::asFloat() const { throw SqlLiteralError("Cannot convert to float"); }
std::string SqlLiteral::asString() const { throw SqlLiteralError("Cannot convert to string"); }
bool SqlLiteral::asBoolean() const { throw SqlLiteralError("Cannot convert to boolean"); }
std::string SqlLiteral::asSql() const { return null_ ? "NULL" : asString(); }

namespace {
template <typename T>
CompareResult order(const T &a, const T &b)
{
    if (a < b)
        return CompareResult::Less;
    if (b < a)
        return CompareResult::Greater;
    return CompareResult::Equal;
}
} // namespace

// Truncated toward zero; a value no 64-bit integer holds (or NaN) is refused
// rather than turned into an arbitrary number.
std::int64_t SqlFloat::asInteger() const
{
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (std::isnan(value) || value < -limit || value >= limit)
        throw SqlLiteralError("Integer overflow");
    return static_cast<std::int64_t>(value);
}

bool SqlInteger::isDataType(DataType t) const { return t == DataType::SmallInt || t == DataType::Int; }
CompareResult SqlInteger::compare(const SqlLiteral &other) const
{
    if (other.isRealType())
        return order(asFloat(), other.asFloat());
    return order(value, other.asInteger());
}
LiteralPtr SqlInteger::duplicate() const
{
    auto copy = std::make_shared<SqlInteger>(value);
    if (null_)
        copy->assignNull();
    return copy;
}

std::string SqlFloat::asString() const
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15g", value);
    return buf;
}
bool SqlFloat::isDataType(DataType t) const
{
    return t == DataType::Numeric || t == DataType::Decimal || t == DataType::Float ||
           t == DataType::DoublePrecision || t == DataType::Real;
}
CompareResult SqlFloat::compare(const SqlLiteral &other) const { return order(value, other.asFloat()); }
LiteralPtr SqlFloat::duplicate() const
{
    auto copy = std::make_shared<SqlFloat>(value);
    if (null_)
        copy->assignNull();
    return copy;
}

std::string SqlString::asSql() const
{
    if (null_)
        return "NULL";
    std::string out = "'";
    for (char c : value) {
        out.push_back(c);
        if (c == '\'')
            out.push_back('\'');
    }
    return out + "'";
}
bool SqlString::isDataType(DataType t) const
{
    return t == DataType::Char || t == DataType::VarChar || t == DataType::Text;
}
CompareResult SqlString::compare(const SqlLiteral &other) const { return order(value, other.asString()); }
LiteralPtr SqlString::duplicate() const
{
    auto copy = std::make_shared<SqlString>(value, charSet);
    if (null_)
        copy->assignNull();
    return copy;
}

std::string SqlNString::asSql() const { return null_ ? "NULL" : "'" + value + "'"; }
bool SqlNString::isDataType(DataType t) const
{
    return t == DataType::NChar || t == DataType::NVarChar || t == DataType::NText;
}
CompareResult SqlNString::compare(const SqlLiteral &other) const { return order(value, other.asString()); }
LiteralPtr SqlNString::duplicate() const
{
    // A copy of a NULL stays NULL, or a stored NULL would read back as ''.
    auto copy = std::make_shared<SqlNString>(value);
    if (null_)
        copy->assignNull();
    return copy;
}

CompareResult SqlBoolean::compare(const SqlLiteral &other) const { return order(value, other.asBoolean()); }
LiteralPtr SqlBoolean::duplicate() const
{
    auto copy = std::make_shared<SqlBoolean>(value);
    if (null_)
        copy->assignNull();
    return copy;
}

} // namespace kelvara::sql
