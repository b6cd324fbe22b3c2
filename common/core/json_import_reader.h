#pragma once
// The objects a JSON import reads: those of a JSON document file, or the
// elements of one JSON array that encloses the whole file, one at a time and
// without holding the file in memory.
#include "common/core/document_file.h"

#include <QFile>
#include <QString>
#include <memory>

namespace kelvara {

class JsonImportReader {
public:
    using Status = JsonDocumentReader::Status;

    explicit JsonImportReader(const QString &path, const TextEncoding &encoding = {});
    // False (with errorMessage()) when the file cannot be opened.
    bool open();
    // How numbers are read (JsonDocumentReader::setNumbers); before open().
    void setNumbers(JsonNumbers numbers) { numbers_ = numbers; }
    // The next object.  Error: text that is no JSON object (an array element
    // that is no object included), a file that ends inside an object or
    // before its array closes; errorMessage() says which and where.
    Status next(Json &object);
    QString errorMessage() const { return error_; }
    // Truncated percentage of the file read so far.
    int percent() const;
    // Whether the file is one JSON array.
    bool isArray() const { return array_; }

private:
    Status fail(const QString &message);

    QString path_;
    TextEncoding encoding_;
    JsonNumbers numbers_ = JsonNumbers::Plain;
    std::unique_ptr<JsonDocumentReader> documents_;
    QFile file_;
    bool array_ = false;
    qint64 position_ = 0;
    QString error_;
    bool done_ = false;
    Status doneStatus_ = Status::End;
};

} // namespace kelvara
