#pragma once
// Writing a Couchbase grid's pending changes to its bucket: inserted rows as
// new documents (a taken key is refused), changed rows by applying the edited
// cells to the document as stored, deleted rows as deletes.
#include "common/gui/grid_model.h"
#include "documentstores/couchbase/view_pages.h"

#include <QString>

namespace kelvara {

class BucketWriter;

struct CouchbasePostResult {
    int inserted = 0;
    int changed = 0;
    int deleted = 0;
    bool ok = true;
    QString error; // what stopped the post and what was written before it
};

// Writes every row of the grid's change list once, in list order, and stops at
// the first failure; rows written before it are accepted at once, so posting
// again writes only the rest.  Before anything is written, a row to be
// written without a usable key refuses the whole post.  A row added and
// deleted before the post sends nothing.  The grid's key column is "id"; on a
// query page the emitted "key" column is no attribute either.  A new document
// carries its key as "id" (the window's convention); a changed one keeps its
// stored "id".
// Each read and write goes through call; the grid is touched only where
// postCouchbaseChanges runs.
CouchbasePostResult postCouchbaseChanges(gui::GridModel &grid, BucketWriter &writer, bool queryPage,
                                         const CallRunner &call = {});

} // namespace kelvara
