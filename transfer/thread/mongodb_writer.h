#pragma once
// Writes documents into a MongoDB collection, a batch per request with each
// document's own result (an unordered insert keeps going past a refused one).
#include "common/mongo/mongo_client.h"
#include "transfer/thread/target_writer.h"

#include <optional>

namespace kelvara {

class MongoDBWriter : public TargetWriter {
public:
    static constexpr int kBatchDocuments = 1000;
    static constexpr size_t kBatchBytes = size_t(16) << 20;

    MongoDBWriter(const TransferSide &side, bool batches);
    ~MongoDBWriter() override;
    int batchSize() const override { return batches_ ? kBatchDocuments : 1; }
    void write(std::vector<PendingDocument> &batch) override;

private:
    std::unique_ptr<mongo::MongoClient> client_;
    std::optional<mongo::MongoCollection> collection_;
    bool batches_;
};

} // namespace kelvara
