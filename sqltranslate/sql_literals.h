#pragma once
// SQL literal values, the codes shared by the parser and the node tree, and
// the small definition records (data type, column, sort key).  Literals are
// shared between nodes by reference count (std::shared_ptr).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelvara::sql {

enum class SetQuantifier : std::uint8_t { Undefined, None, Distinct, All };
enum class ComputationalOperation : std::uint8_t {
    Undefined, AVG, MAX, MIN, SUM, EVERY, ANY, SOME, COUNT, STDDEV_POP, STDDEV_SAMP, VAR_SAMP, VAR_POP,
    COLLECT, FUSION, INTERSECTION
};
enum class ComparisonOperator : std::uint8_t { Undefined, Equal, NotEqual, Less, Greater, LessOrEqual, GreaterOrEqual };
enum class ComparisonQuantifier : std::uint8_t { Undefined, All, Some, Any };
enum class OrderSpecification : std::uint8_t { Undefined, Ascending, Descending };
enum class TruthValue : std::uint8_t { Undefined, True, False, Unknown };
enum class CompareResult : std::uint8_t { Less, Equal, Greater, Undefined };
enum class DropBehavior : std::uint8_t { Undefined, Cascade, Restrict };

enum class DataType : std::uint8_t {
    Undefined, TinyInt, SmallInt, Int, BigInt, Numeric, Decimal, Float, DoublePrecision, Real, SmallMoney,
    Money, Date, Time, SmallDateTime, DateTime, TimeStamp, Interval, Char, VarChar, Text, NChar, NVarChar,
    NText, Binary, VarBinary, Image, Bit
};

// "=", "<>", ... ; empty for Undefined.
std::string comparisonOperatorText(ComparisonOperator op);
// "char(5)", "int", ... as the SQL text output writes a type.
std::string typeName(DataType type, int length = 0);
bool dataTypeHasLength(DataType type);

class SqlLiteral;
using LiteralPtr = std::shared_ptr<SqlLiteral>;

class SqlLiteral {
public:
    virtual ~SqlLiteral() = default;

    bool isNull() const { return null_; }
    void assignNull() { null_ = true; }

    virtual std::int64_t asInteger() const;
    virtual double asFloat() const;
    virtual std::string asString() const;
    virtual bool asBoolean() const;
    // The value as SQL text: NULL, 42, 'it''s'.
    virtual std::string asSql() const;

    virtual bool isDataType(DataType type) const { return false; }
    virtual bool isIntegerType() const { return false; }
    virtual bool isRealType() const { return false; }
    virtual bool isStringType() const { return false; }
    virtual bool isBooleanType() const { return false; }

    virtual CompareResult compare(const SqlLiteral &other) const { return CompareResult::Undefined; }
    virtual LiteralPtr duplicate() const = 0;

protected:
    bool null_ = false;
};

class SqlNull : public SqlLiteral {
public:
    SqlNull() { null_ = true; }
    std::string asSql() const override { return "NULL"; }
    LiteralPtr duplicate() const override { return std::make_shared<SqlNull>(); }
};

class SqlInteger : public SqlLiteral {
public:
    explicit SqlInteger(std::int64_t v) : value(v) {}
    std::int64_t asInteger() const override { return value; }
    double asFloat() const override { return static_cast<double>(value); }
    std::string asString() const override { return std::to_string(value); }
    bool asBoolean() const override { return value != 0; }
    bool isDataType(DataType t) const override;
    bool isIntegerType() const override { return true; }
    CompareResult compare(const SqlLiteral &other) const override;
    LiteralPtr duplicate() const override;
    std::int64_t value;
};

class SqlFloat : public SqlLiteral {
public:
    explicit SqlFloat(double v) : value(v) {}
    std::int64_t asInteger() const override;
    double asFloat() const override { return value; }
    std::string asString() const override;
    bool isDataType(DataType t) const override;
    bool isRealType() const override { return true; }
    CompareResult compare(const SqlLiteral &other) const override;
    LiteralPtr duplicate() const override;
    double value;
};

class SqlString : public SqlLiteral {
public:
    explicit SqlString(std::string v, std::string charSet = {}) : value(std::move(v)), charSet(std::move(charSet)) {}
    std::string asString() const override { return value; }
    std::string asSql() const override;
    bool isDataType(DataType t) const override;
    bool isStringType() const override { return true; }
    CompareResult compare(const SqlLiteral &other) const override;
    LiteralPtr duplicate() const override;
    std::string value;
    std::string charSet;
};

// National string: kept as the bytes the lexer read (one byte per character).
class SqlNString : public SqlLiteral {
public:
    explicit SqlNString(std::string v) : value(std::move(v)) {}
    std::string asString() const override { return value; }
    std::string asSql() const override;
    bool isDataType(DataType t) const override;
    bool isStringType() const override { return true; }
    CompareResult compare(const SqlLiteral &other) const override;
    LiteralPtr duplicate() const override;
    std::string value;
};

class SqlBoolean : public SqlLiteral {
public:
    explicit SqlBoolean(bool v) : value(v) {}
    bool asBoolean() const override { return value; }
    std::int64_t asInteger() const override { return value ? 1 : 0; }
    std::string asString() const override { return value ? "True" : "False"; }
    std::string asSql() const override { return null_ ? "NULL" : value ? "TRUE" : "FALSE"; }
    bool isDataType(DataType t) const override { return t == DataType::Bit; }
    bool isBooleanType() const override { return true; }
    CompareResult compare(const SqlLiteral &other) const override;
    LiteralPtr duplicate() const override;
    bool value;
};

struct DataTypeDefinition {
    DataType dataType = DataType::Undefined;
    int length = 0;
    int precision = 0;
    int scale = 0;
    bool withTimeZone = false;
};

struct ColumnDefinition {
    virtual ~ColumnDefinition() = default;
    std::string name;
    DataTypeDefinition typeDefinition;
    bool allowNull = true;
    bool unique = false;
    bool primaryKey = false;
    LiteralPtr defaultValue;
};

struct SortSpecification {
    std::string columnName;
    OrderSpecification orderSpec = OrderSpecification::Undefined;
    std::int64_t columnKey = 0; // a column number given instead of a name
    bool hasColumnKey = false;
    std::string collateClause;
};

} // namespace kelvara::sql
