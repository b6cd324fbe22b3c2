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

CouchViewPager::Batch CouchViewPager::next()
{
    rows_ = Json::array();
    if (done_)
        return Batch::End;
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

CouchRowReader::Step CouchRowReader::next(CouchReadRow &row)
{
    if (ended_) return failure_ == CouchViewPager::Batch::End ? Step::End : Step::Failed;
    while (!batchRead_ || at_ >= pager_.rows().size()) {
        CouchViewPager::Batch batch = CouchViewPager::Batch::End;
        runCall(run_, [&] { batch = pager_.next(); });
        if (batch != CouchViewPager::Batch::Rows) {
            ended_ = true;
            failure_ = batch;
            return batch == CouchViewPager::Batch::End ? Step::End : Step::Failed;
        }
        batchRead_ = true;
        at_ = 0;
    }
    row = CouchReadRow();
    row.row = pager_.rows()[at_++];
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
