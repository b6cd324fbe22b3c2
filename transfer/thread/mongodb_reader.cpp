#include "transfer/thread/mongodb_reader.h"

#include "transfer/thread/transfer_connections.h"

namespace kelvara {

MongoDBReader::MongoDBReader(const TransferSide &side, int timeoutSeconds)
    : client_(connectMongoSide(side, true, timeoutSeconds))
{
    collection_.emplace(*client_, side.container.trimmed().toStdString(), side.object.trimmed().toStdString());
    BsonDocument all;
    cursor_.emplace(collection_->find(all.get()));
}

MongoDBReader::~MongoDBReader()
{
    // The cursor and collection go before the client they belong to.
    cursor_.reset();
    collection_.reset();
}

bool MongoDBReader::next(TransferDocument &document)
{
    const bson_t *doc = cursor_->next();
    if (!doc)
        return false;
    document = TransferDocument::fromBson(BsonDocument::copyOf(doc));
    return true;
}

} // namespace kelvara
