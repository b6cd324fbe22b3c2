#pragma once
// CouchDB over REST: the server probe, database information, map queries
// through a temporary design document, document import, and the factory that
// makes and tests a client from a connection configuration.
#include "common/core/connection_config.h"
#include "common/http/http_client.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>
#include <nlohmann/json.hpp>

namespace kelvara {

// The map object text '{"map":"<function>"}' (with "reduce" when given),
// built by the JSON library so any quote, backslash or line break survives.
QString couchMapJson(const QString &mapFunction, const QString &reduce = {});

// The path of a document: "/" + database + "/" + id, each encoded by
// restSegment; an id beginning with "_design/" or "_local/" keeps that prefix
// as a segment of its own, as CouchDB addresses such documents.
QString couchDocumentPath(const QString &database, const QString &id);
// The path of one attachment of a document: couchDocumentPath + "/" + the
// attachment name encoded by restSegment.
QString couchAttachmentPath(const QString &database, const QString &id, const QString &attachment);

// With a database name, a read of no document of it (_all_docs?limit=0, so
// nothing is written and no view is built; error boxes on when showErrors);
// without one, GET "/".  errorText gets
// "Error: <error> Reason: <reason>" for a JSON reply, else the reply itself.
// serverError (when given) gets the error box's text of the query, shown or
// not: a check off the GUI thread shows it once it is back there.
bool checkCouchDB(HttpClient &client, const QString &database, QString &errorText, bool showErrors = true,
                  QString *serverError = nullptr);

// One value of GET "/<database>": "compact_running" as "true"/"false";
// "disk_size", "doc_count", "doc_del_count", "instance_start_time" as numbers;
// "db_name" as text; empty for anything else.
QString getCouchDBInfoValue(HttpClient &client, const QString &database, const QString &key);

// The databases a configuration's "databases" names, separated by commas:
// each trimmed, empty ones dropped, each once, in the order given.
QStringList configuredCouchDatabases(const ConnectionConfig &config);

// The databases of a CouchDB server for a configuration, without the
// server's own "_replicator" and "_users" (any case).
struct CouchDatabaseList {
    QStringList names;
    // GET "/_all_dbs" was refused for lack of rights (401 or 403, as CouchDB 3
    // answers a user who is no server administrator): names are the
    // configuration's own (configuredCouchDatabases), and may be none.
    bool refused = false;
    // The server's error, or the reply that was no list, when it neither
    // listed nor refused; names are then empty.
    QString error;
};
// GET "/_all_dbs"; its list when it answers one, else the refusal's fallback
// or the error as CouchDatabaseList says.  Throws nothing.
CouchDatabaseList listCouchDatabases(HttpClient &client, const ConnectionConfig &config);

// Runs a map query on a path made by restPath.  A path
// restPath({database, "_temp_view"}) is served by queryCouchDBView (anything
// after "_temp_view" is not sent); mapJson is the view's object text (see
// couchMapJson).  With limit > 0 the
// query pages by "limit=&skip=" and skip advances by limit on success; with
// limit <= 0 skip becomes 0.  Returns the query's reply.
QString queryCouchDB(HttpClient &client, const QString &path, const QString &mapJson, int limit, int &skip,
                     bool showErrors);

// Runs a map function as a temporary view of one database: the design
// document "_design/kelvara<random>" made for this query (with the option
// "partitioned": false, so it also runs on a partitioned database) is
// queried with the view query parameters (text without "?", such as
// "descending=true") and is deleted afterwards, also when the query fails.  With limit > 0 "limit=" and
// "skip=" follow the parameters and skip advances by limit on success; with
// limit <= 0 a skip above 0 is sent alone and becomes 0 on success.  The
// database name is given as listed.  Returns the query's reply (or the refused
// design document's).
QString queryCouchDBView(HttpClient &client, const QString &database, const QString &mapJson,
                         const QString &parameters, int limit, int &skip, bool showErrors);

// A map function's temporary view kept for several queries (a load's check,
// count and batches): the design document "_design/kelvara<random>" is stored
// by the first query and stays until remove(), which its owner calls on every
// way out, so the server builds the view's index once.  Each query is sent as
// queryCouchDBView sends it.
class CouchTempView {
public:
    CouchTempView(HttpClient &client, QString database, QString mapJson);
    CouchTempView(const CouchTempView &) = delete;
    CouchTempView &operator=(const CouchTempView &) = delete;

