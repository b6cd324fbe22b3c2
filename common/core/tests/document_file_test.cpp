// Cutting JSON document files into values, and writing them.
#include "common/core/document_file.h"

#include "common/core/json_writer.h"
#include "tests/support/test_support.h"

#include <QBuffer>
#include <gtest/gtest.h>

namespace kelvara {
namespace {

// Feeds hand-built JSON bytes to the block-wise scanner, the document reader and the document
// writer, and checks the text, parsed values, byte positions and messages that come back. The
// early tests call the free functions on an in-memory buffer, where the caller carries the
// position from one call to the next. The reader and writer classes work on real files in a
// temporary directory and keep their place themselves. Many inputs run with several block sizes,
// down to one byte, because the result must not depend on where a block ends. The last tests cover
// extreme nesting and numbers that a double cannot hold.
QString qfile(const test::TempDir &dir, const char *name) { return QString::fromStdString(dir.file(name)); }

void writeBytes(const QString &path, const QByteArray &bytes) { test::writeFile(path.toStdString(), bytes.toStdString()); }

// One value as the caller sees it: the text cut out, and the position the reader left behind,
// which is where the next call starts.
struct Read {
    QString text;
    qint64 position;
};

// Calls the reader the way the imports do until it gives an empty text.
std::vector<Read> readAll(const QByteArray &bytes, bool anyValue, qint64 blockSize = kJsonBlockSize,
                          const TextEncoding &enc = {}) {
    // QBuffer works on a byte array it can point to and modify, so the const input is copied into
    // a local that outlives the buffer.
    QByteArray data = bytes;
    QBuffer buf(&data);
    buf.open(QIODevice::ReadOnly);
    std::vector<Read> out;
    qint64 pos = 0;
    // The limit of 100 values stops the loop if the reader ever returns text without moving the
    // position forward; a broken reader then fails a size check instead of hanging the test run.
    while (pos <= buf.size() && out.size() < 100) {
        const QString text = anyValue ? readNextJsonValue(buf, pos, enc, blockSize) : readNextJsonObj(buf, pos, enc, blockSize);
        if (text.isEmpty())
            break;
        out.push_back({text, pos});
    }
    return out;
}

TEST(DocumentFileReader, ThreeObjectsThenEnd) {
    const QByteArray file = "{\"a\" : 1}\r\n{\"b\" : {\"c\" : 2}}\r\n{}\r\n";
    const auto got = readAll(file, false);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].text, "{\"a\" : 1}");
    // The position is the offset just past the closing brace: the first object fills bytes 0 to 8,
    // so 9 is where its line break starts.
    EXPECT_EQ(got[0].position, 9);
    EXPECT_EQ(got[1].text, "{\"b\" : {\"c\" : 2}}");
    // The second object starts at 11, after 9 bytes of object and 2 of line break, and is 17 bytes
    // long, which gives 28. Its text begins at the brace, so the line break skipped on the way is
    // not part of it.
    EXPECT_EQ(got[1].position, 11 + 17);
    EXPECT_EQ(got[2].text, "{}");
    // The last line break is still unread after the third object. A fourth call finds only that
    // blank rest and gives an empty text, which ends readAll with three values.
    EXPECT_EQ(got[2].position, file.size() - 2);
}

TEST(DocumentFileReader, ValuesAcrossBlockBoundariesForEveryBlockSize) {
    // Strings with brackets, escaped quotes and backslashes, multi-byte UTF-8.
    const QByteArray file = "{\"a\": \"}{][\"}\r\n"
                            "{\"q\": \"say \\\"}\\\" ok\", \"bs\": \"\\\\\", \"n\": [1, {\"x\": \"é€😀\"}]}\r\n"
                            "{\"last\": true}\r\n";
    const QStringList expected = {QString::fromUtf8("{\"a\": \"}{][\"}"),
                                  QString::fromUtf8("{\"q\": \"say \\\"}\\\" ok\", \"bs\": \"\\\\\", \"n\": [1, {\"x\": \"é€😀\"}]}"),
                                  QString::fromUtf8("{\"last\": true}")};
    // Small blocks cut between a backslash and the quote it escapes, and inside the 2, 3 and 4
    // byte characters, so string state, escape state and partial characters must carry over from
    // block to block. The largest size takes the file in one piece as the reference.
    for (const qint64 block : {1, 2, 3, 5, 7, 16, 64, 1000000}) {
        const auto got = readAll(file, false, block);
        ASSERT_EQ(got.size(), 3u) << "block " << block;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(got[i].text, expected[i]) << "block " << block;
            // With exceptions switched off, the parser returns a discarded value for bad text, so
            // this checks that the cut text is complete JSON and not merely the expected
            // characters.
            EXPECT_FALSE(Json::parse(got[i].text.toStdString(), nullptr, false).is_discarded());
        }
    }
}

