#pragma once
// Stores documents in a Couchbase bucket under their "id" (importCouchbaseDoc),
// or, for a document read from Couchbase without one, under the key it was
// read from; over the binary protocol with SASL or the text protocol on the
// bucket's port.  A store whose connection broke is checked on the bucket (on
// a new connection, by its key) before it is stored again.
#include "transfer/thread/target_writer.h"

#include <optional>

namespace kelvara {

class CouchbaseWriter : public TargetWriter {
public:
    CouchbaseWriter(const TransferJob &job, const AttributeMapping &mapping);
    ~CouchbaseWriter() override;
    void write(std::vector<PendingDocument> &batch) override;

    // The key a document is stored under: the text of its "id" (a text as it
    // stands, anything else as its JSON text).
    static QString keyText(const Json &id);

private:
    void connect();
    void store(const QString &key, const QString &value);
    // The value stored under key; nothing when there is none.
    std::optional<QByteArray> stored(const QString &key);

    TransferJob job_;
    std::optional<CouchbaseDataConnection> data_;
    AttributeMapping mapping_;
};

} // namespace kelvara
