#pragma once
// Stores documents in a Couchbase bucket under their "id" (importCouchbaseDoc),
// over the binary protocol with SASL or the text protocol on the bucket's port.
#include "transfer/thread/target_writer.h"

namespace kelvara {

class CouchbaseWriter : public TargetWriter {
public:
    CouchbaseWriter(const TransferJob &job, const AttributeMapping &mapping, std::function<bool()> cancelled);
    ~CouchbaseWriter() override;
    void write(std::vector<PendingDocument> &batch) override;

    // The key a document is stored under: the text of its "id" (a text as it
    // stands, anything else as its JSON text).
    static QString keyText(const Json &id);

private:
    CouchbaseDataConnection data_;
    AttributeMapping mapping_;
    std::function<bool()> cancelled_;
};

} // namespace kelvara
