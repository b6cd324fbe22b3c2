#pragma once
// One document on its way from a source to a target.  Documents travel as
// JSON trees; a document read from MongoDB also keeps its BSON form, so a
// MongoDB target stores its ObjectIds, dates, 64-bit integers and decimals as
// they were instead of as the texts their JSON form holds.
#include "common/core/bson_document.h"
#include "common/core/json_conversion.h"

#include <QString>
#include <optional>

namespace kelvara {

class TransferDocument {
public:
    TransferDocument() = default;
    static TransferDocument fromJson(Json object);
    static TransferDocument fromBson(BsonDocument document);

    // The JSON tree (made from the BSON form on first use).
    const Json &json() const;
    bool hasBson() const { return bson_.has_value(); }
    const BsonDocument &bson() const { return *bson_; }
    bool isEmpty() const;

    // The indented JSON text the log and the discard file show.
    QString indentedText() const;

private:
    std::optional<BsonDocument> bson_;
    mutable std::optional<Json> json_;
};

} // namespace kelvara
