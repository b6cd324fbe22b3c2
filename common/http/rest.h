#pragma once
// The four REST request helpers and the reading of error texts and
// revisions out of their replies.
//
// Reply convention: every helper returns a non-empty text:
//  - the trimmed body of a reply with a 2xx status;
//  - "Error code: <status> <reason>" for a 1xx/3xx reply, and for 401 and 407;
//  - the trimmed body of any other 4xx/5xx reply, or "Error: <status> <reason>"
//    when it came without a body;
//  - "Error: <message>" when the request failed without a whole reply
//    (refused connection, time-out, certificate, abort; a reply cut off before
//    its body was whole, "Error: the reply was cut off after ..."; a reply
//    larger than the client's limit, "Error: The reply is larger than ...");
//    whatever part of a body arrived is never taken for the reply;
//  - noResponseError() when the server answered 2xx with an empty body: a GET
//    is tried three times first; a POST, PUT or DELETE is never sent twice, so
//    its empty 2xx reply is "<status> <reason>" (a success, nothing to read).
// The helpers never throw.
#include "common/core/json_text.h"
#include "common/http/http_client.h"
#include "common/http/rest_paths.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <stdexcept>

namespace kelvara {

// '{ "error" : "No response.", "reason" : "Failed to perform operation. Null response from server." }'
QString noResponseError();

QString restGet(HttpClient &client, const QString &path);
// The JSON object a reply's text holds; null when it holds anything else or no JSON.
Json parseReplyObject(const QString &text);
// The body text is sent as UTF-8.
QString restPost(HttpClient &client, const QString &path, const QString &body, const QString &contentType);
// The body is sent as the bytes given (may be empty).
QString restPut(HttpClient &client, const QString &path, const QByteArray &body, const QString &contentType);
QString restDelete(HttpClient &client, const QString &path);
// GET of bytes (an attachment): the body untrimmed and undecoded goes to bytes
// and the result is empty; otherwise bytes is emptied and the result is the
// reply text of the convention above.
QString restGetBytes(HttpClient &client, const QString &path, QByteArray &bytes);

// restGet of a reply read as JSON (numbers as told): empty with out holding
// the reply, or the error text: getRestError's for an error reply, else
// readReplyJson's for a reply that is no JSON.  A reply of plain UTF-8 is read
// from its bytes as they came; body (when given) gets the reply's UTF-8 text
// (the text restGet returns).
QString restGetJson(HttpClient &client, const QString &path, Json &out, QByteArray *body = nullptr,
                    JsonNumbers numbers = JsonNumbers::Exact);

// "GET /db/_all_docs": a request as messages name it.
QString restRequestText(HttpMethod method, const QString &path);
// A reply text read as JSON (the shared reader: nesting limited, document
// numbers exact unless told otherwise).  False when it is no JSON, with error
// naming the request, what is wrong and where, and the start of the reply:
// "The reply to GET /db/_all_docs is no valid JSON: Invalid JSON at byte 12: ...".
bool readReplyJson(const QString &reply, const QString &request, Json &out, QString *error = nullptr,
                   JsonNumbers numbers = JsonNumbers::Exact);

// Empty when the reply holds no error; otherwise "Error: <error>. Reason: <reason>"
// for a JSON error object, or the reply itself when it is no JSON at all
// ("Error code: ...").  A JSON list or value is no error, whatever it names.
QString getRestError(const QString &reply);
// The "rev" of a JSON reply, the reply itself when it is no JSON at all, or empty.
QString getRestRev(const QString &reply);

// Trims leading and trailing blanks and control characters.
QString trimControl(const QString &text);

// Thrown by the routines whose callers expect an exception (item counts, ports,
// imports); the message is the text the user sees.
class RestError : public std::runtime_error {
public:
    explicit RestError(const QString &message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString &message() const { return message_; }

private:
    QString message_;
};

// Shows an error box through prompt(), but only on the thread that runs the
// application's event loop (or when there is none); worker threads stay silent.
void showRestError(const QString &text);

} // namespace kelvara
