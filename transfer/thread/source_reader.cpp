#include "transfer/thread/source_reader.h"

#include "transfer/thread/cassandra_reader.h"
#include "transfer/thread/couchbase_reader.h"
#include "transfer/thread/couchdb_reader.h"
#include "transfer/thread/hbase_reader.h"
#include "transfer/thread/json_file_reader.h"
#include "transfer/thread/mongodb_reader.h"
#include "transfer/thread/transfer_connections.h"

#include <algorithm>

namespace kelvara {

int readPageSize(qint64 rowLimit) { return int(std::clamp<qint64>(rowLimit, 1, kMaxReadPage)); }

std::unique_ptr<SourceReader> openSourceReader(const TransferJob &job)
{
    const TransferSide &s = job.source;
    const int page = readPageSize(job.rowLimit);
    if (job.sourceIsFile())
        return std::make_unique<JsonFileReader>(s.object);
    if (s.type == QLatin1String("MongoDB"))
        return std::make_unique<MongoDBReader>(s, job.httpTimeout);
    if (s.type == QLatin1String("Cassandra"))
        return std::make_unique<CassandraReader>(s, page, job.httpTimeout);
    if (s.type == QLatin1String("HBase"))
        return std::make_unique<HBaseReader>(s, page, job.httpTimeout);
    if (s.type == QLatin1String("CouchDB"))
        return std::make_unique<CouchDBReader>(s, page, job.httpTimeout);
    if (s.type == QLatin1String("Couchbase"))
        return std::make_unique<CouchbaseReader>(s, page, job.httpTimeout);
    throw TransferError(QStringLiteral("Unknown data source type ") + s.type);
}

} // namespace kelvara
