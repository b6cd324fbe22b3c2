// The scanner rows reply read straight from its frame on the channel's framed
// transport: the rows the generated client reads from the same bytes, over
// rows a batch before left, whatever arrives in how many pieces; a reply cut
// short, above the limits or malformed is refused with the error the channel
// gives the generated client, and the next call works.
#include "common/hbase/hbase_rows_reply.h"
#include "common/thrift/thrift_channel.h"
#include "tests/peers/thrift/reply_server.h"

#include <gtest/gtest.h>
#include <thrift/TApplicationException.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace kelvara;
using namespace kelvara::hbase;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TProtocol;
using apache::thrift::transport::TMemoryBuffer;
namespace tt = apache::thrift::protocol;

namespace {

// What a read gave: the rows, or the exception's type and message.
struct FrameOutcome {
    std::vector<TRowResult> rows;
    std::string thrown;
    bool fromFrame = false;
};

FrameOutcome frameOutcome(const std::function<bool(std::vector<TRowResult> &)> &read, std::vector<TRowResult> &rows)
{
    FrameOutcome o;
    try {
        o.fromFrame = read(rows);
        o.rows = rows;
    } catch (const IOError &e) {
        o.thrown = "IOError " + e.message;
    } catch (const IllegalArgument &e) {
        o.thrown = "IllegalArgument " + e.message;
    } catch (const std::exception &e) {
        o.thrown = std::string("exception ") + e.what();
    }
    return o;
}

void expectSameRows(const std::vector<TRowResult> &got, const std::vector<TRowResult> &expected)
{
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        const TRowResult &g = got[i], &e = expected[i];
        EXPECT_TRUE(g == e) << "row " << i;
        EXPECT_EQ(g.__isset.row, e.__isset.row) << "row " << i;
        EXPECT_EQ(g.__isset.columns, e.__isset.columns) << "row " << i;
        EXPECT_EQ(g.__isset.sortedColumns, e.__isset.sortedColumns) << "row " << i;
        ASSERT_EQ(g.columns.size(), e.columns.size()) << "row " << i;
        for (auto gi = g.columns.begin(), ei = e.columns.begin(); gi != g.columns.end(); ++gi, ++ei) {
            EXPECT_EQ(gi->first, ei->first);
            EXPECT_EQ(gi->second.value, ei->second.value);
            EXPECT_EQ(gi->second.timestamp, ei->second.timestamp);
            EXPECT_EQ(gi->second.__isset.value, ei->second.__isset.value);
            EXPECT_EQ(gi->second.__isset.timestamp, ei->second.__isset.timestamp);
        }
        ASSERT_EQ(g.sortedColumns.size(), e.sortedColumns.size());
        for (size_t j = 0; j < g.sortedColumns.size(); ++j) {
            EXPECT_EQ(g.sortedColumns[j].columnName, e.sortedColumns[j].columnName);
            EXPECT_EQ(g.sortedColumns[j].cell.value, e.sortedColumns[j].cell.value);
            EXPECT_EQ(g.sortedColumns[j].cell.timestamp, e.sortedColumns[j].cell.timestamp);
            EXPECT_EQ(g.sortedColumns[j].__isset.cell, e.sortedColumns[j].__isset.cell);
        }
    }
}

// Writes a reply's message as a test server would, field by field.
class ReplyWriter {
public:
    ReplyWriter() : buffer_(std::make_shared<TMemoryBuffer>()), out(buffer_)
    {
        out.writeMessageBegin("scannerGetList", tt::T_REPLY, 0);
        out.writeStructBegin("result");
    }
    // The message so far with the result's stop byte.
    std::string done()
    {
        out.writeFieldStop();
        out.writeStructEnd();
        out.writeMessageEnd();
        return buffer_->getBufferAsString();
    }
    void rowsBegin(uint32_t n, tt::TType element = tt::T_STRUCT)
    {
        out.writeFieldBegin("success", tt::T_LIST, 0);
        out.writeListBegin(element, n);
    }
    // A field this client does not know, of each kind the protocol skips.
    void unknownFields(int16_t from)
    {
        out.writeFieldBegin("b", tt::T_BOOL, from);
        out.writeBool(true);
        out.writeFieldBegin("d", tt::T_DOUBLE, int16_t(from + 1));
        out.writeDouble(1.5);
        out.writeFieldBegin("s", tt::T_STRUCT, int16_t(from + 2));
        out.writeFieldBegin("i", tt::T_I16, 1);
        out.writeI16(3);
        out.writeFieldBegin("m", tt::T_MAP, 2);
        out.writeMapBegin(tt::T_STRING, tt::T_LIST, 1);
        out.writeString(std::string("k"));
        out.writeListBegin(tt::T_I32, 2);
        out.writeI32(1);
        out.writeI32(2);
        out.writeFieldStop();
        out.writeFieldBegin("set", tt::T_SET, int16_t(from + 3));
        out.writeSetBegin(tt::T_BYTE, 2);
        out.writeByte(1);
        out.writeByte(2);
    }
    std::shared_ptr<TMemoryBuffer> buffer_;
    TBinaryProtocol out;
};

