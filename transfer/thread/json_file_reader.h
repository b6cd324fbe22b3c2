#pragma once
// Reads the documents of a JSON file one object at a time: a JSON document
// file (objects one after another) or a file holding one JSON array of
// objects, whose elements are read one by one without the whole array in memory.
#include "common/core/document_file.h"
#include "transfer/thread/source_reader.h"

#include <QFile>

namespace kelvara {

class JsonFileReader : public SourceReader {
public:
    // Opens the file; throws TransferError when it cannot be read.
    explicit JsonFileReader(const QString &path);
    bool next(TransferDocument &document) override;

private:
    bool nextElement(TransferDocument &document);

    JsonDocumentReader reader_;
    // An array file: read with the object scanner, the array's brackets and commas between objects.
    bool array_ = false;
    bool ended_ = false;
    QFile file_;
    qint64 position_ = 0;
};

} // namespace kelvara