    // One query of the view, with queryCouchDBView's parameters, skip and
    // error display; the design document is stored first when it is not yet.
    // Once the server refused it (a member may not write design documents),
    // every query answers that refusal without asking again.
    QString query(const QString &parameters, int limit, int &skip, bool showErrors);
    // Deletes the design document when one is stored.
    void remove();
    bool stored() const { return !designPath_.isEmpty(); }
    const QString &mapJson() const { return mapJson_; }
    // The design document's path while one may be on the server: stored and
    // not yet removed, or sent without an answer (a cancelled request the
    // server may still take).  Empty once removed or refused.
    const QString &leftBehind() const { return sentPath_; }

private:
    HttpClient &client_;
    QString database_, mapJson_, designPath_, revision_, sentPath_, refusal_;
};

// Removes the design document a temporary view left behind (leftBehind()):
// reads its revision and deletes it.  True when it is gone, or was never
// stored; false when the server did not answer or refused.
bool removeLeftDesignDocument(HttpClient &client, const QString &path);

// Stores one JSON object in the database (POST), with its first binary string
// field, if any, as an attachment.  Returns 1 when stored, 0 for no document or
// a reply that is not JSON; throws RestError("Data import error: ...") when the
// server refuses the document or its attachment.
// With keepId the document keeps its "_id" (a copy or a re-import gives the
// same ids); "_rev" always goes.  "_attachments" entries that carry their
// content inline ("data" in Base64, as CouchDB writes them with
// attachments=true) are stored with the document; stubs go.
int importCouchDBDoc(HttpClient &client, const QString &database, const nlohmann::ordered_json &document,
                     bool keepId = false);

// Stores the documents with one _bulk_docs request, each as importCouchDBDoc
// stores it (its attachment inline), each under a new id of its own.  One
// result per document: empty when stored, else "Data import error: " and the
// server's reason for that document.  Throws RestError("Data import error: ...")
// when the request as a whole fails.  ids, when given, holds each document's id
// before the request leaves: the id it names (one given again writes the same
// document again, which the server refuses as a conflict if the first write
// landed), or a new one written into it.
std::vector<QString> importCouchDBDocs(HttpClient &client, const QString &database,
                                       const std::vector<const nlohmann::ordered_json *> &documents,
                                       std::vector<std::string> *ids = nullptr);

// Applies a connection configuration's proxy and server authentication to a
// client (user and password trimmed; the password given already decrypted,
// the proxy password in the configuration too).
void configureHttpClient(HttpClient &client, const ConnectionConfig &config, const QString &password);

// The login a configuration's REST calls use: its "user" and the password
// (given decrypted), both trimmed; an empty user logs in as nobody.
struct ServerLogin {
    QString user, password;
};
ServerLogin serverLogin(const ConnectionConfig &config, const QString &password);

// "host" + ":" + "port" (or portKey) of a configuration, with the port written
// without decimals.  Throws RestError when either is missing or null.
QString configHostPort(const ConnectionConfig &config, const char *portKey = "port");

// True when the configuration's "protocol" is "http" in any case.
bool configIsPlainHttp(const ConnectionConfig &config);

// Makes a client from a connection configuration (passwords already
// decrypted), with the httpTimeout setting, and tests it.  Returns no client
// when the configuration or the server fails; the error box appears only when
// showMessages is set.  The text form gives none, silently, for a text that
// is no JSON object.
std::unique_ptr<HttpClient> createCouchDBClient(const ConnectionConfig &config, bool showMessages);
// The same without a box: failure gets the message (for a client made off the GUI thread).
std::unique_ptr<HttpClient> createCouchDBClient(const ConnectionConfig &config, QString *failure);
std::unique_ptr<HttpClient> createCouchDBClient(const QString &connConfig, bool showMessages);

} // namespace kelvara
