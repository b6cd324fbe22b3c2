/*
 * Writes parsed SQL trees back out as SQL text and folds constant parts of expression trees. The
 * sqlText overloads for statements, queries and expressions call one another: a statement prints
 * its query, a query prints its expressions, and an expression holding a subquery goes back to the
 * query overload. Each overload tests the node's dynamic type in turn, and the first match decides
 * the text. The printing side only reads the tree, while simplify takes ownership of an
 * expression, works from the leaves up and hands back either the same node or a replacement.
 * Neither side needs the other to run first.
 */
#include "sqltranslate/sql_text.h"

#include "sqltranslate/sql_errors.h"
#include "sqltranslate/sql_evaluation.h"

namespace kelvara::sql {

namespace {

// The separator goes before each part except the first, so an empty list gives an empty string and
// a single part comes back with no separator.
std::string join(const std::vector<std::string> &parts, const char *sep = ", ")
{
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i)
        out += (i ? sep : "") + parts[i];
    return out;
}

// Lets callers print an optional child without testing it first: a null pointer becomes empty
// text. The keyword around a missing child is still written, so clauses that must vanish with
// their child test the pointer themselves.
std::string opt(const SqlValueExpression *e) { return e ? sqlText(*e) : std::string(); }

// An operation that is not one of the five aggregates gives an empty name, so the caller would
// print only the parenthesised argument.
const char *setFunctionName(ComputationalOperation op)
{
    switch (op) {
    case ComputationalOperation::AVG: return "AVG";
    case ComputationalOperation::MAX: return "MAX";
    case ComputationalOperation::MIN: return "MIN";
    case ComputationalOperation::SUM: return "SUM";
    case ComputationalOperation::COUNT: return "COUNT";
    default: return "";
    }
}

// Starts directly with the table list, because the query overload writes " FROM " before calling
// this. Each later clause brings its own leading space and is left out when absent, and the order
// WHERE, GROUP BY, HAVING is the one SQL grammar requires.
std::string tableExpressionText(const SqlTableExpression &t)
{
    std::string out = t.fromTable ? sqlText(*t.fromTable) : std::string();
    if (t.where)
        out += " WHERE " + sqlText(*t.where);
    if (t.groupBy) {
        std::vector<std::string> cols;
        // A collation belongs to its own grouping column, so it is attached before the join:
        // columns a and b, with collation c on a, give "a COLLATE c, b".
        for (const auto &c : t.groupBy->columnRefs)
            cols.push_back(opt(c.columnRef.get()) + (c.collate.empty() ? "" : " COLLATE " + c.collate));
        out += " GROUP BY " + join(cols);
    }
    if (t.having)
        out += " HAVING " + sqlText(*t.having);
    return out;
}

// The leading space is part of the result, so callers append it straight after a name. With no
// behavior set the result is empty and no stray space is left at the end.
const char *dropBehaviorText(DropBehavior b)
{
    switch (b) {
    case DropBehavior::Cascade: return " CASCADE";
    case DropBehavior::Restrict: return " RESTRICT";
    case DropBehavior::Undefined: break;
    }
    return "";
}

// The results mix bare keywords with calls that already carry "()". The caller may add a precision
// in parentheses, which works only because it does so just for two of the bare keywords.
const char *specialValueText(SpecialValueType t)
{
    switch (t) {
    case SpecialValueType::USER: return "USER";
    case SpecialValueType::CURRENT_USER: return "CURRENT_USER";
    case SpecialValueType::SESSION_USER: return "SESSION_USER";
    case SpecialValueType::SYSTEM_USER: return "SYSTEM_USER";
    case SpecialValueType::PI: return "PI()";
    case SpecialValueType::RAND: return "RAND()";
    case SpecialValueType::GETDATE: return "GETDATE()";
    case SpecialValueType::CURRENT_DATE: return "CURRENT_DATE";
    case SpecialValueType::CURRENT_TIME: return "CURRENT_TIME";
    case SpecialValueType::CURRENT_TIMESTAMP: return "CURRENT_TIMESTAMP";
    case SpecialValueType::VALUE: return "VALUE";
    case SpecialValueType::Undefined: break;
    }
    return "";
}

const char *specialDefaultText(SpecialDefaultOption o)
{
    switch (o) {
    case SpecialDefaultOption::User: return "USER";
    case SpecialDefaultOption::CurrentUser: return "CURRENT_USER";
    case SpecialDefaultOption::SessionUser: return "SESSION_USER";
    case SpecialDefaultOption::SystemUser: return "SYSTEM_USER";
    case SpecialDefaultOption::Null: return "NULL";
    case SpecialDefaultOption::Undefined: break;
    }
    return "";
}

// An unset type falls back to plain LENGTH rather than to an empty name, so the text stays a
// function call.
const char *lengthFunctionName(LengthExpressionType t)
{
    switch (t) {
    case LengthExpressionType::Char: return "CHAR_LENGTH";
    case LengthExpressionType::Octet: return "OCTET_LENGTH";
    case LengthExpressionType::Bit: return "BIT_LENGTH";
    case LengthExpressionType::Undefined: break;
    }
    return "LENGTH";
}

// A time zone field takes priority; the ordinary date-time field is consulted only when no zone
// field is set.
std::string extractFieldText(const SqlExtractExpression &e)
{
    switch (e.extractZone) {
    case TimeZoneField::Hour: return "TIMEZONE_HOUR";
    case TimeZoneField::Minute: return "TIMEZONE_MINUTE";
    case TimeZoneField::Undefined: break;
    }
    return dateTimeFieldName(e.extractDateTime);
}

// Shared by the character and bit substring nodes, whose members differ in name but whose SQL form
// is the same. The length is optional: without it the text is "SUBSTRING(s FROM 2)", with it
// "SUBSTRING(s FROM 2 FOR 3)".
std::string substringText(const SqlValueExpression *value, const SqlValueExpression *start, const SqlValueExpression *length)
{
    return "SUBSTRING(" + opt(value) + " FROM " + opt(start) + (length ? " FOR " + sqlText(*length) : "") + ")";
}

// A connection name kept as text: a ":name" parameter as it is, anything else as a quoted literal.
std::string simpleValueText(const std::string &v) { return !v.empty() && v[0] == ':' ? v : SqlString(v).asSql(); }

// The optional name comes first and ends in a space, so the constraint body can follow directly:
// "CONSTRAINT k PRIMARY KEY (a, b)" with a name, "PRIMARY KEY (a, b)" without one.
std::string tableConstraintText(const SqlTableConstraint &c)
{
    std::string out = c.name.empty() ? "" : "CONSTRAINT " + c.name + " ";
    if (auto *u = dynamic_cast<const SqlUniqueConstraint *>(c.constraint.get()))
        return out + (u->kind == UniqueKind::PrimaryKey ? "PRIMARY KEY (" : "UNIQUE (") + join(u->uniqueColumns) + ")";
    if (auto *check = dynamic_cast<const SqlCheckConstraint *>(c.constraint.get()))
        return out + "CHECK (" + opt(check->checkCondition.get()) + ")";
    return out;
}

std::string createTableText(const SqlCreateTableStatement &c)
{
    std::string out = "CREATE ";
    // The scope word must come before TEMPORARY, as in "CREATE GLOBAL TEMPORARY TABLE". Any other
    // scope value adds nothing.
    if (c.scope == TableScope::Global)
        out += "GLOBAL ";
    else if (c.scope == TableScope::Local)
        out += "LOCAL ";
    if (c.temporary)
        out += "TEMPORARY ";
    std::vector<std::string> elements;
    for (const auto &e : c.elementList)
        if (e.tableConstraint)
            elements.push_back(tableConstraintText(*e.tableConstraint));
    out += "TABLE " + c.tableName + " (" + join(elements) + ")";
    // The commit action follows the closing parenthesis of the element list; a value other than
    // these two leaves the clause out.
    if (c.commitAction == TableCommitAction::DeleteRows)
        out += " ON COMMIT DELETE ROWS";
    else if (c.commitAction == TableCommitAction::PreserveRows)
        out += " ON COMMIT PRESERVE ROWS";
    return out;
}

std::string alterTableText(const SqlAlterTableStatement &a)
{
    // The shared prefix ends in a space so that each action can append its words directly. The
    // fallthrough at the end relies on that space being there.
    const std::string out = "ALTER TABLE " + a.tableName + " ";
    switch (a.action) {
    case AlterTableAction::AddColumn: return out + "ADD COLUMN " + a.columnName;
    case AlterTableAction::AlterColumnSetDefault:
        return out + "ALTER COLUMN " + a.columnName + " SET" + (a.defaultClause ? " DEFAULT " + sqlText(*a.defaultClause) : "");
    case AlterTableAction::AlterColumnDropDefault: return out + "ALTER COLUMN " + a.columnName + " DROP DEFAULT";
    case AlterTableAction::DropColumn: return out + "DROP COLUMN " + a.columnName + dropBehaviorText(a.dropBehavior);
    case AlterTableAction::AddTableConstraint: return out + "ADD CONSTRAINT " + a.constraintName;
    case AlterTableAction::DropTableConstraint:
        return out + "DROP CONSTRAINT " + a.constraintName + dropBehaviorText(a.dropBehavior);
    case AlterTableAction::Undefined: break;
    }
    // Reached when no action matched. It drops the prefix's trailing space, so table t gives
    // "ALTER TABLE t"; the subtraction cannot underflow because the prefix is never empty.
    return out.substr(0, out.size() - 1);
}

// CONNECT TO DEFAULT takes no further parts, so that flag wins and the server, connection and user
// names are ignored. Otherwise each name goes through simpleValueText, so a ":c" parameter stays
// bare while plain text is quoted.
std::string connectText(const SqlConnectStatement &c)
{
    if (c.connectDefault)
        return "CONNECT TO DEFAULT";
    return "CONNECT TO " + simpleValueText(c.serverName) +
           (c.connectionName.empty() ? "" : " AS " + simpleValueText(c.connectionName)) +
           (c.userName.empty() ? "" : " USER " + simpleValueText(c.userName));
}

// The three keyword forms ignore connectionName. An undefined object type stands for a named
// connection and is the only case that prints the name.
std::string disconnectText(const SqlDisconnectObject &d)
{
    switch (d.objType) {
    case DisconnectObjectType::All: return "DISCONNECT ALL";
    case DisconnectObjectType::Current: return "DISCONNECT CURRENT";
    case DisconnectObjectType::Default: return "DISCONNECT DEFAULT";
    case DisconnectObjectType::Undefined: break;
    }
    return "DISCONNECT " + simpleValueText(d.connectionName);
}

// A cursor takes priority over a search condition, since a positioned UPDATE or DELETE names its
// row by WHERE CURRENT OF and the two forms cannot be combined. With neither, the result is empty
// and the statement applies to the whole table.
std::string whereText(const SqlSearchCondition *where, const SqlValueExpression *cursor)
{
    if (cursor)
        return " WHERE CURRENT OF " + sqlText(*cursor);
    return where ? " WHERE " + sqlText(*where) : "";
}

const char *structureTypeText(ExistsStructureType t)
{
    switch (t) {
    case ExistsStructureType::Table: return "TABLE";
    case ExistsStructureType::Index: return "INDEX";
    case ExistsStructureType::Procedure: return "PROCEDURE";
    case ExistsStructureType::Database: return "DATABASE";
    case ExistsStructureType::View: return "VIEW";
    case ExistsStructureType::Undefined: break;
    }
    return "";
}

// The text of a left-leaning chain, written in a loop.  A run of operators of
// one precedence needs no parentheses inside, as they group from the left:
// "(a + b - c)", "((a + b) * c)"; so a long chain also reads back within the
// parser's nesting bound.
template <typename Node, typename OperatorText, typename Precedence>
std::string chainRun(const Node &top, OperatorText operatorText, Precedence precedence)
{
    // The chain is used from the deepest node up to the top one. The first node's left child is
    // therefore the leftmost operand and starts the text, and the loop then adds one operator and
    // one right operand per node. The chain must hold at least one node.
    const auto chain = leftChain(&top);
    std::string out = opt(chain.front()->left.get());
    for (std::size_t i = 0; i < chain.size(); ++i) {
        // When the precedence changes, everything written so far is wrapped so that it still
        // groups as one left operand. For ((a + b) * c) - d the text grows as "a + b", "(a + b) *
        // c", "((a + b) * c) - d". Wrapping on every change, even where SQL precedence would allow
        // leaving it out, keeps the rule simple and the grouping exact.
        if (i > 0 && precedence(*chain[i]) != precedence(*chain[i - 1]))
            out = "(" + out + ")";
        // Only right operands recurse, so recursion depth does not grow with the length of the
        // chain. A right operand that is itself an arithmetic or logical chain comes back in its
        // own parentheses, which keeps a - (b - c) distinct from a - b - c.
        out += " " + std::string(operatorText(*chain[i])) + " " + opt(chain[i]->right.get());
    }
    return out;
}

template <typename Node, typename OperatorText, typename Precedence>
std::string chainText(const Node &top, OperatorText operatorText, Precedence precedence)
{
    // The outer parentheses make the chain one unit, so it can stand after a minus sign or as
    // another operator's operand without regrouping.
    return "(" + chainRun(top, operatorText, precedence) + ")";
}

const char *joinTypeText(JoinType t)
{
    switch (t) {
    case JoinType::Cross: return "CROSS";
    case JoinType::Inner: return "INNER";
    case JoinType::LeftOuter: return "LEFT OUTER";
    case JoinType::RightOuter: return "RIGHT OUTER";
    case JoinType::FullOuter: return "FULL OUTER";
    case JoinType::Union: return "UNION";
    case JoinType::Undefined: break;
    }
    return "";
}

} // namespace

