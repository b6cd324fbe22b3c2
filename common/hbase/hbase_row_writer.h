#pragma once
// Writes one document as one HBase row (one mutateRow call): the HBase
// window's JSON import and the transfer's HBase target use it.
#include "common/hbase/hbase_client.h"

#include <QString>
#include <bson/bson.h>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvara {

// The document carries "Row Key" and one field per column family to write
// (family names match in any case): a plain value writes the family's own
// column, an embedded document one column per sub-field (a sub-field named
// like the family writes the family's own column).  An empty "Row Key" takes
// id + 1 when id is 0 or more.  Names and texts are encoded with the
// connection's text encoding (its configuration's, or the text's).  Values
// are written as their text (bsonValueText: every digit of a number, dates as
// ISO 8601 with milliseconds), binary data as its bytes; a null writes no cell.
// Gives 1 when the row was sent, 0 when the document has no "Row Key" or no
// field names a family of the table.  Errors of the interface pass through;
// a row is written whole or not at all.
int insertHBase(hbase::HbaseIf &api, const QString &tabName, const bson_t *document, const ConnectionConfig &config,
                int64_t id);

// What insertHBase sends for a document: the table and row key as bytes and
// the cells; nothing when it would send nothing.
struct HBaseRowWrite {
    std::string table;
    std::string rowKey;
    std::vector<hbase::Mutation> mutations;
};
std::optional<HBaseRowWrite> hbaseRowWrite(hbase::HbaseIf &api, const QString &tabName, const bson_t *document,
                                           const ConnectionConfig &config, int64_t id);
// True when the table's row holds every cell of the write with its value.
bool hbaseRowHolds(hbase::HbaseIf &api, const HBaseRowWrite &row);
int insertHBase(hbase::HbaseIf &api, const QString &tabName, const bson_t *document, const QString &jsonConfig,
                int64_t id);

} // namespace kelvara
