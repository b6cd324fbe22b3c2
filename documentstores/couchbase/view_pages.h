#pragma once
// Reading a Couchbase bucket through its temporary view, a page at a time,
// and the loader that fills a grid with those rows.
#include "common/core/json_conversion.h"
#include "common/gui/grid_model.h"
#include "documentstores/viewrows/document_rows.h"

#include <QString>
#include <functional>

namespace kelvara {

class HttpClient;

// done, total; false cancels.
using RowProgress = std::function<bool(qint64 done, qint64 total)>;

// Appends view rows to a Couchbase grid: the document key "id" first, on a
// query page the emitted "key" second, then one column per attribute of the
// row's value (of the row itself when the value is no object) by exact name.
// An attribute named exactly "id" shows only as the key; columns named "id"
// or "key" in any case are read-only.  Each row keeps the document it shows
// as read (docrows::loadedDocument).
class CouchbaseRowReader {
public:
    CouchbaseRowReader(gui::GridModel &grid, bool queryPage);
    // The key columns of a grid that has none yet.
    void addKeyColumns();
    // Appends one row with its backup; nullptr (nothing added) when the row has no "value".
    gui::GridRow *addRow(const Json &viewRow);

private:
    int column(const QString &name);

    gui::GridModel &grid_;
    bool queryPage_;
    docrows::DocumentColumns columns_;
};

// The rows of a map function over a bucket, page after page (queryCouchbase).
class CouchbaseViewPager {
public:
    // pageSize 0 or less: every row (from skip on) in one request.
    CouchbaseViewPager(HttpClient &client, QString viewUrl, QString bucket, QString mapFunction, QString params,
                       int pageSize, qint64 skip = 0);

    enum class Status { Rows, End, Error };
    // The next page's rows (a JSON list, never empty with Rows).  End after a
    // short page; Error with error() for an error reply, a reply that is no
    // JSON object, or one without "rows".
    Status next(Json &rows);
    QString error() const { return error_; }
    qint64 skip() const { return skip_; }

private:
    HttpClient &client_;
    QString viewUrl_, bucket_, map_, params_;
    int pageSize_;
    qint64 skip_;
    bool done_ = false;
    QString error_;
};

// One load of a grid page.
struct CouchbaseLoad {
    QString bucket;
    QString mapFunction;
    QString params;
    qint64 loaded = 0;   // rows in the grid already (0 for a refresh)
    qint64 rowLimit = 0; // a page; 0 for no paging
    bool all = false;    // every row that is left, page by page
};

struct CouchbaseLoadResult {
    qint64 total = 0;   // the bucket's item count, or the query's "limit="
    qint64 target = 0;  // the rows this load meant to read (the progress total)
    qint64 added = 0;
    bool noData = false;     // the total was 0: nothing was asked
    bool cancelled = false;
    QString error;           // for an error box; the temporary view is gone again
};

// Reads one load into the grid through reader: a page of rowLimit rows, or
// with all every remaining row until the view has no more (a map may emit any
// number of rows per document, so the item count only sizes the progress).
// The client's URL is the cluster URL for the count and the view URL for the
// rows.  A row without "value" empties the grid and its columns.
CouchbaseLoadResult loadCouchbaseRows(HttpClient &client, const QString &clusterUrl, const QString &viewUrl,
                                      gui::GridModel &grid, CouchbaseRowReader &reader, const CouchbaseLoad &load,
                                      const RowProgress &progress = {});

} // namespace kelvara
