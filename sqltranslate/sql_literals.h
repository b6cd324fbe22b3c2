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
enum class TimeZoneField : std::uint8_t { Undefined, Hour, Minute };
enum class DateTimeField : std::uint8_t { Undefined, Year, Month, Day, Hour, Minute, Second };
enum class ScopeOption : std::uint8_t { Undefined, Global, Local };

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

// A date and time as days since 1899-12-30, the time of day as the fraction.
using SqlDateTimeValue = double;

enum class SqlVariantType : std::uint8_t { Unassigned, Null, Integer, Float, Boolean, Char, WideChar, TimeStamp };

// A tagged value handed to a literal from outside the SQL model.
struct SqlVariant {
    SqlVariantType type = SqlVariantType::Unassigned;
    std::int64_t intValue = 0;
    double floatValue = 0; // Float, and TimeStamp as SqlDateTimeValue
    bool boolValue = false;
    char32_t charValue = 0; // Char and WideChar
};

class SqlLiteral;
using LiteralPtr = std::shared_ptr<SqlLiteral>;

class SqlLiteral {
public:
    virtual ~SqlLiteral() = default;
    // "Integer", "Date Time": the literal's kind in words, for messages.
    virtual const char *displayName() const = 0;

    bool isNull() const { return null_; }
    void assignNull() { null_ = true; }
    // A literal's own default is NULL.
    void assignDefaultValue() { null_ = true; }

    virtual std::int64_t asInteger() const;
    virtual double asFloat() const;
    virtual std::string asString() const;
    virtual bool asBoolean() const;
    virtual SqlDateTimeValue asDateTime() const;
    // The value as SQL text: NULL, 42, 'it''s'.
    virtual std::string asSql() const;

    // Setting a value clears NULL; a literal that cannot hold the value raises.
    virtual void setAsInteger(std::int64_t v);
    virtual void setAsFloat(double v);
    virtual void setAsString(const std::string &v);
    virtual void setAsBoolean(bool v);
    virtual void setAsDateTime(SqlDateTimeValue v);
    void setAsSql(const std::string &v) { setAsString(v); }
    // Takes the other literal's value (and NULL) in this literal's own kind.
    virtual void assignLiteral(const SqlLiteral &source);
    void assignVariant(const SqlVariant &v);

    virtual bool isDataType(DataType type) const { return false; }
    virtual bool isIntegerType() const { return false; }
    virtual bool isRealType() const { return false; }
    virtual bool isStringType() const { return false; }
    virtual bool isBooleanType() const { return false; }
    virtual bool isDateTimeType() const { return false; }

    virtual CompareResult compare(const SqlLiteral &other) const { return CompareResult::Undefined; }
    virtual LiteralPtr duplicate() const = 0;

protected:
    // For assignLiteral: NULL is taken over without converting anything.
    bool takeNull(const SqlLiteral &source);
    bool null_ = false;
};

class SqlNull : public SqlLiteral {
public:
    SqlNull() { null_ = true; }
    const char *displayName() const override { return "Null"; }
    std::string asSql() const override { return "NULL"; }
    void assignLiteral(const SqlLiteral &) override {}
    LiteralPtr duplicate() const override { return std::make_shared<SqlNull>(); }
};

class SqlInteger : public SqlLiteral {
public:
    explicit SqlInteger(std::int64_t v) : value(v) {}
    const char *displayName() const override { return "Integer"; }
    std::int64_t asInteger() const override { return value; }
    double asFloat() const override { return static_cast<double>(value); }
    std::string asString() const override { return std::to_string(value); }
    bool asBoolean() const override { return value != 0; }
    void setAsInteger(std::int64_t v) override;
    void setAsFloat(double v) override;
    void setAsString(const std::string &v) override;
    void setAsBoolean(bool v) override;
    void assignLiteral(const SqlLiteral &source) override;
    bool isDataType(DataType t) const override;
    bool isIntegerType() const override { return true; }
    CompareResult compare(const SqlLiteral &other) const override;
    LiteralPtr duplicate() const override;
    std::int64_t value;
};