// Replies of every kind of row and cell the server sends and a few it never
// does: no cells, empty and binary values, large values, cells without a
// value or a time, names twice and out of order, wrong-typed fields (passed
// over), unknown fields, sorted columns.
std::string randomReply(std::mt19937 &random)
{
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    ReplyWriter w;
    auto &out = w.out;
    const int rows = pick(6) == 0 ? 0 : pick(30);
    w.rowsBegin(uint32_t(rows));
    static const char *names[] = {"cf:a", "cf:b", "cf:", "cf:c", "other:x", "cf:\xff\x01", "a-long-family:qualifier"};
    for (int r = 0; r < rows; ++r) {
        out.writeStructBegin("TRowResult");
        if (pick(10)) {
            out.writeFieldBegin("row", tt::T_STRING, 1);
            out.writeBinary("row " + std::to_string(r) + std::string(size_t(pick(30)), 'k'));
        } else if (pick(2)) {
            out.writeFieldBegin("row", tt::T_I32, 1); // wrong type: passed over
            out.writeI32(r);
        }
        if (pick(8)) {
            out.writeFieldBegin("columns", tt::T_MAP, 2);
            const int cells = pick(9);
            out.writeMapBegin(tt::T_STRING, tt::T_STRUCT, uint32_t(cells));
            for (int c = 0; c < cells; ++c) {
                out.writeBinary(names[pick(7)]);
                out.writeStructBegin("TCell");
                switch (pick(6)) {
                case 0: break; // no value
                case 1:
                    out.writeFieldBegin("value", tt::T_STRING, 1);
                    out.writeBinary(std::string(size_t(200000 + pick(1000)), char('a' + pick(26))));
                    break;
                case 2: {
                    std::string bytes(size_t(pick(40)), '\0');
                    for (char &b : bytes) b = char(random());
                    out.writeFieldBegin("value", tt::T_STRING, 1);
                    out.writeBinary(bytes);
                    break;
                }
                case 3:
                    out.writeFieldBegin("value", tt::T_I64, 1); // wrong type: passed over
                    out.writeI64(5);
                    break;
                default:
                    out.writeFieldBegin("value", tt::T_STRING, 1);
                    out.writeBinary(pick(5) ? std::to_string(random()) : std::string());
                }
                if (pick(5)) {
                    out.writeFieldBegin("timestamp", tt::T_I64, 2);
                    out.writeI64(int64_t(random()) << 20 | pick(1000));
                }
                if (pick(6) == 0) w.unknownFields(3);
                out.writeFieldStop();
            }
        }
        if (pick(6) == 0) {
            out.writeFieldBegin("sortedColumns", tt::T_LIST, 3);
            const int n = pick(4);
            out.writeListBegin(tt::T_STRUCT, uint32_t(n));
            for (int c = 0; c < n; ++c) {
                TColumn column;
                column.__set_columnName(names[pick(7)]);
                TCell cell;
                cell.__set_value(std::to_string(c));
                if (pick(2)) column.__set_cell(cell);
                column.write(&out);
            }
        }
        if (pick(5) == 0) w.unknownFields(10);
        out.writeFieldStop();
    }
    if (pick(5) == 0) w.unknownFields(20);
    return w.done();
}

// Rows as the generated client reads them from a reply's bytes.
std::vector<TRowResult> generatedRows(const std::string &message)
{
    auto buffer = std::make_shared<TMemoryBuffer>();
    buffer->write(reinterpret_cast<const uint8_t *>(message.data()), uint32_t(message.size()));
    HbaseClient client(std::make_shared<TBinaryProtocol>(buffer));
    std::vector<TRowResult> rows;
    client.recv_scannerGetList(rows);
    return rows;
}

class HBaseRowsFrame : public ::testing::Test {
protected:
    HBaseRowsFrame() : channel("127.0.0.1", server.port(), limits()) {}

    // Low enough for a test's reply to go above them.
    static thrift::ThriftLimits limits()
    {
        thrift::ThriftLimits l;
        l.maxStringBytes = 1024 * 1024;
        l.maxContainerElements = 100;
        return l;
    }

    // Our reader, or the generated client, on the next reply the server sends.
    FrameOutcome call(bool generated, std::vector<TRowResult> &rows)
    {
        channel.reopenIfBroken();
        HbaseClient api(channel.protocol());
        return frameOutcome(
            [&](std::vector<TRowResult> &into) {
                api.send_scannerGetList(7, 100);
                if (!generated) return readScannerRowsReply(*api.getInputProtocol(), into);
                api.recv_scannerGetList(into);
                return false;
            },
            rows);
    }

    test::ReplyServer server;
    thrift::ThriftChannel channel;
};

TEST_F(HBaseRowsFrame, ReadsFromTheFrameWhatTheGeneratedClientReads)
{
    std::mt19937 random(54);
    std::vector<TRowResult> rows; // used again from reply to reply, as a scan does
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE(i);
        const std::string message = randomReply(random);
        // Cut anywhere: inside the frame's head, inside a value.
        server.push(message, random() % (message.size() + 4));
        const FrameOutcome got = call(false, rows);
        ASSERT_EQ(got.thrown, "");
        EXPECT_TRUE(got.fromFrame);
        expectSameRows(got.rows, generatedRows(message));
    }
}

