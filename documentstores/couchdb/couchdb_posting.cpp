/*
 * Writes the pending rows of a document grid back to CouchDB and leaves the rows showing what the
 * server then holds. A post first checks the pending rows without sending anything, then takes
 * them one by one and stops at the first failure or cancel; rows finished before that are
 * accepted, the rest keep their marks. New and changed rows become a JSON document plus
 * attachments, and the two meet in one store step that posts the document before its attachments,
 * because each request needs the revision the one before it returned. The HTTP client keeps the
 * state of its last request, so an outcome has to be judged before another request goes out. When
 * an answer is lost, the document is read back to learn whether the write or delete arrived, and a
 * write that stays in doubt is remembered in the row for the next post.
 */
#include "documentstores/couchdb/couchdb_posting.h"

#include "common/core/json_cell.h"
#include "common/gui/grid_posting.h"
#include "common/gui/picture_cells.h"
#include "common/http/couchdb_rest.h"
#include "common/http/rest.h"
#include "documentstores/couchdb/couchdb_loader.h"
#include "documentstores/viewrows/document_rows.h"

#include <QStringDecoder>
#include <QUuid>
#include <algorithm>
#include <unordered_set>

namespace kelvara {

namespace {

using docrows::Json;
using gui::GridModel;
using gui::GridRow;

// Empty for a missing member, a member that is no string and an empty string alike. A null Json is
// fine here too, as find() on it gives end(), so callers can read "_rev" from a failed parse and
// just test for empty.
QString jsonText(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

// A reply that is an array, a number or a string becomes a null Json, so one is_object() test
// tells callers whether they have a document.
Json parseObject(const QString &reply)
{
    Json v = parseDocumentJson(reply.toStdString());
    return v.is_object() ? v : Json();
}

// The first column with this caption, whether visible or hidden; -1 when there is none, which the
// callers test before they use the index.
int columnNamed(const GridModel &grid, const char *name)
{
    for (int c = 0; c < grid.columnTotal(); ++c)
        if (grid.column(c).caption.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return c;
    return -1;
}

// One attachment to store or remove.
struct AttachmentChange {
    // The attachment's key under "_attachments" and the last part of its path on the server.
    QString name;
    // A removal sends no request of its own: the document is posted without the attachment's stub,
    // which makes CouchDB drop it.
    bool remove = false;
    QByteArray bytes;
};

// Binary cells hold their bytes as text and are turned back into the raw bytes; any other cell is
// stored as UTF-8, so a typed "é" becomes the two bytes C3 A9.
QByteArray cellAttachmentBytes(const QVariant &cell)
{
    if (isBinaryText(cell))
        return QByteArray::fromStdString(binaryTextBytes(cell.toString()));
    return cellText(cell).toUtf8();
}

// Subject of the error messages. The row counts from 1 and shows only while there is no id: an
// empty id and 3 give "the new document in row 3".
QString documentLabel(const QString &id, int row)
{
    return id.isEmpty() ? QStringLiteral("the new document in row %1").arg(row)
                        : QStringLiteral("the document \"%1\"").arg(id);
}

// The same members with the same values, whatever their order; "_rev" aside.
bool sameValue(const Json &a, const Json &b)
{
    if (a.is_object() && b.is_object()) {
        // Equal sizes are tested first because the loop looks only for the members of a in b:
        // {"x":1} against {"x":1,"y":2} would pass the loop alone.
        if (a.size() != b.size())
            return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            const auto other = b.find(it.key());
            if (other == b.end() || !sameValue(*it, *other))
                return false;
        }
        return true;
    }
    if (a.is_array() && b.is_array()) {
        // Unlike members, elements count in their order: [1,2] and [2,1] differ.
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!sameValue(a[i], b[i]))
                return false;
        return true;
    }
    // Plain values, and pairs of different kinds such as an object against an array, which are
    // unequal. Numbers compare by value, so 1 equals 1.0.
    return a == b;
}

// Takes copies, so the callers' documents keep their "_rev". Only the top-level "_rev" is left
// out; one inside a nested object still counts, as do "_id" and the attachment stubs.
bool sameContent(Json a, Json b)
{
    if (a.is_object())
        a.erase("_rev");
    if (b.is_object())
        b.erase("_rev");
    return sameValue(a, b);
}

QString compactText(const Json &doc) { return QString::fromStdString(writeJson(doc)); }

// The error of a request's reply; a reply cut off is one too, whatever part of it arrived.
QString requestError(const HttpClient &client, const QString &reply)
{
    // An error told in the reply wins over the cut-off text. The client is asked about its last
    // request, so call this before sending another one.
    const QString error = getRestError(reply);
    if (error.isEmpty() && client.lastOutcomeUnknown())
        return QStringLiteral("Error: the reply was cut off before its end.");
    return error;
}

// What a partitioned database asks of a document's id, told with the
// server's refusal of one without it.
QString partitionRule(const QString &database)
{
    return QStringLiteral("The database %1 is partitioned: the id of each of its documents must be \"partition:id\" "
                          "(the name of the document's partition, a colon, then its own id, such as "
                          "\"sensor7:reading1\").")
        .arg(database);
}

// A hidden column keeps the document of a write whose answer was lost, so the
// next post can tell that write, should it have landed, from someone else's.
constexpr const char *kUnconfirmedCaption = "$Unconfirmed$";

// One object serves one post. The result gathers over the rows, and because run() stops at the
// first failed row, result_.ok is still true whenever work on a row begins.
class Poster {
public:
    Poster(HttpClient &client, GridModel &grid, const QString &database, bool queryGrid, CallRunner run,
           std::function<bool()> cancelled)
        : client_(client), grid_(grid), db_(database), idCol_(gui::getColIndexByName(grid, QStringLiteral("_id"))),
          revCol_(columnNamed(grid, "_rev")), keyCol_(CouchGridLoader::keyColumn(grid, queryGrid)),
          run_(std::move(run)), cancelled_(std::move(cancelled))
    {
    }

