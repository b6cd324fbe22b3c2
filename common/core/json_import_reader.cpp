/*
 * Yields the objects of a JSON import file one at a time. A look at the first bytes in open()
 * chooses between two paths. Unless they show an array, the file goes to a JsonDocumentReader, and
 * next() and percent() pass their calls on to it. In an array, next() scans from position_ to the
 * end of the following object, strips the separator, parses the text and leaves position_ ready
 * for the next call. There the first end or error is stored, and later calls of next() repeat it.
 */
#include "common/core/json_import_reader.h"

namespace kelvara {

namespace {

bool blank(QChar c) { return c.unicode() <= 32 || c == QChar(0xFEFF); }

// Text with the blanks at its front removed and, when asked, one separator.
QString dropLeading(const QString &text, QChar separator)
{
    // At most one separator goes, so of ", , {" the second comma stays in front and the caller
    // sees text that does not start with a brace.
    qsizetype i = 0;
    while (i < text.size() && blank(text.at(i)))
        ++i;
    if (!separator.isNull() && i < text.size() && text.at(i) == separator) {
        ++i;
        while (i < text.size() && blank(text.at(i)))
            ++i;
    }
    return text.mid(i);
}

} // namespace

JsonImportReader::JsonImportReader(const QString &path, const TextEncoding &encoding)
    : path_(path), encoding_(encoding), file_(path)
{
}

bool JsonImportReader::open()
{
    if (!file_.open(QIODevice::ReadOnly)) {
        error_ = QStringLiteral("Unable to open file %1: %2").arg(path_, file_.errorString());
        done_ = true;
        doneStatus_ = Status::Error;
        return false;
    }
    // The first character that is not blank (nor a byte-order mark) tells a
    // document file from an array.
    const bool utf16 =
        encoding_.kind() == TextEncoding::Kind::Utf16LE || encoding_.kind() == TextEncoding::Kind::Utf16BE;
    // peek() does not move the read position, so looking ahead consumes nothing.
    const QByteArray head = file_.peek(64 * 1024);
    for (qsizetype i = 0; i < head.size(); ++i) {
        const auto b = static_cast<unsigned char>(head.at(i));
        // Zero bytes pass as blanks too, so the bracket is found in UTF-16BE, where it is 00 5B.
        if (b <= 32 || b == 0xEF || b == 0xBB || b == 0xBF || b == 0xFE || b == 0xFF)
            continue;
        if (b == '[') {
            array_ = true;
            // Scanning starts after the bracket. In UTF-16 that is the next whole unit: in FE FF
            // 00 5B the bracket is byte 3, so position_ becomes 4.
            position_ = utf16 ? (i / 2) * 2 + 2 : i + 1;
        }
        break;
    }
    if (array_)
        return true;
    file_.close();
    documents_ = std::make_unique<JsonDocumentReader>(path_, encoding_);
    // The number mode is handed over here once, so a later setNumbers() does not reach the
    // document reader.
    documents_->setNumbers(numbers_);
    if (documents_->open())
        return true;
    error_ = documents_->errorMessage();
    return false;
}

JsonImportReader::Status JsonImportReader::fail(const QString &message)
{
    error_ = message;
    done_ = true;
    doneStatus_ = Status::Error;
    return Status::Error;
}

JsonImportReader::Status JsonImportReader::next(Json &object)
{
    if (documents_) {
        const Status s = documents_->next(object);
        if (s == Status::Error)
            error_ = documents_->errorMessage();
        return s;
    }
    if (done_)
        return doneStatus_;
    if (!file_.isOpen() && !open())
        return Status::Error;
    const JsonScan r = scanNextJsonObj(file_, position_, encoding_);
    position_ = r.next;
    if (r.invalidTextAt >= 0)
        return fail(QStringLiteral("The file %1 holds text that is not valid UTF-8 at byte %2.")
                        .arg(path_)
                        .arg(r.invalidTextAt));
    // What stands before the object: blanks and the comma after the last one.
    const QString text = dropLeading(r.text, QLatin1Char(','));
    if (r.end != JsonScanEnd::Closed) {
        // A lone bracket is the regular end of the array; no text at all means the closing bracket
        // never came.
        if (text.isEmpty() || text == QLatin1String("]")) {
            done_ = true;
            return text.isEmpty() && r.start < 0 ? fail(QStringLiteral("The file %1 ends before its JSON array closes.")
                                                            .arg(path_))
                                                 : Status::End;
        }
        if (r.start < 0 || !text.startsWith(QLatin1Char('{')))
            return fail(unableToParseMessage(text) + QLatin1Char('\n') +
                        QStringLiteral("An element of the JSON array in the file %1 is not a JSON object.").arg(path_));
        return fail(unableToParseMessage(text) + QLatin1Char('\n') +
                    QStringLiteral("The file %1 ends inside the JSON object that starts at byte %2.")
                        .arg(path_)
                        .arg(r.start));
    }
    Json parsed;
    JsonReadError readError;
    if (!readJson(text.toStdString(), parsed, &readError, numbers_) || !parsed.is_object()) {
        if (!text.startsWith(QLatin1Char('{')))
            return fail(unableToParseMessage(text) + QLatin1Char('\n') +
                        QStringLiteral("An element of the JSON array in the file %1 is not a JSON object.").arg(path_));
        if (readError.tooDeep)
            return fail(unableToParseMessage(text) + QLatin1Char('\n') +
                        QStringLiteral("The JSON object that starts at byte %1 of the file %2: %3")
                            .arg(r.start)
                            .arg(path_, QString::fromStdString(jsonNestingMessage())));
        return fail(unableToParseMessage(text));
    }
    // Assigned only on success, so in an array a failed call leaves the caller's object as it was.
    object = std::move(parsed);
    return Status::Document;
}

int JsonImportReader::percent() const
{
    if (documents_)
        return documents_->percent();
    const qint64 total = file_.size();
    if (total <= 0)
        return 100;
    // For example, position 50 of 200 bytes gives 25.
    return static_cast<int>(std::min<qint64>(100, position_ * 100 / total));
}

} // namespace kelvara
