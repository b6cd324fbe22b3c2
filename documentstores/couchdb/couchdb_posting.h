#pragma once
// Writing a CouchDB grid's changes back: new rows as new documents, changed
// rows as their loaded document with the user's changes and its revision,
// deleted rows by id and revision; attachments as bytes with their content
// type, uploaded only when the user changed them.
#include "common/gui/grid_model.h"
#include "common/http/http_client.h"
#include "documentstores/couchdb/couchdb_query.h"

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>

namespace kelvara {

struct CouchPostResult {
    int written = 0;   // new and changed documents
    int deleted = 0;
    bool ok = true;
    QString error;     // the message when ok is false
};

// The content type an attachment is stored with: a picture's own type, else
// the type it had (previous), else text/plain for UTF-8 text, else
// application/octet-stream.
QString attachmentContentType(const QByteArray &bytes, const QString &previous = {});

// Writes every listed row once, in the order the rows were marked, and stops
// at the first refusal.  Each written row is accepted at once and shows the
// revision the server answered, so a second post neither writes it again nor
// meets a conflict.  queryGrid: the grid's "key" column is the view's, never
// an attribute.  Rows that cannot be written as documents (a view value
// without "_rev") refuse the whole post before anything is written.  Every
// request goes through run; cancelled, asked before each row, ends the post
// there as a refusal would (the rows written so far stay accepted).
CouchPostResult postCouchChanges(HttpClient &client, gui::GridModel &grid, const QString &database, bool queryGrid,
                                 const CallRunner &run = {}, const std::function<bool()> &cancelled = {});

} // namespace kelvara