class SqlFloat : public SqlLiteral {
public:
    explicit SqlFloat(double v) : value(v) {}
    const char *displayName() const override { return "Float"; }
    std::int64_t asInteger() const override;
    double asFloat() const override { return value; }
    std::string asString() const override;
    void setAsInteger(std::int64_t v) override;
    void setAsFloat(double v) override;
    void setAsString(const std::string &v) override;
    void assignLiteral(const SqlLiteral &source) override;
    bool isDataType(DataType t) const override;
    bool isRealType() const override { return true; }
    CompareResult compare(const SqlLiteral &other) const override;
    LiteralPtr duplicate() const override;
    double value;
};

class SqlString : public SqlLiteral {
public:
    explicit SqlString(std::string v, std::string charSet = {}) : value(std::move(v)), charSet(std::move(charSet)) {}
    const char *displayName() const override { return "String"; }
    std::string asString() const override { return value; }
    std::string asSql() const override;
    void setAsString(const std::string &v) override;
    void assignLiteral(const SqlLiteral &source) override;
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
    const char *displayName() const override { return "N String"; }
    std::string asString() const override { return value; }
    std::string asSql() const override;
    void setAsString(const std::string &v) override;
    void assignLiteral(const SqlLiteral &source) override;
    bool isDataType(DataType t) const override;
    bool isStringType() const override { return true; }
    CompareResult compare(const SqlLiteral &other) const override;
    LiteralPtr duplicate() const override;
    std::string value;
};

class SqlBoolean : public SqlLiteral {
public:
    explicit SqlBoolean(bool v) : value(v) {}
    const char *displayName() const override { return "Boolean"; }
    bool asBoolean() const override { return value; }
    void setAsBoolean(bool v) override;
    void assignLiteral(const SqlLiteral &source) override;
    std::int64_t asInteger() const override { return value ? 1 : 0; }
    std::string asString() const override { return value ? "True" : "False"; }
    std::string asSql() const override { return null_ ? "NULL" : value ? "TRUE" : "FALSE"; }
    bool isDataType(DataType t) const override { return t == DataType::Bit; }
    bool isBooleanType() const override { return true; }
    CompareResult compare(const SqlLiteral &other) const override;
    LiteralPtr duplicate() const override;
    bool value;
};

// A date and time: its text is "2024-03-01 10:00:00" (".250" when there are
// milliseconds), its SQL a TIMESTAMP literal.
class SqlDateTime : public SqlLiteral {
public:
    explicit SqlDateTime(SqlDateTimeValue v) : value(v) {}
    const char *displayName() const override { return "Date Time"; }
    double asFloat() const override { return value; }
    SqlDateTimeValue asDateTime() const override { return value; }
    std::string asString() const override;
    std::string asSql() const override;
    void setAsFloat(double v) override;
    void setAsDateTime(SqlDateTimeValue v) override;
    // "2024-03-01", "2024-03-01 10:00[:00[.250]]" or a time alone, "10:00:00".
    void setAsString(const std::string &v) override;
    void assignLiteral(const SqlLiteral &source) override;
    bool isDataType(DataType t) const override;
    bool isDateTimeType() const override { return true; }
    CompareResult compare(const SqlLiteral &other) const override;
    LiteralPtr duplicate() const override;
    SqlDateTimeValue value;
};

// The days and time of a calendar date and time of day (no range check
// beyond the calendar's own).
SqlDateTimeValue encodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, double second = 0);

// A row of values; the elements are shared with whoever else holds them.
class SqlLiteralArray : public SqlLiteral {
public:
    explicit SqlLiteralArray(std::vector<LiteralPtr> v) : value(std::move(v)) {}
    const char *displayName() const override { return "Literal Array"; }
    // "(1, 'a', NULL)" as the elements' texts: "(1, a, NULL)".
    std::string asString() const override;
    std::string asSql() const override;
    LiteralPtr duplicate() const override;
    std::vector<LiteralPtr> value;
};

struct SingleDateTimeField {
    DateTimeField field = DateTimeField::Undefined;
    int precision = 0;
    int fracPrecision = 0;
};

// YEAR TO MONTH, DAY(3) TO SECOND(6), HOUR alone (end field undefined).
struct IntervalQualifier {
    SingleDateTimeField startField;
    SingleDateTimeField endField;
};

// "YEAR", "MINUTE", ...; empty for Undefined.
std::string dateTimeFieldName(DateTimeField field);
std::string intervalQualifierText(const IntervalQualifier &q);

struct DataTypeDefinition {
    DataType dataType = DataType::Undefined;
    int length = 0;
    int precision = 0;
    int scale = 0;
    bool withTimeZone = false;
    IntervalQualifier qualifier;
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