// Tests run from top to bottom and the first matching type wins. A node class derived from another
// one tested here must therefore be tested before its base, or the base's text would be used.
std::string sqlText(const SqlValueExpression &expr)
{
    if (auto *lit = dynamic_cast<const SqlLiteralValue *>(&expr))
        return lit->value->asSql();
    if (dynamic_cast<const SqlNullValue *>(&expr))
        return "NULL";
    if (dynamic_cast<const SqlDefaultValue *>(&expr))
        return "DEFAULT";
    if (auto *sv = dynamic_cast<const SqlSpecialValue *>(&expr)) {
        // Only CURRENT_TIME and CURRENT_TIMESTAMP take a precision, and zero or less counts as not
        // given. A precision of 3 prints "CURRENT_TIME(3)"; a precision set on any other special
        // value is ignored.
        const bool withPrecision = sv->precision > 0 && (sv->valueType == SpecialValueType::CURRENT_TIME ||
                                                         sv->valueType == SpecialValueType::CURRENT_TIMESTAMP);
        return std::string(specialValueText(sv->valueType)) + (withPrecision ? "(" + std::to_string(sv->precision) + ")" : "");
    }
    // A plain cursor name is printed alone and the scope is ignored. The scope word appears only
    // with an extended cursor name, and carries its own trailing space so that an unset scope
    // leaves no gap.
    if (auto *cursor = dynamic_cast<const SqlDynamicCursorName *>(&expr)) {
        if (!cursor->cursorName.empty())
            return cursor->cursorName;
        const char *scope = cursor->scopeOption == ScopeOption::Global  ? "GLOBAL "
                            : cursor->scopeOption == ScopeOption::Local ? "LOCAL "
                                                                        : "";
        return scope + opt(cursor->extendedCursorName.get());
    }
    if (auto *col = dynamic_cast<const SqlColumnReference *>(&expr))
        return col->columnName;
    if (auto *ref = dynamic_cast<const SqlParameterReference *>(&expr))
        return ref->name;
    // The colon is added here, so the stored identifier name is expected without one; a name that
    // already had it would print with two.
    if (auto *id = dynamic_cast<const SqlIdentifier *>(&expr))
        return ":" + id->name;
    if (auto *p = dynamic_cast<const SqlParameterRef *>(&expr))
        return p->name + p->indicator;
    if (dynamic_cast<const SqlDynamicParameter *>(&expr))
        return "?";
    if (auto *neg = dynamic_cast<const SqlNegateExpression *>(&expr))
        return "-" + opt(neg->operand.get());
    // Two precedence classes are enough: "*" and "/" against the rest. So a + b - c stays one run,
    // while a * b + c prints as "((a * b) + c)".
    if (auto *bin = dynamic_cast<const SqlBinaryOperatorExpression *>(&expr))
        return chainText(
            *bin, [](const SqlBinaryOperatorExpression &n) { return std::string(1, n.operatorSymbol()); },
            [](const SqlBinaryOperatorExpression &n) { return n.operatorSymbol() == '*' || n.operatorSymbol() == '/'; });
    // Only DISTINCT is written out, since ALL is the SQL default and leaving it out keeps the
    // meaning. A missing argument prints as "*", which gives COUNT(*).
    if (auto *fn = dynamic_cast<const SqlSetFunctionExpression *>(&expr)) {
        std::string q = fn->quantifier == SetQuantifier::Distinct ? "DISTINCT " : "";
        return std::string(setFunctionName(fn->functionType)) + "(" + q + (fn->valueExpr ? sqlText(*fn->valueExpr) : "*") + ")";
    }
    if (auto *fold = dynamic_cast<const SqlCharacterFoldFunction *>(&expr))
        return std::string(fold->operation == CharacterFoldOperation::Upper ? "UPPER" : "LOWER") + "(" +
               opt(fold->valueExpr.get()) + ")";
    // The constant precedence means chainRun sees no change between nodes and adds no parentheses,
    // so three operands print as "a || b || c".
    if (auto *cat = dynamic_cast<const SqlCharacterConcatenationOperation *>(&expr))
        // Without parentheses: the grammar reads "||" only at the top of a
        // string expression, never inside "( )".
        return chainRun(
            *cat, [](const SqlCharacterConcatenationOperation &) { return "||"; },
            [](const SqlCharacterConcatenationOperation &) { return 0; });
    if (auto *trim = dynamic_cast<const SqlCharacterTrimFunction *>(&expr)) {
        std::string out = "TRIM(";
        if (trim->trimOperation == TrimOperation::Leading)
            out += "LEADING ";
        else if (trim->trimOperation == TrimOperation::Trailing)
            out += "TRAILING ";
        if (trim->trimCharacters)
            out += sqlText(*trim->trimCharacters) + " FROM ";
        return out + opt(trim->valueExpr.get()) + ")";
    }
    // The operand follows CASE only in the simple form. Both WHEN lists are walked in turn, and an
    // empty list adds nothing, so the same code serves simple and searched CASE.
    if (auto *cs = dynamic_cast<const SqlCaseExpression *>(&expr)) {
        std::string out = "CASE";
        if (cs->caseOperand)
            out += " " + sqlText(*cs->caseOperand);
        for (const auto &w : cs->simpleWhen)
            out += " WHEN " + opt(w.whenOperand.get()) + " THEN " + opt(w.resultExpr.get());
        for (const auto &w : cs->searchedWhen)
            out += " WHEN " + opt(w.condition.get()) + " THEN " + opt(w.resultExpr.get());
        if (cs->elseValue)
            out += " ELSE " + sqlText(*cs->elseValue);
        return out + " END";
    }
    if (auto *proxy = dynamic_cast<const SqlValueExpressionWithCollate *>(&expr))
        return opt(proxy->valueExpr.get()) + " COLLATE " + proxy->collate;
    if (auto *tr = dynamic_cast<const SqlCharacterTranslation *>(&expr))
        return "TRANSLATE(" + opt(tr->valueExpr.get()) + " USING " + tr->translationName + ")";
    if (auto *conv = dynamic_cast<const SqlFormOfUseConversion *>(&expr))
        return "CONVERT(" + opt(conv->valueExpr.get()) + " USING " + conv->conversionName + ")";
    if (auto *nullIf = dynamic_cast<const SqlNullIfExpression *>(&expr))
        return "NULLIF(" + opt(nullIf->value1.get()) + ", " + opt(nullIf->value2.get()) + ")";
    if (auto *isNull = dynamic_cast<const SqlIsNullExpression *>(&expr))
        return "ISNULL(" + opt(isNull->valueExpr.get()) + ", " + opt(isNull->replacement.get()) + ")";
    if (auto *coalesce = dynamic_cast<const SqlCoalesceExpression *>(&expr)) {
        std::vector<std::string> parts;
        for (const auto &e : coalesce->exprList)
            parts.push_back(opt(e.get()));
        return "COALESCE(" + join(parts) + ")";
    }
    if (auto *sub = dynamic_cast<const SqlCharacterSubStringFunction *>(&expr))
        return substringText(sub->valueExpr.get(), sub->startPosition.get(), sub->stringLength.get());
    if (auto *bits = dynamic_cast<const SqlBitSubStringFunction *>(&expr))
        return substringText(bits->valueExpr.get(), bits->startPos.get(), bits->stringLength.get());
    if (auto *pos = dynamic_cast<const SqlCharacterPositionExpression *>(&expr))
        return "POSITION(" + opt(pos->subValueExpr.get()) + " IN " + opt(pos->valueExpr.get()) + ")";
    if (auto *len = dynamic_cast<const SqlLengthExpression *>(&expr))
        return std::string(lengthFunctionName(len->lengthType)) + "(" + opt(len->strValue.get()) + ")";
    if (auto *cat = dynamic_cast<const SqlBitConcatenationOperation *>(&expr))
        return "(" + opt(cat->left.get()) + " || " + opt(cat->right.get()) + ")";
    if (auto *at = dynamic_cast<const SqlDateTimeExprAtTimeZone *>(&expr))
        return opt(at->valueExpr.get()) + (at->timeZone.local ? " AT LOCAL" : " AT TIME ZONE " + opt(at->timeZone.timeZone.get()));
    // The sign stands outside the quoted string, as in INTERVAL -'5' DAY, because it is held apart
    // from the interval text. An empty qualifier also drops the space before it.
    if (auto *interval = dynamic_cast<const SqlIntervalLiteralValue *>(&expr)) {
        const std::string qualifier = intervalQualifierText(interval->qualifier);
        return std::string("INTERVAL ") + (interval->negate ? "-" : "") + SqlString(interval->intervalString).asSql() +
               (qualifier.empty() ? "" : " " + qualifier);
    }
    if (auto *extract = dynamic_cast<const SqlExtractExpression *>(&expr))
        return "EXTRACT(" + extractFieldText(*extract) + " FROM " + opt(extract->valueExpr.get()) + ")";
    // The sources are tried in a fixed order: a special keyword, then a date-time value, then the
    // literal. If none is set the text is empty.
    if (auto *def = dynamic_cast<const SqlDefaultOption *>(&expr)) {
        if (def->special != SpecialDefaultOption::Undefined)
            return specialDefaultText(def->special);
        return def->dateTimeVal ? sqlText(*def->dateTimeVal) : opt(def->literal.get());
    }
    // A single element prints without row parentheses, a subquery gets one pair, and otherwise the
    // element list is joined inside one pair. The order matters when more than one of these
    // members is set, since the first one wins.
    if (auto *row = dynamic_cast<const SqlRowValueConstructor *>(&expr)) {
        if (row->rowElement)
            return sqlText(*row->rowElement);
        if (row->rowSubQuery)
            return "(" + sqlText(*row->rowSubQuery) + ")";
        std::vector<std::string> parts;
        for (const auto &e : row->rowElements)
            parts.push_back(opt(e.get()));
        return "(" + join(parts) + ")";
    }
    // Conditions.
    if (auto *logical = dynamic_cast<const SqlBinaryCondition *>(&expr))
        return chainText(
            *logical, [](const SqlBinaryCondition &n) { return dynamic_cast<const SqlLogicalOrCondition *>(&n) ? "OR" : "AND"; },
            [](const SqlBinaryCondition &n) { return dynamic_cast<const SqlLogicalOrCondition *>(&n) != nullptr; });
    // The operand is always wrapped, because NOT binds tighter than AND and OR and would otherwise
    // cover only the first part of a condition.
    if (auto *n = dynamic_cast<const SqlLogicalNotCondition *>(&expr))
        return "NOT (" + opt(n->operand.get()) + ")";
    if (auto *t = dynamic_cast<const SqlBooleanTest *>(&expr)) {
        const char *truth = t->truthValue == TruthValue::False ? "FALSE" : t->truthValue == TruthValue::Unknown ? "UNKNOWN" : "TRUE";
        return "(" + opt(t->condition.get()) + ") IS " + (t->notValue ? "NOT " : "") + truth;
    }
    if (auto *c = dynamic_cast<const SqlComparisonCondition *>(&expr))
        return "(" + opt(c->left.get()) + " " + comparisonOperatorText(c->comparisonOperator) + " " + opt(c->right.get()) + ")";
    if (auto *q = dynamic_cast<const SqlQuantifiedComparisonPredicate *>(&expr))
        return opt(q->left.get()) + " " + comparisonOperatorText(q->compOperator) + " ALL (" +
               (q->query ? sqlText(*q->query) : "") + ")";
    if (auto *b = dynamic_cast<const SqlBetweenPredicate *>(&expr))
        return opt(b->expr.get()) + (b->notBetween ? " NOT" : "") + " BETWEEN " + opt(b->lowValue.get()) + " AND " +
               opt(b->highValue.get());
    // A subquery takes priority over the value list, which is then ignored. Both forms share the
    // same parentheses, added once at the end.
    if (auto *in = dynamic_cast<const SqlInCondition *>(&expr)) {
        std::string list;
        if (in->queryExpr) {
            list = sqlText(*in->queryExpr);
        } else {
            std::vector<std::string> parts;
            for (const auto &e : in->valueList)
                parts.push_back(opt(e.get()));
            list = join(parts);
        }
        return opt(in->valueExpr.get()) + (in->notIn ? " NOT" : "") + " IN (" + list + ")";
    }
    if (auto *like = dynamic_cast<const SqlLikeCondition *>(&expr))
        return opt(like->matchValue.get()) + (like->notLike ? " NOT" : "") + " LIKE " + opt(like->pattern.get()) +
               (like->escapeChar ? " ESCAPE " + sqlText(*like->escapeChar) : "");
    if (auto *nc = dynamic_cast<const SqlNullCondition *>(&expr))
        return opt(nc->valueExpr.get()) + " IS " + (nc->notNull ? "NOT " : "") + "NULL";
    if (auto *es = dynamic_cast<const SqlExistsStructureCondition *>(&expr))
        return std::string("EXISTS ") + structureTypeText(es->structureType) + " " + es->identifier;
    if (auto *ex = dynamic_cast<const SqlExistsCondition *>(&expr))
        return "EXISTS (" + (ex->subQuery ? sqlText(*ex->subQuery) : "") + ")";
    if (auto *u = dynamic_cast<const SqlUniqueCondition *>(&expr))
        return "UNIQUE (" + (u->subQuery ? sqlText(*u->subQuery) : "") + ")";
    // An expression type with no branch above prints its display name, which need not be valid
    // SQL. A new node class needs its own branch to be written out properly.
    return expr.displayName();
}

