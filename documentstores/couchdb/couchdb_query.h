#pragma once
// Map functions of the CouchDB window run as temporary views: the map
// function of the query editor, the number of rows a view gives, and the
// rows of a view batch after batch.
#include "common/core/call_runner.h"
#include "common/http/couchdb_rest.h"
#include "common/http/http_client.h"

#include <QString>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

namespace kelvara {

using Json = nlohmann::ordered_json;

// The map function to run from the query editor's text (its selection when
// there is one): trimmed, line breaks kept (a "//" comment ends at its line);
// the default map function when nothing is left.
QString mapFunctionFromText(const QString &text);

// The number after the first "limit=" (any case) up to the next "&", when it
// reads as a number above 0; 0 otherwise.
double limitParameter(const QString &parameters);

// The view query parameters without "include_docs" (a count reduces, and
// documents cannot be included in a reduced view), trimmed.
QString countParameters(const QString &parameters);

// The number of rows the map function gives with the parameters: the
// parameters' own limit when they have one; else, without parameters, the
// view's "total_rows" (the loads then use the same view index); else the
// rows the "_count" reduce counts.  0 after any failure (the error box has
// been shown).
// view: a temporary view of the same map function kept for several queries;
// a count of the whole view queries it instead of storing a view of its own.
double getCoachRecCount(HttpClient &client, const QString &database, const QString &mapFunction,
                        const QString &parameters, CouchTempView *view = nullptr);

// The message for a view reply that is no JSON object (a reply cut off, or
// not from a CouchDB server), naming its beginning.
QString unreadableReplyMessage(const QString &reply);

// The rows of a map function's temporary view in batches.  The first batch
// starts after skip rows; without parameters of the user's, each further
// batch continues after the last key read (a skip counted from that key), so
// a batch costs the same at the end of a large view as at its start; with
// parameters it is paged by skip.  Every batch is a temporary design document
// of its own, deleted after it, unless the batches share one view.
class CouchViewPager {
public:
    // batchSize 0: one request for every remaining row.
    CouchViewPager(HttpClient &client, const QString &database, const QString &mapFunction,
                   const QString &parameters, qint64 skip, int batchSize);
    // The batches as queries of view, which stays stored between them
    // (its owner removes it).
    CouchViewPager(CouchTempView &view, const QString &parameters, qint64 skip, int batchSize);

    enum class Batch {
        Rows,     // rows() holds the next rows
        End,      // no rows are left
        Failed,   // the server's error (shown unless showErrors(false)); reply() holds it
        NotJson,  // the reply is not a JSON object
        NoRows,   // the reply has no "rows"
    };
    Batch next();
    // False leaves the server's errors to the caller (a call off the GUI thread shows nothing).
    void setShowErrors(bool on) { showErrors_ = on; }
    const Json &rows() const { return rows_; }
    const Json &object() const { return object_; }
    const QString &reply() const { return reply_; }

    static QString mapJson(const QString &mapFunction);

private:
    HttpClient *client_ = nullptr;
    CouchTempView *view_ = nullptr;
    QString database_, mapJson_, parameters_;
    qint64 skip_;
    int batchSize_;
    bool done_ = false;
    bool showErrors_ = true;
    // The key the next batch starts at and how many of its rows were read.
    std::optional<Json> startKey_;
    qint64 readAtKey_ = 0;
    Json rows_ = Json::array();
    Json object_;
    QString reply_;
};

} // namespace kelvara
