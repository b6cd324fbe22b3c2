#pragma once
// A table's columns as the server describes them (common/cassandra), and the
// grid's side of them: the name of a column a load made.
#include "common/cassandra/cassandra_table_schema.h"
#include "common/gui/grid_model.h"
#include "widecolumn/cassandra/cass_caption.h"

namespace kelvara {

// A grid column's name as the server knows it: the real name the loader kept
// beside the caption, else the name read from the caption.
QString cassColumnName(const gui::GridColumn &column);

} // namespace kelvara
