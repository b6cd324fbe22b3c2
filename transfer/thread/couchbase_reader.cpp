#include "transfer/thread/couchbase_reader.h"

#include "common/http/couchbase_rest.h"
#include "transfer/thread/transfer_connections.h"

namespace kelvara {

CouchbaseReader::CouchbaseReader(const TransferSide &side, int pageSize, int timeoutSeconds)
    : client_(connectCouchbaseViews(side, timeoutSeconds)), bucket_(side.object.trimmed())
{
    // Read once, before any row: what the bucket holds as the read begins.
    itemCount_ = qint64(getCouchbaseItemCount(*connectCouchbaseCluster(side, timeoutSeconds), bucket_, QString()));
    pager_ = std::make_unique<CouchbaseViewPager>(*client_, client_->url(), bucket_, getDefaultMapFunction(), QString(),
                                                  std::max(1, pageSize));
    // The bucket check of the connection has just made sure of the view.
    pager_->setViewFound();
}

CouchbaseReader::~CouchbaseReader() = default;

TransferDocument CouchbaseReader::rowDocument(const Json &row)
{
    const auto value = row.is_object() ? row.find("value") : row.end();
    const auto id = row.is_object() ? row.find("id") : row.end();
    if (!row.is_object() || value == row.end() || id == row.end())
        throw TransferError(QStringLiteral("The view row %1 holds no document.")
                                .arg(QString::fromStdString(writeJson(row))));
    // The stored value as it is; its key travels beside it.
    TransferDocument doc = TransferDocument::fromJson(value->is_object() ? *value : Json{{"value", *value}});
    doc.key = id->is_string() ? QString::fromStdString(id->get<std::string>())
                              : QString::fromStdString(writeJson(*id));
    return doc;
}

bool CouchbaseReader::next(TransferDocument &document)
{
    if (taken_ == rows_.size()) {
        taken_ = 0;
        switch (pager_->next(rows_)) {
        case CouchbaseViewPager::Status::Rows: break;
        case CouchbaseViewPager::Status::End: return false;
        case CouchbaseViewPager::Status::Error: {
            const QString error = pager_->error();
            throw TransferError(error + (error.endsWith(QLatin1Char('.')) ? QStringLiteral(" ") : QStringLiteral(". ")) +
                                QStringLiteral("The read of the bucket %1 stopped there, after %2 rows of its view.")
                                    .arg(bucket_)
                                    .arg(pager_->rowsRead()));
        }
        }
    }
    document = rowDocument(rows_[taken_++]);
    return true;
}

QString CouchbaseReader::endNote() const { return couchbaseViewShortfall(pager_->rowsRead(), itemCount_, bucket_); }

} // namespace kelvara
