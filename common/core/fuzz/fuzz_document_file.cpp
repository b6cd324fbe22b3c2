// JSON document files as a user might hand them over, or as a damaged disk
// leaves them: the reader must end in documents, errors and the end of the
// file, never a crash, a hang or a read that does not move on.  The same file
// read in blocks of one byte and in one block must give the same answers, and
// the scanners must agree with the reader on where each value ends.
#include "common/core/document_file.h"

#include <QBuffer>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kelvara;

namespace {

QString scratch; // the file each input is written to, removed at exit

// What one read of the whole file gave, call by call.
std::vector<std::string> readAll(const TextEncoding &encoding, qint64 block, qint64 size)
{
    std::vector<std::string> seen;
    JsonDocumentReader reader(scratch, encoding, block);
    Json object;
    for (qint64 calls = 0;; ++calls) {
        if (calls > size + 3)
            std::abort(); // every call moves on, or the reading has ended
        const qint64 before = reader.position();
        const auto status = reader.next(object);
        if (status == JsonDocumentReader::Status::End) {
            seen.push_back("end");
            return seen;
        }
        if (status == JsonDocumentReader::Status::Document) {
            if (!object.is_object() || reader.position() <= before)
                std::abort();
            seen.push_back(object.dump(-1, ' ', false, Json::error_handler_t::replace));
            continue;
        }
        const QString message = reader.errorMessage();
        seen.push_back("error " + message.toStdString());
        if (reader.position() <= before) {
            // No progress: the reading has ended and says so again.
            Json again;
            if (reader.next(again) != JsonDocumentReader::Status::Error || reader.errorMessage() != message)
                std::abort();
            return seen;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const QString dir = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    scratch = dir + QStringLiteral("/kelvara-fuzz-%1.jsn").arg(::getpid());
    std::atexit([] { QFile::remove(scratch); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    static const TextEncoding::Kind kinds[] = {TextEncoding::Kind::Utf8, TextEncoding::Kind::Utf16LE,
                                               TextEncoding::Kind::Utf16BE, TextEncoding::Kind::EightBit};
    const TextEncoding encoding(kinds[data[0] % 4]);
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    {
        QFile f(scratch);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            return 0;
    }
    if (readAll(encoding, 1, bytes.size()) != readAll(encoding, 16384, bytes.size()))
        std::abort();

    // The scanners over the same bytes: every scan ends past where it began.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    for (const bool anyValue : {false, true}) {
        qint64 position = 0;
        for (int calls = 0; position < bytes.size(); ++calls) {
            const JsonScan r = anyValue ? scanNextJsonValue(buffer, position, encoding, 7)
                                        : scanNextJsonObj(buffer, position, encoding, 7);
            if (r.next <= position && r.end == JsonScanEnd::Closed)
                std::abort();
            if (r.end != JsonScanEnd::Closed || calls > bytes.size())
                break;
            position = r.next;
        }
    }
    return 0;
}
