// What the mongo shell prints, as a server's data or a hostile name can make
// it print: the readers give documents of valid BSON with valid UTF-8, or a
// message, never a crash, an exception or a hang.  The value splitter always
// moves on.
#include "common/mongo/shell_output.h"

#include <cstdint>
#include <cstdlib>

using namespace kelvara;
using namespace kelvara::mongo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    if (const auto docs = shellOutputToBson(text, &error)) {
        for (const BsonDocument &d : *docs)
            if (!bson_validate(d.get(), static_cast<bson_validate_flags_t>(BSON_VALIDATE_UTF8 | BSON_VALIDATE_UTF8_ALLOW_NULL), nullptr))
                std::abort();
    } else if (error.isEmpty()) {
        std::abort(); // refused without a word
    }
    (void)shellOutputToJson(text);

    qsizetype pos = 0;
    for (int values = 0; pos < text.size(); ++values) {
        const qsizetype before = pos;
        const QString value = nextShellValue(text, &pos);
        if (pos <= before || values > text.size())
            std::abort();
        if (!value.isEmpty())
            (void)shellOutputToBson(value, &error);
    }
    (void)parseShellDate(text);
    return 0;
}
