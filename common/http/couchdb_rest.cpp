/*
 * Speaks to CouchDB through an HttpClient: it builds document paths, probes a server or database,
 * lists databases, runs map functions as temporary design documents, imports documents and
 * prepares configured clients. Requests go through the rest helpers, and an empty getRestError of
 * the reply is the usual test of success. CouchTempView stores its design document at the first
 * query, reuses it for later ones and deletes it in remove(); the caller's skip carries the paging
 * position from call to call. Imports first split a document into a body and at most one
 * attachment taken from a binary field. A new client is handed out only after the server has
 * answered its probe.
 */
#include "common/http/couchdb_rest.h"

#include "common/core/json_cell.h"
#include "common/core/json_conversion.h"
#include "common/core/settings.h"
#include "common/http/rest.h"
#include "common/http/server_client.h"

#include <QLocale>
#include <QUrl>
#include <QUuid>
#include <map>
#include <cmath>
#include <random>
#include <string_view>

namespace kelvara {

namespace {

using json = nlohmann::ordered_json;

QString fromStd(const std::string &s) { return QString::fromStdString(s); }

// A text member comes back without its JSON quotes, any other value as JSON writes it, so a reason
// of 5 gives "5". A missing or null member gives an empty text, which callers cannot tell from an
// empty string.
QString stringMember(const json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return {};
    if (it->is_string())
        return fromStd(it->get<std::string>());
    return fromStd(writeJson(*it));
}

// A number in general format with up to 15 significant digits and the
// user's decimal separator.
QString generalNumber(double value)
{
    // Without this option a locale that groups digits would turn 1234567 into "1,234,567".
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(value, 'g', 15);
}

// Gives a value from 0 up to but not including 1. Each thread seeds an engine of its own once, so
// calls from several threads need no lock.
double randomFraction()
{
    thread_local std::mt19937_64 engine{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

// The attachment's bytes: a Base64 payload when the text carries the marker,
// else one byte per character.
QByteArray attachmentBytes(const QString &text)
{
    // The marker counts wherever it stands in the text, not only at its start.
    const std::string bytes = text.contains(QLatin1String(kBase64Marker))
                                  ? base64Decode(stripBase64Prefix(text))
                                  : strToBytes(text);
    return QByteArray::fromStdString(bytes);
}

// A member as the HTTP clients take it: a whole number without decimals,
// anything else not a text as JSON writes it, nothing when missing or null.
QString configText(const ConnectionConfig &config, const char *key)
{
    const StoredMember m = config.stored(key);
    if (m.kind == StoredMember::Kind::Integer || m.kind == StoredMember::Kind::Real) {
        // A port stored as 5984.0 becomes "5984" and 0.5 stays "0.5". Below 1e15 a double holds
        // whole numbers exactly and the cast to long long cannot overflow; a larger one such as
        // 2e15 falls through to the general format and gives "2e+15".
        const double v = m.text.toDouble();
        if (std::floor(v) == v && std::fabs(v) < 1e15)
            return QString::number(static_cast<long long>(v));
        return QString::number(v, 'g', 15);
    }
    return m.text;
}

} // namespace

// The result has the shape of one entry under a design document's "views", where
// CouchTempView::query puts it unchanged. An empty reduce leaves the member out, so the view has
// no reduce step.
QString couchMapJson(const QString &mapFunction, const QString &reduce)
{
    json map = json::object();
    map["map"] = mapFunction.toStdString();
    if (!reduce.isEmpty())
        map["reduce"] = reduce.toStdString();
    return fromStd(writeJson(map));
}

// For the id "_design/a/b" in database d the segments are d, _design and "a/b": only the slash
// after the prefix separates segments, a later one belongs to the name. An id without such a
// prefix is a single segment, whatever slashes it holds.
QString couchDocumentPath(const QString &database, const QString &id)
{
    // CouchDB's own form keeps these prefixes as a segment of their own.
    for (const QLatin1String prefix : {QLatin1String("_design/"), QLatin1String("_local/")})
        if (id.startsWith(prefix))
            return restPath({database, prefix.chopped(1), id.mid(prefix.size())});
    return restPath({database, id});
}

QString couchAttachmentPath(const QString &database, const QString &id, const QString &attachment)
{
    // The document's path is already built, so only the attachment's name still goes through
    // restSegment.
    return couchDocumentPath(database, id) + QLatin1Char('/') + restSegment(attachment);
}

namespace {

// What checkCouchDB makes of the probe's reply.
bool checkedReply(const QString &reply, QString &errorText)
{
    // A reply that is no JSON object cannot come from a working CouchDB root or _all_docs request,
    // so its raw text becomes the error.
    const json object = parseReplyObject(reply);
    if (!object.is_object()) {
        errorText = reply;
        return false;
    }
    // This is filled on success too: a reply with neither member gives "Error:  Reason: ". Callers
    // must go by the returned value, not by an empty errorText.
    errorText = QStringLiteral("Error: ") + stringMember(object, "error") + QStringLiteral(" Reason: ") +
                stringMember(object, "reason");
    return getRestError(reply).isEmpty();
}

} // namespace

// An empty database name probes the server's root, any other name that database. Only the database
// probe shows an error or fills serverError; for the root serverError is just cleared. An
// exception turns into false, and errorText is then still empty if the request itself threw.
bool checkCouchDB(HttpClient &client, const QString &database, QString &errorText, bool showErrors,
                  QString *serverError)
{
    errorText.clear();
    if (serverError)
        serverError->clear();
    try {
        QString reply;
        const QString name = database.trimmed();
        if (name.isEmpty()) {
            reply = restGet(client, QStringLiteral("/"));
        } else {
            // A read of no document answers for the database without writing into it.
            reply = restGet(client, restPath({name, QStringLiteral("_all_docs")}) + QStringLiteral("?limit=0"));
            const QString error = getRestError(reply);
            if (!error.isEmpty() && showErrors)
                showRestError(error);
            if (serverError)
                *serverError = error;
        }
        return checkedReply(reply, errorText);
    } catch (...) {
        return false;
    }
}

namespace {

// Exactly these two names count, in any letter case; other names starting with an underscore stay
// in the list.
bool isSystemDatabase(const QString &name)
{
    return name.compare(QLatin1String("_replicator"), Qt::CaseInsensitive) == 0 ||
           name.compare(QLatin1String("_users"), Qt::CaseInsensitive) == 0;
}

} // namespace

// Keeps the order of the configuration and drops blanks and repeats: " a, b,,a" gives a and b.
// Names differing in letter case count as different.
QStringList configuredCouchDatabases(const ConnectionConfig &config)
{
    QStringList names;
    for (const QString &part : config.databases.split(QLatin1Char(','))) {
        const QString name = part.trimmed();
        if (!name.isEmpty() && !names.contains(name))
            names << name;
    }
    return names;
}

// There are three outcomes: the server's own list, the configured names with refused set, or an
// error with no names. Callers should look at error and refused before taking an empty list to
// mean a server without databases.
CouchDatabaseList listCouchDatabases(HttpClient &client, const ConnectionConfig &config)
{
    CouchDatabaseList out;
    const QString reply = restGet(client, QStringLiteral("/_all_dbs"));
    const json list = parseJson(reply.toStdString());
    QStringList names;
    if (list.is_array()) {
        for (const json &n : list)
            if (n.is_string())
                names << fromStd(n.get<std::string>());
    } else if (const int status = client.statusCode(); status == 401 || status == 403) {
        // A login that may not list the databases can still be allowed to open one by name, so the
        // configured names stand in for the list.
        out.refused = true;
        names = configuredCouchDatabases(config);
    } else {
        const QString error = getRestError(reply);
        // A reply without a recognizable CouchDB error is quoted as it came, so the user sees what
        // answered instead.
        out.error = error.isEmpty() ? QStringLiteral("Unable to parse server response: ") + reply.trimmed() : error;
        return out;
    }
    // The filter runs over both sources, so a system database named in the configuration is left
    // out as well.
    for (const QString &name : names)
        if (!isSystemDatabase(name))
            out.names << name;
    return out;
}

// Reads one member of the database's information object as text. Just the keys handled below give
// a value; any other key, a missing member and a failed request all give an empty text.
QString getCouchDBInfoValue(HttpClient &client, const QString &database, const QString &key)
{
    try {
        const json info = parseReplyObject(restGet(client, restPath({database})));
        const std::string k = key.toStdString();
        if (!info.is_object() || !info.contains(k))
            return {};
        const json &value = info.at(k);
        // Anything but a JSON true reads as "false", once the member is there at all.
        if (k == "compact_running")
            return value.is_boolean() && value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
        // These may arrive as a number or as a text holding one, so both are read; a text that is
        // no number counts as 0.
        if (k == "disk_size" || k == "doc_count" || k == "doc_del_count" || k == "instance_start_time") {
            double number = 0;
            if (value.is_number())
                number = value.get<double>();
            else if (value.is_string())
                number = QString::fromStdString(value.get<std::string>()).toDouble();
            return generalNumber(number);
        }
        if (k == "db_name")
            return value.is_string() ? fromStd(value.get<std::string>()) : fromStd(writeJson(value));
        return {};
    } catch (...) {
        return {};
    }
}

// A view for a single query: stored, read and deleted within this call. Reading several batches
// this way builds the view anew each time; keeping one CouchTempView avoids that.
QString queryCouchDBView(HttpClient &client, const QString &database, const QString &mapJson,
                         const QString &parameters, int limit, int &skip, bool showErrors)
{
    CouchTempView view(client, database, mapJson);
    const QString reply = view.query(parameters, limit, skip, showErrors);
    view.remove();
    return reply;
}

// Nothing is sent here; the design document is written by the first query().
CouchTempView::CouchTempView(HttpClient &client, QString database, QString mapJson)
    : client_(client), database_(std::move(database)), mapJson_(std::move(mapJson))
{
}

// Returns the raw reply of whichever request came last: the PUT when storing the design document
// failed, else the read of the view. The caller tells them apart from a good reply by its error.
// skip is both input and output and moves only after a successful read.
QString CouchTempView::query(const QString &parameters, int limit, int &skip, bool showErrors)
{
    // The newest query wins: a request still running on the shared client is aborted before this
    // one is sent.
    if (client_.busy())
        client_.abort();
    // A design document the server refused is refused again: it is not sent twice.
    if (!refusal_.isEmpty()) {
        if (showErrors)
            showRestError(getRestError(refusal_));
        return refusal_;
    }

    if (!stored()) {
        // The map is checked before anything is sent, so a malformed one leaves no document on the
        // server and is not remembered as a refusal.
        const json map = parseJson(mapJson_.toStdString());
        if (!map.is_object()) {
            const QString reply = QStringLiteral("Error: The map function is not a JSON object: ") + mapJson_;
            if (showErrors)
                showRestError(reply);
            return reply;
        }
        // The random part keeps views used at the same time apart: a fraction of 0.25 gives the id
        // "_design/kelvara0.25".
        const QString designPath =
            couchDocumentPath(database_, QStringLiteral("_design/kelvara") + QString::number(randomFraction(), 'g', 15));
        json design = json::object();
        // The view's name must match the "/_view/query" of the path read below.
        design["views"]["query"] = map;
        // A view of every partition: a partitioned database (CouchDB 3) refuses
        // a view without a partition unless its design document says so.
        design["options"]["partitioned"] = false;
        // Until the server answers, the document may be stored: a request
        // ended by Cancel can still be taken.
        sentPath_ = designPath;
        const QString put = restPut(client_, designPath, QByteArray::fromStdString(writeJson(design)),
                                    QStringLiteral("application/json"));
        // A design document the server refused cannot be queried; its own
        // error says more than the "missing" of the query would.
        const QString putError = getRestError(put);
        if (!putError.isEmpty()) {
            // The server's own refusal stored nothing; a request that broke
            // off may have.
            if (put != noResponseError() && parseJson(put.toStdString()).is_object()) {
                // Only a refusal in the server's own words is remembered. After a request that
                // broke off refusal_ stays empty, so the next query sends a design document again,
                // and sentPath_ keeps the path where one may have been left.
                sentPath_.clear();
                refusal_ = put;
            }
            if (showErrors)
                showRestError(putError);
            return put;
        }
        // Set only once the server has accepted the document. The revision is kept because CouchDB
        // deletes a document only when its current revision is named.
        designPath_ = designPath;
        revision_ = getRestRev(put);
    }

    // With parameters "descending=true", limit 100 and skip 200 the path ends in
    // "?descending=true&limit=100&skip=200". The parameters are joined as they are, so they must
    // already be valid query text.
    QStringList query;
    if (!parameters.trimmed().isEmpty())
        query << parameters.trimmed();
    // A limit of 0 means every remaining row: no limit is sent, and skip only when it is above 0.
    if (limit > 0)
        query << QStringLiteral("limit=%1&skip=%2").arg(limit).arg(skip);
    else if (skip > 0)
        query << QStringLiteral("skip=%1").arg(skip);
    QString viewPath = designPath_ + QStringLiteral("/_view/query");
    if (!query.isEmpty())
        viewPath += QLatin1Char('?') + query.join(QLatin1Char('&'));
    const QString reply = restGet(client_, viewPath);
    const QString error = getRestError(reply);
    if (!error.isEmpty()) {
        if (showErrors)
            showRestError(error);
    } else {
        // skip advances by the limit, not by the rows received: after limit 100 at skip 200 it is
        // 300 even if fewer rows came. A read without a limit has reached the end, so skip returns
        // to 0. After an error it is unchanged and the same page can be asked for again.
        skip = limit > 0 ? skip + limit : 0;
    }
    return reply;
}

namespace {

// A delete (or read) whose reply says the document is not there any more: done, or not found.
bool goneAfter(const QString &reply)
{
    // Relies on getRestError writing the error code straight after "Error: " and closing it with a
    // period. The reason behind it is not looked at, so a document deleted earlier and one that
    // never existed both count as gone.
    const QString error = getRestError(reply);
    return error.isEmpty() || error.startsWith(QLatin1String("Error: not_found."));
}

} // namespace

// Does nothing without a stored design document, so it may follow a failed query or an earlier
// remove().
void CouchTempView::remove()
{
    if (!stored())
        return;
    const QString path = designPath_ + restQuery({{QStringLiteral("rev"), revision_}});
    // Cleared whatever the delete answers, so the delete is tried once. sentPath_ is cleared only
    // when the document is known to be gone, and otherwise still names what may be left behind.
    designPath_.clear();
    if (goneAfter(restDelete(client_, path)))
        sentPath_.clear();
}

// Deletes a design document of which only the path is known, reading its current revision first.
// True means that it is gone, also when it was not there to begin with; false means that it may
// still be stored.
bool removeLeftDesignDocument(HttpClient &client, const QString &path)
{
    const QString stored = restGet(client, path);
    if (!getRestError(stored).isEmpty())
        return goneAfter(stored);
    const json document = parseJson(stored.toStdString());
    // For a reply that is no object rev becomes end(), so the one test below covers that case and
    // a missing "_rev" alike.
    const auto rev = document.is_object() ? document.find("_rev") : document.end();
    if (rev == document.end() || !rev->is_string())
        return false;
    return goneAfter(restDelete(client, path + restQuery({{QStringLiteral("rev"), QString::fromStdString(rev->get<std::string>())}})));
}

// A path holding "_temp_view" runs mapJson as a temporary view of the database named before it;
// any other path is read as it is and mapJson is ignored. In both cases skip moves on only after a
// reply without an error.
QString queryCouchDB(HttpClient &client, const QString &path, const QString &mapJson, int limit, int &skip,
                     bool showErrors)
{
    const qsizetype tempView = path.indexOf(QLatin1String("_temp_view"));
    if (tempView >= 0) {
        // The database part of the path, as restPath encoded it; what follows
        // "_temp_view" is not sent.
        QString base = path.left(tempView);
        if (base.endsWith(QLatin1Char('/')))
            base.chop(1);
        if (base.startsWith(QLatin1Char('/')))
            base.remove(0, 1);
        // The name is encoded again when the view's path is built. From "/my%2Fdb/_temp_view" this
        // makes "my/db"; left encoded, its percent sign would be encoded a second time and name
        // another database.
        base = QUrl::fromPercentEncoding(base.toUtf8());
        // Paging needs both numbers; without a limit the whole view is read.
        int viewSkip = limit > 0 ? skip : 0;
        const QString reply = queryCouchDBView(client, base, mapJson, {}, limit, viewSkip, showErrors);
        // viewSkip is a copy, as skip is ignored without a limit: then the view is read from row 0
        // and skip ends at 0.
        if (getRestError(reply).isEmpty())
            skip = viewSkip;
        return reply;
    }

    if (client.busy())
        client.abort();
    QString queryPath = path;
    QString reply;
    if (limit > 0) {
        // Picks what joins the paging to the path: "?" when there is no query yet, "&" after
        // "?a=1", and nothing after a bare "?". In the last case blanks behind the question mark
        // are cut off, so that limit follows it directly.
        const qsizetype q = queryPath.indexOf(QLatin1Char('?'));
        QString separator = QStringLiteral("?");
        if (q >= 0)
            separator = queryPath.mid(q + 1).trimmed().isEmpty() ? QString() : QStringLiteral("&");
        if (q >= 0 && separator.isEmpty())
            queryPath = queryPath.left(q + 1);
        reply = restGet(client, queryPath + separator + QStringLiteral("limit=%1&skip=%2").arg(limit).arg(skip));
        const QString error = getRestError(reply);
        if (!error.isEmpty()) {
            if (showErrors)
                showRestError(error);
        } else {
            skip += limit;
        }
    } else {
        // Without a limit skip is not sent here, unlike in CouchTempView::query; the whole result
        // is read.
        reply = restGet(client, queryPath);
        const QString error = getRestError(reply);
        if (!error.isEmpty()) {
            if (showErrors)
                showRestError(error);
        } else {
            skip = 0;
        }
    }
    return reply;
}

namespace {

// A document as an import stores it: without "_id", "_rev" and "_attachments",
// its first binary text field taken out as the attachment of that name.
struct CouchDBImport {
    json body;
    // Empty when the document has no binary text field; attachment then holds nothing to store.
    QString attachmentName;
    QByteArray attachment;
};

// Works on a copy, so the caller's document stays as it is. From "_id", "_rev", n and a binary
// text field pic it makes a body with n alone and an attachment named pic. keepId spares "_id"
// only: "_rev" names a revision of the source database, which the target would answer with a
// conflict.
CouchDBImport prepareCouchDBImport(const json &document, bool keepId = false)
{
    CouchDBImport out{document, {}, {}};
    // Attachments written with their content travel inside the document;
    // stubs name content of another database and cannot be stored here.
    json inlineAttachments = json::object();
    // Collected before "_attachments" is deleted from the body below, and put back at the end.
    if (const auto a = out.body.find("_attachments"); a != out.body.end() && a->is_object())
        for (auto it = a->begin(); it != a->end(); ++it)
            if (it->is_object() && it->contains("data") && (*it)["data"].is_string())
                inlineAttachments[it.key()] = *it;
    QString attachmentData;
    // Just the first binary field is taken; further ones stay in the body as text. Name and
    // content are copied out here and the field deleted after the loop, since deleting it inside
    // would invalidate the iterator.
    for (auto it = out.body.begin(); it != out.body.end(); ++it) {
        if (it->is_string() && isBinaryText(QVariant(fromStd(it->get<std::string>())), true)) {
            out.attachmentName = fromStd(it.key());
            attachmentData = fromStd(it->get<std::string>());
            break;
        }
    }
    // The string_view compares the characters; comparing the two char pointers would compare
    // addresses.
    for (const char *field : {"_id", "_rev", "_attachments"})
        if (!keepId || std::string_view(field) != "_id")
            deleteJsonField(out.body, field);
    if (!out.attachmentName.isEmpty()) {
        deleteJsonField(out.body, out.attachmentName.toStdString());
        out.attachment = attachmentBytes(attachmentData);
    }
    // This has to come after the deletions, which would otherwise remove these attachments again.
    if (!inlineAttachments.empty())
        out.body["_attachments"] = std::move(inlineAttachments);
    return out;
}

QString compactJson(const json &value) { return fromStd(writeJson(value)); }

} // namespace

// Returns 1 for a stored document and 0 when the document, or the server's reply, is no JSON
// object; an error of the server is thrown as a RestError. A binary field costs a second request,
// which needs the id and revision from the first reply, so the document is already stored when
// that one fails.
int importCouchDBDoc(HttpClient &client, const QString &database, const nlohmann::ordered_json &document,
                     bool keepId)
{
    if (!document.is_object())
        return 0;
    const CouchDBImport doc = prepareCouchDBImport(document, keepId);

    const QString db = database.trimmed();
    const QString reply = restPost(client, restPath({db}), compactJson(doc.body), QStringLiteral("application/json"));
    const QString error = getRestError(reply);
    if (!error.isEmpty())
        throw RestError(QStringLiteral("Data import error: ") + error);

    const json stored = parseReplyObject(reply);
    if (!stored.is_object())
        return 0;

    if (!doc.attachmentName.isEmpty()) {
        // CouchDB answers a new document with "id" and "rev".
        QString id = stringMember(stored, "id"), rev = stringMember(stored, "rev");
        if (id.isEmpty())
            id = stringMember(stored, "_id");
        if (rev.isEmpty())
            rev = stringMember(stored, "_rev");
        // The revision tells CouchDB which state of the document the attachment is added to;
        // without it the server answers with a conflict.
        const QString put = restPut(client, couchAttachmentPath(db, id, doc.attachmentName) +
                                                restQuery({{QStringLiteral("rev"), rev}}),
                                    doc.attachment, QStringLiteral("application/octet-stream"));
        const QString putError = getRestError(put);
        if (!putError.isEmpty())
            throw RestError(QStringLiteral("Data import error: ") + putError);
    }
    return 1;
}

// Stores many documents with one _bulk_docs request. The result at i belongs to the document at i,
// and an empty text means it was stored. A single refused document does not stop the others;
// RestError is thrown only when the reply as a whole is no list of answers. ids, when given,
// supplies ids and receives those that were made here.
std::vector<QString> importCouchDBDocs(HttpClient &client, const QString &database,
                                       const std::vector<const nlohmann::ordered_json *> &documents,
                                       std::vector<std::string> *ids)
{
    // Resizing keeps the ids the caller gave and adds empty ones, so every index used below
    // exists.
    if (ids)
        ids->resize(documents.size());
    std::vector<QString> results(documents.size());
    json request = json::object();
    // docs refers into request, so request must get no further member while docs is in use:
    // ordered_json keeps members in a vector, and its growth would move the array.
    json &docs = request["docs"] = json::array();
    // Each document gets its new id here, so each answer is matched by id
    // rather than by its place in the reply.
    std::map<std::string, size_t> sent;
    for (size_t i = 0; i < documents.size(); ++i) {
        if (!documents[i] || !documents[i]->is_object()) {
            results[i] = QStringLiteral("Data import error: the document is no JSON object.");
            continue;
        }
        CouchDBImport doc = prepareCouchDBImport(*documents[i]);
        if (!doc.attachmentName.isEmpty()) {
            // The attachment travels inside the document, so one request stores both.
            json inline_ = json::object();
            inline_["content_type"] = "application/octet-stream";
            inline_["data"] = QByteArray(doc.attachment).toBase64().toStdString();
            // Added beside the attachments the body already carries inline; one of the same name
            // is replaced.
            doc.body["_attachments"][doc.attachmentName.toStdString()] = inline_;
        }
        // Id128 writes the UUID as 32 hexadecimal digits without braces or dashes. Ids the caller
        // gives must differ from each other, as sent holds one index for each id.
        const std::string id = ids && !(*ids)[i].empty() ? (*ids)[i] : QUuid::createUuid().toString(QUuid::Id128).toStdString();
        // Written back before the request goes out, so the caller knows the ids even if the post
        // throws.
        if (ids)
            (*ids)[i] = id;
        // "_id" comes first, and update() cannot overwrite it: prepareCouchDBImport, called
        // without keepId, has removed the document's own.
        json body = json::object({{"_id", id}});
        body.update(doc.body);
        docs.push_back(std::move(body));
        sent.emplace(id, i);
    }
    // With no usable document there is nothing to post, and results already says why for each.
    if (sent.empty())
        return results;
    const QString reply = restPost(client, restPath({database.trimmed(), QStringLiteral("_bulk_docs")}),
                                   compactJson(request), QStringLiteral("application/json"));
    const json answer = parseJson(reply.toStdString());
    // _bulk_docs answers with an array; anything else concerns the whole request, so no single
    // document can be told apart.
    if (!answer.is_array()) {
        const QString error = getRestError(reply);
        throw RestError(QStringLiteral("Data import error: ") + (error.isEmpty() ? reply : error));
    }
    std::vector<bool> answered(documents.size(), false);
    for (const json &a : answer) {
        // An answer without a text id, or with an id that was not sent, is passed over; the
        // document it may have meant is then reported as unanswered below.
        const auto id = a.is_object() ? a.find("id") : a.end();
        if (!a.is_object() || id == a.end() || !id->is_string())
            continue;
        const auto at = sent.find(id->get<std::string>());
        if (at == sent.end())
            continue;
        answered[at->second] = true;
        QString &result = results[at->second];
        // An answer with "ok" true or a "rev" and no error leaves the result empty, which is
        // success. One with neither is reported as unconfirmed rather than counted as stored.
        if (a.contains("error") && !a["error"].is_null())
            result = QStringLiteral("Data import error: ") + getRestError(compactJson(a));
        else if (!a.contains("rev") && !(a.contains("ok") && a["ok"] == true))
            result = QStringLiteral("Data import error: the server did not confirm the document: ") + compactJson(a);
    }
    // Goes over sent documents only, so one rejected before the request keeps its own message.
    for (const auto &[id, i] : sent)
        if (!answered[i])
            results[i] = QStringLiteral("Data import error: the server gave no answer for the document.");
    return results;
}

void configureHttpClient(HttpClient &client, const ConnectionConfig &config, const QString &password)
{
    client.setNoCache(true);
    const QString proxyHost = configText(config, "proxyhost").trimmed();
    if (!proxyHost.isEmpty()) {
        const QString authType = configText(config, "proxyauthtype").trimmed();
        // Default also stands for a missing or unknown type; the names are compared with their
        // letter case, so "basic" gives Default.
        ProxyAuth auth = ProxyAuth::Default;
        if (authType == QLatin1String("None"))
            auth = ProxyAuth::None;
        else if (authType == QLatin1String("Basic"))
            auth = ProxyAuth::Basic;
        else if (authType == QLatin1String("Ntlm"))
            auth = ProxyAuth::Ntlm;
        else if (authType == QLatin1String("Digest"))
            auth = ProxyAuth::Digest;
        client.setProxy(proxyHost, configText(config, "proxyport").trimmed().toInt(),
                        configText(config, "proxyuser").trimmed(), configText(config, "proxypwd").trimmed(), auth);
    } else {
        // Set explicitly, so that a client configured before does not keep its earlier proxy.
        client.setProxy({}, 0, {}, {}, ProxyAuth::Default);
    }
    const ServerLogin login = serverLogin(config, password);
    client.setServerAuth(login.user, login.password);
}

// Without a user name the login is empty and the password is dropped, so no credentials are set
// for the server. Blanks around both are cut off, also around the password.
ServerLogin serverLogin(const ConnectionConfig &config, const QString &password)
{
    const QString user = configText(config, "user").trimmed();
    if (user.isEmpty())
        return {};
    return {user, password.trimmed()};
}

// A host " db " and a port stored as 5984.0 give "db:5984". Only a missing or null member throws;
// an empty text passes and leaves its side of the colon empty.
QString configHostPort(const ConnectionConfig &config, const char *portKey)
{
    for (const char *key : {"host", portKey}) {
        const StoredMember::Kind kind = config.stored(key).kind;
        if (kind == StoredMember::Kind::Missing || kind == StoredMember::Kind::Null)
            throw RestError(QStringLiteral("The connection configuration has no \"%1\" value.")
                                .arg(QString::fromLatin1(key)));
    }
    return configText(config, "host").trimmed() + QLatin1Char(':') + configText(config, portKey).trimmed();
}

// A missing protocol counts as not plain http, as its text is empty.
bool configIsPlainHttp(const ConnectionConfig &config)
{
    return configText(config, "protocol").trimmed().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
}

// A configuration that cannot be parsed gives nullptr, and no message is shown from here even with
// showMessages on.
std::unique_ptr<HttpClient> createCouchDBClient(const QString &connConfig, bool showMessages)
{
    const auto config = parseConnConfig(DatabaseType::CouchDB, connConfig);
    return config ? createCouchDBClient(*config, showMessages) : nullptr;
}

std::unique_ptr<HttpClient> createCouchDBClient(const ConnectionConfig &config, bool showMessages)
{
    QString failure;
    // The QString pointer picks the overload below: it matches exactly, while the bool of this one
    // would need a conversion.
    std::unique_ptr<HttpClient> client = createCouchDBClient(config, &failure);
    if (!client && showMessages && !failure.isEmpty())
        showRestError(failure);
    return client;
}

// Gives a client only when the server has answered without an error, else nullptr with the reason
// in failure, which may be null. Exceptions thrown on the way end up as that reason too and do not
// reach the caller.
std::unique_ptr<HttpClient> createCouchDBClient(const ConnectionConfig &config, QString *failure)
{
    QString message;
    try {
        std::unique_ptr<HttpClient> client = makeServerClient(config, configText(config, "password"));
        // Set before the probe, so that the probe already keeps to the user's timeout.
        client->setTimeout(settings().httpTimeout);
        const QString url = client->url();

        QString error;
        // The empty name probes the server itself, so no database has to exist. Nothing is shown
        // here, as the message is put together below.
        bool ok = checkCouchDB(*client, QString(), error, false);
        if (ok) {
            const QString reply = restGet(*client, QStringLiteral("/"));
            // Replaces the text checkCouchDB leaves in error even on success.
            error = getRestError(reply);
            ok = error.isEmpty();
        }
        if (ok)
            return client;
        // The hint to check that the server runs is given only when nothing answered. An empty
        // error, as when the probe ended in an exception, gets the general message at the end.
        if (error.contains(QLatin1String("null response from server"), Qt::CaseInsensitive))
            message = QStringLiteral("CouchDB connection ") + url + QStringLiteral(" error: ") + error +
                      QStringLiteral(" Make sure that CouchDB database server is running or check "
                                     "connection configuration.");
        else if (!error.isEmpty())
            message = QStringLiteral("CouchDB connection ") + url + QStringLiteral(" error: ") + error;
        else
            message = QStringLiteral("Unable to connect to the CouchDB: ") + url +
                      QStringLiteral(" Check the connection configuration.");
    } catch (const RestError &e) {
        message = e.message();
    } catch (const std::exception &e) {
        message = QString::fromUtf8(e.what());
    }
    if (failure)
        *failure = message;
    return nullptr;
}

} // namespace kelvara