TEST_F(HBaseRowsFrame, RefusesAMalformedReplyAsTheChannelDoesAndTheNextCallWorks)
{
    std::mt19937 random(7);
    std::string good;
    do good = randomReply(random);
    while (good.size() < 300 || good.size() > 3000);
    // One row: its fields as written, then its stop.
    const auto withRow = [](const std::function<void(TBinaryProtocol &)> &row) {
        ReplyWriter w;
        w.rowsBegin(1);
        row(w.out);
        w.out.writeFieldStop();
        return w.done();
    };
    // Raw bytes where the writer does not write what a server may send.
    const auto raw = [](std::initializer_list<int> bytes) {
        std::string s;
        for (const int b : bytes) s += char(b);
        return s;
    };
    ReplyWriter head;
    const std::string messageHead = head.buffer_->getBufferAsString();
    struct Case {
        std::string what;
        std::string message;
    };
    std::vector<Case> cases = {
        {"a row list longer than the frame", messageHead + raw({tt::T_LIST, 0, 0, tt::T_STRUCT, 0, 0, 0, 3, 0, 0})},
        {"a value longer than the frame",
         withRow([](TBinaryProtocol &out) { out.writeFieldBegin("row", tt::T_STRING, 1); }) + raw({0, 0, 1, 0, 'x'})},
        {"a value of negative length",
         withRow([](TBinaryProtocol &out) { out.writeFieldBegin("row", tt::T_STRING, 1); }) + raw({0xff, 0xff, 0xff, 0xf0})},
        {"a map of negative size",
         withRow([](TBinaryProtocol &out) { out.writeFieldBegin("columns", tt::T_MAP, 2); }) +
             raw({tt::T_STRING, tt::T_STRUCT, 0x80, 0, 0, 0, 0})},
        {"a value above the limit", withRow([](TBinaryProtocol &out) {
             out.writeFieldBegin("row", tt::T_STRING, 1);
             out.writeBinary(std::string(2 * 1024 * 1024, 'k'));
         })},
        {"a map above the limit", withRow([](TBinaryProtocol &out) {
             out.writeFieldBegin("columns", tt::T_MAP, 2);
             out.writeMapBegin(tt::T_STRING, tt::T_STRUCT, 200);
             for (int i = 0; i < 200; ++i) {
                 out.writeBinary("cf:" + std::to_string(i));
                 out.writeFieldStop();
             }
         })},
        {"an unknown type code", withRow([](TBinaryProtocol &out) { out.writeByte(20); })},
        {"a map of an unknown key type", withRow([](TBinaryProtocol &out) {
             out.writeFieldBegin("columns", tt::T_MAP, 2);
             out.writeMapBegin(tt::TType(20), tt::T_STRUCT, 0);
         })},
        {"bytes after the reply's end", good + "xyz"},
    };
    // Wrong-typed containers the generated client reads as their declared fields.
    cases.push_back({"cells declared of other types", withRow([](TBinaryProtocol &out) {
                         out.writeFieldBegin("columns", tt::T_MAP, 2);
                         out.writeMapBegin(tt::T_I32, tt::T_I64, 1);
                         out.writeBinary("cf:a");
                         out.writeFieldStop();
                     })});
    {
        ReplyWriter w;
        w.rowsBegin(1, tt::T_I32);
        w.out.writeFieldStop();
        cases.push_back({"rows declared as numbers", w.done()});
        IOError e;
        e.__set_message("region server gone");
        ReplyWriter x;
        x.out.writeFieldBegin("io", tt::T_STRUCT, 1);
        e.write(&x.out);
        cases.push_back({"the server's exception", x.done()});
    }
    // Cut short anywhere after the message's head.
    for (size_t end = messageHead.size(); end < good.size(); end += 1 + random() % 7)
        cases.push_back({"cut at " + std::to_string(end), good.substr(0, end)});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TRowResult> rows;
        server.push(c.message, 3);
        const FrameOutcome expected = call(true, rows);
        server.push(c.message, 3);
        rows.assign(3, TRowResult());
        const FrameOutcome got = call(false, rows);
        EXPECT_EQ(got.thrown, expected.thrown);
        if (c.what.starts_with("cut at") || c.what.find("than") != std::string::npos ||
            c.what.find("negative") != std::string::npos || c.what.find("unknown") != std::string::npos ||
            c.what.find("after") != std::string::npos) {
            EXPECT_NE(got.thrown, "");
        }
        if (got.thrown.empty() && expected.thrown.empty()) expectSameRows(got.rows, expected.rows);
        EXPECT_FALSE(got.fromFrame);
        // The connection goes on, or opens anew, for the next call.
        server.push(good);
        const FrameOutcome next = call(false, rows);
        EXPECT_EQ(next.thrown, "");
        EXPECT_TRUE(next.fromFrame);
        expectSameRows(next.rows, generatedRows(good));
    }
}

} // namespace
