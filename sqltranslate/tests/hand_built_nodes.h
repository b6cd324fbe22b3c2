#pragma once
// Expression nodes built by hand, for the functions and forms no live keyword
// of the parser reaches.
#include "sqltranslate/sql_nodes.h"

#include <cstdint>
#include <memory>

namespace kelvara::sql::test {

inline ValueExprPtr num(std::int64_t v) { return SqlLiteralValue::createInteger(v); }
inline ValueExprPtr str(const char *s) { return SqlLiteralValue::createString(s); }
inline ValueExprPtr nul() { return std::make_unique<SqlNullValue>(); }
inline ValueExprPtr col(const char *name) { return std::make_unique<SqlColumnReference>(name); }

// A node of type T with its members set by fill.
template <typename T, typename Fill>
ValueExprPtr node(Fill fill)
{
    auto n = std::make_unique<T>();
    fill(*n);
    return n;
}

} // namespace kelvara::sql::test
