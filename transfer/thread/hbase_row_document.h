#pragma once
// An HBase row as a document: "Row Key" first, then per column family either
// one field named after the qualifier (a family with a single cell in the row)
// or an object named after the family holding all its cells.  Families and
// qualifiers keep the order in which the run first met them.  A single cell
// whose qualifier is already a field name of the row goes under its family
// instead, so no cell overwrites another.
//
// HBase holds bytes; a cell is typed only when its text is exactly the text
// the row writer makes of a value, so nothing is lost on the way back:
// "true"/"false" (any case) are booleans, a number in its own exact form
// ("42", "-1.5", "1.7976931348623157e+308"; not "007", "+1" or " 2") is that
// number (integers beyond 64 bits a decimal128), an ISO 8601 UTC date-time
// with milliseconds ("2020-01-02T03:04:05.006Z") is a date, a JSON object or
// list is that structure, bytes that are no text are binary data; everything
// else stays the text it is.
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
    BsonDocument document(const hbase::TRowResult &row);

private:
    struct Family {
        QString name;
        std::vector<QString> qualifiers;
    };
    Family &family(const QString &name);
    TextEncoding encoding_;
    std::vector<Family> families_;
};

// One cell value put into a document (or appended to an array when name is empty and target is one).
void putHBaseCell(BsonDocument &target, std::string_view name, const std::string &bytes, const TextEncoding &encoding);

} // namespace kelvara
