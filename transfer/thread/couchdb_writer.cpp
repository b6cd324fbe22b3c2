#include "transfer/thread/couchdb_writer.h"

#include "common/http/couchdb_rest.h"
#include "common/http/rest.h"

#include <set>

namespace kelvara {

CouchDBWriter::CouchDBWriter(const TransferSide &side, int timeoutSeconds, bool batches)
    : client_(connectCouchDBSide(side, timeoutSeconds)), database_(side.object.trimmed()), batches_(batches)
{
}

CouchDBWriter::~CouchDBWriter() = default;

void CouchDBWriter::write(std::vector<PendingDocument> &batch)
{
    // Requests stay below a few megabytes however large the documents are.
    std::vector<PendingDocument *> part;
    size_t bytes = 0;
    auto send = [&] {
        std::vector<std::string> ids;
        writeBulk(part, ids, false);
        part.clear();
        bytes = 0;
    };
    for (PendingDocument &p : batch) {
        const size_t size = writeJson(p.document().json()).size();
        if (!part.empty() && bytes + size > kBatchBytes)
            send();
        part.push_back(&p);
        bytes += size;
    }
    if (!part.empty())
        send();
}

void CouchDBWriter::writeBulk(const std::vector<PendingDocument *> &part, std::vector<std::string> &ids, bool again)
{
    std::vector<const Json *> docs;
    for (PendingDocument *p : part)
        docs.push_back(&p->document().json());
    std::vector<QString> results;
    try {
        results = importCouchDBDocs(*client_, database_, docs, &ids);
    } catch (const RestError &e) {
        // No answer at all: the request may or may not have been stored.
        if (client_->statusCode() == 0) {
            settle(part, ids, e.message());
            return;
        }
        // A request refused as a whole (one document the server cannot parse, say)
        // is sent again one document at a time, so each gets its own answer.
        if (part.size() > 1) {
            for (size_t i = 0; i < part.size(); ++i) {
                std::vector<std::string> one{ids[i]};
                writeBulk({part[i]}, one, again);
            }
            return;
        }
        part.front()->refuse(e.message());
        return;
    }
    for (size_t i = 0; i < part.size(); ++i) {
        if (results[i].isEmpty() || (again && results[i].contains(QLatin1String("conflict"), Qt::CaseInsensitive)))
            part[i]->outcome = PendingDocument::Outcome::Loaded;
        else
            part[i]->refuse(results[i]);
    }
}

void CouchDBWriter::settle(const std::vector<PendingDocument *> &part, std::vector<std::string> &ids, const QString &why)
{
    if (!cancelled())
        note(unansweredNote(why));
    Json keys = Json::array();
    for (const std::string &id : ids)
        if (!id.empty())
            keys.push_back(id);
    const QString body = QString::fromStdString(writeJson(Json{{"keys", keys}}));
    for (int attempt = 0; attempt < kSettleAttempts && !cancelled(); ++attempt) {
        const QString reply = restPost(*client_, restPath({database_, QStringLiteral("_all_docs")}), body,
                                       QStringLiteral("application/json"));
        if (client_->statusCode() == 0)
            continue;
        const Json answer = parseJson(reply.toStdString());
        if (!answer.is_object() || !answer.contains("rows") || !answer["rows"].is_array())
            break;
        std::set<std::string> held;
        for (const Json &row : answer["rows"])
            if (row.is_object() && row.contains("id") && row["id"].is_string() && row.contains("value") &&
                row["value"].is_object() && !row["value"].contains("deleted"))
                held.insert(row["id"].get<std::string>());
        std::vector<PendingDocument *> missing;
        std::vector<std::string> missingIds;
        for (size_t i = 0; i < part.size(); ++i) {
            if (held.count(ids[i])) {
                part[i]->outcome = PendingDocument::Outcome::Loaded;
            } else {
                missing.push_back(part[i]);
                missingIds.push_back(ids[i]);
            }
        }
        // The rest was certainly not stored: sent again under the same ids.
        if (!missing.empty())
            writeBulk(missing, missingIds, true);
        return;
    }
    for (PendingDocument *p : part)
        p->mayHaveBeenWritten(why);
    throw TargetLost(why);
}

} // namespace kelvara
