#include "common/http/couchdb_pages.h"

#include "common/core/json_text.h"
#include "common/http/rest.h"

#include <algorithm>
#include <limits>

namespace kelvara {

namespace {

int clampInt(qint64 v) { return int(std::min<qint64>(v, std::numeric_limits<int>::max())); }

// The stub's number member, -1 when it has none.
qint64 stubNumber(const Json &stub, const char *member)
{
    if (!stub.is_object()) return -1;
    const auto it = stub.find(member);
    return it != stub.end() && it->is_number() ? it->get<qint64>() : -1;
}

} // namespace

QString unreadableReplyMessage(const QString &reply)
{
    const QString start = reply.left(100);
    return QStringLiteral("Unable to retrieve data: the server's reply is no JSON object: ") +
           (reply.isEmpty() ? QStringLiteral("(an empty reply)") : start + (reply.size() > 100 ? "..." : ""));
}

CouchViewPager::CouchViewPager(HttpClient &client, const QString &database, const QString &mapFunction,
                               const QString &parameters, qint64 skip, int batchSize)
    : client_(&client), database_(database), mapJson_(mapJson(mapFunction)), parameters_(parameters.trimmed()),
      skip_(skip), batchSize_(batchSize)
{
}

CouchViewPager::CouchViewPager(CouchTempView &view, const QString &parameters, qint64 skip, int batchSize)
    : view_(&view), mapJson_(view.mapJson()), parameters_(parameters.trimmed()), skip_(skip), batchSize_(batchSize)
{
}

QString CouchViewPager::mapJson(const QString &mapFunction) { return couchMapJson(mapFunction); }

CouchViewPager::CouchViewPager(HttpClient &client, const QString &database, CouchDocuments which, int batchSize,
                               const QString &after)
    : client_(&client), database_(database), skip_(0), batchSize_(batchSize), documents_(which), after_(after)
{
}

CouchViewPager::Batch CouchViewPager::readReply()
{
    rows_ = Json::array();
    if (!getRestError(reply_).isEmpty()) {
        done_ = true;
        return Batch::Failed;
    }
    object_ = parseDocumentJson(reply_.toStdString());
    if (!object_.is_object()) {
        done_ = true;
        return Batch::NotJson;
    }
    const auto rows = object_.find("rows");
    if (rows == object_.end() || !rows->is_array()) {
        done_ = true;
        return Batch::NoRows;
    }
    rows_ = std::move(*rows);
    object_.erase("rows");
    return Batch::Rows;
}

namespace {

// The key ranges of _all_docs that hold the documents asked for; an empty
// bound is open.  _all_docs sorts ids by their bytes (ASCII collation), and
// ids that begin with "_" are those of design documents ("_design/...") and of
// nothing else it lists, so "_design/" up to "_design0" ('0' follows '/')
// holds exactly the design documents.
struct IdRange {
    QString start, end;  // end excluded
};

std::vector<IdRange> idRanges(CouchDocuments which)
{
    const QString first = QStringLiteral("_design/"), past = QStringLiteral("_design0");
    if (which == CouchDocuments::Design)
        return {{first, past}};
    return {{{}, first}, {past, {}}};
}

QString jsonKey(const QString &id) { return QString::fromStdString(writeJson(Json(id.toStdString()))); }

} // namespace

CouchViewPager::Batch CouchViewPager::nextDocuments()
{
    const std::vector<IdRange> ranges = idRanges(*documents_);
    while (range_ < int(ranges.size())) {
        const IdRange &range = ranges[size_t(range_)];
        // After an id of this range (or of one before it) the range goes on from that id.
        const bool continuing = !after_.isEmpty() && after_ >= range.start;
        if (continuing && !range.end.isEmpty() && after_ >= range.end) {
            ++range_;
            continue;
        }
        QList<QPair<QString, QString>> query{{QStringLiteral("include_docs"), QStringLiteral("true")}};
        const QString start = continuing ? after_ : range.start;
        if (!start.isEmpty())
            query.append({QStringLiteral("startkey"), jsonKey(start)});
        if (!range.end.isEmpty()) {
            query.append({QStringLiteral("endkey"), jsonKey(range.end)});
            query.append({QStringLiteral("inclusive_end"), QStringLiteral("false")});
        }
        // The row of the id read last comes again first (unless it is gone): one more row makes up for it,
        // and a batch never holds more than batchSize rows.
        const qint64 limit = batchSize_ > 0 ? qint64(batchSize_) + (continuing ? 1 : 0) : 0;
        if (limit > 0)
            query.append({QStringLiteral("limit"), QString::number(limit)});
        reply_ = restGet(*client_, restPath({database_, QStringLiteral("_all_docs")}) + restQuery(query));
        const Batch read = readReply();
        if (read != Batch::Rows) {
            if (read == Batch::Failed && showErrors_)
                showRestError(getRestError(reply_));
            return read;
        }
        Json listed = std::move(rows_);
        const QString readBefore = after_;
        rows_ = Json::array();
        if (limit <= 0 || qint64(listed.size()) < limit) {
            ++range_;
        }
        for (Json &row : listed) {
            const auto id = row.is_object() ? row.find("id") : row.end();
            const QString text = id != row.end() && id->is_string() ? QString::fromStdString(id->get<std::string>()) : QString();
            if (continuing && text == readBefore)
                continue;
            // The row after a batch's worth (the one read last is gone) starts the next batch.
            if (batchSize_ > 0 && qint64(rows_.size()) == batchSize_)
                break;
            if (!text.isEmpty())
                after_ = text;
            // The row as the default map function gives it: the document as its value.
            Json viewRow = Json::object();
            viewRow["id"] = id != row.end() ? *id : Json();
            viewRow["key"] = row.is_object() && row.contains("key") ? row["key"] : viewRow["id"];
            const auto doc = row.is_object() ? row.find("doc") : row.end();
            viewRow["value"] = doc != row.end() ? std::move(*doc) : Json();
            rows_.push_back(std::move(viewRow));
        }
        if (!rows_.empty())
            return Batch::Rows;
    }
    done_ = true;
    return Batch::End;
}

CouchViewPager::Batch CouchViewPager::next()
{
    rows_ = Json::array();
    if (done_)
        return Batch::End;
    if (documents_)
        return nextDocuments();
    QString params = parameters_;
    int skip = 0;
    if (startKey_) {
        params = restQuery({{QStringLiteral("startkey"), QString::fromStdString(writeJson(*startKey_))}}).mid(1);
        skip = clampInt(readAtKey_);
    } else {
        skip = clampInt(skip_);
    }
    reply_ = view_ ? view_->query(params, batchSize_, skip, showErrors_)
                   : queryCouchDBView(*client_, database_, mapJson_, params, batchSize_, skip, showErrors_);
    if (const Batch read = readReply(); read != Batch::Rows)
        return read;
    if (rows_.empty() || batchSize_ <= 0 || qint64(rows_.size()) < batchSize_) {
        done_ = true;
        return rows_.empty() ? Batch::End : Batch::Rows;
    }
    if (!parameters_.isEmpty()) {
        skip_ += qint64(rows_.size());
        return Batch::Rows;
    }
    // The next batch starts at the last key; the rows of that key read so far are skipped.
    const Json &last = rows_.back().is_object() && rows_.back().contains("key") ? rows_.back()["key"] : Json();
    qint64 atLast = 0;
    for (auto it = rows_.rbegin(); it != rows_.rend(); ++it) {
        const Json key = it->is_object() && it->contains("key") ? (*it)["key"] : Json();
        if (key != last)
            break;
        ++atLast;
    }
    if (startKey_ && *startKey_ == last && atLast == qint64(rows_.size()))
        readAtKey_ += atLast;
    else
        readAtKey_ = atLast;
    startKey_ = last;
    return Batch::Rows;
}

CouchDocumentCount countCouchDocuments(HttpClient &client, const QString &database)
{
    CouchDocumentCount count;
    const QString reply = restGet(client, restPath({database, QStringLiteral("_all_docs")}) +
                                              restQuery({{QStringLiteral("startkey"), jsonKey(QStringLiteral("_design/"))},
                                                         {QStringLiteral("endkey"), jsonKey(QStringLiteral("_design0"))},
                                                         {QStringLiteral("inclusive_end"), QStringLiteral("false")}}));
    if (const QString error = getRestError(reply); !error.isEmpty()) {
        count.error = error;
        return count;
    }
    const Json object = parseJson(reply.toStdString());
    const auto total = object.is_object() ? object.find("total_rows") : object.end();
    const auto rows = object.is_object() ? object.find("rows") : object.end();
    if (total == object.end() || !total->is_number_integer() || rows == object.end() || !rows->is_array()) {
        count.error = object.is_object() ? QStringLiteral("Unable to count the documents: the server's reply has no "
                                                          "\"total_rows\" or \"rows\": ") + reply.left(100)
                                         : unreadableReplyMessage(reply);
        return count;
    }
    // total_rows counts every document, the design documents too.
    count.designDocuments = qint64(rows->size());
    count.documents = std::max<qint64>(0, total->get<qint64>() - count.designDocuments);
    return count;
}

CouchAttachment readCouchAttachment(HttpClient &client, const QString &database, const QString &id,
                                    const QString &name, const Json &stub, qint64 maxBytes)
{
    CouchAttachment a;
    a.name = name;
    const auto type = stub.is_object() ? stub.find("content_type") : stub.end();
    a.contentType = stub.is_object() && type != stub.end() && type->is_string()
                        ? QString::fromStdString(type->get<std::string>())
                        : QStringLiteral("application/octet-stream");
    a.length = stubNumber(stub, "length");
    if (maxBytes >= 0 && a.length > maxBytes) {
        a.tooLarge = true;
        return a;
    }
    // An empty attachment has nothing to fetch.
    if (a.length == 0) return a;
    const QString failure = restGetBytes(client, couchAttachmentPath(database, id, name), a.bytes);
    if (!failure.isEmpty()) {
        const QString reason = getRestError(failure);
        a.error = reason.isEmpty() ? failure : reason;
    }
    return a;
}

CouchRowReader::CouchRowReader(CouchViewPager &pager, HttpClient &client, const QString &database,
                               CouchAttachmentChoice choice, CallRunner run)
    : pager_(pager), client_(client), database_(database), choice_(choice), run_(std::move(run))
{
    pager_.setShowErrors(false);
}

CouchRowReader::~CouchRowReader() { ahead_.reset(); }

namespace {

// Whether a row of the batch has attachments a reader may read.
bool hasAttachments(const Json &rows)
{
    for (const Json &row : rows) {
        if (!row.is_object()) continue;
        const auto value = row.find("value");
        if (value == row.end() || !value->is_object()) continue;
        const auto stubs = value->find("_attachments");
        if (stubs != value->end() && stubs->is_object() && !stubs->empty()) return true;
    }
    return false;
}

} // namespace

void CouchRowReader::startReadAhead()
{
    ReadAhead<BatchRead>::Steps steps;
    steps.read = [this](BatchRead &read) {
        read.status = pager_.next();
        if (read.status != CouchViewPager::Batch::Rows) return false;
        read.rows = pager_.takeRows();
        // The attachments of this batch are read with the same client: the reading stops here.
        return !hasAttachments(read.rows);
    };
    // A batch may be two requests (two key ranges): asked again until the reading is over.
    steps.interrupt = [this] { client_.abort(); };
    steps.interruptUntilOver = true;
    ahead_.emplace(2, std::move(steps));
}

CouchRowReader::Step CouchRowReader::next(CouchReadRow &row)
{
    if (ended_) return failure_ == CouchViewPager::Batch::End ? Step::End : Step::Failed;
    while (!batchRead_ || at_ >= batch_.size()) {
        BatchRead read;
        // A batch read already is taken at once, without a turn of the caller's runner.
        if (!(ahead_ && ahead_->ready() && ahead_->take(read)))
            runCall(run_, [&] {
                if (ahead_ && ahead_->take(read)) return;
                // No reading ahead, or it stopped after a batch with attachments.
                ahead_.reset();
                read.status = pager_.next();
                if (read.status == CouchViewPager::Batch::Rows) read.rows = pager_.takeRows();
            });
        if (read.status != CouchViewPager::Batch::Rows) {
            ended_ = true;
            failure_ = read.status;
            return read.status == CouchViewPager::Batch::End ? Step::End : Step::Failed;
        }
        batch_ = std::move(read.rows);
        batchRead_ = true;
        at_ = 0;
        if (readAhead_ && !ahead_ && !hasAttachments(batch_)) startReadAhead();
    }
    row = CouchReadRow();
    row.row = std::move(batch_[at_++]);
    if (row.row.is_object()) {
        const auto id = row.row.find("id");
        if (id != row.row.end())
            row.id = id->is_string() ? QString::fromStdString(id->get<std::string>())
                                     : id->is_null() ? QString() : QString::fromStdString(writeJson(*id));
        const auto value = row.row.find("value");
        row.document = value != row.row.end() && value->is_object();
    }
    if (row.document) readAttachments(row);
    return Step::Row;
}

QString CouchRowReader::error() const
{
    switch (failure_) {
    case CouchViewPager::Batch::Failed: return getRestError(pager_.reply());
    case CouchViewPager::Batch::NotJson: return unreadableReplyMessage(pager_.reply());
    case CouchViewPager::Batch::NoRows: return QStringLiteral("Unable to retrieve data: Attribute [rows] not found");
    case CouchViewPager::Batch::Rows:
    case CouchViewPager::Batch::End: break;
    }
    return {};
}

void CouchRowReader::readAttachments(CouchReadRow &row)
{
    // CouchDB names the stubs "_attachments" and refuses any other member beginning with "_".
    const Json &document = row.row["value"];
    const auto stubs = document.find("_attachments");
    if (stubs == document.end() || !stubs->is_object() || stubs->empty()) return;
    // The document's own id addresses its attachments (a view's row id is the emitting document's).
    const auto docId = document.find("_id");
    const QString id = docId != document.end() && docId->is_string() ? QString::fromStdString(docId->get<std::string>())
                                                                     : row.id;
    for (auto it = stubs->begin(); it != stubs->end(); ++it) {
        const QString name = QString::fromStdString(it.key());
        CouchAttachment a;
        runCall(run_, [&] { a = readCouchAttachment(client_, database_, id, name, it.value(), choice_.maxBytes); });
        row.attachments.push_back(std::move(a));
        if (!choice_.all) break;
    }
}

} // namespace kelvara