std::string sqlText(const SqlQueryExpression &query)
{
    if (auto *q = dynamic_cast<const SqlQuerySpecification *>(&query)) {
        std::string out = "SELECT ";
        if (q->quantifier == SetQuantifier::Distinct)
            out += "DISTINCT ";
        else if (q->quantifier == SetQuantifier::All)
            out += "ALL ";
        // The wildcard replaces the whole select list, so any items stored beside it are not
        // printed.
        if (q->selectList.wild) {
            out += "*";
        } else {
            std::vector<std::string> items;
            for (const auto &item : q->selectList.items)
                items.push_back(opt(item.valueExpr.get()) + (item.asName.empty() ? "" : " AS " + item.asName));
            out += join(items);
        }
        // INTO must come between the select list and FROM, so it is written before the table
        // expression is added.
        if (!q->into.empty()) {
            std::vector<std::string> targets;
            for (const auto &t : q->into)
                targets.push_back(opt(t.get()));
            out += " INTO " + join(targets);
        }
        if (q->tableExpr)
            out += " FROM " + tableExpressionText(*q->tableExpr);
        return out;
    }
    // The alias and the column list are independent and optional: name t, alias x and columns a, b
    // give "t AS x(a, b)".
    if (auto *ref = dynamic_cast<const SqlSimpleTableReference *>(&query))
        return ref->name + (ref->identifier.empty() ? "" : " AS " + ref->identifier) +
               (ref->columnList.empty() ? "" : "(" + join(ref->columnList) + ")");
    if (auto *d = dynamic_cast<const SqlDerivedTableReference *>(&query))
        return "(" + (d->queryExpr ? sqlText(*d->queryExpr) : "") + ")" +
               (d->correlationName.empty() ? "" : " AS " + d->correlationName) +
               (d->derivedColumns.empty() ? "" : "(" + join(d->derivedColumns) + ")");
    if (auto *e = dynamic_cast<const SqlExplicitTable *>(&query))
        return "TABLE " + e->name;
    if (auto *v = dynamic_cast<const SqlTableValueConstructor *>(&query)) {
        std::vector<std::string> rows;
        for (const auto &r : v->rowValues)
            rows.push_back(opt(r.get()));
        return "VALUES " + join(rows);
    }
    // Several FROM sources become one comma-separated list. A null entry keeps its place as empty
    // text instead of being skipped.
    if (auto *m = dynamic_cast<const SqlFromMultipleQuery *>(&query)) {
        std::vector<std::string> parts;
        for (const auto &q : m->queries)
            parts.push_back(q ? sqlText(*q) : "");
        return join(parts);
    }
    // NATURAL goes before the join type, and the ON and USING clauses are appended after the
    // right-hand table. Each is written whenever its data is present; nothing here enforces that
    // only one of them is set.
    if (auto *j = dynamic_cast<const SqlJoinedQuery *>(&query)) {
        std::string out = (j->tableRef1 ? sqlText(*j->tableRef1) : "") + " " + (j->natural ? "NATURAL " : "") +
                          joinTypeText(j->joinType) + " JOIN " + (j->tableRef2 ? sqlText(*j->tableRef2) : "");
        if (j->joinCondition)
            out += " ON " + sqlText(*j->joinCondition);
        if (!j->joinColumnList.empty())
            out += " USING (" + join(j->joinColumnList) + ")";
        return out;
    }
    if (auto *u = dynamic_cast<const SqlUnionQueryExpression *>(&query))
        return (u->query1 ? sqlText(*u->query1) : "") + (u->unionType == UnionType::Union ? " UNION " : " EXCEPT ") +
               (u->all ? "ALL " : "") + (u->query2 ? sqlText(*u->query2) : "");
    return query.displayName();
}

