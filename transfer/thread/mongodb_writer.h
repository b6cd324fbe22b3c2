#pragma once
// Writes documents into a MongoDB collection, a batch per request with each
// document's own result (an unordered insert keeps going past a refused one;
// a batch refused as a whole is written again one document at a time).
#include "common/mongo/document_inserter.h"
#include "common/mongo/mongo_client.h"
#include "transfer/thread/target_writer.h"

#include <optional>

namespace kelvara {

class MongoDBWriter : public TargetWriter {
public:
    static constexpr int kBatchDocuments = mongo::DocumentInserter::kBatchDocuments;

    MongoDBWriter(const TransferSide &side, bool batches, int timeoutSeconds);
    ~MongoDBWriter() override;
    int batchSize() const override { return batches_ ? kBatchDocuments : 1; }
    void write(std::vector<PendingDocument> &batch) override;

private:
    std::unique_ptr<mongo::MongoClient> client_;
    std::optional<mongo::MongoCollection> collection_;
    bool batches_;
};

} // namespace kelvara
