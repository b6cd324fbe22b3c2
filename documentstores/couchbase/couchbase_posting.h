#pragma once
// Writing a Couchbase grid's pending changes to its bucket: inserted rows as
// new documents (a taken key is refused), changed rows by applying the edited
// cells to the document as stored, deleted rows as deletes; a document
// another client changed meanwhile is left as that client wrote it.
#include "common/gui/grid_model.h"
#include "documentstores/couchbase/view_pages.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>

namespace kelvara {

class BucketWriter;

struct CouchbasePostResult {
    int inserted = 0;
    int changed = 0;
    int deleted = 0;
    // The documents left as another client wrote them, each "key <key>: why".
    QStringList conflicts;
    bool ok = true;       // every row written
    bool stopped = false; // a failure other than a conflict stopped the post (or refused it)
    QString error; // the conflicts, what stopped the post, and what was written
};

// How a post waits before it sends again a write the server asked it to come
// back for (out of memory, busy, a temporary failure), at most 10 times: the
// waits of couchbaseRetryWaits from firstWait, none above maxWait.  wait
// waits, showing text (why, and for how long) while it does, and gives false
// when the user cancelled; without one a plain sleep.
struct CouchbasePostWaits {
    std::chrono::milliseconds firstWait{1000};
    std::chrono::milliseconds maxWait{30000};
    std::function<bool(std::chrono::milliseconds, const QString &text)> wait;
};

// Writes every row of the grid's change list once, in list order.  A changed
// row is the document read now with the edited cells applied, written with
// the CAS, the flags and the expiry it was read with; a deleted row is
// deleted with the CAS read now; a new one is added.  A conflict leaves the
// bucket as another client wrote it: an edited attribute whose stored value
// is no longer the one loaded (named with it), a document to delete that is
// no longer the one loaded, a document another client changed, deleted or
// locked between the read and the write, a key taken by another document.
// The row keeps its edit, and the post goes on.  Any other failure stops it;
// rows written before are accepted at once, so posting again writes only the
// rest.  Before anything is written, a row to be written without a usable key
// refuses the whole post.  A row added and deleted before the post sends
// nothing.  The grid's key column is "id"; on a query page the emitted "key"
// column is no attribute either.  A new document carries its key as "id"
// (the window's convention); a changed one keeps its stored "id".
// Each read and write goes through call; the grid is touched only where
// postCouchbaseChanges runs.
CouchbasePostResult postCouchbaseChanges(gui::GridModel &grid, BucketWriter &writer, bool queryPage,
                                         const CallRunner &call = {}, const CouchbasePostWaits &waits = {});

} // namespace kelvara
