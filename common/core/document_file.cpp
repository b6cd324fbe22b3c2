/*
 * Finds JSON values in a file block by block, by counting brackets outside strings, and writes
 * documents back one after another. A scanner holds the state of one value across blocks. The free
 * functions run it once from a position and return where the next call should start, while the
 * reader keeps its block, position and final status between calls and parses what the scanner cut
 * out. A reader error is either passable, with the position already moved on, or final, and then
 * later calls repeat it.
 */
#include "common/core/document_file.h"

#include "common/core/json_cell.h"
#include "common/core/json_writer.h"
#include "common/core/utf8_check.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kelvara {

namespace {

// The system default encoding counts as UTF-8 here, so its bytes are checked and parsed without
// decoding.
bool isUtf8Like(const TextEncoding &e) {
    return e.kind() == TextEncoding::Kind::Utf8 || e.kind() == TextEncoding::Kind::OperatingSystemDefault;
}

// The bytes that matter outside a string.
constexpr auto kStructural = [] {
    // A backslash is not in the table, because an escape matters only inside a string.
    std::array<bool, 256> t{};
    for (const unsigned char c : {'"', '{', '}', '[', ']'})
        t[c] = true;
    return t;
}();

// Finds the end of one value in bytes fed to it block by block.
class ValueScanner {
public:
    // An object scan collects from its position, leading text included. A scan for any value
    // collects nothing (-1) and knows no bracket (0) until the first { or [ decides both.
    ValueScanner(const TextEncoding &encoding, bool anyValue, qint64 position)
        : encoding_(encoding),
          unit_(encoding.kind() == TextEncoding::Kind::Utf16LE || encoding.kind() == TextEncoding::Kind::Utf16BE ? 2 : 1),
          bigEndian_(encoding.kind() == TextEncoding::Kind::Utf16BE), collectFrom_(anyValue ? -1 : position),
          openBracket_(anyValue ? 0 : '{'), closeBracket_(anyValue ? 0 : '}') {}

    qint64 unit() const { return unit_; }
    bool closed() const { return closing_ >= 0; }
    // File offset of the first text outside any value before the value opens.
    qint64 outsideAt() const { return outsideAt_; }

    // Scans p[0, n) which stands at file offset at; returns how many bytes
    // belong to this value (all of them unless the value closed inside).
    qint64 feed(const char *p, qint64 n, qint64 at) {
        // Half a UTF-16 unit at the end is left out of the returned count. When it is all that
        // remains the result is 0, which callers take as the end.
        n -= n % unit_;
        // Index in this block where collecting starts; -1 while no value has opened in a scan for
        // any value.
        qint64 segment = collectFrom_ >= 0 ? 0 : -1;
        qint64 stop = n;
        if (unit_ == 1)
            scanUnits<1>(p, n, at, segment, stop);
        else
            scanUnits<2>(p, n, at, segment, stop);
        if (segment >= 0)
            collected_.append(p + segment, static_cast<size_t>(stop - segment));
        return stop;
    }

    // The collected bytes without blanks and control characters at both ends
    // (for UTF-8 and single-byte files, where those are single bytes).
    std::string takeTrimmedBytes() {
        // Moves the bytes out, so it can be used once, after finish. With collecting begun at
        // offset 100, two blanks before {} give b = 2, e = 4 and trimmedFrom_ = 102.
        size_t b = 0, e = collected_.size();
        while (b < e && static_cast<unsigned char>(collected_[b]) <= 32)
            ++b;
        while (e > b && static_cast<unsigned char>(collected_[e - 1]) <= 32)
            --e;
        // The tail goes first, since e counts from the untrimmed start.
        collected_.erase(e);
        collected_.erase(0, b);
        trimmedFrom_ = collectFrom_ + static_cast<qint64>(b);
        return std::move(collected_);
    }
    // File offset of the first byte takeTrimmedBytes kept.
    qint64 trimmedFrom() const { return trimmedFrom_; }

