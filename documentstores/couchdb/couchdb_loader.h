#pragma once
// The CouchDB window's loader without the window: view rows become grid rows
// ("_id", on the query grid the row's "key", one column per attribute, the
// hidden "_attachments" stubs and the document as read, and the first
// attachment's bytes), batch after batch, with progress and cancel.
#include "common/gui/grid_model.h"
#include "common/http/http_client.h"
#include "documentstores/couchdb/couchdb_query.h"
#include "documentstores/viewrows/document_rows.h"

#include <QString>
#include <algorithm>
#include <functional>
#include <optional>

namespace kelvara {

// Attachments larger than this stay on the server; their cell says so.
inline constexpr qint64 kMaxAttachmentCellBytes = 16 * 1024 * 1024;

// Rows per request of loads that read everything ("all"), exports and copies:
// the row limit, but at least 1,000, so a large database is not read in many
// small requests; 0 (no limit) reads everything in one request.
inline int bulkBatchSize(qint64 rowLimit)
{
    return rowLimit <= 0 ? 0 : int(std::min<qint64>(std::max<qint64>(rowLimit, 1000), 1000000));
}

// What one load is asked to read.
struct CouchLoadRequest {
    QString database;     // trimmed, as listed
    QString mapFunction;
    QString parameters;   // view query parameters (query page), trimmed
    qint64 skip = 0;      // rows the grid holds already
    qint64 toLoad = 0;    // rows wanted now (0 or less: one batch, shown in full)
    int batchSize = 0;    // rows per request; 0 for one request
    // The map function's temporary view when the load keeps one for all its
    // batches (mapFunction is then its map); without it each batch is one.
    CouchTempView *view = nullptr;
    // The database's documents through _all_docs, without a view (the "View
    // Data" page): mapFunction, parameters, skip and view are not used, and
    // the read continues after the id `after` (empty: from the first).
    bool documents = false;
    QString after = {};
};

struct CouchLoadResult {
    qint64 loaded = 0;
    QString lastId;          // the id of the last row added (where a documents read goes on)
    bool cancelled = false;
    bool completed = false;  // the batches ended normally (the status text follows)
    // A request found the server gone (HttpClient::lastRequestLost): the
    // library's text, for the caller to tell; nothing was shown.
    QString lost;
};

class CouchGridLoader {
public:
    // queryGrid: the "Query Data" grid, which shows each row's "key" after "_id".
    CouchGridLoader(HttpClient &client, gui::GridModel &grid, bool queryGrid);

    // The server calls (each batch, each attachment) go through run; the
    // rows reach the grid where load runs.  cancelled, asked after each
    // call, ends the load there (the rows read stay).
    void setServerCalls(CallRunner run, std::function<bool()> cancelled = {})
    {
        run_ = std::move(run);
        cancelled_ = std::move(cancelled);
    }

    // The first columns of an emptied grid: "_id" and, on the query grid, "key".
    void makeFixedColumns();
    // Loads rows; progress(done, wanted) is asked after every row and stops
    // the load when it returns false.  Server errors, a reply without rows
    // and a row without value have been shown when it returns (nothing after
    // a cancel, nor for a server that was lost: CouchLoadResult::lost).
    CouchLoadResult load(const CouchLoadRequest &request, const std::function<bool(qint64, qint64)> &progress = {});

    // Adds one view row (with its first attachment read) as a grid row; false
    // (after the error box) when it has no "value".
    bool addViewRow(const CouchReadRow &row);

    // The column of the view's own key on the query grid (-1 on the view grid).
    static int keyColumn(const gui::GridModel &grid, bool queryGrid);

private:
    CouchLoadResult loadRows(const CouchLoadRequest &request, bool readAhead,
                             const std::function<bool(qint64, qint64)> &progress);
    static QVariant attachmentCell(const CouchAttachment &attachment);

    bool cancelled() const { return cancelled_ && cancelled_(); }

    HttpClient &client_;
    gui::GridModel &grid_;
    bool queryGrid_;
    std::optional<docrows::DocumentColumns> columns_;
    int columnsKnown_ = -1;
    int idColumn_ = -1;
    std::optional<docrows::DocumentRowBuilder> rows_;
    CallRunner run_;
    std::function<bool()> cancelled_;
};

} // namespace kelvara
