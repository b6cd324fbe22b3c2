#include "mongodb/browser/document_writes.h"
#include "mongodb/browser/mongodb_values.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>

// The filters and updates here use the aggregation language as the MongoDB
// manual describes it: $expr in a query filter (3.6), $type (3.4, "missing"
// for a field the document lacks), $objectToArray (3.4.4), $map, $let,
// $arrayElemAt, $size and $literal; $and stops at its first false argument, so
// a value's type and value are checked before what is inside it is looked at.
// $getField, $setField and $unsetField (5.0) reach the names that field paths
// and update operators read as paths or operators; before 5.0 a server keeps
// no such names.  Updates given as a pipeline are MongoDB 4.2.

namespace kelvara {

namespace {

BsonValue list(std::initializer_list<BsonValue> items)
{
    BsonDocument a = BsonDocument::newArray();
    for (const BsonValue &i : items) a.append(i.raw());
    return BsonValue::fromDocument(a);
}

BsonValue textList(const std::vector<std::string> &items)
{
    BsonDocument a = BsonDocument::newArray();
    for (const std::string &i : items) a.append(utf8Value(i).raw());
    return BsonValue::fromDocument(a);
}

// {op: arg}
BsonValue call(const char *op, const BsonValue &arg)
{
    BsonDocument d;
    d.appendField(op, arg.raw());
    return BsonValue::fromDocument(d);
}

// {op: {name: value, ...}}
BsonValue call(const char *op, std::initializer_list<std::pair<const char *, BsonValue>> named)
{
    BsonDocument args;
    for (const auto &[name, value] : named) args.appendField(name, value.raw());
    BsonDocument d;
    d.appendField(op, args);
    return BsonValue::fromDocument(d);
}

BsonValue literal(const BsonValue &v) { return call("$literal", v); }
BsonValue eq(const BsonValue &a, const BsonValue &b) { return call("$eq", list({a, b})); }
BsonValue typeOf(const BsonValue &e) { return call("$type", list({e})); }

// The aggregation language's name of a stored type ($type).
const char *typeName(bson_type_t t)
{
    switch (t) {
    case BSON_TYPE_DOUBLE: return "double";
    case BSON_TYPE_UTF8: return "string";
    case BSON_TYPE_DOCUMENT: return "object";
    case BSON_TYPE_ARRAY: return "array";
    case BSON_TYPE_BINARY: return "binData";
    case BSON_TYPE_UNDEFINED: return "undefined";
    case BSON_TYPE_OID: return "objectId";
    case BSON_TYPE_BOOL: return "bool";
    case BSON_TYPE_DATE_TIME: return "date";
    case BSON_TYPE_NULL: return "null";
    case BSON_TYPE_REGEX: return "regex";
    case BSON_TYPE_DBPOINTER: return "dbPointer";
    case BSON_TYPE_CODE: return "javascript";
    case BSON_TYPE_SYMBOL: return "symbol";
    case BSON_TYPE_CODEWSCOPE: return "javascriptWithScope";
    case BSON_TYPE_INT32: return "int";
    case BSON_TYPE_TIMESTAMP: return "timestamp";
    case BSON_TYPE_INT64: return "long";
    case BSON_TYPE_DECIMAL128: return "decimal";
    case BSON_TYPE_MINKEY: return "minKey";
    case BSON_TYPE_MAXKEY: return "maxKey";
    default: return "missing";
    }
}

bool shellNumber(bson_type_t t) { return t == BSON_TYPE_INT32 || t == BSON_TYPE_INT64 || t == BSON_TYPE_DOUBLE; }
bool container(bson_type_t t) { return t == BSON_TYPE_DOCUMENT || t == BSON_TYPE_ARRAY; }

// A path expression ("$a.b") can be extended by a plain name; any other expression cannot.
bool isPath(const BsonValue &e) { return e.type() == BSON_TYPE_UTF8 && e.raw().value.v_utf8.str[0] == '$'; }

// The attribute name of the document expression of: by its path when it is
// one, else through a variable; a name a path cannot hold by $getField.
BsonValue member(const BsonValue &of, const std::string &name)
{
    if (!plainAttributeName(name)) return call("$getField", {{"field", literal(utf8Value(name))}, {"input", of}});
    if (isPath(of)) return utf8Value(std::string(of.raw().value.v_utf8.str, of.raw().value.v_utf8.len) + "." + name);
    BsonDocument vars;
    vars.appendField("d", of.raw());
    return call("$let", {{"vars", BsonValue::fromDocument(vars)}, {"in", utf8Value("$$d." + name)}});
}

BsonValue attribute(const std::string &name)
{
    return plainAttributeName(name) ? utf8Value("$" + name) : member(utf8Value("$$ROOT"), name);
}

// The types of a document's or an array's members, checked where $eq would
// take another type holding the same value, with those of the documents and
// arrays inside; after the value itself was checked, so each member is there.
void appendMemberTypes(const BsonValue &e, const BsonValue &value, std::vector<BsonValue> &conditions)
{
    const bool array = value.type() == BSON_TYPE_ARRAY;
    const BsonDocument members = value.document();
    std::vector<std::string> types;
    std::vector<std::pair<std::string, BsonValue>> inner;
    bson_iter_t it;
    bson_iter_init(&it, members.get());
    while (bson_iter_next(&it)) {
        const bson_type_t t = bson_iter_type(&it);
        types.emplace_back(typeName(t));
        if (container(t)) inner.emplace_back(std::string(bson_iter_key(&it), bson_iter_key_len(&it)), BsonValue::fromIter(it));
    }
    if (types.empty()) return;
    const BsonValue memberTypes =
        array ? call("$map", {{"input", e}, {"in", typeOf(utf8Value("$$this"))}})
              : call("$map", {{"input", call("$objectToArray", list({e}))}, {"in", typeOf(utf8Value("$$this.v"))}});
    conditions.push_back(eq(memberTypes, literal(textList(types))));
    for (const auto &[key, v] : inner) {
        const BsonValue at = array ? call("$arrayElemAt", list({e, integerValue(std::stoi(key))})) : member(e, key);
        appendMemberTypes(at, v, conditions);
    }
}

bool sameNumber(const bson_value_t &a, const bson_value_t &b)
{
    const auto whole = [](const bson_value_t &v, int64_t &out) {
        if (v.value_type == BSON_TYPE_INT32) out = v.value.v_int32;
        else if (v.value_type == BSON_TYPE_INT64) out = v.value.v_int64;
        else {
            const double d = v.value.v_double;
            if (!std::isfinite(d) || d != std::trunc(d) || d < -9.2e18 || d > 9.2e18) return false;
            out = int64_t(d);
        }
        return true;
    };
    int64_t x = 0, y = 0;
    if (whole(a, x) && whole(b, y)) return x == y;
    const auto real = [](const bson_value_t &v) {
        return v.value_type == BSON_TYPE_DOUBLE ? v.value.v_double
                                                : double(v.value_type == BSON_TYPE_INT32 ? v.value.v_int32 : v.value.v_int64);
    };
    const double da = real(a), db = real(b);
    return da == db || (std::isnan(da) && std::isnan(db));
}

bool sameValue(const bson_value_t &stored, const bson_value_t &loaded, LoadedValues kind)
{
    if (kind == LoadedValues::PrintedByShell) {
        if (shellNumber(stored.value_type) && shellNumber(loaded.value_type)) return sameNumber(stored, loaded);
        if (container(stored.value_type) && stored.value_type == loaded.value_type) {
            const BsonDocument s = BsonValue(stored).document(), l = BsonValue(loaded).document();
            bson_iter_t is, il;
            bson_iter_init(&is, s.get());
            bson_iter_init(&il, l.get());
            while (true) {
                const bool ms = bson_iter_next(&is), ml = bson_iter_next(&il);
                if (ms != ml) return false;
                if (!ms) return true;
                if (std::strcmp(bson_iter_key(&is), bson_iter_key(&il)) != 0 ||
                    !sameValue(*bson_iter_value(&is), *bson_iter_value(&il), kind))
                    return false;
            }
        }
    }
    return BsonValue(stored) == BsonValue(loaded);
}

} // namespace

bool plainAttributeName(std::string_view name)
{
    return !name.empty() && name.front() != '$' && name.find('.') == std::string_view::npos;
}

BsonDocument stillAsLoadedFilter(const BsonValue &id, const std::vector<LoadedAttribute> &attributes,
                                 std::optional<int> attributeCount, LoadedValues kind)
{
    std::vector<BsonValue> conditions;
    for (const LoadedAttribute &a : attributes) {
        const BsonValue e = attribute(a.name);
        const BsonValue &v = a.value;
        if (!v.isValid()) {
            conditions.push_back(eq(typeOf(e), utf8Value("missing")));
            continue;
        }
        if (kind == LoadedValues::PrintedByShell && shellNumber(v.type()))
            conditions.push_back(call("$in", list({typeOf(e), literal(textList({"int", "long", "double"}))})));
        else
            conditions.push_back(eq(typeOf(e), utf8Value(typeName(v.type()))));
        conditions.push_back(eq(e, literal(v)));
        if (kind == LoadedValues::Exact && container(v.type())) appendMemberTypes(e, v, conditions);
    }
    if (attributeCount) conditions.push_back(eq(call("$size", list({call("$objectToArray", list({utf8Value("$$ROOT")}))})), integerValue(*attributeCount)));
    BsonDocument filter;
    filter.appendField("_id", id.raw());
    if (!conditions.empty()) {
        BsonDocument all = BsonDocument::newArray();
        for (const BsonValue &c : conditions) all.append(c.raw());
        filter.appendField("$expr", call("$and", BsonValue::fromDocument(all)).raw());
    }
    return filter;
}

bool stillAsLoaded(const BsonValue &stored, const BsonValue &loaded, LoadedValues kind)
{
    if (!stored.isValid() || !loaded.isValid()) return stored.isValid() == loaded.isValid();
    return sameValue(stored.raw(), loaded.raw(), kind);
}

bool partOfStored(const BsonValue &loaded, const BsonValue &stored, LoadedValues kind)
{
    if (!loaded.isValid() || !stored.isValid()) return false;
    if (stillAsLoaded(stored, loaded, kind)) return true;
    if (loaded.type() != stored.type() || !container(loaded.type())) return false;
    const BsonDocument l = loaded.document(), s = stored.document();
    bson_iter_t il, is;
    bson_iter_init(&il, l.get());
    bson_iter_init(&is, s.get());
    if (loaded.type() == BSON_TYPE_ARRAY) {
        // A projection keeps an array's length.
        while (true) {
            const bool ml = bson_iter_next(&il), ms = bson_iter_next(&is);
            if (ml != ms) return false;
            if (!ml) return true;
            if (!partOfStored(BsonValue::fromIter(il), BsonValue::fromIter(is), kind)) return false;
        }
    }
    while (bson_iter_next(&il)) {
        bool found = false;
        while (!found && bson_iter_next(&is)) found = std::strcmp(bson_iter_key(&is), bson_iter_key(&il)) == 0;
        if (!found || !partOfStored(BsonValue::fromIter(il), BsonValue::fromIter(is), kind)) return false;
    }
    return true;
}

AttributeUpdate attributeUpdate(const std::vector<AttributeChange> &changes, bool pipelineUpdates)
{
    AttributeUpdate out;
    bool plain = true;
    int added = 0;
    for (const AttributeChange &c : changes) {
        plain = plain && plainAttributeName(c.name);
        if (c.added && c.value.isValid()) {
            ++added;
            out.addedOrder.push_back(c.name);
        }
    }
    if (plain && (added <= 1 || !pipelineUpdates)) {
        BsonDocument set, unset;
        for (const AttributeChange &c : changes) {
            if (c.value.isValid()) set.appendField(c.name, c.value.raw());
            else unset.appendField(c.name, utf8Value("").raw());
        }
        if (!set.isEmpty()) out.update.appendField("$set", set);
        if (!unset.isEmpty()) out.update.appendField("$unset", unset);
        // Before 5.0 a server applies a $set's fields in the order of their names.
        std::sort(out.addedOrder.begin(), out.addedOrder.end());
        return out;
    }
    if (!pipelineUpdates) {
        for (const AttributeChange &c : changes)
            if (!plainAttributeName(c.name))
                throw std::runtime_error("The attribute \"" + c.name + "\" can be written only by MongoDB 5.0 or later.");
    }
    // One stage makes the document: the stored one with the plain names set by
    // $mergeObjects (a field set again keeps its place, a new one is appended)
    // and the others by $setField and $unsetField; a second removes plain names.
    BsonValue made = utf8Value("$$ROOT");
    BsonDocument merged;
    std::vector<std::string> removed;
    const auto mergePending = [&] {
        if (merged.isEmpty()) return;
        made = call("$mergeObjects", list({made, literal(BsonValue::fromDocument(merged))}));
        merged = BsonDocument();
    };
    for (const AttributeChange &c : changes) {
        if (plainAttributeName(c.name)) {
            if (c.value.isValid()) merged.appendField(c.name, c.value.raw());
            else removed.push_back(c.name);
            continue;
        }
        mergePending();
        made = c.value.isValid()
                   ? call("$setField", {{"field", literal(utf8Value(c.name))}, {"input", made}, {"value", literal(c.value)}})
                   : call("$unsetField", {{"field", literal(utf8Value(c.name))}, {"input", made}});
    }
    mergePending();
    out.update = BsonDocument::newArray();
    if (!isPath(made)) out.update.append(call("$replaceWith", made).raw());
    if (!removed.empty()) out.update.append(call("$unset", textList(removed)).raw());
    return out;
}

} // namespace kelvara