// Dispatches like the other overloads: the first matching statement type decides the text, and a
// type with no branch falls back to its display name.
std::string sqlText(const SqlStatement &statement)
{
    if (auto *s = dynamic_cast<const SqlSelectStatement *>(&statement)) {
        std::string out = s->queryExpr ? sqlText(*s->queryExpr) : "";
        std::vector<std::string> keys;
        // A sort key is either a column position or a name, and hasColumnKey picks which: position
        // 2 sorted descending gives "2 DESC". An unspecified direction prints nothing, so the
        // database's default order applies.
        for (const auto &k : s->orderBy)
            keys.push_back((k.hasColumnKey ? std::to_string(k.columnKey) : k.columnName) +
                           (k.collateClause.empty() ? "" : " COLLATE " + k.collateClause) +
                           (k.orderSpec == OrderSpecification::Descending  ? " DESC"
                            : k.orderSpec == OrderSpecification::Ascending ? " ASC"
                                                                           : ""));
        return keys.empty() ? out : out + " ORDER BY " + join(keys);
    }
    // DEFAULT VALUES returns early because that form takes neither a column list nor a source
    // query. Otherwise the column list goes in parentheses, and the source, such as a VALUES list
    // or a SELECT, follows it.
    if (auto *i = dynamic_cast<const SqlInsertStatement *>(&statement)) {
        std::string out = "INSERT INTO " + i->tableName;
        if (i->defaultValues)
            return out + " DEFAULT VALUES";
        if (!i->columnList.empty())
            out += " (" + join(i->columnList) + ")";
        return i->queryExpr ? out + " " + sqlText(*i->queryExpr) : out;
    }
    if (auto *u = dynamic_cast<const SqlUpdateStatement *>(&statement)) {
        std::vector<std::string> items;
        for (const auto &item : u->setList.items)
            items.push_back(item.columnName + " = " + opt(item.value.get()));
        return "UPDATE " + u->tableName + " SET " + join(items) + whereText(u->where.get(), u->cursorName.get());
    }
    if (auto *d = dynamic_cast<const SqlDeleteStatement *>(&statement))
        return "DELETE FROM " + d->tableName + whereText(d->where.get(), d->cursorName.get());
    if (auto *set = dynamic_cast<const SqlSetLocalVariableStatement *>(&statement))
        return "SET " + set->name + " = " + opt(set->valueExpr.get());
    if (dynamic_cast<const SqlCommitStatement *>(&statement))
        return "COMMIT";
    if (dynamic_cast<const SqlRollbackStatement *>(&statement))
        return "ROLLBACK";
    if (auto *dt = dynamic_cast<const SqlDropTableStatement *>(&statement))
        return "DROP TABLE " + dt->tableName + dropBehaviorText(dt->dropBehavior);
    if (auto *create = dynamic_cast<const SqlCreateTableStatement *>(&statement))
        return createTableText(*create);
    if (auto *alter = dynamic_cast<const SqlAlterTableStatement *>(&statement))
        return alterTableText(*alter);
    if (auto *connect = dynamic_cast<const SqlConnectStatement *>(&statement))
        return connectText(*connect);
    if (auto *disconnect = dynamic_cast<const SqlDisconnectStatement *>(&statement))
        return disconnectText(disconnect->disconnectObj);
    // The wrapped statement is printed by the same overload, so any supported statement can be
    // nested. A null one leaves empty parentheses.
    if (auto *e = dynamic_cast<const SqlEmbeddedSqlStatement *>(&statement))
        return "&sql(" + (e->sqlStatement ? sqlText(*e->sqlStatement) : "") + ")";
    // The separator stands only between statements, so the text has no closing semicolon. Entries
    // are dereferenced without a test and must not be null.
    if (auto *list = dynamic_cast<const SqlStatementList *>(&statement)) {
        std::vector<std::string> parts;
        for (const auto &s : list->list)
            parts.push_back(sqlText(*s));
        return join(parts, "; ");
    }
    return statement.displayName();
}

