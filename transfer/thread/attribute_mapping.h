#pragma once
// The attribute mapping of a transfer: rows of a target name and a source name
// (possibly empty), names matching in any case.  A mapped document holds, in
// the source document's field order:
//   - each source field named by one or more rows, once under each row's target name;
//   - a field no row names as its source but whose name is the target of a row
//     without a source, under that target name;
// and nothing else.  Every value is copied as it is: nulls, empty texts, the
// texts "true" and "false", null list elements and nested values all stay.
#include "common/core/bson_document.h"
#include "common/core/json_conversion.h"

#include <QStringList>
#include <optional>
#include <vector>

namespace kelvara {

class AttributeMapping {
public:
    AttributeMapping() = default;
    // Parallel lists: targets[i] takes the source field sources[i] (empty: the field named like the target).
    AttributeMapping(const QStringList &targets, const QStringList &sources);

    bool isEmpty() const { return rows_.empty(); }
    int size() const { return int(rows_.size()); }

    Json apply(const Json &source) const;
    // The same on a BSON document, whose values are copied as they are.
    BsonDocument apply(const BsonDocument &source) const;

    // The value a Couchbase target takes as "id" when the document has none: the
    // source field of the first row whose target is "id" (any case) and whose
    // source names a field of the document.  Nothing when there is no such row
    // or the field is null (no key).
    std::optional<Json> idFromRows(const Json &source) const;

private:
    struct Row {
        QString target, source;
        std::string targetUtf8;
    };
    // For a source field: the targets it is written under, in row order.
    std::vector<const Row *> targetsOf(const QString &field) const;
    std::vector<Row> rows_;
};

} // namespace kelvara