    // size becomes the next position when the value did not close. Without decoding, the end of an
    // unclosed value is not settled here: the caller must tell end of file from truncation by the
    // trimmed bytes.
    JsonScan finish(qint64 size, bool decode = true) {
        JsonScan r;
        r.start = start_;
        r.outsideTextAt = outsideAt_;
        if (closing_ >= 0) {
            r.end = JsonScanEnd::Closed;
            r.next = closing_ + unit_;
        } else {
            r.next = size;
            r.endedInString = inString_;
        }
        if (decode && isUtf8Like(encoding_)) {
            // The index is relative to the collected bytes, so the offset where collecting began
            // turns it into a file offset.
            const size_t bad = firstInvalidUtf8(collected_);
            if (bad != std::string_view::npos)
                r.invalidTextAt = collectFrom_ + static_cast<qint64>(bad);
        }
        if (decode) {
            r.text = trimControls(encoding_.decode(collected_));
            if (closing_ < 0)
                r.end = r.text.isEmpty() ? JsonScanEnd::EndOfFile : JsonScanEnd::Truncated;
        }
        return r;
    }

private:
    template <int Unit> unsigned unitAt(const char *p, qint64 i) const {
        if constexpr (Unit == 1) {
            return static_cast<unsigned char>(p[i]);
        } else {
            const unsigned a = static_cast<unsigned char>(p[i]), b = static_cast<unsigned char>(p[i + 1]);
            return bigEndian_ ? (a << 8) | b : (b << 8) | a;
        }
    }

    template <int Unit> void scanUnits(const char *p, qint64 n, qint64 at, qint64 &segment, qint64 &stop) {
        // Bytes are compared singly even in UTF-8: bytes of a multi-byte character are all 128 or
        // more and cannot look like a quote, backslash or bracket.
        for (qint64 i = 0; i < n; i += Unit) {
            if constexpr (Unit == 1) {
                // Skip runs of bytes that cannot change the state.
                if (inString_ && !escaped_) {
                    // An escaped byte must not be skipped here, since it has to clear escaped_
                    // below.
                    while (i < n && p[i] != '"' && p[i] != '\\')
                        ++i;
                } else if (!inString_ && (opens_ > 0 || outsideAt_ >= 0)) {
                    while (i < n && !kStructural[static_cast<unsigned char>(p[i])])
                        ++i;
                } else if (!inString_) {
                    // Before the value only blanks pass unnoticed.
                    while (i < n && !kStructural[static_cast<unsigned char>(p[i])] && static_cast<unsigned char>(p[i]) <= 32)
                        ++i;
                }
                if (i >= n)
                    break;
            }
            const unsigned c = unitAt<Unit>(p, i);
            // Only the first such character before the value opens is kept. An object scan of
            // [{"a":1}] records the [ at 0, because only { may open its value.
            if (!inString_ && opens_ == 0 && outsideAt_ < 0 && c > 32 && c != static_cast<unsigned>(openBracket_) &&
                !(openBracket_ == 0 && (c == '{' || c == '[')))
                outsideAt_ = at + i;
            if (inString_) {
                // An escape covers exactly one character: in \\" the second backslash clears the
                // flag, so the quote ends the string. The flag is a member because the pair may be
                // split between two blocks.
                if (escaped_)
                    escaped_ = false;
                else if (c == '\\')
                    escaped_ = true;
                else if (c == '"')
                    inString_ = false;
                continue;
            }
            switch (c) {
            // A quote before the value opens starts a string as well, so brackets in quoted
            // outside text are not counted.
            case '"': inString_ = true; continue;
            case '{':
            case '}':
            case '[':
            case ']': break;
            default: continue;
            }
            if (openBracket_ == 0) {
                if (c != '{' && c != '[')
                    continue; // a closing bracket cannot start a value
                // From here on only this kind of bracket is counted. Whether the other kind pairs
                // up is left to the parser.
                openBracket_ = static_cast<char>(c);
                closeBracket_ = c == '{' ? '}' : ']';
                collectFrom_ = at + i;
                segment = i;
            }
            if (c == static_cast<unsigned>(openBracket_)) {
                if (opens_++ == 0 && start_ < 0)
                    start_ = at + i;
            } else if (c == static_cast<unsigned>(closeBracket_) && opens_ > 0) {
                // A closing bracket before the value opens closes nothing: it is
                // text outside the value, not a count that would keep it open.
                ++closes_;
                // In {"a":{}} the bracket at 6 makes one close against two opens; the one at 7
                // makes them equal, so closing_ is 7 and the next scan starts at 8.
                if (opens_ > 0 && opens_ == closes_) {
                    closing_ = at + i;
                    // Ends the collected part and the returned count behind the bracket, so the
                    // rest of the block stays for the next value.
                    stop = i + Unit;
                    return;
                }
            }
        }
    }

