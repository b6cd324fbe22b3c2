#pragma once
// Loading the rows of a Couchbase bucket's view (CouchbaseViewPager) into a
// grid, a page at a time or all of them.
#include "common/core/call_runner.h"
#include "common/core/json_conversion.h"
#include "common/gui/grid_model.h"
#include "common/http/couchbase_pages.h"
#include "documentstores/viewrows/document_rows.h"

#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvara {

// done, total; false cancels.
using RowProgress = std::function<bool(qint64 done, qint64 total)>;

// Rows per request of a load that reads everything ("all"): the row limit,
// but at least 1,000, as the CouchDB window reads; 0 (no limit) reads
// everything in one request.
int couchbaseBulkPageSize(qint64 rowLimit);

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
    // The column of the attribute at this place of its document.
    int attributeColumn(std::size_t at, const std::string &name);

    gui::GridModel &grid_;
    bool queryPage_;
    docrows::DocumentColumns columns_;
    docrows::DocumentRowBuilder cells_;
    int idColumn_ = -1, keyColumn_ = -1;
    // The attributes of the row before, by place, with their columns.
    std::vector<std::pair<std::string, int>> lastNames_;
};

// A one-page load's page, read before the load takes it (readCouchbasePage).
struct CouchbasePage {
    CouchbaseViewPager::Status status = CouchbaseViewPager::Status::End;
    Json rows;     // with Rows
    QString error; // with Error
    // The request that failed found the server gone (HttpClient::lastRequestLost): the library's text.
    QString lost;
    // The view taken to be there was not (CouchbaseViewPager::viewMissing):
    // the load makes sure of it and asks again, unless the bucket turns out empty.
    bool viewMissing = false;
};

// One load of a grid page.
struct CouchbaseLoad {
    QString bucket;
    QString mapFunction;
    QString params;
    qint64 loaded = 0;   // rows in the grid already (0 for a refresh)
    qint64 rowLimit = 0; // a page; 0 for no paging
    bool all = false;    // every row that is left, page by page
    // Where the last load of this grid stopped; without it a load that goes
    // on after loaded rows skips them.
    std::optional<CouchbaseViewPosition> from;
    // The bucket's item count when its details were just read; without it
    // the load asks for them.
    std::optional<double> itemCount;
    // The grid's read before this one (of from, or of the rows a refresh
    // reads again) found the map function's view (CouchbaseViewPager::setViewFound).
    bool viewFound = false;
    // A one-page load's page read already (readCouchbasePage, of this very
    // load): the load takes it and asks for no rows of its own.
    std::optional<CouchbasePage> page;
};

struct CouchbaseLoadResult {
    qint64 total = 0;   // the bucket's item count, or the query's "limit="
    qint64 target = 0;  // the rows this load meant to read (the progress total)
    qint64 added = 0;
    bool noData = false;     // the total was 0: nothing was asked
    bool cancelled = false;
    QString error;           // for an error box
    // The request that failed found the server gone (HttpClient::lastRequestLost): the library's text.
    QString lost;
    // Where this load stopped, for the next page; nothing when no row was read.
    std::optional<CouchbaseViewPosition> end;
};

// Reads one load into the grid through reader: a page of rowLimit rows, or
// with all every remaining row until the view has no more, in pages of
// couchbaseBulkPageSize (a map may emit any number of rows per document, so
// the item count only sizes the progress; a "limit=" of the parameters takes
// its place).  The client's URL is the cluster
// URL for the count and the view URL for the rows.  A row without "value"
// empties the grid and its columns.  Every request goes through call; rows
// reach the grid where loadCouchbaseRows runs.
// Reads the page a one-page load (a rowLimit, not all) asks for, as
// loadCouchbaseRows would, so that another request (the bucket's details) can
// be made beside it on a client of its own; the load then takes it through
// CouchbaseLoad::page.  A view of viewFound that is not there is not stored
// here (CouchbasePage::viewMissing).
CouchbasePage readCouchbasePage(HttpClient &client, const QString &viewUrl, const CouchbaseLoad &load);

CouchbaseLoadResult loadCouchbaseRows(HttpClient &client, const QString &clusterUrl, const QString &viewUrl,
                                      gui::GridModel &grid, CouchbaseRowReader &reader, const CouchbaseLoad &load,
                                      const RowProgress &progress = {}, const CallRunner &call = {});

} // namespace kelvara
