#pragma once
// Stores documents as new documents of a CouchDB database, a batch per
// _bulk_docs request (one document per request when batches are off) with
// each document's own result.  Every document gets its id before it leaves,
// so when a request gets no answer (the server stopped answering) the writer
// asks the database which of them it holds and sends only the others again,
// under the same ids, so none is ever stored twice.
#include "common/http/http_client.h"
#include "transfer/thread/target_writer.h"

namespace kelvara {

class CouchDBWriter : public TargetWriter {
public:
    static constexpr int kBatchDocuments = 500;
    static constexpr size_t kBatchBytes = size_t(8) << 20;
    // How often an unanswered request is followed by asking the database.
    static constexpr int kSettleAttempts = 3;

    CouchDBWriter(const TransferSide &side, int timeoutSeconds, bool batches);
    ~CouchDBWriter() override;
    int batchSize() const override { return batches_ ? kBatchDocuments : 1; }
    void write(std::vector<PendingDocument> &batch) override;

private:
    // again: the ids were sent before, so a conflict means the earlier write landed.
    void writeBulk(const std::vector<PendingDocument *> &part, std::vector<std::string> &ids, bool again);
    // After a request without an answer: which documents the database holds.
    void settle(const std::vector<PendingDocument *> &part, std::vector<std::string> &ids, const QString &why);

    std::unique_ptr<HttpClient> client_;
    QString database_;
    bool batches_;
};

} // namespace kelvara