TEST(DocumentFileReader, ObjectStartingJustBeforeAMegabyteBoundary) {
    // 999,990 blanks put the opening brace 10 bytes before offset 1,000,000. The seven bytes up to
    // the value's opening quote and three of the 40 letters come before that offset, the other 37
    // after it.
    QByteArray file(999'990, ' ');
    file += "{\"k\": \"" + QByteArray(40, 'v') + "\"}\r\n";
    const auto got = readAll(file, false);
    ASSERT_EQ(got.size(), 1u);
    // The long run of blanks must not appear in the text, and the letters on both sides of the
    // boundary must join without loss or repetition.
    EXPECT_EQ(got[0].text, QString("{\"k\": \"") + QString(40, 'v') + "\"}");
    EXPECT_EQ(got[0].position, file.size() - 2);
}

TEST(DocumentFileReader, WhatStandsBetweenObjectsStaysInFront) {
    // A comma or the "[" of an enclosing array is no part of the format: the
    // text carries it and does not parse, so the import reports it.
    const auto commas = readAll("{\"a\":1},\r\n{\"b\":2}", false);
    // The comma follows the first object's closing brace, so the first text is clean and the comma
    // opens the second one. Only blanks are dropped in front of a text.
    ASSERT_EQ(commas.size(), 2u);
    EXPECT_EQ(commas[1].text, ",\r\n{\"b\":2}");
    const auto array = readAll("[{\"a\":1}]", false);
    // Only a lower bound, since the closing bracket is still unread after the first object and
    // this test leaves open what a further call makes of it.
    ASSERT_GE(array.size(), 1u);
    EXPECT_EQ(array[0].text, "[{\"a\":1}");
    EXPECT_TRUE(Json::parse(array[0].text.toStdString(), nullptr, false).is_discarded());
}

TEST(DocumentFileReader, EndsAndTruncation) {
    QByteArray data = "{\"a\": 1}\r\n   \r\n";
    QBuffer buf(&data);
    buf.open(QIODevice::ReadOnly);
    qint64 pos = 0;
    EXPECT_EQ(readNextJsonObj(buf, pos), "{\"a\": 1}");
    // The rest of the file is blank, so the call gives an empty text but still moves the position
    // to the end. Calling once more from there must give the same answer, so a caller may repeat
    // the call at the end.
    EXPECT_EQ(readNextJsonObj(buf, pos), "");
    EXPECT_EQ(pos, data.size());
    EXPECT_EQ(readNextJsonObj(buf, pos), "");

    // Expected outcome of a single scan from byte 0. Text that never completes an object counts as
    // Truncated, even when it holds no brace at all, while an empty or blank rest is EndOfFile. In
    // the third row the escaped quote does not close the string, so the brace after it is string
    // content and the scan ends inside the string.
    struct Case {
        QByteArray bytes;
        JsonScanEnd end;
        bool inString;
    } cases[] = {
        {"{\"a\": {\"b\": 1}", JsonScanEnd::Truncated, false},
        {"{\"a\": \"no end", JsonScanEnd::Truncated, true},
        {"{\"a\": \"escaped end\\\"}", JsonScanEnd::Truncated, true},
        {"garbage", JsonScanEnd::Truncated, false},
        {"", JsonScanEnd::EndOfFile, false},
        {" \r\n\t", JsonScanEnd::EndOfFile, false},
    };
    // The reference is not const because QBuffer needs a modifiable byte array; the buffer reads
    // the table's own bytes without a copy.
    for (Case &c : cases) {
        QBuffer b(&c.bytes);
        b.open(QIODevice::ReadOnly);
        const JsonScan s = scanNextJsonObj(b, 0);
        EXPECT_EQ(s.end, c.end) << c.bytes.constData();
        EXPECT_EQ(s.endedInString, c.inString) << c.bytes.constData();
        // Whatever the reason for stopping, the scan has used up the input, so the next position
        // is the full size, also when that is 0.
        EXPECT_EQ(s.next, c.bytes.size()) << c.bytes.constData();
    }
}

TEST(DocumentFileReader, SkipsAUtf8ByteOrderMark) {
    // The three mark bytes come before the first brace. If they were kept, they would stand in
    // front of the object's text as a stray character, and the text would not compare equal.
    const auto got = readAll("\xEF\xBB\xBF{\"a\": \"\xC3\xA9\"}\r\n", false);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, QString::fromUtf8("{\"a\": \"é\"}"));
}

