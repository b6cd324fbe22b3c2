#pragma once
// Reads the documents of a JSON document file one object at a time.
#include "common/core/document_file.h"
#include "transfer/thread/source_reader.h"

namespace kelvara {

class JsonFileReader : public SourceReader {
public:
    // Opens the file; throws TransferError when it cannot be read.
    explicit JsonFileReader(const QString &path);
    bool next(TransferDocument &document) override;

private:
    JsonDocumentReader reader_;
};

} // namespace kelvara
