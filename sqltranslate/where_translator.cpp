/*
 * Turns a parsed SQL WHERE tree into a MongoDB query object for the shell, and LIKE patterns into
 * JavaScript regex literals. The public entry starts a recursive walk that picks a builder by the
 * node's dynamic type; the builders resolve field names and literals, then wrap them in operator
 * objects. A negated flag travels down the walk: NOT flips it, simple predicates absorb it in
 * their operator, and AND and OR wrap their positive form in $nor. There is no shared state, and a
 * condition that cannot be expressed ends the translation with a WhereTranslationError instead of
 * a partial query.
 */
#include "sqltranslate/where_translator.h"

#include <cctype>
#include <limits>
#include <vector>

namespace kelvara::sqltranslate {

using namespace kelvara::sql;

namespace {

// Since this never returns, a function may end on a refusal without a return value, and code after
// a failed check can rely on the checked condition.
[[noreturn]] void refuseWhere(const char *why) { throw WhereTranslationError(why); }

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // The casts matter: std::tolower has undefined behaviour for a negative char, which a
    // non-ASCII byte may be.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool isObjectIdText(std::string_view s)
{
    // An ObjectId is 12 bytes written as 24 hex digits; upper and lower case both pass.
    if (s.size() != 24)
        return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// The single element of a row value, or the expression itself.
const SqlValueExpression *unwrap(const SqlValueExpression *e)
{
    // Loops so that nested parentheses such as ((5)) come down to the inner expression. A row with
    // several elements or a subquery is returned as it is, and the callers' casts then reject it.
    while (e) {
        const auto *row = dynamic_cast<const SqlRowValueConstructor *>(e);
        if (!row)
            return e;
        if (row->rowElement)
            e = row->rowElement.get();
        else if (row->rowElements.size() == 1 && !row->rowSubQuery)
            e = row->rowElements.front().get();
        else
            return e;
    }
    // Reached only with a null pointer. The callers use dynamic_cast on the result, so null simply
    // counts as no match.
    return e;
}

// A field is a column reference or a quoted name ('my field').
bool fieldName(const SqlValueExpression *expr, std::string &name)
{
    // Two kinds of failure: false means the expression is not a field at all and the caller
    // decides what to do, while a field with an unacceptable name throws at once.
    expr = unwrap(expr);
    if (const auto *col = dynamic_cast<const SqlColumnReference *>(expr)) {
        name = col->columnName;
    } else if (const auto *lit = dynamic_cast<const SqlLiteralValue *>(expr);
               lit && (lit->kind == LiteralKind::String || lit->kind == LiteralKind::NString)) {
        name = lit->value->asString();
    } else {
        return false;
    }
    // "$" names are query operators ($where runs code on the server).
    if (name.empty() || name[0] == '$' || name.find('\0') != std::string::npos)
        refuseWhere("field name");
    return true;
}

bool isColumn(const SqlValueExpression *expr)
{
    // Narrower than fieldName: a quoted text does not count here, because in a comparison it may
    // be either a field or a value.
    return dynamic_cast<const SqlColumnReference *>(unwrap(expr)) != nullptr;
}

// Converts a literal, with at most one leading minus, to a shell value. The field name is needed
// because a text compared with _id may have to become an ObjectId.
ShellValue literalValue(const SqlValueExpression *expr, const std::string &field)
{
    expr = unwrap(expr);
    bool negate = false;
    if (const auto *neg = dynamic_cast<const SqlNegateExpression *>(expr)) {
        negate = true;
        // The operand is unwrapped again so that -(5) works. A second minus, as in -(-5), is not a
        // literal at this point and is refused below.
        expr = unwrap(neg->operand.get());
    }
    const auto *lit = dynamic_cast<const SqlLiteralValue *>(expr);
    if (!lit)
        refuseWhere("value is not a literal");
    switch (lit->kind) {
    case LiteralKind::Integer: {
        const std::int64_t v = lit->value->asInteger();
        return ShellValue::integer(negate ? -v : v);
    }
    case LiteralKind::Float: {
        const double v = lit->value->asFloat();
        return ShellValue::number(negate ? -v : v);
    }
    case LiteralKind::String:
    case LiteralKind::NString: {
        if (negate)
            refuseWhere("negated string");
        std::string text = lit->value->asString();
        // MongoDB does not treat a string and an ObjectId as equal, so a 24-digit hex text for _id
        // has to be sent as an ObjectId. The hex check also guarantees that the raw text holds no
        // quote or backslash that could break out of the call.
        if (equalsNoCase(field, "_id") && isObjectIdText(text))
            return ShellValue::raw("ObjectId(\"" + text + "\")");
        return ShellValue::string(std::move(text));
    }
    case LiteralKind::Boolean:
        if (negate)
            refuseWhere("negated truth value");
        return ShellValue::boolean(lit->value->asBoolean());
    default: refuseWhere("unsupported literal");
    }
}

// Equal has no entry and gives nullptr, so callers must handle it before asking for a name.
const char *operatorName(ComparisonOperator op)
{
    switch (op) {
    case ComparisonOperator::NotEqual: return "$ne";
    case ComparisonOperator::Less: return "$lt";
    case ComparisonOperator::Greater: return "$gt";
    case ComparisonOperator::LessOrEqual: return "$lte";
    case ComparisonOperator::GreaterOrEqual: return "$gte";
    default: return nullptr;
    }
}

// Swaps the direction for a comparison written value first: 5 < age is the same as age > 5. Equal
// and NotEqual are symmetric and stay as they are. This is not negation, which would turn < into
// >=.
ComparisonOperator mirrored(ComparisonOperator op)
{
    switch (op) {
    case ComparisonOperator::Less: return ComparisonOperator::Greater;
    case ComparisonOperator::Greater: return ComparisonOperator::Less;
    case ComparisonOperator::LessOrEqual: return ComparisonOperator::GreaterOrEqual;
    case ComparisonOperator::GreaterOrEqual: return ComparisonOperator::LessOrEqual;
    default: return op;
    }
}

ShellValue fieldObject(std::string field, ShellValue value)
{
    ShellValue obj = ShellValue::object();
    obj.add(std::move(field), std::move(value));
    return obj;
}

// Together with fieldObject this builds the usual nesting: age > 5 becomes {age: {$gt: 5}}.
ShellValue operatorObject(const char *op, ShellValue value)
{
    ShellValue obj = ShellValue::object();
    obj.add(op, std::move(value));
    return obj;
}

ShellValue comparison(const SqlComparisonCondition &c, bool negated)
{
    std::string field;
    ComparisonOperator op = c.comparisonOperator;
    const SqlValueExpression *valueExpr = nullptr;
    // Columns are looked for on both sides before quoted names are considered. So in 'abc' = name
    // the column is the field and 'abc' the value, while in 'my field' = 3 the quoted text on the
    // left is the field.
    const bool leftColumn = isColumn(c.left.get());
    const bool rightColumn = isColumn(c.right.get());
    if (leftColumn && rightColumn)
        refuseWhere("comparison of two fields");
    if (rightColumn) {
        fieldName(c.right.get(), field);
        valueExpr = c.left.get();
        // The query form always puts the field first, so moving the column to the front must turn
        // the operator round.
        op = mirrored(op);
    } else if (fieldName(c.left.get(), field)) {
        valueExpr = c.right.get();
    } else {
        refuseWhere("comparison needs one field and one value");
    }
    // Must run before the returns below, which move field away.
    ShellValue value = literalValue(valueExpr, field);
    if (!negated) {
        if (op == ComparisonOperator::Equal)
            return fieldObject(std::move(field), std::move(value));
        return fieldObject(std::move(field), operatorObject(operatorName(op), std::move(value)));
    }
    if (op == ComparisonOperator::Equal)
        return fieldObject(std::move(field), operatorObject("$ne", std::move(value)));
    if (op == ComparisonOperator::NotEqual)
        return fieldObject(std::move(field), std::move(value));
    // NOT (age < 5) becomes {age: {$not: {$lt: 5}}} and not $gte. The two differ in MongoDB: $not
    // also matches documents where the field is missing or has a type that does not compare with
    // the number.
    return fieldObject(std::move(field), operatorObject("$not", operatorObject(operatorName(op), std::move(value))));
}

std::string requireField(const SqlValueExpression *expr)
{
    std::string field;
    if (!fieldName(expr, field))
        refuseWhere("predicate needs a field");
    // Turns fieldName's false into a refusal, for predicates that have only one place where the
    // field can stand.
    return field;
}

ShellValue inList(const SqlInCondition &c, bool negated)
{
    if (c.queryExpr || c.valueList.empty())
        refuseWhere("IN with a subquery");
    std::string field = requireField(c.valueExpr.get());
    ShellValue list = ShellValue::array();
    for (const auto &item : c.valueList)
        list.push(literalValue(item.get(), field));
    // Two negations cancel out: NOT (x NOT IN (1, 2)) gives true != true, which is false, so $in
    // is used.
    const bool notIn = c.notIn != negated;
    return fieldObject(std::move(field), operatorObject(notIn ? "$nin" : "$in", std::move(list)));
}

ShellValue like(const SqlLikeCondition &c, bool negated)
{
    if (c.escapeChar)
        refuseWhere("LIKE with ESCAPE");
    std::string field = requireField(c.matchValue.get());
    const auto *lit = dynamic_cast<const SqlLiteralValue *>(unwrap(c.pattern.get()));
    if (!lit || (lit->kind != LiteralKind::String && lit->kind != LiteralKind::NString))
        refuseWhere("LIKE pattern must be a quoted text");
    const std::string pattern = lit->value->asString();
    const bool notLike = c.notLike != negated;
    // Handled before the regex is built, because a pattern of only "%" has no text parts and would
    // leave an empty body, and // starts a comment in JavaScript.
    if (!pattern.empty() && pattern.find_first_not_of('%') == std::string::npos) {
        // Only "%": every value that is there.
        if (notLike)
            return fieldObject(std::move(field), ShellValue::null());
        return fieldObject(std::move(field), operatorObject("$ne", ShellValue::null()));
    }
    // Passed raw because the result is already a complete regex literal; quoting it would turn it
    // into a plain string comparison.
    ShellValue regex = ShellValue::raw(likePatternToRegex(pattern));
    if (notLike)
        return fieldObject(std::move(field), operatorObject("$not", std::move(regex)));
    return fieldObject(std::move(field), std::move(regex));
}

ShellValue nullTest(const SqlNullCondition &c, bool negated)
{
    std::string field = requireField(c.valueExpr.get());
    // In MongoDB a test against null also matches a missing field, so IS NULL covers both cases
    // and $ne null excludes both.
    if (c.notNull != negated)
        return fieldObject(std::move(field), operatorObject("$ne", ShellValue::null()));
    return fieldObject(std::move(field), ShellValue::null());
}

// BETWEEN as its two bounds (or, negated, as the two ways of lying outside).
std::pair<ShellValue, ShellValue> betweenParts(const SqlBetweenPredicate &c, bool outside)
{
    // Kept const and copied into both objects, since each bound needs its own field name. For
    // BETWEEN 1 AND 10 the parts are $gte 1 and $lte 10, or $lt 1 and $gt 10 when outside; the
    // caller must join them with $and or $or to match.
    const std::string field = requireField(c.expr.get());
    ShellValue low = literalValue(c.lowValue.get(), field);
    ShellValue high = literalValue(c.highValue.get(), field);
    if (outside)
        return {fieldObject(field, operatorObject("$lt", std::move(low))),
                fieldObject(field, operatorObject("$gt", std::move(high)))};
    return {fieldObject(field, operatorObject("$gte", std::move(low))),
            fieldObject(field, operatorObject("$lte", std::move(high)))};
}

// Declared early because andList and orList call it for their operands while it calls them for
// chains.
ShellValue translateCondition(const SqlSearchCondition &c, bool negated);

// The operands of a chain of the same binary operator, left to right.  The
// parser builds chains leaning left, so only the left spine is followed.
template <typename Binary>
std::vector<const SqlSearchCondition *> chainOperands(const Binary &node)
{
    std::vector<const SqlSearchCondition *> rights;
    const SqlSearchCondition *current = &node;
    // For (a AND b) AND c this collects c, then b, then stops at a, and the reversed copy gives a,
    // b, c. Using a loop keeps the stack flat for long chains. A right operand that is itself a
    // chain stays one operand and is translated as a nested object.
    while (const auto *b = dynamic_cast<const Binary *>(current)) {
        rights.push_back(b->right.get());
        current = b->left.get();
    }
    rights.push_back(current);
    return {rights.rbegin(), rights.rend()};
}

ShellValue andList(const SqlLogicalAndCondition &c)
{
    ShellValue list = ShellValue::array();
    for (const SqlSearchCondition *operand : chainOperands(c)) {
        const auto *between = dynamic_cast<const SqlBetweenPredicate *>(operand);
        // A plain BETWEEN adds its two bounds straight to the list, so x BETWEEN 1 AND 5 AND y = 2
        // gives one $and with three entries. NOT BETWEEN is an alternative and cannot be
        // flattened, so it goes through the general path and becomes an $or.
        if (between && !between->notBetween) {
            auto [low, high] = betweenParts(*between, false);
            list.push(std::move(low));
            list.push(std::move(high));
        } else {
            // Operands are translated as positive even under a NOT, because the caller negates the
            // finished $and as a whole.
            list.push(translateCondition(*operand, false));
        }
    }
    return list;
}

ShellValue orList(const SqlLogicalOrCondition &c)
{
    ShellValue list = ShellValue::array();
    for (const SqlSearchCondition *operand : chainOperands(c))
        list.push(translateCondition(*operand, false));
    return list;
}

// Negates a whole object. $not works only on a single field's condition, so a compound is negated
// by a $nor with one entry, which matches when that entry does not.
ShellValue nor(ShellValue positive)
{
    ShellValue list = ShellValue::array();
    list.push(std::move(positive));
    ShellValue obj = ShellValue::object();
    obj.add("$nor", std::move(list));
    return obj;
}

ShellValue translateCondition(const SqlSearchCondition &c, bool negated)
{
    // NOT produces no output of its own; it only flips the flag, so NOT NOT x comes out the same
    // as x.
    if (const auto *n = dynamic_cast<const SqlLogicalNotCondition *>(&c))
        return translateCondition(*n->operand, !negated);
    if (const auto *a = dynamic_cast<const SqlLogicalAndCondition *>(&c)) {
        ShellValue obj = ShellValue::object();
        obj.add("$and", andList(*a));
        return negated ? nor(std::move(obj)) : obj;
    }
    if (const auto *o = dynamic_cast<const SqlLogicalOrCondition *>(&c)) {
        ShellValue obj = ShellValue::object();
        obj.add("$or", orList(*o));
        return negated ? nor(std::move(obj)) : obj;
    }
    if (const auto *t = dynamic_cast<const SqlBooleanTest *>(&c)) {
        // IS TRUE and IS NOT FALSE keep the condition; IS FALSE and IS NOT TRUE negate it.
        if (t->truthValue != TruthValue::True && t->truthValue != TruthValue::False)
            refuseWhere("truth value");
        // The test combines with an outer NOT: for NOT (x IS FALSE), negated is true and keeps is
        // false, so x is translated as positive.
        const bool keeps = (t->truthValue == TruthValue::True) != t->notValue;
        return translateCondition(*t->condition, keeps ? negated : !negated);
    }
    if (const auto *cmp = dynamic_cast<const SqlComparisonCondition *>(&c))
        return comparison(*cmp, negated);
    if (const auto *in = dynamic_cast<const SqlInCondition *>(&c))
        return inList(*in, negated);
    if (const auto *l = dynamic_cast<const SqlLikeCondition *>(&c))
        return like(*l, negated);
    if (const auto *nl = dynamic_cast<const SqlNullCondition *>(&c))
        return nullTest(*nl, negated);
    if (const auto *b = dynamic_cast<const SqlBetweenPredicate *>(&c)) {
        // Negating a range swaps the joining operator as well as the bounds: inside needs both
        // conditions, outside needs either one.
        const bool outside = b->notBetween != negated;
        auto [first, second] = betweenParts(*b, outside);
        ShellValue list = ShellValue::array();
        list.push(std::move(first));
        list.push(std::move(second));
        ShellValue obj = ShellValue::object();
        obj.add(outside ? "$or" : "$and", std::move(list));
        return obj;
    }
    refuseWhere("condition has no query form");
}

// Takes an unsigned char so that bytes of 128 and above compare as large values and pass through
// unchanged, which keeps UTF-8 text whole. The slash is escaped along with the regex signs because
// it would end the literal.
void appendRegexChar(std::string &out, unsigned char c)
{
    static const char hex[] = "0123456789abcdef";
    switch (c) {
    case '\\': case '^': case '$': case '.': case '|': case '?': case '*': case '+':
    case '(': case ')': case '[': case ']': case '{': case '}': case '/':
        out += '\\';
        out += static_cast<char>(c);
        return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
    }
    // Other control characters become two hex digits, one for each half of the byte: 127 splits
    // into 7 and 15 and is written \x7f.
    if (c < 32 || c == 127) {
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
        return;
    }
    out += static_cast<char>(c);
}

void appendRegexText(std::string &out, std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        // U+2028 and U+2029 end a line inside a JavaScript literal.
        if (i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
            static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            // The UTF-8 forms are E2 80 A8 and E2 80 A9, so the last byte tells them apart. Adding
            // 2 here, plus the loop's own step, skips all three bytes.
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
            continue;
        }
        appendRegexChar(out, static_cast<unsigned char>(text[i]));
    }
}

} // namespace

std::string likePatternToRegex(std::string_view pattern)
{
    std::string body;
    // An empty pattern needs its own literal, since an empty body would give //, a comment. The
    // anchors make it match only empty text.
    if (pattern.empty())
        return "/^$/";
    if (pattern.find('%') == std::string_view::npos) {
        appendRegexText(body, pattern);
        return "/" + body + "/";
    }
    // A pattern is tied to the start or end of the text only where no "%" stands there: 'ab%'
    // gives /^ab/ and '%ab' gives /ab$/.
    if (pattern.front() != '%')
        body += '^';
    bool needWildcard = false;
    std::size_t start = 0;
    // Splits at each "%" and joins the non-empty parts with ".*". For 'a%b' the parts are a and b,
    // giving /^a.*b$/; 'a%%b' gives the same, because the empty part between the signs is skipped.
    // When the pattern ends in "%", start equals the size, which substr still accepts and answers
    // with an empty part.
    while (start <= pattern.size()) {
        std::size_t end = pattern.find('%', start);
        if (end == std::string_view::npos)
            end = pattern.size();
        const std::string_view part = pattern.substr(start, end - start);
        if (!part.empty()) {
            if (needWildcard)
                body += ".*";
            appendRegexText(body, part);
            needWildcard = true;
        }
        start = end + 1;
    }
    if (pattern.back() != '%')
        body += '$';
    return "/" + body + "/";
}

// The public entry starts the walk without negation. The check afterwards matters because an empty
// query object matches every document, so a condition that produced nothing must not pass as a
// filter.
ShellValue translateCondition(const SqlSearchCondition &condition)
{
    ShellValue query = translateCondition(condition, false);
    if (!query.isObject() || query.empty())
        refuseWhere("empty query");
    return query;
}

} // namespace kelvara::sqltranslate