    CouchPostResult run();

private:
    // Columns that are no attributes of the document: the id and revision are set by the code that
    // builds the document, and the view's key is not part of it. The captions are compared as
    // well, so a second column "_ID" is left out too.
    bool identityColumn(int c) const
    {
        return c == idCol_ || c == revCol_ || c == keyCol_ ||
               grid_.column(c).caption.compare(QLatin1String("_id"), Qt::CaseInsensitive) == 0 ||
               grid_.column(c).caption.compare(QLatin1String("_rev"), Qt::CaseInsensitive) == 0;
    }
    QString check(GridRow *row) const;
    bool writeInserted(GridRow *row);
    bool writeChanged(GridRow *row);
    bool remove(GridRow *row);

    // What the server holds under an id.
    enum class Read { Found, Missing, Failed };
    // doc is filled with Found, *error is set with Failed; Missing touches neither. Being gone is
    // no error here, since for a delete or a new document it can be the wanted answer.
    Read readStored(const QString &id, Json &doc, QString *error);
    // Whether the database is partitioned (CouchDB 3), asked once; nothing
    // after a failure, which then is the post's.
    std::optional<bool> partitioned();
    // Posts the document (with its "_id"); on success doc carries the stored
    // revision.  A request whose answer is lost is checked on the server:
    // written, sent once more when it did not land, or reported as unknown.
    bool postDocument(GridRow *row, Json &doc);
    // How far a write went.
    enum class Stored { Nothing, Whole, DocumentOnly };
    // Writes the document (unless it is what the server holds already), then
    // the attachments, and shows the stored state in the row.
    Stored store(GridRow *row, Json doc, const std::vector<AttachmentChange> &attachments, const Json *stored);

    std::optional<Json> unconfirmed(const GridRow *row) const;
    void setUnconfirmed(GridRow *row, const Json *doc);
    // Only records the failure; the caller has to return or break. A later call replaces the text
    // of an earlier one.
    void fail(const QString &message)
    {
        result_.ok = false;
        result_.error = message;
    }
    // The id a row stands for: the loaded one, or the one typed or given to a new row.
    QString rowId(const GridRow *row) const
    {
        // A loaded row is named by its backup, so typing over its "_id" cell does not turn the
        // write or delete to another document. A new row has no backup and is named by its own
        // cell.
        if (idCol_ >= 0) {
            const QVariant v = grid_.value(row->backup ? row->backup : row, idCol_);
            if (!isBlankCell(v))
                return cellText(v);
        }
        // Serves grids without an "_id" column and rows whose cell is blank.
        if (const auto loaded = docrows::loadedDocument(grid_, row))
            return jsonText(*loaded, "_id");
        return {};
    }
    int rowNumber(const GridRow *row) const { return grid_.viewOfRow(row) + 1; }
    QString label(const GridRow *row, const QString &id) const { return documentLabel(id, rowNumber(row)); }

    HttpClient &client_;
    GridModel &grid_;
    QString db_;
    // Below 0 where the grid has no such column. They are looked up once, in the constructor, so
    // columns must not be put in front of them during a post.
    int idCol_, revCol_, keyCol_;
    CallRunner run_;
    std::function<bool()> cancelled_;
    CouchPostResult result_;
    // Empty until the server has answered; a failed question is not kept, so the next caller asks
    // again.
    std::optional<bool> partitioned_;

