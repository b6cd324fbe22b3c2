#pragma once
// An HBase row as a document: "Row Key" first, then per column family either
// one field named after the qualifier (a family with a single cell in the row)
// or an object named after the family holding all its cells.  Families and
// qualifiers keep the order in which the run first met them.  Values stay the
// text they are ("007" stays "007"), except "true"/"false" (booleans), JSON
// objects and lists (structures) and binary data ("&base64;" text).  A single
// cell whose qualifier is already a field name of the row goes under its family
// instead, so no cell overwrites another.
#include "Hbase.h"
#include "common/core/json_conversion.h"
#include "common/core/text_encoding.h"

#include <QString>
#include <vector>

namespace kelvara {

inline constexpr const char *kRowKeyField = "Row Key";

class HBaseRowDocuments {
public:
    explicit HBaseRowDocuments(const TextEncoding &encoding) : encoding_(encoding) {}
    Json document(const hbase::TRowResult &row);

private:
    struct Family {
        QString name;
        std::vector<QString> qualifiers;
    };
    Family &family(const QString &name);
    TextEncoding encoding_;
    std::vector<Family> families_;
};

// One cell value as it goes into the document.
Json hbaseCellValue(const std::string &bytes, const TextEncoding &encoding);

} // namespace kelvara
