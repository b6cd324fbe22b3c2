#pragma once
// The writes a post sends for one stored document: the filter that finds it
// only while it still holds what the grid loaded (so another client's change
// is never overwritten or deleted unseen), and the update that writes the
// edited attributes and nothing else.
#include "common/core/bson_document.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara {

// How a loaded value stands for the stored one.
enum class LoadedValues {
    // Read as BSON: the stored type and value.
    Exact,
    // Read back from the mongo shell's printed text, which prints a whole
    // double like an int32 and an int64 beyond 32 bits like a double: a number
    // stands for any of those types holding its value.
    PrintedByShell,
};

// One top-level attribute as it was loaded; an invalid value: the document lacked it.
struct LoadedAttribute {
    std::string name;
    BsonValue value;
};

// A name that a field path and an update operator take as one attribute: not
// empty, no ".", no leading "$".  Others are reached by $getField and $setField.
bool plainAttributeName(std::string_view name);

// The filter that finds the document with that _id only while each attribute
// still holds its loaded value: its BSON type (also inside documents and
// arrays) and its value ($eq of the aggregation language, so an array never
// matches one of its elements and a document's field order counts), an
// attribute the document lacked still missing.  With attributeCount, the
// document also holds that many top-level attributes and no more.  Numbers
// under PrintedByShell are checked by value; the type of what they are inside
// a document or array is not.  Names and values reach the server as data
// ($literal, $getField).
BsonDocument stillAsLoadedFilter(const BsonValue &id, const std::vector<LoadedAttribute> &attributes,
                                 std::optional<int> attributeCount, LoadedValues kind);

// Whether a stored value (invalid: absent) is still the loaded one: the same
// BSON bytes, or under PrintedByShell numbers of the same value.
bool stillAsLoaded(const BsonValue &stored, const BsonValue &loaded, LoadedValues kind);

// Whether a loaded document is a part of the stored one, as a query's
// projection shows it: its members stand in the stored one in the same order,
// each the same or (a document) a part of it.
bool partOfStored(const BsonValue &loaded, const BsonValue &stored, LoadedValues kind);

// One edited attribute: its new value, or an invalid value to remove it.
struct AttributeChange {
    std::string name;
    BsonValue value;
    bool added = false; // the document lacked it when loaded
};

struct AttributeUpdate {
    // An update document ($set, $unset), or a pipeline (an array) where those
    // cannot say it.
    BsonDocument update;
    // The added attributes in the order the server appends them.
    std::vector<std::string> addedOrder;
};

// The update that writes these changes (in the row's order) and nothing else.
// $set and $unset where every name is plain and at most one attribute is
// added: a server appends the fields a $set adds in the order of their names,
// so two or more added attributes, which follow the stored ones in the row's
// order, are written by a pipeline ($mergeObjects, which keeps the stored
// fields in place and appends the new ones in order), and so are names only
// $setField and $unsetField reach.  pipelineUpdates: the server takes them
// (MongoDB 4.2); without, added attributes are appended in the order of their
// names, and a name that is not plain cannot be written (std::runtime_error).
AttributeUpdate attributeUpdate(const std::vector<AttributeChange> &changes, bool pipelineUpdates);

} // namespace kelvara