    // One request, through run_.
    QString request(const std::function<QString()> &send)
    {
        // The lambda writes into this local, so runCall must have finished the call before it
        // returns.
        QString reply;
        runCall(run_, [&] { reply = send(); });
        return reply;
    }
};

// Returns the refusal text, or an empty string when the row may be posted. run() asks this of
// every pending row before the first request, which is what makes "Nothing has been posted" true.
// A new row passes; its id is settled in writeInserted.
QString Poster::check(GridRow *row) const
{
    const QString status = grid_.rowStatus(row);
    if (!row->backup)
        return {};  // a new row
    // run() skips hidden changed rows as well, so they need no id and no document.
    const bool changed = status == QLatin1String(gui::kStatusChanged) && !row->hidden;
    const bool deleted = status == QLatin1String(gui::kStatusDeleted);
    if (!changed && !deleted)
        return {};
    const QString id = rowId(row);
    if (id.isEmpty())
        return QStringLiteral("Unable to post %1: its row has no \"_id\" of a document. Nothing has been posted.")
            .arg(label(row, id));
    // A delete gets by with an id alone, but a change needs the loaded document: writeChanged
    // takes it without testing again.
    if (changed && !docrows::loadedDocument(grid_, row))
        return QStringLiteral("Unable to post %1: its row holds a value of the view, not the attributes of a document. "
                              "Nothing has been posted; undo the change, or edit the document in a view that emits "
                              "objects.")
            .arg(label(row, id));
    return {};
}

// The document as it was sent, with the "_rev" it was based on if it had one; nothing when no
// write of this row is in doubt.
std::optional<Json> Poster::unconfirmed(const GridRow *row) const
{
    // Column and caption must both fit, so a visible attribute that happens to have this name is
    // not taken for the note.
    for (int c = 0; c < grid_.columnTotal(); ++c)
        if (!grid_.column(c).visible && grid_.column(c).caption == QLatin1String(kUnconfirmedCaption)) {
            const QVariant v = grid_.value(row, c);
            if (!v.isValid() || isNullCell(v))
                return std::nullopt;
            Json doc = parseObject(v.toString());
            return doc.is_object() ? std::optional<Json>(doc) : std::nullopt;
        }
    return std::nullopt;
}

// Null clears the note.
void Poster::setUnconfirmed(GridRow *row, const Json *doc)
{
    // With nothing to clear it leaves before hiddenColumn, so ordinary posts do not bring the
    // hidden column into the grid.
    if (!doc && !unconfirmed(row))
        return;
    docrows::DocumentColumns columns(grid_);
    grid_.setValue(row, columns.hiddenColumn(QLatin1String(kUnconfirmedCaption)),
                   doc ? QVariant(compactText(*doc)) : QVariant());
}

Poster::Read Poster::readStored(const QString &id, Json &doc, QString *error)
{
    const QString reply = request([&] { return restGet(client_, couchDocumentPath(db_, id)); });
    if (const QString e = getRestError(reply); !e.isEmpty()) {
        // Only a 404 means the document is gone. Taking a lost connection or a refusal for that
        // would make remove() report a delete that did not happen.
        if (client_.statusCode() == 404)
            return Read::Missing;
        *error = e;
        return Read::Failed;
    }
    doc = parseObject(reply);
    // A reply without an error may still be no document, such as a page from a proxy in between;
    // its first 200 characters go into the message.
    if (!doc.is_object()) {
        *error = QStringLiteral("The server's reply is no JSON document: ") + reply.left(200);
        return Read::Failed;
    }
    return Read::Found;
}

// Asked only when it matters: for a new row without an id, and to explain a refused id.
std::optional<bool> Poster::partitioned()
{
    if (partitioned_)
        return partitioned_;
    const QString reply = request([&] { return restGet(client_, restPath({db_})); });
    if (const QString e = requestError(client_, reply); !e.isEmpty()) {
        fail(QStringLiteral("Data change error: ") + e +
             QStringLiteral("\nUnable to read the database %1 from the server; nothing more has been written.").arg(db_));
        return std::nullopt;
    }
    const Json info = parseObject(reply);
    const auto props = info.find("props");
    // {"props":{"partitioned":true}} gives true; a reply without "props", or with an empty one,
    // gives false, so servers that do not report it count as not partitioned.
    partitioned_ = props != info.end() && props->is_object() && props->value("partitioned", false) == true;
    return partitioned_;
}

bool Poster::postDocument(GridRow *row, Json &doc)
{
    const QString id = jsonText(doc, "_id");
    // Empty for a document that is new to the server. Together with the stored revision it later
    // decides whether a write landed, did not land or met someone else's.
    const QString sentRev = jsonText(doc, "_rev");
    const QString what = label(row, id);
    // At most two sends: the single continue below asks for attempt 0.
    for (int attempt = 0;; ++attempt) {
        const QString reply = request(
            [&] { return restPost(client_, restPath({db_}), compactText(doc), QStringLiteral("application/json")); });
        const QString error = requestError(client_, reply);
        if (error.isEmpty()) {
            // The row must go on with the id and revision the server names, since attachments and
            // the next post are sent against them.
            const Json answer = parseObject(reply);
            if (!jsonText(answer, "id").isEmpty())
                doc["_id"] = answer["id"];
            doc["_rev"] = jsonText(answer, "rev").toStdString();
            setUnconfirmed(row, nullptr);
            return true;
        }
        // Built before partitioned() may send a request of its own, so the message keeps the error
        // of this post.
        const QString prefix = QStringLiteral("Data change error: ") + error + QLatin1Char('\n');
        // A known outcome: the server answered, or was not reached at all (status 0), and nothing
        // was stored. A 409 without a sent revision means the id is taken, with one that the
        // revision is out of date.
        if (!client_.lastOutcomeUnknown()) {
            if (client_.statusCode() == 409 && sentRev.isEmpty())
                fail(prefix + QStringLiteral("A document with the id of %1 exists on the server already; nothing of "
                                             "the new one has been written.")
                                  .arg(what));
            else if (client_.statusCode() == 409)
                fail(prefix + QStringLiteral("%1 was changed on the server after it was loaded; nothing of it has "
                                             "been written. Refresh to see its new revision, then change it again.")
                                  .arg(what));
            else if (client_.statusCode() == 0)
                fail(prefix + QStringLiteral("%1 has not been written: the server could not be reached.").arg(what));
            else if (client_.statusCode() == 400 && (error.contains(QLatin1String("illegal_docid")) ||
                                                     error.contains(QLatin1String("illegal_partition"))) &&
                     partitioned().value_or(false))
                fail(prefix + partitionRule(db_) + QStringLiteral(" The server refused %1.").arg(what));
            else
                fail(prefix + QStringLiteral("The server refused %1.").arg(what));
            return false;
        }
        // The request may have reached the server: what does it hold now?
        Json stored;
        QString readError;
        const Read read = readStored(id, stored, &readError);
        const QString storedRev = read == Read::Found ? jsonText(stored, "_rev") : QString();
        // Both tests are needed. Sent with 2-a: stored 3-b with the same content means it landed;
        // stored 2-a means it did not, even if the content is equal; stored 3-c with other content
        // is someone else's write.
        if (read == Read::Found && storedRev != sentRev && sameContent(stored, doc)) {
            doc["_rev"] = storedRev.toStdString();  // it landed
            setUnconfirmed(row, nullptr);
            return true;
        }
        // A new document did not land if its id is still missing, a changed one if the server
        // still holds the revision it was based on. A failed read proves neither.
        const bool notLanded = sentRev.isEmpty() ? read == Read::Missing : read == Read::Found && storedRev == sentRev;
        // Sending again cannot store a second copy: the id is fixed, and if the first request
        // arrives late after all, the revision check turns one of them down.
        if (notLanded && attempt == 0)
            continue;
        if (read == Read::Found && !notLanded) {
            fail(prefix + QStringLiteral("%1 was changed on the server meanwhile by someone else; what this post sent "
                                         "is not what the server holds. Refresh to see its new revision, then change "
                                         "it again.")
                              .arg(what));
            return false;
        }
        if (read == Read::Missing && !sentRev.isEmpty()) {
            fail(prefix + QStringLiteral("%1 no longer exists on the server; nothing of it has been written.").arg(what));
            return false;
        }
        // Reached when the read-back failed, or when the second send was lost too and has not
        // shown up. The document is kept with its old "_rev", which the next post compares with
        // the stored one.
        setUnconfirmed(row, &doc);
        fail(prefix + QStringLiteral("The server's answer was lost, so it is not known whether %1 has been written. "
                                     "Its row keeps its mark; the next post asks the server first and writes it only "
                                     "where it did not arrive.")
                          .arg(what));
        return false;
    }
}

// stored is the server's document as just read, or null for one that is new. doc is a copy,
// because postDocument puts the new revision into it.
Poster::Stored Poster::store(GridRow *row, Json doc, const std::vector<AttachmentChange> &attachments,
                             const Json *stored)
{
    // Saves a new revision when the changes amount to nothing, or when an earlier write has turned
    // out to have arrived. With attachments to write the document is posted anyway.
    const bool nothingToWrite = stored && attachments.empty() && sameContent(doc, *stored);
    if (nothingToWrite) {
        doc = *stored;  // the server holds this document already
        setUnconfirmed(row, nullptr);
    } else if (!postDocument(row, doc)) {
        return Stored::Nothing;
    }
    // Taken from the document rather than the row, as the server's answer may have set it.
    const QString id = jsonText(doc, "_id");
    // Moves on with each attachment: the post returns 1-x, the first PUT names 1-x and returns
    // 2-y, the second must name 2-y or it is refused as a conflict.
    QString rev = jsonText(doc, "_rev");

    // Attachments follow the document, each against the revision before it.
    const Json *stubs = stored && stored->contains("_attachments") ? &(*stored)["_attachments"] : nullptr;
    bool attachmentsChanged = false;
    for (const AttachmentChange &a : attachments) {
        if (a.remove)
            continue;  // gone with the document's own stubs
        // The type the server had for this attachment, kept when the new bytes do not show one
        // themselves.
        QString previous;
        if (stubs && stubs->is_object() && stubs->contains(a.name.toStdString()))
            previous = jsonText((*stubs)[a.name.toStdString()], "content_type");
        const QString put = request([&] {
            return restPut(client_, couchAttachmentPath(db_, id, a.name) + restQuery({{QStringLiteral("rev"), rev}}),
                           a.bytes, attachmentContentType(a.bytes, previous));
        });
        // Breaks instead of returning: the document is stored by now, so the row must still take
        // over the revision reached, or its next post would be a conflict.
        if (const QString error = getRestError(put); !error.isEmpty()) {
            fail(QStringLiteral("Data change error: %1 has been written, but its attachment \"%2\" has not: %3")
                     .arg(label(row, id), a.name, error));
            break;
        }
        rev = getRestRev(put);
        attachmentsChanged = true;
    }
    // A removal changes the stubs as well, though it sent no request here.
    for (const AttachmentChange &a : attachments)
        attachmentsChanged = attachmentsChanged || a.remove;
    if (attachmentsChanged) {
        // The stubs of the new revision, as the next post must send them.
        const Json fresh = parseObject(request([&] { return restGet(client_, couchDocumentPath(db_, id)); }));
        // If the re-read fails, the last known revision is still right; only the stubs then stay
        // as they were sent.
        if (!jsonText(fresh, "_rev").isEmpty())
            doc = fresh;
        else
            doc["_rev"] = rev.toStdString();
    }

    // The row shows what the server holds now.
    if (idCol_ >= 0)
        grid_.setValue(row, idCol_, id);
    if (revCol_ >= 0)
        grid_.setValue(row, revCol_, QString::fromStdString(doc["_rev"].get<std::string>()));
    // Also entered when the last attachment has gone, so the old stubs are replaced by null.
    if (doc.contains("_attachments") || attachmentsChanged) {
        docrows::DocumentColumns columns(grid_);
        const int stubsCol = columns.hiddenColumn(QStringLiteral("_attachments"));
        grid_.setValue(row, stubsCol,
                       doc.contains("_attachments") ? QVariant(QString::fromStdString(writeJson(doc["_attachments"])))
                                                    : nullCell());
    }
    // A value typed as text shows as the value it was stored as (a number as
    // a number, so its column keeps counting as a column of numbers).
    docrows::showWrittenCells(grid_, row, doc, [&](int c) { return identityColumn(c); });
    // The new baseline of the row: the next change or delete takes its "_rev" from here, so doc
    // must carry the final revision by now.
    docrows::setLoadedDocument(grid_, row, doc);
    // ok can be false here only through an attachment of this row, as a failed document has
    // returned above.
    return result_.ok ? Stored::Whole : Stored::DocumentOnly;
}

// True only when document and attachments are all stored; otherwise the row stays pending.
bool Poster::writeInserted(GridRow *row)
{
    std::vector<AttachmentChange> attachments;
    std::unordered_set<int> binary;
    for (int c = 0; c < grid_.columnTotal(); ++c) {
        const QVariant v = grid_.value(row, c);
        // A picture or other binary value cannot stand in JSON as it is: it becomes an attachment
        // named after the column, and binary keeps that column out of the document.
        if (grid_.column(c).visible && !identityColumn(c) && isBinaryText(v)) {
            binary.insert(c);
            attachments.push_back({docrows::attributeName(grid_.column(c)), false, cellAttachmentBytes(v)});
        }
    }
    Json doc = docrows::insertedDocument(grid_, row, [&](int c) { return identityColumn(c) || binary.count(c); });
    // An id typed into the row (or given by the JSON view) is text as it
    // stands.  Without one the document gets a new id here rather than from
    // the server, so a write whose answer is lost can be looked up.
    QString id = idCol_ >= 0 && !isBlankCell(grid_.value(row, idCol_)) ? cellText(grid_.value(row, idCol_)) : QString();
    if (id.isEmpty()) {
        // A new id names no partition: in a partitioned database the user gives it.
        const std::optional<bool> inPartitions = partitioned();
        if (!inPartitions)
            return false;
        if (*inPartitions) {
            fail(QStringLiteral("Unable to post %1: it has no \"_id\". ").arg(label(row, id)) + partitionRule(db_) +
                 QStringLiteral(" Type such an id into its \"_id\" cell; nothing of it has been written."));
            return false;
        }
        // 32 hexadecimal digits without braces or hyphens.
        id = QUuid::createUuid().toString(QUuid::Id128);
        // Put into the row before anything is sent, so a repeated post uses the same id and finds
        // the document an earlier try may have stored.
        if (idCol_ >= 0)
            grid_.setValue(row, idCol_, id);
    }
    Json withId = Json{{"_id", id.toStdString()}};
    withId.update(doc);
    doc = std::move(withId);

    // A write of this row whose answer was lost may have stored it.
    Json stored;
    bool landed = false;
    if (const auto sent = unconfirmed(row)) {
        QString error;
        const Read read = readStored(id, stored, &error);
        if (read == Read::Failed) {
            fail(QStringLiteral("Data change error: ") + error +
                 QStringLiteral("\nUnable to ask the server whether %1 arrived with the last post; nothing has been "
                                "written.")
                     .arg(label(row, id)));
            return false;
        }
        // Compared with what was sent, not with the row as it is now, since the user may have
        // edited it after the lost answer.
        landed = read == Read::Found && sameContent(stored, *sent);
        // With the stored revision the write becomes an update of the row's own document; if
        // nothing was edited since, store() sends nothing. Without it the post would fail as
        // "exists already".
        if (landed)
            doc["_rev"] = stored["_rev"];
        else
            setUnconfirmed(row, nullptr);
    }

    // stored goes along only if it is this row's own document. Another document under the same id
    // is left to the server, which answers 409.
    const Stored result = store(row, std::move(doc), attachments, landed ? &stored : nullptr);
    if (result == Stored::DocumentOnly) {
        // The document exists now: the row becomes a changed one whose
        // attachments are still to be written.
        gui::backupGridRow(grid_, row);
        // The backup stands for the loaded state. With its binary cells null, those of the row
        // count as changed, so the next post sends these attachments through writeChanged,
        // including any that had arrived.
        GridRow *loaded = gui::detachedBackup(row);
        for (const int c : binary)
            grid_.setValue(loaded, c, nullCell());
        // Without the new status the next post would insert the document again and meet its own
        // id.
        grid_.setRowStatus(row, QString::fromLatin1(gui::kStatusChanged));
    }
    return result == Stored::Whole;
}

// Reads the stored document, puts the changed cells into it and posts it under the revision the
// user saw.
bool Poster::writeChanged(GridRow *row)
{
    // Dereferenced untested because check() refused changed rows without a loaded document.
    const Json loaded = *docrows::loadedDocument(grid_, row);
    const QString id = rowId(row);
    // The row may show only some of the document (a map function's value):
    // the changes go into the document as the server holds it.
    Json stored;
    QString error;
    switch (readStored(id, stored, &error)) {
    case Read::Found: break;
    case Read::Missing:
        fail(QStringLiteral("Data change error: %1 no longer exists on the server; nothing of it has been written.")
                 .arg(label(row, id)));
        return false;
    case Read::Failed:
        fail(QStringLiteral("Data change error: ") + error +
             QStringLiteral("\nUnable to read %1 from the server; nothing of it has been written.").arg(label(row, id)));
        return false;
    }
    // The revision the user's changes were made on: the row's own when its
    // view shows one, else the stored one.  A write of this row whose answer
    // was lost and that did land is the row's own revision.
    QString rev = jsonText(loaded, "_rev");
    // The row's own revision comes first on purpose: loaded 2-a while the server has 3-b ends in a
    // 409, not in overwriting the other change unseen.
    if (rev.isEmpty())
        rev = jsonText(stored, "_rev");
    // The exception is the row's own lost write: sent with 2-a, stored now 3-b with the content
    // sent. Then 3-b is taken, as 2-a would report a conflict with oneself. If the content
    // differs, the old revision stays and the server refuses.
    if (const auto sent = unconfirmed(row);
        sent && jsonText(stored, "_rev") != jsonText(*sent, "_rev") && sameContent(stored, *sent))
        rev = jsonText(stored, "_rev");

    // The grid shows the bytes of the first attachment in a column of its name; this name tells
    // that column from the attributes.
    QString firstAttachment;
    if (const auto s = loaded.find("_attachments"); s != loaded.end() && s->is_object() && !s->empty())
        firstAttachment = QString::fromStdString(s->begin().key());

    std::vector<AttachmentChange> attachments;
    std::unordered_set<int> attachmentColumns;
    for (int c = 0; c < grid_.columnTotal(); ++c) {
        // Only cells that differ from the loaded state are written, so the other values stay as
        // the server has them.
        if (!grid_.column(c).visible || identityColumn(c) || !docrows::cellChanged(grid_, row, c))
            continue;
        const QString name = docrows::attributeName(grid_.column(c));
        const QVariant v = grid_.value(row, c);
        // Whatever is typed into the attachment's own column stays an attachment, even plain text;
        // elsewhere only binary data becomes one.
        const bool ownAttachment = !firstAttachment.isEmpty() && name == firstAttachment;
        if (!ownAttachment && !isBinaryText(v))
            continue;
        attachmentColumns.insert(c);
        // Emptying the attachment's cell removes it. An emptied attribute is not binary and has
        // gone on to changedDocument above.
        if (ownAttachment && (!v.isValid() || isNullCell(v) || cellText(v).isEmpty()))
            attachments.push_back({name, true, {}});
        else
            attachments.push_back({name, false, cellAttachmentBytes(v)});
    }
    // Built on the stored document, so attributes the view does not show survive the post.
    Json doc = docrows::changedDocument(grid_, row, stored,
                                        [&](int c) { return identityColumn(c) || attachmentColumns.count(c); });
    // Replaces the revision that came with the stored document; leaving that one in would switch
    // off the conflict check.
    doc["_rev"] = rev.toStdString();
    for (const AttachmentChange &a : attachments) {
        const std::string name = a.name.toStdString();
        if (a.remove) {
            // Stubs still listed keep their attachments; one taken out of the list is deleted with
            // the post.
            if (doc.contains("_attachments") && doc["_attachments"].is_object())
                doc["_attachments"].erase(name);
        } else if (a.name != firstAttachment) {
            doc.erase(name);  // binary data in an attribute's cell becomes an attachment of that name
        }
    }
    // Without its last stub the document should look like one that had no attachments.
    if (doc.contains("_attachments") && doc["_attachments"].is_object() && doc["_attachments"].empty())
        doc.erase("_attachments");
    return store(row, std::move(doc), attachments, &stored) == Stored::Whole;
}

// True when the document is gone from the server, whoever deleted it; only then does the row leave
// the grid's pending changes.
bool Poster::remove(GridRow *row)
{
    const QString id = rowId(row);
    const QString what = label(row, id);
    const auto loaded = docrows::loadedDocument(grid_, row);
    // As with changes, the loaded revision guards against deleting a version the user has not
    // seen.
    QString rev = loaded ? jsonText(*loaded, "_rev") : QString();
    Json stored;
    QString error;
    if (rev.isEmpty()) {
        // The view showed no revision: delete the one the server holds.
        switch (readStored(id, stored, &error)) {
        case Read::Found: rev = jsonText(stored, "_rev"); break;
        case Read::Missing: return true;  // gone already
        case Read::Failed:
            fail(QStringLiteral("Data delete error: ") + error +
                 QStringLiteral("\nUnable to read %1 from the server; it has not been deleted.").arg(what));
            return false;
        }
    }
    // Two tries at most, as for a write.
    for (int attempt = 0;; ++attempt) {
        const QString reply = request(
            [&] { return restDelete(client_, couchDocumentPath(db_, id) + restQuery({{QStringLiteral("rev"), rev}})); });
        const QString deleteError = requestError(client_, reply);
        if (deleteError.isEmpty())
            return true;
        const QString prefix = QStringLiteral("Data delete error: ") + deleteError + QLatin1Char('\n');
        const bool unknown = client_.lastOutcomeUnknown();
        const int status = client_.statusCode();
        // A 409 or 404 is not final here: an earlier delete whose answer was lost leaves the same
        // traces, so these two go on to the read below.
        if (!unknown && status != 409 && status != 404) {
            if (status == 0)
                fail(prefix + QStringLiteral("%1 has not been deleted: the server could not be reached.").arg(what));
            else
                fail(prefix + QStringLiteral("The server refused to delete %1.").arg(what));
            return false;
        }
        // Deleted by an earlier post whose answer was lost, by this one, or
        // changed by someone else: the server tells which.
        const Read read = readStored(id, stored, &error);
        // Covers this delete with a lost answer as well as one from an earlier post.
        if (read == Read::Missing)
            return true;
        // Still there with the same revision after a lost answer: the delete did not arrive and
        // may be sent once more.
        if (read == Read::Found && jsonText(stored, "_rev") == rev && unknown && attempt == 0)
            continue;
        if (read == Read::Found && (!unknown || jsonText(stored, "_rev") != rev)) {
            fail(prefix + QStringLiteral("%1 was changed on the server after it was loaded; it has not been deleted. "
                                         "Refresh to see its new revision.")
                              .arg(what));
            return false;
        }
        // Left over are a failed read-back, and a second lost answer with the document still in
        // place.
        fail(prefix + QStringLiteral("The server's answer was lost, so it is not known whether %1 has been deleted. "
                                     "Its row keeps its mark; the next post asks the server first.")
                          .arg(what));
        return false;
    }
}

// Checks, then posts, then hands the finished rows to the grid; the result counts documents, not
// requests.
CouchPostResult Poster::run()
{
    const std::vector<GridRow *> rows = gui::pendingRows(grid_);
    // A loop of its own, so that a bad last row stops the post before the first row is written.
    for (GridRow *r : rows)
        if (const QString refusal = check(r); !refusal.isEmpty()) {
            fail(refusal);
            return result_;
        }
    std::vector<GridRow *> done;
    for (GridRow *r : rows) {
        // Asked between rows only, so a row once begun gets its document and attachments before
        // the post ends.
        if (cancelled_ && cancelled_()) {
            fail(QStringLiteral("The post was cancelled."));
            break;
        }
        const QString status = grid_.rowStatus(r);
        bool ok = true;
        if (status == QLatin1String(gui::kStatusDeleted)) {
            // A deleted row without a backup was never on the server: no request and no count, but
            // it still joins the done rows.
            if (r->backup && (ok = remove(r)))
                ++result_.deleted;
        } else if (status == QLatin1String(gui::kStatusInserted) && !r->hidden) {
            if ((ok = writeInserted(r)))
                ++result_.written;
        } else if (status == QLatin1String(gui::kStatusChanged) && !r->hidden) {
            if ((ok = writeChanged(r)))
                ++result_.written;
        }
        // Leaves before push_back, so the failed row keeps its mark.
        if (!ok)
            break;
        done.push_back(r);
    }
    // Rows written before a failure are accepted, so the next post writes only the rest.
    gui::finishPost(grid_, done);
    // Failing on the third row after two writes adds "2 documents have been written and 0
    // deleted". A cancel gets the same addition.
    if (!result_.ok && result_.written + result_.deleted > 0)
        result_.error += QStringLiteral("\n%1 documents have been written and %2 deleted before it; the rows not "
                                        "posted keep their marks.")
                             .arg(result_.written)
                             .arg(result_.deleted);
    return result_;
}

} // namespace

// The bytes decide first, so a PNG replaced by a JPEG does not keep the old type; then the
// previous type, then a test for text.
QString attachmentContentType(const QByteArray &bytes, const QString &previous)
{
    switch (gui::detectGraphicClass(bytes)) {
    case gui::GraphicClass::Png: return QStringLiteral("image/png");
    case gui::GraphicClass::Jpeg: return QStringLiteral("image/jpeg");
    case gui::GraphicClass::Gif: return QStringLiteral("image/gif");
    case gui::GraphicClass::Bitmap: return QStringLiteral("image/bmp");
    case gui::GraphicClass::Tiff: return QStringLiteral("image/tiff");
    case gui::GraphicClass::Icon: return QStringLiteral("image/x-icon");
    default: break;
    }
    if (!previous.isEmpty())
        return previous;
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(bytes);
    // Control characters other than tab, CR and LF mark binary data even where the bytes are valid
    // UTF-8: "a", a zero byte, "b" becomes application/octet-stream.
    const bool control = std::any_of(text.begin(), text.end(), [](QChar c) {
        return c.unicode() < 32 && c != QLatin1Char('\t') && c != QLatin1Char('\r') && c != QLatin1Char('\n');
    });
    // hasError() tells about the decoding above, so it has to come after it. Empty data without a
    // previous type passes both tests and is text/plain.
    if (!utf8.hasError() && !control)
        return QStringLiteral("text/plain");
    return QStringLiteral("application/octet-stream");
}

// Returns when the post is over. The client and the grid are held by reference throughout, so both
// must outlive the call.
CouchPostResult postCouchChanges(HttpClient &client, gui::GridModel &grid, const QString &database, bool queryGrid,
                                 const CallRunner &run, const std::function<bool()> &cancelled)
{
    return Poster(client, grid, database, queryGrid, run, cancelled).run();
}

} // namespace kelvara
