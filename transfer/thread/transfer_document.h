#pragma once
// One document on its way from a source to a target.  Documents travel as
// JSON trees; a document read from MongoDB also keeps its BSON form, so a
// MongoDB target stores its ObjectIds, dates, 64-bit integers and decimals as
// they were instead of as the texts their JSON form holds.  The JSON form of a
// BSON document is the one JSON document files hold (what an export writes),
// so JSON targets get every value a file would keep, with its digits.
#include "common/core/bson_document.h"
#include "common/core/json_conversion.h"
#include "common/core/json_text.h"

#include <QString>
#include <optional>
#include <string>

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

    // The indented JSON text the log shows (two blanks per level).
    QString indentedText() const;
    // The document's text as a JSON document file holds it: what the discard
    // file gets, so it can be read back as a source.
    std::string fileText() const;

    // The key a Couchbase source stored the document under; empty for the
    // other sources.  It is no attribute: the stored value stays as it was.
    QString key;

private:
    std::optional<BsonDocument> bson_;
    mutable std::optional<Json> json_;
};

// A document's JSON text as a tree with every number's digits; throws
// TransferError when the text is no JSON object.
Json parseDocumentText(const std::string &text);

} // namespace kelvara
