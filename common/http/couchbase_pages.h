#pragma once
// The rows of a map function's view of a Couchbase bucket, page after page:
// the one reader of a bucket's view that the window's loads, the bucket
// export and copy, and the transfer read through.
#include "common/core/json_text.h"
#include "common/http/http_client.h"

#include <QString>
#include <cstddef>
#include <optional>

namespace kelvara {

// Where a read of a view stopped: the last row read, by its key and document
// id (the order the server keeps a view in), and how many rows of that very
// key and id were read (a map may emit one key several times per document).
struct CouchbaseViewPosition {
    Json key;
    QString id;
    qint64 rowsAtKey = 0;
};

// Moves a position past the first count rows of a page read after it: only
// the run of rows at the last one's key and id counts.
void advanceCouchbasePosition(std::optional<CouchbaseViewPosition> &position, const Json &rows, std::size_t count);

// What a view reply's "errors" says (the nodes of the cluster whose part of
// the view could not be read, each {"from": the node, "reason": why}): every
// node with its reason.
QString couchbaseViewErrorsMessage(const Json &errors);

// The rows of a map function over a bucket, page after page.  The map
// function's view (storeCouchbaseMapView) is made sure of once, before the
// first page.  Each page continues from the
// last row read (startkey and startkey_docid), so a page costs the server the
// same wherever it starts; only parameters of the user's own that fix the
// start (key, keys, startkey, startkey_docid, skip) make the pages go on by
// skip, as the server could not be asked otherwise.  Every page asks the
// server to stop at the first node that cannot give its rows (on_error=stop,
// unless the user's parameters say otherwise).
class CouchbaseViewPager {
public:
    // pageSize 0 or less: every row (from the start on) in one request.  The
    // read starts after from, or else after skip rows.
    CouchbaseViewPager(HttpClient &client, QString viewUrl, QString bucket, QString mapFunction, QString params,
                       int pageSize, std::optional<CouchbaseViewPosition> from = {}, qint64 skip = 0);

    enum class Status { Rows, End, Error };
    // The next page's rows (a JSON list, never empty with Rows).  End after a
    // short page; Error with error() for an error reply, a reply that is no
    // JSON object, one without "rows", and one whose "errors" names nodes that
    // could not give their rows (none of its rows are taken: the page is not
    // whole, so it is neither a short page nor the last one).
    Status next(Json &rows);
    QString error() const { return error_; }
    // The rows next() gave so far.
    qint64 rowsRead() const { return rowsRead_; }
    // Where the rows read so far end; nothing before the first row.
    const std::optional<CouchbaseViewPosition> &position() const { return position_; }
    // Whether the user's parameters leave the start to the pager.
    static bool continuesByKey(const QString &params);
    // The view was there for the read before (the window's last page of the
    // same map): the first page asks for its rows at once, and makes sure of
    // the view (then asks again) only when that fails.  Without
    // storeWhenMissing the failure stays an Error with viewMissing(): nothing
    // is stored before the caller knows it still wants the rows.
    void setViewFound(bool storeWhenMissing = true)
    {
        stored_ = viewAssumed_ = true;
        storeWhenMissing_ = storeWhenMissing;
    }
    // The first page found no view where setViewFound(false) took one to be.
    bool viewMissing() const { return viewMissing_; }

private:
    QString pageQuery(int limit) const;
    Status read(Json &rows);

    HttpClient &client_;
    QString viewUrl_, bucket_, map_, params_;
    int pageSize_;
    std::optional<CouchbaseViewPosition> position_;
    qint64 skip_;
    qint64 rowsRead_ = 0;
    bool byKey_;
    bool ownOnError_;
    bool stored_ = false;
    bool viewAssumed_ = false;
    bool storeWhenMissing_ = true;
    bool viewMissing_ = false;
    bool done_ = false;
    QString error_;
};

} // namespace kelvara
