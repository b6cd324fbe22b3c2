#include "transfer/thread/couchdb_reader.h"

#include "common/core/json_cell.h"
#include "common/http/couchbase_rest.h"
#include "common/http/couchdb_rest.h"
#include "common/http/rest.h"
#include "transfer/thread/transfer_connections.h"

#include <QUrl>

namespace kelvara {

std::vector<Json> viewRows(const QString &reply)
{
    if (const QString error = getRestError(reply); !error.isEmpty())
        throw TransferError(QStringLiteral("Error: ") + error);
    const Json value = parseDocumentJson(reply.toStdString());
    std::vector<Json> rows;
    if (!value.is_object())
        return rows;
    const auto list = value.find("rows");
    if (list == value.end() || !list->is_array())
        return rows;
    for (const Json &row : *list)
        rows.push_back(row);
    return rows;
}

CouchDBReader::CouchDBReader(const TransferSide &side, int pageSize, int timeoutSeconds)
    : client_(connectCouchDBSide(side, timeoutSeconds)), database_(side.object.trimmed()), pageSize_(std::max(1, pageSize))
{
}

CouchDBReader::~CouchDBReader() = default;

void CouchDBReader::fetch()
{
    const QString reply = queryCouchDB(*client_, restPath({database_, QStringLiteral("_temp_view")}) + QLatin1Char('?'),
                                       couchMapJson(getDefaultMapFunction()), pageSize_, skip_, false);
    std::vector<Json> rows = viewRows(reply);
    ended_ = rows.empty();
    for (Json &r : rows)
        rows_.push_back(std::move(r));
}

void CouchDBReader::addFirstAttachment(Json &document)
{
    const Json *attachments = nullptr;
    for (auto it = document.begin(); it != document.end(); ++it)
        if (QString::fromStdString(it.key()).compare(QLatin1String("_attachments"), Qt::CaseInsensitive) == 0) {
            attachments = &it.value();
            break;
        }
    if (!attachments || !attachments->is_object() || attachments->empty())
        return;
    const std::string name = attachments->begin().key();
    const auto id = document.find("_id");
    const std::string docId = id != document.end() && id->is_string() ? id->get<std::string>() : std::string();
    QByteArray bytes;
    const Json &stub = attachments->begin().value();
    const bool empty = stub.is_object() && stub.contains("length") && stub["length"].is_number() && stub["length"] == 0;
    if (!empty) {
        const QString error = restGetBytes(*client_,
                                           couchAttachmentPath(database_, QString::fromStdString(docId).trimmed(),
                                                               QString::fromStdString(name)),
                                           bytes);
        if (!error.isEmpty())
            throw TransferError(QStringLiteral("Error: the attachment %1 of the document %2: %3")
                                    .arg(QString::fromStdString(name), QString::fromStdString(docId), error));
    }
    deleteJsonField(document, name);
    document[name] = base64Text(std::string_view(bytes.constData(), size_t(bytes.size()))).trimmed().toStdString();
}

bool CouchDBReader::next(TransferDocument &document)
{
    if (rows_.empty() && !ended_)
        fetch();
    if (rows_.empty())
        return false;
    Json row = std::move(rows_.front());
    rows_.pop_front();
    const auto value = row.find("value");
    if (!row.is_object() || value == row.end() || !value->is_object())
        throw TransferError(QStringLiteral("The view row %1 holds no document.")
                                .arg(QString::fromStdString(writeJson(row))));
    Json doc = std::move(*value);
    addFirstAttachment(doc);
    document = TransferDocument::fromJson(std::move(doc));
    return true;
}

} // namespace kelvara
