// HBase values as grid texts and back.
#include "common/hbase/hbase_cells.h"

#include "common/core/json_cell.h"

#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::hbase;

namespace {

// One byte string can fall on either side depending on the encoding: caf\xe9 is readable in
// Latin-1 but is not valid UTF-8, so only the UTF-8 case expects the marker.
TEST(HBaseCellText, ShowsTextThatGivesTheSameBytesBackAndBase64Otherwise)
{
    const TextEncoding utf8;
    const TextEncoding latin1(TextEncoding::Kind::EightBit);
    struct Case {
        const char *why;
        std::string bytes;
        TextEncoding encoding;
        bool base64;
    };
    // The literal before "e" is split because \x9f would otherwise take the e as another hex
    // digit; the control bytes need their length, as a plain literal would end at the zero byte.
    // Shown as it is, the stored &base64;AAAA would be read back as three zero bytes.
    const Case cases[] = {
        {"plain text", "hello world", utf8, false},
        {"UTF-8 text", "gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac", utf8, false},
        {"spaces kept", "  padded  ", utf8, false},
        {"line breaks and tabs", "a\r\nb\tc", utf8, false},
        {"JSON text", R"({"a": [1, 2]})", utf8, false},
        {"control bytes", std::string("\x00\x01\xff", 3), utf8, true},
        {"invalid UTF-8", "caf\xe9", utf8, true},
        {"the same byte in Latin-1", "caf\xe9", latin1, false},
        {"a stored text that looks like base64Text", "&base64;AAAA", utf8, true},
        {"empty", "", utf8, false},
    };
    for (const Case &c : cases) {
        const QString text = hbaseCellText(c.bytes, c.encoding);
        EXPECT_EQ(text.startsWith(QLatin1String(kBase64Marker)), c.base64) << c.why << ": " << text.toStdString();
        // Whatever is shown gives the stored bytes back.
        EXPECT_EQ(hbaseCellBytes(text, c.encoding), c.bytes) << c.why;
    }
}

TEST(HBaseCellText, EditedTextIsWrittenInTheEncodingNeverCutToOneByte)
{
    EXPECT_EQ(hbaseCellBytes(QStringLiteral("€ ü"), TextEncoding()), "\xe2\x82\xac \xc3\xbc");
    // U+20AC high byte first, with no byte order mark before it.
    EXPECT_EQ(hbaseCellBytes(QStringLiteral("€"), TextEncoding(TextEncoding::Kind::Utf16BE)), "\x20\xac");
    // A character the encoding cannot write is refused, not stored as another one.
    EXPECT_THROW(hbaseCellBytes(QStringLiteral("€"), TextEncoding(TextEncoding::Kind::Ascii)), TextEncodingError);
    // The marker is taken in capitals too; AAH/ is the sextets 0, 0, 7, 63, which make 00 01 ff.
    EXPECT_EQ(hbaseCellBytes(QStringLiteral("&BASE64;AAH/"), TextEncoding()), std::string("\x00\x01\xff", 3));
}

} // namespace