TEST(DocumentFileReader, ReadsUtf16Files) {
    const QString text = QString::fromUtf8("{\"a\": \"é}\"}\r\n{\"b\": 2}\r\n");
    QByteArray le("\xFF\xFE", 2);
    // utf16() hands out code units in the machine's own byte order, so these bytes are
    // little-endian on a little-endian machine. The size counts code units, hence the factor of 2
    // for bytes.
    le += QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    // A block of 7 bytes is odd on purpose: blocks end in the middle of a two-byte code unit, and
    // the halves must be joined before decoding. The brace inside the string shows that string
    // tracking works on decoded text.
    const auto got = readAll(le, false, 7, TextEncoding(TextEncoding::Kind::Utf16LE));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].text, QString::fromUtf8("{\"a\": \"é}\"}"));
    EXPECT_EQ(got[1].text, "{\"b\": 2}");
}

TEST(ShellOutputReader, SkipsTextBeforeTheValueAndCountsItsOwnBracketKind) {
    // These calls pass true for anyValue, which selects readNextJsonValue: a value may begin with
    // either bracket kind, and text in front of it is dropped instead of kept.
    const auto db = readAll("switched to db test\r\n{\"a\": [1, {\"b\": \"]\"}]}\r\n", true);
    ASSERT_EQ(db.size(), 1u);
    EXPECT_EQ(db[0].text, "{\"a\": [1, {\"b\": \"]\"}]}");

    // The value opens with a square bracket, so square brackets decide where it ends; the one
    // inside the string must not count, or the list would never close. The second list follows as
    // a value of its own.
    const auto list = readAll("[ {\"a\": \"[\"}, {\"b\": 2} ]\r\n[]", true, 4);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].text, "[ {\"a\": \"[\"}, {\"b\": 2} ]");
    EXPECT_EQ(list[1].text, "[]");

    // The cut goes by brackets alone, so the thread name of a shell error comes out as a value
    // although it is not valid JSON. A caller has to parse the text to tell the two apart.
    const auto err = readAll("2024-01-01 E QUERY    [thread1] Error: oops\r\n", true);
    ASSERT_EQ(err.size(), 1u);
    EXPECT_EQ(err[0].text, "[thread1]");

    // Braces inside quotes do not start a value, even in the plain text before any value has
    // begun, so nothing is found here.
    EXPECT_TRUE(readAll("no value here \"{ in a string }\"\r\n", true).empty());
}

