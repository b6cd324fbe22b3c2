#pragma once
// JSON document files (".jsn"): top-level JSON objects one after another, each
// followed by CR LF, no enclosing array.  Every JSON import and export and the
// transfer's "JSON File" source use this format.  Files are UTF-8 (a BOM at
// the start is skipped when read).
//
// Objects are read by the shared JSON reader (json_text.h): nesting is refused
// at kMaxJsonNesting levels while reading.
//
// The readers cut a file into single values without parsing it: they count
// brackets outside strings (understanding JSON escapes inside strings), read
// the file in blocks, and keep only one block and one value in memory.
// Positions are byte offsets into the file.
#include "common/core/bson_document.h"
#include "common/core/json_conversion.h"
#include "common/core/text_encoding.h"

#include <QFile>
#include <QIODevice>
#include <QString>
#include <string>

namespace kelvara {

inline constexpr qint64 kJsonBlockSize = 1'000'000;

// How a scan ended.
enum class JsonScanEnd {
    Closed,    // the value's closing bracket was found
    EndOfFile, // nothing but white space was left
    Truncated, // the file ended before the value closed
};

struct JsonScan {
    QString text;                // the value's text, trimmed (also what a truncated scan collected)
    JsonScanEnd end = JsonScanEnd::EndOfFile;
    qint64 start = -1;           // offset of the opening bracket, -1 when none was seen
    qint64 next = 0;             // where the next scan starts: one past the closing bracket, else the file size
    bool endedInString = false;  // Truncated inside a string
    qint64 invalidTextAt = -1;   // first byte that is not valid UTF-8 (UTF-8 files only), -1 when none
    // First byte of text outside any value before the value opens (a stray
    // "}", a comma, a word), -1 when there is only white space.
    qint64 outsideTextAt = -1;
};

// Scans from position for the next top-level object.  Everything from the
// position through the closing brace is taken, so anything between two
// objects (a comma, an enclosing "[") stays at the front of the text.
JsonScan scanNextJsonObj(QIODevice &file, qint64 position, const TextEncoding &encoding = {},
                         qint64 blockSize = kJsonBlockSize);
// Scans for the next top-level object or array: the first "{" or "[" outside
// a string chooses the kind; text before it (a line such as
// "switched to db test") is skipped.
JsonScan scanNextJsonValue(QIODevice &file, qint64 position, const TextEncoding &encoding = {},
                           qint64 blockSize = kJsonBlockSize);

// The next object's text, trimmed; empty at the end of the file.  position
// moves one past the closing brace, or to the end of the file when the file
// ends first.
QString readNextJsonObj(QIODevice &file, qint64 &position, const TextEncoding &encoding = {},
                        qint64 blockSize = kJsonBlockSize);
QString readNextJsonValue(QIODevice &file, qint64 &position, const TextEncoding &encoding = {},
                          qint64 blockSize = kJsonBlockSize);

// "Unable to parse text " + the first 100 characters + "...".
QString unableToParseMessage(const QString &text);

// A file that may hold one JSON array of objects instead of objects one after
// another: isArray when its first character other than white space and a
// UTF-8 byte-order mark is "["; such a file is read whole in the encoding and
// parsed into list.  error: the file cannot be opened ("Unable to open file
// <path>."), or an array file does not parse as a JSON array.
struct JsonArrayFile {
    bool isArray = false;
    Json list;
    QString error;
};
JsonArrayFile readJsonArrayFile(const QString &path, const TextEncoding &encoding = {},
                                JsonNumbers numbers = JsonNumbers::Plain);

// Reads the objects of a JSON document file one by one, parsed.
class JsonDocumentReader {
public:
    enum class Status { Document, End, Error };

    explicit JsonDocumentReader(const QString &path, const TextEncoding &encoding = {},
                                qint64 blockSize = kJsonBlockSize);
    // False (with errorMessage()) when the file cannot be opened.
    bool open();
    // How numbers are read (json_text.h): Plain, as nlohmann's parser reads
    // them, unless a caller that keeps every digit asks for Exact.
    void setNumbers(JsonNumbers numbers) { numbers_ = numbers; }
    // The next object.  Error: text outside any object (a stray "}", a comma),
    // an object that does not parse, is nested too deep or has a field name
    // holding a NUL character, a file that ends inside an object, or text that
    // is not valid UTF-8; errorMessage() says which and where.  An error about
    // one object or about text before one leaves the reader after it: the next
    // call goes on with the rest of the file.  A file that ends inside an
    // object or holds invalid UTF-8 ends the reading; after End or such an
    // Error every call gives the same.
    Status next(Json &object);

    QString errorMessage() const { return error_; }
    // The start (up to 1,000 characters) of the last value read.
    QString lastText() const;
    qint64 position() const { return position_; }
    qint64 size() const { return size_ >= 0 ? size_ : file_.size(); }
    // Truncated percentage of the file read so far.
    int percent() const;

private:
    Status fail(const QString &message);   // an error that ends the reading
    Status refuse(const QString &message); // an error about one value; reading goes on

    QFile file_;
    QString path_;
    TextEncoding encoding_;
    qint64 blockSize_;
    JsonNumbers numbers_ = JsonNumbers::Plain;
    qint64 position_ = 0;
    qint64 size_ = -1;
    QByteArray buffer_;       // the current block of the file
    qint64 bufferStart_ = 0;  // its offset in the file
    QString error_;
    mutable QString lastText_;
    std::string lastBytes_; // start of the last value while lastText_ is not made yet
    bool done_ = false;
    Status doneStatus_ = Status::End;
};

// Writes a JSON document file, one document at a time, flushed after each.
class JsonDocumentWriter {
public:
    explicit JsonDocumentWriter(const QString &path);
    // Creates the file anew (an existing one is overwritten).
    bool open();
    // The document's readable JSON text and CR LF; a document without fields
    // is not written (returns true).
    bool write(const BsonDocument &doc);
    // A JSON tree in the same readable layout; an object without fields is not written.
    bool writeJson(const Json &document);
    // Any JSON text and CR LF.
    bool writeText(std::string_view json);
    void close();
    QString errorMessage() const { return error_; }

private:
    QFile file_;
    QString error_;
};

} // namespace kelvara
