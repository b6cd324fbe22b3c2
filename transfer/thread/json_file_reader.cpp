#include "transfer/thread/json_file_reader.h"

#include "transfer/thread/transfer_connections.h"

namespace kelvara {

JsonFileReader::JsonFileReader(const QString &path) : reader_(path.trimmed())
{
    if (!reader_.open())
        throw TransferError(reader_.errorMessage());
}

bool JsonFileReader::next(TransferDocument &document)
{
    Json object;
    switch (reader_.next(object)) {
    case JsonDocumentReader::Status::Document: document = TransferDocument::fromJson(std::move(object)); return true;
    case JsonDocumentReader::Status::End: return false;
    case JsonDocumentReader::Status::Error: break;
    }
    throw TransferError(reader_.errorMessage());
}

} // namespace kelvara