TEST(DocumentFileReaderClass, ReadsParsedObjectsAndReportsBadInput) {
    test::TempDir dir;
    const QString good = qfile(dir, "good.jsn");
    writeBytes(good, "\xEF\xBB\xBF{\"a\": 1}\r\n{\"b\": \"x\\\"y\"}\r\n");
    JsonDocumentReader r(good);
    Json obj;
    ASSERT_EQ(r.next(obj), JsonDocumentReader::Status::Document);
    EXPECT_EQ(obj.dump(), R"({"a":1})");
    ASSERT_EQ(r.next(obj), JsonDocumentReader::Status::Document);
    // The escaped quote inside the string must neither end the string early nor survive as a
    // backslash in the parsed value.
    EXPECT_EQ(obj["b"], "x\"y");
    // End is a status of its own, apart from Error, and the progress figure has reached 100 by
    // then although a line break follows the last object.
    EXPECT_EQ(r.next(obj), JsonDocumentReader::Status::End);
    EXPECT_EQ(r.percent(), 100);

    // An error about one value leaves the reader after it; a truncated file or
    // invalid text ends the reading.
    using S = JsonDocumentReader::Status;
    // A row gives the number of good objects before the error, what the message says, and the
    // status of the call after it. The truncated object starts at byte 10, after 8 bytes of object
    // and 2 of line break. In the UTF-8 row, seven valid bytes come first, so the broken sequence
    // stands at byte 7.
    struct Case {
        const char *name;
        QByteArray bytes;
        int documentsFirst;
        QString messageStart;
        QString messageHas;
        S then;
    } cases[] = {
        {"notjson.jsn", "{\"a\": 1}\r\n{a: 1}\r\n", 1, "Unable to parse text {a: 1}...", "", S::End},
        {"truncated.jsn", "{\"a\": 1}\r\n{\"b\": {\"c\": 1}", 1, "Unable to parse text {\"b\"", "ends inside the JSON object that starts at byte 10", S::Error},
        {"instring.jsn", "{\"b\": \"open", 0, "Unable to parse text", "ends inside a string", S::Error},
        {"badutf8.jsn", "{\"a\": \"\xC3\x28\"}", 0, "The file ", "not valid UTF-8 at byte 7", S::Error},
        {"array.jsn", "[{\"a\": 1}]", 0, "The file ", "holds text outside any JSON object at byte 0: [", S::Document},
    };
    for (const Case &c : cases) {
        const QString path = qfile(dir, c.name);
        writeBytes(path, c.bytes);
        JsonDocumentReader bad(path);
        for (int i = 0; i < c.documentsFirst; ++i)
            ASSERT_EQ(bad.next(obj), S::Document) << c.name;
        // The object is reused from the calls before; only the status tells whether it was filled
        // by this call.
        EXPECT_EQ(bad.next(obj), S::Error) << c.name;
        EXPECT_TRUE(bad.errorMessage().startsWith(c.messageStart)) << bad.errorMessage().toStdString();
        EXPECT_TRUE(bad.errorMessage().contains(c.messageHas)) << bad.errorMessage().toStdString();
        // This separates errors that can be stepped over from final ones. After the unparsable
        // object the reader goes on and meets the end, and after the stray bracket it goes on to
        // the object, but truncated or undecodable input answers Error again.
        EXPECT_EQ(bad.next(obj), c.then) << c.name;
    }

    // Constructing a reader on a file that does not exist raises nothing; the failure shows as an
    // Error from the first call of next, with the file name in the message.
    JsonDocumentReader missing(qfile(dir, "missing.jsn"));
    EXPECT_EQ(missing.next(obj), JsonDocumentReader::Status::Error);
    EXPECT_TRUE(missing.errorMessage().contains("missing.jsn"));
}

