#pragma once
// Writing a grid's pending changes back to an HBase table: one mutateRow per
// added or changed row carrying only the cells that differ from the loaded
// row (a cleared cell is written as an empty value), one deleteAllRow per
// deleted stored row.
#include "widecolumn/hbase/hbase_grid.h"
#include "widecolumn/hbase/hbase_loader.h"

#include <QString>
#include <vector>

namespace kelvara::hbase {

struct HBasePostResult {
    bool ok = true;
    QString error;   // the row and the reason, when ok is false
    int written = 0; // rows sent with mutateRow
    int deleted = 0; // rows sent with deleteAllRow
    // The failing row's request left but no answer came: it may have been
    // written.  The row stays marked, and the next post reads it back first.
    bool outcomeUnknown = false;
    QString row;               // the failing row's key
    bool failedDelete = false; // the failing row was being deleted
};

// The mutations a row needs: every cell of an added row that holds a value;
// for a stored row every cell whose value differs from the loaded one, a
// cleared cell as an empty value.  Throws TextEncodingError for a value the
// connection's encoding cannot write.
std::vector<Mutation> rowMutations(const HBaseGridLayout &layout, const gui::GridRow *row);

// Writes every listed row once, in the order it was first touched: first the
// added and changed rows, then the deletions.  A row added and deleted
// before posting sends nothing.  Each row is accepted as soon as the server
// took it, so a failure leaves only the rest pending; the error names the row
// key and the server's reason.  A row whose earlier write had an unknown
// outcome is read back first and not written again when the table holds it.
// The server calls run through run (see CallRunner), one trip per row.
HBasePostResult postHBaseChanges(HBaseConnection &connection, HBaseGridLayout &layout, const QString &table,
                                 const CallRunner &run = {});

} // namespace kelvara::hbase