namespace {

// A null pointer gives false, because dynamic_cast of null yields null. A node with a missing
// operand is therefore not treated as constant and is not folded.
bool isLiteral(const SqlValueExpression *e)
{
    return dynamic_cast<const SqlLiteralValue *>(e) || dynamic_cast<const SqlNullValue *>(e);
}

// Takes ownership of the node and returns either that node or a literal holding its value. The
// caller states whether the operands are constant, since only it knows which children the node
// has.
ValueExprPtr foldIfLiteral(ValueExprPtr node, bool operandsLiteral)
{
    if (!operandsLiteral)
        return node;
    LiteralPtr value;
    try {
        // An empty context is enough because the operands are already known to be literals, so no
        // column or parameter has to be looked up. The node is only lent to evaluate, so it can
        // still be returned if an error is thrown.
        value = evaluate(*node, SqlEvalContext{});
    } catch (const SqlError &) {
        return node; // an error belongs to evaluation time, not to folding
    } catch (const SqlLiteralError &) {
        return node;
    }
    // A null result gets its own node type, which isLiteral also accepts, so the parent of this
    // node can go on folding.
    if (value->isNull())
        return std::make_unique<SqlNullValue>();
    // The type tests run in order and the first true one sets the kind; whatever matches none of
    // them is labelled a string. Folding 1 + 2 thus gives an Integer literal.
    const LiteralKind kind = value->isIntegerType()    ? LiteralKind::Integer
                             : value->isRealType()     ? LiteralKind::Float
                             : value->isBooleanType()  ? LiteralKind::Boolean
                             : value->isDateTimeType() ? LiteralKind::DateTime
                                                       : LiteralKind::String;
    return std::make_unique<SqlLiteralValue>(value, kind);
}

} // namespace

