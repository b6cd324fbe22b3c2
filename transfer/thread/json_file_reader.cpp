#include "transfer/thread/json_file_reader.h"

#include "transfer/thread/transfer_connections.h"

namespace kelvara {

JsonFileReader::JsonFileReader(const QString &path) : reader_(path.trimmed()), file_(path.trimmed())
{
    // Documents keep every number's digits.
    reader_.setNumbers(JsonNumbers::Exact);
    if (!reader_.open())
        throw TransferError(reader_.errorMessage());
    if (!file_.open(QIODevice::ReadOnly))
        throw TransferError(QStringLiteral("Unable to open file %1: %2").arg(file_.fileName(), file_.errorString()));
    // The first character that is no blank (after a byte order mark) tells an array file.
    char c = 0;
    while (file_.getChar(&c)) {
        if (c == '[') {
            array_ = true;
            position_ = file_.pos();
            break;
        }
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\xEF' && c != '\xBB' && c != '\xBF')
            break;
    }
}

bool JsonFileReader::next(TransferDocument &document)
{
    if (array_)
        return nextElement(document);
    const qint64 before = reader_.position();
    Json object;
    switch (reader_.next(object)) {
    case JsonDocumentReader::Status::Document: document = TransferDocument::fromJson(std::move(object)); return true;
    case JsonDocumentReader::Status::End: return false;
    case JsonDocumentReader::Status::Error: break;
    }
    const QString reason = reader_.errorMessage();
    // A reader that did not move on cannot go on at all.
    if (reader_.position() == before)
        throw TransferError(reason);
    const JsonScan scan = scanNextJsonObj(file_, before);
    if (scan.end != JsonScanEnd::Closed)
        throw TransferError(reason);
    // Text between objects is told, but it is no document to keep.
    if (scan.outsideTextAt >= 0)
        throw UnreadableDocument(reason, {});
    const QByteArray text = scan.text.toUtf8();
    throw UnreadableDocument(reason, text.toStdString());
}

bool JsonFileReader::nextElement(TransferDocument &document)
{
    if (ended_)
        return false;
    const JsonScan scan = scanNextJsonObj(file_, position_);
    position_ = scan.next;
    QString text = scan.text.trimmed();
    // What stands before an element is the comma after the one before it.
    if (text.startsWith(QLatin1Char(',')))
        text = text.mid(1).trimmed();
    if (scan.end != JsonScanEnd::Closed) {
        ended_ = true;
        // After the last element only the array's closing bracket is left.
        if (text.isEmpty() || text == QLatin1String("]"))
            return false;
        throw TransferError(unableToParseMessage(text));
    }
    // Text before the element's brace other than the comma is no element: told, and the element read next.
    const qsizetype brace = text.indexOf(QLatin1Char('{'));
    if (brace > 0 && scan.start >= 0) {
        position_ = scan.start;
        throw UnreadableDocument(QStringLiteral("The file %1 holds text outside any JSON object at byte %2: %3")
                                     .arg(file_.fileName())
                                     .arg(scan.outsideTextAt >= 0 ? scan.outsideTextAt : scan.start)
                                     .arg(text.left(brace).trimmed().left(100)),
                                 {});
    }
    const std::string bytes = text.toStdString();
    try {
        document = TransferDocument::fromJson(parseDocumentText(bytes));
    } catch (const TransferError &e) {
        // One element that does not parse; the ones after it are read on.
        throw UnreadableDocument(e.message(), bytes);
    }
    return true;
}

} // namespace kelvara
