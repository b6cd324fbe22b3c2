#include "transfer/thread/target_writer.h"

#include "transfer/thread/cassandra_writer.h"
#include "transfer/thread/couchbase_writer.h"
#include "transfer/thread/couchdb_writer.h"
#include "transfer/thread/hbase_writer.h"
#include "transfer/thread/mongodb_writer.h"

namespace kelvara {

void writeEachDocument(std::vector<PendingDocument> &batch, const std::function<void(PendingDocument &)> &write)
{
    for (PendingDocument &p : batch) {
        try {
            write(p);
        } catch (const std::exception &e) {
            if (isTransportFailure(e))
                throw TargetLost(transferErrorText(e));
            p.refuse(transferErrorText(e));
        }
    }
}

std::unique_ptr<TargetWriter> openTargetWriter(const TransferJob &job, const AttributeMapping &mapping,
                                               const WriterOptions &options)
{
    const TransferSide &t = job.target;
    if (t.type == QLatin1String("MongoDB"))
        return std::make_unique<MongoDBWriter>(t, options.batches);
    if (t.type == QLatin1String("Cassandra"))
        return std::make_unique<CassandraWriter>(t);
    if (t.type == QLatin1String("HBase"))
        return std::make_unique<HBaseWriter>(t);
    if (t.type == QLatin1String("CouchDB"))
        return std::make_unique<CouchDBWriter>(t, job.httpTimeout, options.batches);
    if (t.type == QLatin1String("Couchbase"))
        return std::make_unique<CouchbaseWriter>(job, mapping, options.cancelled);
    throw TransferError(QStringLiteral("Unknown target database type ") + t.type);
}

} // namespace kelvara