    // Held by reference: the encoding must outlive the scanner.
    const TextEncoding &encoding_;
    const qint64 unit_;
    const bool bigEndian_;
    std::string collected_;
    qint64 collectFrom_;
    char openBracket_, closeBracket_;
    // Offsets are positions in the file, not in a block, and -1 means not found yet.
    qint64 opens_ = 0, closes_ = 0, closing_ = -1, start_ = -1, trimmedFrom_ = -1, outsideAt_ = -1;
    bool inString_ = false, escaped_ = false;
};

// Where reading starts: a byte-order mark at the very start is skipped.
qint64 startPosition(QIODevice &file, qint64 position, const TextEncoding &encoding) {
    // A later position is taken as it is, since the mark can stand only at the start of the file.
    if (position > 0)
        return position;
    const bool utf16 = encoding.kind() == TextEncoding::Kind::Utf16LE || encoding.kind() == TextEncoding::Kind::Utf16BE;
    if (!file.seek(0))
        return 0;
    // peek leaves the file position alone; callers seek to the returned offset themselves.
    const QByteArray head = file.peek(3);
    if (!utf16 && head.startsWith("\xEF\xBB\xBF"))
        return 3;
    // Either mark is skipped whatever byte order the encoding has; the mark does not change that
    // order.
    if (utf16 && (head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF")))
        return 2;
    return 0;
}

// Works from the given position alone and keeps nothing between calls. The device may have been
// read past the value, so callers must go on from the result's next and not from the device's own
// position.
JsonScan scan(QIODevice &file, qint64 position, const TextEncoding &encoding, qint64 blockSize, bool anyValue) {
    position = startPosition(file, position, encoding);
    ValueScanner scanner(encoding, anyValue, position);
    const qint64 unit = scanner.unit();
    // A failed seek gives a result with nothing collected and the position unmoved.
    if (!file.seek(position))
        return scanner.finish(position);
    // Rounds down to whole units so that no UTF-16 unit is split between blocks: with a unit of 2,
    // 5 becomes 4, and 0 or 1 becomes 2.
    blockSize = std::max<qint64>(unit, blockSize - blockSize % unit);
    // Small reads first, doubling up to the block size: most values are far
    // smaller than a block, and every call starts again at its own position.
    // The end of the file is where a read gives nothing, which spares asking
    // the file system for the size on every call.
    qint64 chunk = std::min<qint64>(blockSize, 4 * 1024);
    qint64 offset = position;
    QByteArray block;
    while (!scanner.closed()) {
        block = file.read(chunk);
        chunk = std::min(blockSize, chunk * 2);
        if (block.isEmpty())
            break;
        const qint64 used = scanner.feed(block.constData(), block.size(), offset);
        offset += used;
        // Nothing but half a unit was left; without this stop the loop would go on reading for a
        // value that cannot close.
        if (used == 0)
            break;
    }
    // The offset reached stands in for the file size, which is not asked for here.
    return scanner.finish(offset);
}

} // namespace

JsonScan scanNextJsonObj(QIODevice &file, qint64 position, const TextEncoding &encoding, qint64 blockSize) {
    return scan(file, position, encoding, blockSize, false);
}

JsonScan scanNextJsonValue(QIODevice &file, qint64 position, const TextEncoding &encoding, qint64 blockSize) {
    return scan(file, position, encoding, blockSize, true);
}

// Hands back only the text and the new position. A caller that must tell truncation, outside text
// or invalid UTF-8 apart needs scanNextJsonObj.
QString readNextJsonObj(QIODevice &file, qint64 &position, const TextEncoding &encoding, qint64 blockSize) {
    const JsonScan r = scan(file, position, encoding, blockSize, false);
    position = r.next;
    return r.text;
}

QString readNextJsonValue(QIODevice &file, qint64 &position, const TextEncoding &encoding, qint64 blockSize) {
    const JsonScan r = scan(file, position, encoding, blockSize, true);
    position = r.next;
    return r.text;
}

// Loads the whole file at once, unlike the scanning functions. A file that does not begin with [
// returns with isArray false and no error, so the caller can read it another way.
JsonArrayFile readJsonArrayFile(const QString &path, const TextEncoding &encoding, JsonNumbers numbers)
{
    JsonArrayFile out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        out.error = QStringLiteral("Unable to open file %1.").arg(path);
        return out;
    }
    char ch = 0;
    // Looks past blanks and the bytes of a UTF-8 mark to the first real character. In an empty
    // file ch stays 0, which is not an array.
    while (f.getChar(&ch) && (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\xEF' || ch == '\xBB' || ch == '\xBF')) {
    }
    if (ch != '[') return out;
    // Set before parsing, so a broken array still counts as one and comes with an error.
    out.isArray = true;
    // The search for the bracket moved the position, and the text must be read from its start.
    f.seek(0);
    QByteArray bytes = f.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    const QString text = encoding.decode(std::string_view(bytes.constData(), size_t(bytes.size())));
    JsonReadError readError;
    if (!readJson(text.toStdString(), out.list, &readError, numbers) || !out.list.is_array()) {
        // Drops whatever a failed parse left, so the list is an empty array whenever an error is
        // set here.
        out.list = Json::array();
        out.error = unableToParseMessage(text.left(1000));
        if (readError.tooDeep)
            out.error += QLatin1Char('\n') + QString::fromStdString(readError.message);
    }
    return out;
}

// The dots are added even when the text is shorter than 100 characters.
QString unableToParseMessage(const QString &text) {
    return QStringLiteral("Unable to parse text ") + text.left(100) + QStringLiteral("...");
}

// ---- reader -------------------------------------------------------------------

JsonDocumentReader::JsonDocumentReader(const QString &path, const TextEncoding &encoding, qint64 blockSize)
    : file_(path), path_(path), encoding_(encoding), blockSize_(blockSize) {}

bool JsonDocumentReader::open() {
    if (file_.open(QIODevice::ReadOnly))
        return true;
    error_ = QStringLiteral("Unable to open file %1: %2").arg(path_, file_.errorString());
    // A failed open is final: next then returns Error without trying the file again.
    done_ = true;
    doneStatus_ = Status::Error;
    return false;
}

// Leaves done_ unset, so the next call goes on from position_. Use it only once position_ has
// moved past the trouble, or the same error would come back without end.
JsonDocumentReader::Status JsonDocumentReader::refuse(const QString &message) {
    error_ = message;
    return Status::Error;
}

// For errors after which no further object can be found; each later call to next returns Error
// with this message.
JsonDocumentReader::Status JsonDocumentReader::fail(const QString &message) {
    error_ = message;
    done_ = true;
    doneStatus_ = Status::Error;
    return Status::Error;
}

// Opens the file itself if needed. On Document the object is filled; on any other status the
// caller's object is left as it was.
JsonDocumentReader::Status JsonDocumentReader::next(Json &object) {
    if (done_)
        return doneStatus_;
    if (!file_.isOpen() && !open())
        return Status::Error;
    // A negative size marks the first call. The scanner made here serves only to learn the unit
    // for rounding the block size.
    if (size_ < 0) {
        size_ = file_.size();
        const qint64 unit = ValueScanner(encoding_, false, 0).unit();
        blockSize_ = std::max<qint64>(unit, blockSize_ - blockSize_ % unit);
        position_ = startPosition(file_, 0, encoding_);
        file_.seek(position_);
        bufferStart_ = position_;
    }
    // The block stays between calls, so each byte is read from the file once;
    // only after text outside an object does a call start behind it again.
    if (position_ < bufferStart_) {
        // Happens when the object behind outside text began in an earlier block. Seeking and
        // clearing together keep the rule that the file stands at bufferStart_ plus the buffer's
        // size.
        file_.seek(position_);
        buffer_.clear();
        bufferStart_ = position_;
    }
    ValueScanner scanner(encoding_, false, position_);
    qint64 offset = position_;
    while (!scanner.closed()) {
        qint64 inBuffer = offset - bufferStart_;
        if (inBuffer >= buffer_.size()) {
            if (offset >= size_)
                break;
            // The next block begins where the old one ended: a block of 4096 bytes at 0 is
            // followed by one at 4096. The start must move before the buffer is replaced, as it
            // needs the old size.
            bufferStart_ = bufferStart_ + buffer_.size();
            buffer_ = file_.read(blockSize_);
            inBuffer = offset - bufferStart_;
            // A read that gives nothing before the known size also ends the scan, and the value
            // then counts as truncated.
            if (buffer_.isEmpty())
                break;
        }
        const qint64 used = scanner.feed(buffer_.constData() + inBuffer, buffer_.size() - inBuffer, offset);
        if (used == 0)
            break;
        offset += used;
    }
    // UTF-8 text is parsed as it stands; other encodings are decoded first.
    const bool utf8 = isUtf8Like(encoding_);
    // Passing size_ puts the position at the end of the file for an unclosed value, so a further
    // call finds nothing more.
    JsonScan r = scanner.finish(size_, !utf8);
    std::string bytes;
    if (utf8) {
        bytes = scanner.takeTrimmedBytes();
        if (r.end != JsonScanEnd::Closed)
            r.end = bytes.empty() ? JsonScanEnd::EndOfFile : JsonScanEnd::Truncated;
        // Decoded only when asked for: most values parse and nobody looks.
        lastBytes_.assign(bytes, 0, std::min<size_t>(bytes.size(), 4000));
        lastText_.clear();
    } else {
        bytes = r.text.toStdString();
        // The unused form is cleared, so lastText cannot show an earlier object.
        lastBytes_.clear();
        lastText_ = r.text;
    }
    // Must be taken before position_ moves below, as it falls back on where this call began.
    const qint64 at = r.start >= 0 ? r.start : position_;
    // The parser accepts only valid UTF-8, so the bytes are checked only when
    // something went wrong, to say what.
    auto invalidText = [&]() -> bool {
        // The offset is kept in r, so invalidTextError can use it; invalidText must therefore be
        // called first.
        if (r.invalidTextAt < 0 && utf8) {
            const size_t bad = firstInvalidUtf8(bytes);
            if (bad != std::string_view::npos)
                r.invalidTextAt = scanner.trimmedFrom() + static_cast<qint64>(bad);
        }
        return r.invalidTextAt >= 0;
    };
    auto invalidTextError = [&] {
        return fail(QStringLiteral("The file %1 holds text that is not valid UTF-8 at byte %2.")
                        .arg(path_)
                        .arg(r.invalidTextAt));
    };
    // Moved before any check, so a refused object is already behind the next call.
    position_ = r.next;
    if (r.outsideTextAt >= 0) {
        // Reported where it stands; the next call reads the object after it.
        QString shown;
        if (utf8) {
            // Turns file offsets into indexes of the trimmed bytes. For xx {"a":1} at offset 0 the
            // outside text is at 0 and the object at 3, so bytes 0 to 3 are shown. Without an
            // object the text runs to the end.
            const qint64 from = r.outsideTextAt - scanner.trimmedFrom();
            const qint64 to = (r.start > r.outsideTextAt ? r.start : r.next) - scanner.trimmedFrom();
            // Trimming may have removed bytes at either end, so both indexes are held inside what
            // is left, and the length cannot become negative.
            const qint64 clampedFrom = std::clamp<qint64>(from, 0, qint64(bytes.size()));
            const qint64 clampedTo = std::clamp<qint64>(to, clampedFrom, qint64(bytes.size()));
            shown = QString::fromUtf8(bytes.data() + clampedFrom, clampedTo - clampedFrom);
        } else {
            // Without a { indexOf gives -1, and left then returns the whole text.
            shown = r.text.left(r.text.indexOf(QLatin1Char('{')));
        }
        // Steps back to the object just scanned, which is scanned again by the next call, now with
        // nothing before it. With no object the position stays at the end and the next call
        // returns End.
        if (r.start > r.outsideTextAt)
            position_ = r.start;
        return refuse(QStringLiteral("The file %1 holds text outside any JSON object at byte %2: %3")
                          .arg(path_)
                          .arg(r.outsideTextAt)
                          .arg(trimControls(shown).left(100)));
    }
    switch (r.end) {
    case JsonScanEnd::EndOfFile:
        done_ = true;
        doneStatus_ = Status::End;
        return Status::End;
    case JsonScanEnd::Truncated:
        // Checked first, because bad bytes explain more than the missing bracket does.
        if (invalidText())
            return invalidTextError();
        return fail(unableToParseMessage(lastText()) + QLatin1Char('\n') +
                    (r.endedInString ? QStringLiteral("The file %1 ends inside a string of the JSON object that starts at byte %2.")
                                     : QStringLiteral("The file %1 ends inside the JSON object that starts at byte %2."))
                        .arg(path_)
                        .arg(at));
    case JsonScanEnd::Closed: break;
    }
    Json parsed;
    JsonReadError readError;
    if (!readJson(bytes, parsed, &readError, numbers_) || !parsed.is_object()) {
        // Bad UTF-8 ends the reading even though the object closed, while mere bad syntax below is
        // refused and the next object can still be read.
        if (invalidText())
            return invalidTextError();
        // Nesting is refused while reading, at the depth every reader shares.
        if (readError.tooDeep)
            return refuse(unableToParseMessage(lastText()) + QLatin1Char('\n') +
                          QStringLiteral("The JSON object that starts at byte %1 of the file %2: %3")
                              .arg(at)
                              .arg(path_, QString::fromStdString(jsonNestingMessage())));
        return refuse(unableToParseMessage(lastText()));
    }
    // Such a name cannot be stored, and must not be dropped without a word.
    if (jsonHasNulKey(parsed))
        return refuse(QStringLiteral("The JSON object that starts at byte %1 of the file %2 has a field name holding a NUL "
                                     "character (\\u0000), which no document can hold.")
                          .arg(at)
                          .arg(path_));
    object = std::move(parsed);
    return Status::Document;
}

QString JsonDocumentReader::lastText() const {
    // Decodes once and keeps the result. Cutting to 1000 also removes a character split at the
    // 4000-byte limit, since that many bytes give at least 1333 characters.
    if (lastText_.isEmpty() && !lastBytes_.empty())
        lastText_ = QString::fromUtf8(lastBytes_.data(), static_cast<qsizetype>(lastBytes_.size())).left(1000);
    return lastText_;
}

int JsonDocumentReader::percent() const {
    // An empty file counts as finished, which also avoids dividing by zero. Position 150 of 400
    // gives 37, and the limit of 100 holds if the position passes the known size.
    const qint64 total = size();
    if (total <= 0)
        return 100;
    return static_cast<int>(std::min<qint64>(100, position_ * 100 / total));
}

// ---- writer -------------------------------------------------------------------

JsonDocumentWriter::JsonDocumentWriter(const QString &path) : file_(path) {}

bool JsonDocumentWriter::open() {
    // Truncates at once: an existing file loses its content even if nothing is written afterwards.
    if (file_.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return true;
    error_ = QStringLiteral("Unable to create file %1: %2").arg(file_.fileName(), file_.errorString());
    return false;
}

bool JsonDocumentWriter::write(const BsonDocument &doc) {
    // An empty document adds no line and counts as success, so the file may hold fewer objects
    // than there were calls.
    if (doc.isEmpty())
        return true;
    return writeText(TJsonWriter::toJsonReadable(doc));
}

bool JsonDocumentWriter::writeJson(const Json &document) {
    // Only an empty object is skipped; an empty array is written.
    if (document.is_object() && document.empty())
        return true;
    // The namespace is needed, since the plain name would find this method instead of the free
    // function.
    return writeText(TJsonWriter::beautifier(kelvara::writeJson(document)));
}

bool JsonDocumentWriter::writeText(std::string_view json) {
    std::string line(json);
    line += "\r\n";
    // Flushing after each document brings out a full disk here, with the document that failed; a
    // buffered write alone could still report its full length.
    if (file_.write(line.data(), static_cast<qint64>(line.size())) != static_cast<qint64>(line.size()) ||
        !file_.flush()) {
        error_ = QStringLiteral("Unable to write file %1: %2").arg(file_.fileName(), file_.errorString());
        return false;
    }
    return true;
}

// Reports nothing; write errors have already come back from writeText, which flushes each time.
void JsonDocumentWriter::close() { file_.close(); }

} // namespace kelvara