// Children are simplified before their parent, so constants move up the tree: in (1 + 2) * x the
// left side becomes 3 and the product stays. No operands are reordered, so x + 1 + 2, grouped as
// (x + 1) + 2, is left as it is.
ValueExprPtr simplify(ValueExprPtr expr)
{
    // Lets optional children be passed in without a test, such as a substring's missing length or
    // a row's unset single element.
    if (!expr)
        return expr;
    if (auto *neg = dynamic_cast<SqlNegateExpression *>(expr.get())) {
        neg->operand = simplify(std::move(neg->operand));
        // Two nested negations cancel, so -(-x) becomes x. The explicit move is needed because the
        // operand is a member, not a local variable; it reaches the return value before expr is
        // destroyed and frees both negation nodes. With a constant inside, the inner negation has
        // normally been folded already and this test does not match.
        if (auto *inner = dynamic_cast<SqlNegateExpression *>(neg->operand.get()))
            return std::move(inner->operand);
        const bool lit = isLiteral(neg->operand.get());
        return foldIfLiteral(std::move(expr), lit);
    }
    if (auto *bin = dynamic_cast<SqlBinaryOperatorExpression *>(expr.get())) {
        bin->left = simplify(std::move(bin->left));
        bin->right = simplify(std::move(bin->right));
        const bool lit = isLiteral(bin->left.get()) && isLiteral(bin->right.get());
        return foldIfLiteral(std::move(expr), lit);
    }
    if (auto *fold = dynamic_cast<SqlCharacterFoldFunction *>(expr.get())) {
        fold->valueExpr = simplify(std::move(fold->valueExpr));
        // An undefined fold operation blocks folding even when the argument is constant, so the
        // node stays as it was.
        const bool lit = isLiteral(fold->valueExpr.get()) && fold->operation != CharacterFoldOperation::Undefined;
        return foldIfLiteral(std::move(expr), lit);
    }
    if (auto *cat = dynamic_cast<SqlCharacterConcatenationOperation *>(expr.get())) {
        cat->left = simplify(std::move(cat->left));
        cat->right = simplify(std::move(cat->right));
        const bool lit = isLiteral(cat->left.get()) && isLiteral(cat->right.get());
        return foldIfLiteral(std::move(expr), lit);
    }
    // The row's elements are replaced in place but the row itself stays a row. A subquery inside
    // it is not entered.
    if (auto *row = dynamic_cast<SqlRowValueConstructor *>(expr.get())) {
        row->rowElement = simplify(std::move(row->rowElement));
        for (auto &e : row->rowElements)
            e = simplify(std::move(e));
    }
    if (auto *proxy = dynamic_cast<SqlValueExpressionProxy *>(expr.get()))
        proxy->valueExpr = simplify(std::move(proxy->valueExpr));
    // Only the arguments are simplified here. The NULLIF node itself is kept even when both are
    // constant, and the same holds for ISNULL and COALESCE below.
    if (auto *nullIf = dynamic_cast<SqlNullIfExpression *>(expr.get())) {
        nullIf->value1 = simplify(std::move(nullIf->value1));
        nullIf->value2 = simplify(std::move(nullIf->value2));
    }
    if (auto *isNull = dynamic_cast<SqlIsNullExpression *>(expr.get())) {
        isNull->valueExpr = simplify(std::move(isNull->valueExpr));
        isNull->replacement = simplify(std::move(isNull->replacement));
    }
    if (auto *coalesce = dynamic_cast<SqlCoalesceExpression *>(expr.get()))
        for (auto &e : coalesce->exprList)
            e = simplify(std::move(e));
    if (auto *sub = dynamic_cast<SqlCharacterSubStringFunction *>(expr.get())) {
        sub->valueExpr = simplify(std::move(sub->valueExpr));
        sub->startPosition = simplify(std::move(sub->startPosition));
        sub->stringLength = simplify(std::move(sub->stringLength));
        // The length may be absent and then does not prevent folding, but a length that is present
        // must be constant, just like the value and the start position.
        const bool lit = isLiteral(sub->valueExpr.get()) && isLiteral(sub->startPosition.get()) &&
                         (!sub->stringLength || isLiteral(sub->stringLength.get()));
        return foldIfLiteral(std::move(expr), lit);
    }
    if (auto *pos = dynamic_cast<SqlCharacterPositionExpression *>(expr.get())) {
        pos->subValueExpr = simplify(std::move(pos->subValueExpr));
        pos->valueExpr = simplify(std::move(pos->valueExpr));
        // The raw pointer stays usable whichever argument is evaluated first, since moving the
        // owning pointer does not move or free the node it points to.
        return foldIfLiteral(std::move(expr), isLiteral(pos->subValueExpr.get()) && isLiteral(pos->valueExpr.get()));
    }
    if (auto *bits = dynamic_cast<SqlBitConcatenationOperation *>(expr.get())) {
        bits->left = simplify(std::move(bits->left));
        bits->right = simplify(std::move(bits->right));
        return foldIfLiteral(std::move(expr), isLiteral(bits->left.get()) && isLiteral(bits->right.get()));
    }
    // Nodes that were changed in place leave here, and so do types with no branch above. The
    // latter come back untouched with their children unvisited, so constants beneath them are not
    // folded.
    return expr;
}

} // namespace kelvara::sql
