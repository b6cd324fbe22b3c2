#pragma once
// The rows of a CouchDB database page by page (its documents through
// _all_docs, or a map function's temporary view), and the one reader of a
// database's rows with their attachments that the CouchDB window's loads, its
// JSON export and copy, and the transfer read through.
#include "common/core/call_runner.h"
#include "common/core/read_ahead.h"
#include "common/http/couchdb_rest.h"
#include "common/http/http_client.h"

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

namespace kelvara {

using Json = nlohmann::ordered_json;

// The message for a view reply that is no JSON object (a reply cut off, or
// not from a CouchDB server), naming its beginning.
QString unreadableReplyMessage(const QString &reply);

// Which documents a read of a database through _all_docs gives, in the
// database's id order: every document but the design documents (the rows
// the default map function "emit(doc._id, doc)" gives), or the design
// documents alone.
enum class CouchDocuments { Data, Design };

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
    // The database's documents through _all_docs with include_docs, no view
    // and nothing written: each row as the default map function's view gives
    // it ({"id", "key", "value": the document}).  The data documents are read
    // as two key ranges, those sorting before "_design/" and those after the
    // design documents; the batches continue after the last id read (after,
    // when given, is an id read before: the read starts after it).
    CouchViewPager(HttpClient &client, const QString &database, CouchDocuments which, int batchSize,
                   const QString &after = {});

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
    // The rows of the last batch, moved out (rows() is then empty).
    Json takeRows() { return std::exchange(rows_, Json::array()); }
    const Json &object() const { return object_; }
    const QString &reply() const { return reply_; }

    static QString mapJson(const QString &mapFunction);

private:
    Batch nextDocuments();
    // What a reply becomes: Failed, NotJson or NoRows (rows_ empty), else Rows with its rows in rows_.
    Batch readReply();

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
    // The _all_docs read: which documents, the key range it is in, the last id read.
    std::optional<CouchDocuments> documents_;
    int range_ = 0;
    QString after_;
    Json rows_ = Json::array();
    Json object_;
    QString reply_;
};

// How many documents a database holds, by one _all_docs request that lists
// its design documents' ids (nothing written, no view built).
struct CouchDocumentCount {
    qint64 documents = 0;        // every document but the design documents
    qint64 designDocuments = 0;
    QString error;               // why the count could not be read; both counts 0 then
};
CouchDocumentCount countCouchDocuments(HttpClient &client, const QString &database);

// Which attachments of a document row the reader reads.
struct CouchAttachmentChoice {
    bool all = false;        // every attachment; else only the first the stubs name
    qint64 maxBytes = -1;    // one whose stub says it is larger stays unread (tooLarge); -1: no limit
};

// One attachment of a document row as the reader read it.
struct CouchAttachment {
    QString name;
    QString contentType;     // the stub's; "application/octet-stream" when it names none
    qint64 length = -1;      // the stub's; -1 when it gives none
    QByteArray bytes;
    bool tooLarge = false;   // larger than the choice's maxBytes: not read
    QString error;           // why it could not be read (the server's reason)
    bool ok() const { return error.isEmpty() && !tooLarge; }
};

// One row of the view with the attachments read of its document.
struct CouchReadRow {
    Json row;                // as the server gave it: "id", "key", "value"
    bool document = false;   // its value is a document (an object)
    QString id;              // the row's "id" (the document's), as text
    std::vector<CouchAttachment> attachments;
};

// Reads a view row after row, batch after batch, each document row with its
// attachments as the choice says (the stubs of its "_attachments" member; an
// attachment whose stub gives length 0 costs no request).  Every request
// goes through run.
class CouchRowReader {
public:
    CouchRowReader(CouchViewPager &pager, HttpClient &client, const QString &database, CouchAttachmentChoice choice,
                   CallRunner run = {});
    // Ends a batch still being read ahead (its requests aborted) and waits for it.
    ~CouchRowReader();
    CouchRowReader(const CouchRowReader &) = delete;
    CouchRowReader &operator=(const CouchRowReader &) = delete;
    // Reads the next batches on a thread of its own, at most two ahead, while
    // the caller takes this batch's rows, for a read of several batches of
    // documents through _all_docs (nothing written); after a batch whose
    // attachments are read that reading waits for them, as they use the same
    // client.
    void setReadAhead(bool on) { readAhead_ = on; }

    enum class Step { Row, End, Failed };
    // The next row; Failed when the batch could not be read (failure() and
    // error() say why).  A row whose attachment cannot be read is a Row: the
    // attachment's error says why.
    Step next(CouchReadRow &row);
    CouchViewPager::Batch failure() const { return failure_; }
    // The row next() gave was the last of its batch.
    bool batchEnded() const { return at_ >= batch_.size(); }
    // The reason of a failed batch, as the user is told it: the server's error,
    // an unreadable reply, or a reply without rows.
    QString error() const;
    const CouchViewPager &pager() const { return pager_; }

private:
    struct BatchRead {
        CouchViewPager::Batch status = CouchViewPager::Batch::End;
        Json rows;
    };
    void readAttachments(CouchReadRow &row);
    void startReadAhead();

    CouchViewPager &pager_;
    HttpClient &client_;
    QString database_;
    CouchAttachmentChoice choice_;
    CallRunner run_;
    Json batch_ = Json::array();  // the rows of the batch being read
    std::optional<ReadAhead<BatchRead>> ahead_;
    bool readAhead_ = false;
    size_t at_ = 0;
    bool batchRead_ = false, ended_ = false;
    CouchViewPager::Batch failure_ = CouchViewPager::Batch::End;
};

// The attachment of a document as the reader reads it (one request, none
// for a stub of length 0 or one above maxBytes).
CouchAttachment readCouchAttachment(HttpClient &client, const QString &database, const QString &id,
                                    const QString &name, const Json &stub, qint64 maxBytes = -1);

} // namespace kelvara
