#pragma once
// Writes one document as one HBase row (one mutateRow call): the HBase
// window's JSON import and the transfer's HBase target use it.
#include "common/hbase/hbase_client.h"

#include <QString>
#include <bson/bson.h>
#include <cstdint>

namespace kelvara {

// The document carries "Row Key" and one field per column family to write
// (family names match in any case): a plain value writes the family's own
// column, an embedded document one column per sub-field (a sub-field named
// like the family writes the family's own column).  An empty "Row Key" takes
// id + 1 when id is 0 or more.  Names and texts are encoded with the
// connection's text encoding (its configuration's, or the text's).
// Gives 1 when the row was sent, 0 when the document has no "Row Key" or no
// field names a family of the table.  Errors of the interface pass through;
// a row is written whole or not at all.
int insertHBase(hbase::HbaseIf &api, const QString &tabName, const bson_t *document, const ConnectionConfig &config,
                int64_t id);
int insertHBase(hbase::HbaseIf &api, const QString &tabName, const bson_t *document, const QString &jsonConfig,
                int64_t id);

} // namespace kelvara