// Text outside the objects is reported at its own byte, and the objects
// after it are read; a field name holding NUL is refused with the object's
// position, never dropped.
TEST(DocumentFileReaderClass, ReportsStrayTextAndNulNamesWhereTheyStandAndReadsOn) {
    test::TempDir dir;
    using S = JsonDocumentReader::Status;
    // One expected answer of next, in order. For End only the status is compared.
    struct Step {
        S status;
        const char *seen; // the object's JSON, or a part of the message
    };
    // The steps of a row run on one reader, so they also prove where it stands after an error. In
    // the comma row the first object takes bytes 0 to 7, which puts the comma at byte 8. In the
    // words row the brace comes after four letters and a blank, so the truncated object is
    // reported at byte 5.
    struct Case {
        const char *name;
        QByteArray bytes;
        std::vector<Step> steps;
    } cases[] = {
        {"a stray brace before an object",
         "{\"a\": 1}\r\n}\r\n{\"b\": 2}\r\n{\"c\": 3}\r\n",
         {{S::Document, R"({"a":1})"}, {S::Error, "outside any JSON object at byte 10: }"}, {S::Document, R"({"b":2})"},
          {S::Document, R"({"c":3})"}, {S::End, ""}}},
        {"a stray brace at the start", "}{\"a\": {\"b\": 1}}", {{S::Error, "at byte 0: }"}, {S::Document, R"({"a":{"b":1}})"}, {S::End, ""}}},
        {"a stray brace at the end", "{\"a\": 1}\r\n}}\r\n", {{S::Document, R"({"a":1})"}, {S::Error, "at byte 10: }}"}, {S::End, ""}}},
        {"a comma between objects", "{\"a\": 1},\r\n{\"b\": 2}", {{S::Document, R"({"a":1})"}, {S::Error, "at byte 8: ,"}, {S::Document, R"({"b":2})"}}},
        {"words, then a truncated object", "oops {\"a\": ", {{S::Error, "at byte 0: oops"}, {S::Error, "ends inside the JSON object that starts at byte 5"}}},
        {"a NUL field name", "{\"a\": 1}\r\n{\"x\": {\"k\\u0000y\": 1}}\r\n{\"b\": 2}",
         {{S::Document, R"({"a":1})"}, {S::Error, "object that starts at byte 10 of the file"}, {S::Document, R"({"b":2})"}, {S::End, ""}}},
        {"a NUL field name in a list", "{\"x\": [{\"\\u0000\": 1}]}", {{S::Error, "holding a NUL character"}, {S::End, ""}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = qfile(dir, "case.jsn");
        writeBytes(path, c.bytes);
        // The same steps must hold when blocks are a single byte, where stray text and the
        // following object arrive in different blocks, and when the file fits in one. A new reader
        // per size starts again at byte 0.
        for (const qint64 block : {1, 1000000}) {
            JsonDocumentReader r(path, TextEncoding(), block);
            Json obj;
            for (const Step &step : c.steps) {
                // A wrong status makes the remaining steps meaningless, so this check ends the
                // test and prints the reader's message.
                ASSERT_EQ(r.next(obj), step.status) << r.errorMessage().toStdString();
                if (step.status == S::Document) {
                    EXPECT_EQ(obj.dump(), step.seen);
                } else if (step.status == S::Error) {
                    EXPECT_TRUE(r.errorMessage().contains(step.seen)) << r.errorMessage().toStdString();
                }
            }
        }
    }
}

TEST(DocumentFileReaderClass, KeepsItsBlockBetweenDocumentsForEveryBlockSize) {
    test::TempDir dir;
    const QString path = qfile(dir, "blocks.jsn");
    // Holds what could upset a reader that carries its unread bytes over to the next object: a
    // byte order mark, brackets and an escaped quote inside strings, a two-byte character and an
    // empty object.
    writeBytes(path, "\xEF\xBB\xBF{\"a\": \"}{\\\"\"}\r\n{\"b\": [1, {\"c\": \"\xC3\xA9]\"}]}\r\n{}\r\n");
    const std::vector<std::string> expected = {R"({"a":"}{\""})", R"({"b":[1,{"c":"é]"}]})", "{}"};
    for (const qint64 block : {1, 2, 3, 7, 1000000}) {
        JsonDocumentReader r(path, TextEncoding(), block);
        std::vector<std::string> got;
        Json obj;
        // The loop stops at the first answer other than Document, so an unexpected error shows up
        // as a shorter list, with its message printed by the comparison.
        while (r.next(obj) == JsonDocumentReader::Status::Document)
            got.push_back(obj.dump());
        EXPECT_EQ(got, expected) << "block " << block << ": " << r.errorMessage().toStdString();
        // The loop has already used up one End; asking again must give End once more.
        EXPECT_EQ(r.next(obj), JsonDocumentReader::Status::End);
    }

    const QString text = QString::fromUtf8("{\"a\": \"é\"}\r\n");
    QByteArray be("\xFE\xFF", 2);
    // Writes the high byte before the low one by hand, so the bytes are big-endian on any machine;
    // é, U+00E9, becomes 00 E9.
    for (const QChar c : text) {
        be.append(static_cast<char>(c.unicode() >> 8));
        be.append(static_cast<char>(c.unicode() & 0xFF));
    }
    const QString utf16 = qfile(dir, "utf16.jsn");
    writeBytes(utf16, be);
    // Three-byte blocks split code units in half, as in the little-endian test, but here the
    // reader class has to join them.
    JsonDocumentReader r16(utf16, TextEncoding(TextEncoding::Kind::Utf16BE), 3);
    Json obj;
    ASSERT_EQ(r16.next(obj), JsonDocumentReader::Status::Document) << r16.errorMessage().toStdString();
    EXPECT_EQ(obj["a"], "é");
    EXPECT_EQ(r16.next(obj), JsonDocumentReader::Status::End);
}

TEST(DocumentFileWriter, WritesReadableDocumentsThatReadBack) {
    // Pins the shared regional format, so the result does not depend on the machine's settings or
    // on a test that ran earlier.
    setRegionalFormat(RegionalFormat::fromLocale(QLocale(QLocale::English, QLocale::UnitedStates)));
    test::TempDir dir;
    const QString path = qfile(dir, "out.jsn");
    // The path already has content; the exact comparison below fails if the writer appends to it
    // or leaves a tail of it in place.
    writeBytes(path, "old content that must go away");
    JsonDocumentWriter w(path);
    ASSERT_TRUE(w.open());
    BsonDocument a;
    a.putString("s", "brace } and \"quote\"");
    // 2^53 + 1, the first whole number a double cannot hold. It would come back as ...992 if the
    // value passed through a double on its way out or in.
    a.putInt64("big", 9007199254740993LL);
    BsonDocument b;
    b.putDouble("d", 0.1);
    ASSERT_TRUE(w.write(a));
    // An empty document counts as success but adds no bytes, not even a line break, as the
    // comparison with only a and b shows.
    ASSERT_TRUE(w.write(BsonDocument())); // nothing to write
    ASSERT_TRUE(w.write(b));
    // Closing comes before reading the file back, so that nothing is still held in a buffer of the
    // writer.
    w.close();

    const QByteArray written = QByteArray::fromStdString(test::readFile(path.toStdString()));
    // Documents are joined only by the line break after each one, with no comma and no enclosing
    // array, which is the form the reader expects.
    EXPECT_EQ(written, QByteArray::fromStdString(TJsonWriter::toJsonReadable(a) + "\r\n" + TJsonWriter::toJsonReadable(b) + "\r\n"));

    JsonDocumentReader r(path);
    Json obj;
    ASSERT_EQ(r.next(obj), JsonDocumentReader::Status::Document);
    // Comparing as BSON goes further than comparing text: the large integer and the fraction have
    // to return as the values that were put in.
    EXPECT_TRUE(jsonObjToBson(obj) == a);
    ASSERT_EQ(r.next(obj), JsonDocumentReader::Status::Document);
    EXPECT_TRUE(jsonObjToBson(obj) == b);
    EXPECT_EQ(r.next(obj), JsonDocumentReader::Status::End);

    // A JSON tree is laid out exactly like the same document from BSON.
    const QString treePath = qfile(dir, "tree.jsn");
    JsonDocumentWriter t(treePath);
    ASSERT_TRUE(t.open());
    ASSERT_TRUE(t.writeJson(bsonToJsonObj(a)));
    // An empty tree is skipped just like an empty BSON document, so the file must hold only the
    // first document and its line break.
    ASSERT_TRUE(t.writeJson(Json::object()));
    t.close();
    EXPECT_EQ(QByteArray::fromStdString(test::readFile(treePath.toStdString())),
              QByteArray::fromStdString(TJsonWriter::toJsonReadable(a) + "\r\n"));

    // The writer does not create missing folders: open gives false, and the message names the
    // file.
    JsonDocumentWriter nowhere(qfile(dir, "no/such/folder/x.jsn"));
    EXPECT_FALSE(nowhere.open());
    EXPECT_TRUE(nowhere.errorMessage().contains("x.jsn"));
}

} // namespace
} // namespace kelvara

