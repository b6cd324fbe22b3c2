#include "transfer/thread/target_writer.h"

#include "transfer/thread/cassandra_writer.h"
#include "transfer/thread/couchbase_writer.h"
#include "transfer/thread/couchdb_writer.h"
#include "transfer/thread/hbase_writer.h"
#include "transfer/thread/mongodb_writer.h"

namespace kelvara {

QString mayHaveBeenWrittenText(const QString &why)
{
    return QStringLiteral("The document may have been written: ") + why;
}

QString unansweredNote(const QString &why)
{
    return QStringLiteral("The target did not answer (%1); it is asked which documents it holds before any is "
                          "written again.")
        .arg(why);
}

void writeEachDocument(std::vector<PendingDocument> &batch, const QString &kind,
                       const std::function<void(PendingDocument &)> &write,
                       const std::function<void(PendingDocument &)> &settle,
                       const std::function<void(const QString &)> &note, const std::function<bool()> &cancelled)
{
    for (PendingDocument &p : batch) {
        if (p.outcome != PendingDocument::Outcome::Pending)
            continue;
        try {
            write(p);
        } catch (const std::exception &e) {
            if (!isTransportFailure(e)) {
                p.refuse(transferErrorText(e, kind), transferErrorDetail(e));
                continue;
            }
            // The request may have reached the server: the target says whether it holds the document.
            const QString why = transferErrorText(e, kind);
            if (cancelled()) {
                p.mayHaveBeenWritten(why);
                throw TargetLost(why);
            }
            note(unansweredNote(why));
            try {
                settle(p);
            } catch (const std::exception &again) {
                p.mayHaveBeenWritten(why);
                throw TargetLost(transferErrorText(again, kind));
            }
        }
    }
}

std::unique_ptr<TargetWriter> openTargetWriter(const TransferJob &job, const AttributeMapping &mapping,
                                               const WriterOptions &options)
{
    std::unique_ptr<TargetWriter> writer;
    const TransferSide &t = job.target;
    if (t.type == QLatin1String("MongoDB"))
        writer = std::make_unique<MongoDBWriter>(t, options.batches, job.httpTimeout);
    else if (t.type == QLatin1String("Cassandra"))
        writer = std::make_unique<CassandraWriter>(t, job.httpTimeout);
    else if (t.type == QLatin1String("HBase"))
        writer = std::make_unique<HBaseWriter>(t, job.httpTimeout);
    else if (t.type == QLatin1String("CouchDB"))
        writer = std::make_unique<CouchDBWriter>(t, job.httpTimeout, options.batches);
    else if (t.type == QLatin1String("Couchbase"))
        writer = std::make_unique<CouchbaseWriter>(job, mapping);
    else
        throw TransferError(QStringLiteral("Unknown target database type ") + t.type);
    writer->setNote(options.note);
    writer->setCancelled(options.cancelled);
    return writer;
}

} // namespace kelvara
