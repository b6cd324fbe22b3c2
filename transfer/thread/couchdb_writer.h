#pragma once
// Stores documents as new documents of a CouchDB database: a batch per
// _bulk_docs request with each document's own result, or one request per
// document (importCouchDBDoc).
#include "common/http/http_client.h"
#include "transfer/thread/target_writer.h"

namespace kelvara {

class CouchDBWriter : public TargetWriter {
public:
    static constexpr int kBatchDocuments = 500;
    static constexpr size_t kBatchBytes = size_t(8) << 20;

    CouchDBWriter(const TransferSide &side, int timeoutSeconds, bool batches);
    ~CouchDBWriter() override;
    int batchSize() const override { return batches_ ? kBatchDocuments : 1; }
    void write(std::vector<PendingDocument> &batch) override;

private:
    void writeOneByOne(std::vector<PendingDocument> &batch);
    void writeBulk(std::vector<PendingDocument *> &part);

    std::unique_ptr<HttpClient> client_;
    QString database_;
    bool batches_;
};

} // namespace kelvara
