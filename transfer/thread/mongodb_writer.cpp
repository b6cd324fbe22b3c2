#include "transfer/thread/mongodb_writer.h"

#include "common/mongo/unconfirmed_writes.h"

namespace kelvara {

MongoDBWriter::MongoDBWriter(const TransferSide &side, bool batches, int timeoutSeconds)
    : client_(connectMongoSide(side, false, timeoutSeconds)), batches_(batches)
{
    collection_.emplace(*client_, side.container.trimmed().toStdString(), side.object.trimmed().toStdString());
}

MongoDBWriter::~MongoDBWriter() { collection_.reset(); }

void MongoDBWriter::write(std::vector<PendingDocument> &batch)
{
    // Documents that become BSON, and where each stands in the batch.
    std::vector<BsonDocument> docs;
    std::vector<size_t> at;
    for (size_t i = 0; i < batch.size(); ++i) {
        const TransferDocument &d = batch[i].document();
        try {
            docs.push_back(d.hasBson() ? d.bson() : importedDocument(d.json()));
            at.push_back(i);
        } catch (const std::exception &e) {
            batch[i].refuse(QString::fromUtf8(e.what()));
        }
    }
    if (docs.empty())
        return;
    mongo::DocumentInserter inserter(*collection_, false);
    inserter.setStop([this] { return cancelled(); });
    const mongo::InsertReport report = inserter.insert(docs);
    std::vector<qint64> unconfirmed;
    QString concern;
    for (size_t k = 0; k < at.size(); ++k) {
        PendingDocument &p = batch[at[k]];
        const mongo::InsertResult &r = report.results[k];
        switch (r.kind) {
        case mongo::InsertResult::Kind::Inserted: p.outcome = PendingDocument::Outcome::Loaded; break;
        case mongo::InsertResult::Kind::Unconfirmed:
            p.outcome = PendingDocument::Outcome::Unconfirmed;
            p.reason = mongo::writeErrorText(r.code, r.error);
            if (unconfirmed.empty())
                concern = p.reason;
            unconfirmed.push_back(p.position);
            break;
        case mongo::InsertResult::Kind::Refused: p.refuse(mongo::writeErrorText(r.code, r.error)); break;
        case mongo::InsertResult::Kind::Unknown: p.mayHaveBeenWritten(QString::fromStdString(r.error)); break;
        case mongo::InsertResult::Kind::NotSent: break;
        }
    }
    if (unconfirmed.size() == 1)
        note(QStringLiteral("Write concern error: %1. The target wrote document number %2 but did not confirm it; it is "
                            "counted as loaded and not written again.")
                 .arg(concern)
                 .arg(unconfirmed.front()));
    else if (!unconfirmed.empty())
        note(QStringLiteral("Write concern error: %1. The target wrote %2 documents (document numbers %3 to %4) but did not "
                            "confirm them; they are counted as loaded and not written again.")
                 .arg(concern)
                 .arg(unconfirmed.size())
                 .arg(unconfirmed.front())
                 .arg(unconfirmed.back()));
    if (report.lost)
        throw TargetLost(QString::fromStdString(report.lostError));
}

} // namespace kelvara
