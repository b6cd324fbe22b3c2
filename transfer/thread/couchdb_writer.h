#pragma once
// Stores documents as new documents of a CouchDB database (importCouchDBDoc).
#include "common/http/http_client.h"
#include "transfer/thread/target_writer.h"

namespace kelvara {

class CouchDBWriter : public TargetWriter {
public:
    CouchDBWriter(const TransferSide &side, int timeoutSeconds);
    ~CouchDBWriter() override;
    void write(std::vector<PendingDocument> &batch) override;

private:
    std::unique_ptr<HttpClient> client_;
    QString database_;
};

} // namespace kelvara