namespace kelvara {
namespace {

// Builds the nesting with a loop, since recursion this deep could exhaust the stack. Two levels
// give {"a":{"a":1}}; a level costs five characters in front and one behind, so a million levels
// make 6,000,001 characters.
std::string deepObject(size_t levels)
{
    std::string s;
    for (size_t i = 0; i < levels; ++i) s += "{\"a\":";
    s += "1";
    s += std::string(levels, '}');
    return s;
}

// A document nested a million levels deep is refused with the nesting
// message and its place, and the objects after it are read: never a crash.
TEST(DocumentFileReaderClass, RefusesDeepNestingWhileReadingAndReadsOn) {
    test::TempDir dir;
    const QString path = qfile(dir, "deep.jsn");
    // The first object is 12 bytes and its line break 2, so the deep object starts at byte 14, the
    // position its error message must name.
    writeBytes(path, QByteArray::fromStdString("{\"first\": 1}\r\n" + deepObject(1'000'000) + "\r\n{\"after\": 2}\r\n"));
    JsonDocumentReader r(path);
    Json obj;
    ASSERT_EQ(r.next(obj), JsonDocumentReader::Status::Document);
    ASSERT_EQ(r.next(obj), JsonDocumentReader::Status::Error);
    EXPECT_TRUE(r.errorMessage().startsWith("Unable to parse text {\"a\":{\"a\":")) << r.errorMessage().left(200).toStdString();
    EXPECT_TRUE(r.errorMessage().contains("starts at byte 14 of the file")) << r.errorMessage().right(300).toStdString();
    EXPECT_TRUE(r.errorMessage().contains(QString::fromStdString(jsonNestingMessage())));
    // The reader has to find the end of the refused object by counting braces before it can go on;
    // otherwise the millions of characters left over would be reported as further errors.
    ASSERT_EQ(r.next(obj), JsonDocumentReader::Status::Document);
    EXPECT_EQ(obj, Json::parse(R"({"after": 2})"));

    // The same in one enclosing array, read whole.
    const QString array = qfile(dir, "deep-array.jsn");
    writeBytes(array, QByteArray::fromStdString("[" + deepObject(1'000'000) + "]"));
    const JsonArrayFile a = readJsonArrayFile(array);
    // The array flag and the error are set together: the file is recognised as an array although
    // its content is refused.
    EXPECT_TRUE(a.isArray);
    EXPECT_TRUE(a.error.contains(QString::fromStdString(jsonNestingMessage()))) << a.error.left(200).toStdString();
}

// Numbers read exactly when asked: the digits written come back, also
// through the readable writer.
TEST(DocumentFileReaderClass, ExactNumbersKeepTheirDigitsWhenAsked) {
    test::TempDir dir;
    const QString path = qfile(dir, "numbers.jsn");
    // Each number loses something as a double: 21 digits and the long fraction lose precision,
    // 9007199254740993 would turn even, 1e400 is beyond the largest double, and 1.50 would drop
    // its zero. The text is compact, so writing it again can be compared character by character.
    const std::string doc =
        R"({"big":123456789012345678901,"pi":3.14159265358979323846264,"odd":9007199254740993,"huge":1e400,"cents":1.50})";
    writeBytes(path, QByteArray::fromStdString(doc + "\r\n"));
    JsonDocumentReader exact(path);
    // The number mode is set before the first call of next, so that the first document is already
    // read with it.
    exact.setNumbers(JsonNumbers::Exact);
    Json obj;
    ASSERT_EQ(exact.next(obj), JsonDocumentReader::Status::Document) << exact.errorMessage().toStdString();
    EXPECT_EQ(writeJson(obj), doc);

    const QString out = qfile(dir, "out.jsn");
    JsonDocumentWriter w(out);
    ASSERT_TRUE(w.open());
    ASSERT_TRUE(w.writeJson(obj));
    w.close();
    JsonDocumentReader back(out);
    // The mode belongs to the reader and not to the file, so the second reader has to be told as
    // well; otherwise it would fail on 1e400 as the plain one below does.
    back.setNumbers(JsonNumbers::Exact);
    Json again;
    ASSERT_EQ(back.next(again), JsonDocumentReader::Status::Document);
    EXPECT_EQ(writeJson(again), doc);

    // Plain, as before: numbers as doubles, and 1e400 is no number at all.
    JsonDocumentReader plain(path);
    // One number out of range fails the whole object, not just its field.
    EXPECT_EQ(plain.next(obj), JsonDocumentReader::Status::Error);
}

} // namespace
} // namespace kelvara
