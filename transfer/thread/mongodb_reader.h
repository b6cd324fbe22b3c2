#pragma once
// Reads every document of a MongoDB collection through one cursor.
#include "common/mongo/mongo_client.h"
#include "transfer/thread/source_reader.h"

#include <optional>

namespace kelvara {

class MongoDBReader : public SourceReader {
public:
    // side: the source; its object is the collection, its container the database.
    MongoDBReader(const TransferSide &side, int timeoutSeconds);
    ~MongoDBReader() override;
    bool next(TransferDocument &document) override;

private:
    std::unique_ptr<mongo::MongoClient> client_;
    std::optional<mongo::MongoCollection> collection_;
    std::optional<mongo::MongoCursor> cursor_;
};

} // namespace kelvara
