// The scanner rows reply read into rows used before gives what the generated
// client gives for the same bytes, whatever the rows held: more or fewer rows
// and cells, names sent twice or out of order, fields left out, the server's
// exceptions, fields of the result sent twice.
#include "common/hbase/hbase_rows_reply.h"

#include <gtest/gtest.h>
#include <thrift/TApplicationException.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace kelvara::hbase;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TProtocol;
using apache::thrift::transport::TMemoryBuffer;
namespace tt = apache::thrift::protocol;

namespace {

// A row as written on the wire: its cells in the order given, names repeated
// as given; a field left out when it has no value.
struct WireRow {
    std::optional<std::string> key;
    std::optional<std::vector<std::pair<std::string, std::optional<std::string>>>> cells;
    std::optional<std::vector<std::string>> sorted; // sortedColumns' names, each with the value "s"
};

void writeRow(TProtocol &out, const WireRow &r)
{
    out.writeStructBegin("TRowResult");
    if (r.key) {
        out.writeFieldBegin("row", tt::T_STRING, 1);
        out.writeBinary(*r.key);
        out.writeFieldEnd();
    }
    if (r.cells) {
        out.writeFieldBegin("columns", tt::T_MAP, 2);
        out.writeMapBegin(tt::T_STRING, tt::T_STRUCT, uint32_t(r.cells->size()));
        for (const auto &[name, value] : *r.cells) {
            out.writeBinary(name);
            out.writeStructBegin("TCell");
            if (value) {
                out.writeFieldBegin("value", tt::T_STRING, 1);
                out.writeBinary(*value);
                out.writeFieldEnd();
            }
            out.writeFieldBegin("timestamp", tt::T_I64, 2);
            out.writeI64(int64_t(name.size()) * 1000);
            out.writeFieldEnd();
            out.writeFieldStop();
            out.writeStructEnd();
        }
        out.writeMapEnd();
        out.writeFieldEnd();
    }
    if (r.sorted) {
        std::vector<TColumn> cols(r.sorted->size());
        for (size_t i = 0; i < cols.size(); ++i) {
            cols[i].__set_columnName((*r.sorted)[i]);
            TCell c;
            c.__set_value("s");
            cols[i].__set_cell(c);
        }
        out.writeFieldBegin("sortedColumns", tt::T_LIST, 3);
        out.writeListBegin(tt::T_STRUCT, uint32_t(cols.size()));
        for (const TColumn &c : cols) c.write(&out);
        out.writeListEnd();
        out.writeFieldEnd();
    }
    // A field this client does not know is passed over.
    out.writeFieldBegin("later", tt::T_I32, 9);
    out.writeI32(7);
    out.writeFieldEnd();
    out.writeFieldStop();
    out.writeStructEnd();
}

// A reply whose result holds the fields fields() writes.
std::string replyOf(const std::function<void(TBinaryProtocol &)> &fields, const std::string &method = "scannerGetList")
{
    auto buffer = std::make_shared<TMemoryBuffer>();
    TBinaryProtocol out(buffer);
    out.writeMessageBegin(method, tt::T_REPLY, 0);
    out.writeStructBegin("result");
    fields(out);
    out.writeFieldStop();
    out.writeStructEnd();
    out.writeMessageEnd();
    return buffer->getBufferAsString();
}

void writeRows(TProtocol &out, const std::vector<WireRow> &rows)
{
    out.writeFieldBegin("success", tt::T_LIST, 0);
    out.writeListBegin(tt::T_STRUCT, uint32_t(rows.size()));
    for (const WireRow &r : rows) writeRow(out, r);
    out.writeListEnd();
    out.writeFieldEnd();
}

// An exception field of the result (1 IOError, 2 IllegalArgument); without
// its message field when none is given (the generated code writes it always).
template <class Exception>
void writeException(TProtocol &out, int16_t id, const std::optional<std::string> &message)
{
    out.writeFieldBegin("e", tt::T_STRUCT, id);
    if (message) {
        Exception e;
        e.__set_message(*message);
        e.write(&out);
    } else {
        out.writeStructBegin("e");
        out.writeFieldStop();
        out.writeStructEnd();
    }
    out.writeFieldEnd();
}

// The reply's bytes: the rows, or the result's exception fields (1 IOError, 2 IllegalArgument).
std::string reply(const std::vector<WireRow> &rows, bool withRows = true, std::optional<std::string> io = {},
                  std::optional<std::string> ia = {}, const std::string &method = "scannerGetList")
{
    return replyOf(
        [&](TBinaryProtocol &out) {
            if (withRows) writeRows(out, rows);
            if (io) writeException<IOError>(out, 1, io);
            if (ia) writeException<IllegalArgument>(out, 2, ia);
        },
        method);
}

std::shared_ptr<TBinaryProtocol> reading(const std::string &bytes)
{
    auto buffer = std::make_shared<TMemoryBuffer>();
    buffer->write(reinterpret_cast<const uint8_t *>(bytes.data()), uint32_t(bytes.size()));
    return std::make_shared<TBinaryProtocol>(buffer);
}

// What happened to a read: the rows, or the exception's type and message.
struct Outcome {
    std::vector<TRowResult> rows;
    std::string thrown;
};

Outcome outcome(const std::function<void(std::vector<TRowResult> &)> &read, std::vector<TRowResult> rows)
{
    Outcome o;
    try {
        read(rows);
        o.rows = std::move(rows);
    } catch (const IOError &e) {
        o.thrown = "IOError " + e.message;
    } catch (const IllegalArgument &e) {
        o.thrown = "IllegalArgument " + e.message;
    } catch (const apache::thrift::TApplicationException &e) {
        o.thrown = std::string("TApplicationException ") + e.what();
    } catch (const std::exception &e) {
        o.thrown = std::string("other ") + e.what();
    }
    return o;
}

// Rows a batch before left: more of them, with more cells and longer texts
// than the replies hold, names shared with them and not.
std::vector<TRowResult> usedRows(int count)
{
    std::vector<TRowResult> rows(count);
    for (int i = 0; i < count; ++i) {
        rows[i].__set_row("an older row key, longer than the short-string room " + std::to_string(i));
        for (const char *name : {"cf:a", "cf:b", "cf:old", "zz:z", "cf:a-much-longer-column-name-than-most"}) {
            TCell c;
            c.__set_value(std::string(40, 'v'));
            c.__set_timestamp(99);
            rows[i].columns[name] = c;
        }
        rows[i].__set_sortedColumns(std::vector<TColumn>(2));
    }
    return rows;
}

TEST(HBaseRowsReply, ReadsOverUsedRowsWhatTheGeneratedClientReads)
{
    using Cells = std::vector<std::pair<std::string, std::optional<std::string>>>;
    const WireRow plain{"k1", Cells{{"cf:a", "1"}, {"cf:b", "2"}}, {}};
    const struct {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"no rows", reply({})},
        {"rows in order", reply({plain, {"k2", Cells{{"cf:a", "x"}, {"cf:new", "a value longer than the room of a short string"}}, {}}})},
        {"more cells than the used rows",
         reply({{"k", Cells{{"a:1", "1"}, {"a:2", "2"}, {"a:3", "3"}, {"a:4", "4"}, {"a:5", "5"}, {"a:6", "6"}, {"a:7", "7"}}, {}}})},
        {"more rows than the used ones", reply(std::vector<WireRow>(7, plain))},
        {"names out of order", reply({{"k", Cells{{"cf:b", "2"}, {"cf:a", "1"}, {"\xff:x", "high"}, {"cf:\x80", "h"}}, {}}})},
        {"a name sent twice", reply({{"k", Cells{{"cf:a", "first"}, {"cf:b", "b"}, {"cf:a", "second"}}, {}}})},
        {"a name sent twice, the second without a value", reply({{"k", Cells{{"cf:a", "first"}, {"cf:a", std::nullopt}}, {}}})},
        {"a cell without a value", reply({{"k", Cells{{"cf:a", std::nullopt}}, {}}})},
        {"no key, no cells", reply({{std::nullopt, std::nullopt, {}}})},
        {"empty cells", reply({{"k", Cells{}, {}}})},
        {"sorted columns", reply({{"k", Cells{{"cf:a", "1"}}, std::vector<std::string>{"cf:a", "cf:b"}}})},
        {"IOError", reply({}, false, "TableNotEnabledException: t is disabled.")},
        {"IllegalArgument", reply({}, false, {}, "scanner ID is invalid")},
        {"both: the IOError", reply({}, false, "io", "ia")},
        {"nothing", reply({}, false)},
        {"another method's reply", reply({plain}, true, {}, {}, "scannerGet")},
        // Malformed: a field of the result sent twice is read over the first.
        {"rows sent twice", replyOf([&](TBinaryProtocol &out) {
             writeRows(out, {plain, plain});
             writeRows(out, {{"k9", Cells{{"cf:z", "9"}}, {}}});
         })},
        {"an IOError sent twice, the second without a message", replyOf([](TBinaryProtocol &out) {
             writeException<IOError>(out, 1, "region server gone");
             writeException<IOError>(out, 1, std::nullopt);
         })},
        {"an IllegalArgument sent twice, the second without a message", replyOf([](TBinaryProtocol &out) {
             writeException<IllegalArgument>(out, 2, "scanner ID is invalid");
             writeException<IllegalArgument>(out, 2, std::nullopt);
         })},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome expected = outcome(
            [&](std::vector<TRowResult> &rows) {
                HbaseClient client(reading(c.bytes));
                client.recv_scannerGetList(rows);
            },
            {});
        for (const int used : {0, 1, 3}) {
            SCOPED_TRACE(used);
            const Outcome got = outcome([&](std::vector<TRowResult> &rows) { readScannerRowsReply(*reading(c.bytes), rows); },
                                        usedRows(used));
            if (std::string(c.what) == "another method's reply") {
                // The generated client reads on past the reply; this one says what came.
                EXPECT_EQ(got.thrown, "TApplicationException scannerGetList was answered by scannerGet.");
                continue;
            }
            EXPECT_EQ(got.thrown, expected.thrown);
            ASSERT_EQ(got.rows.size(), expected.rows.size());
            for (size_t i = 0; i < got.rows.size(); ++i) {
                const TRowResult &g = got.rows[i], &e = expected.rows[i];
                EXPECT_TRUE(g == e) << "row " << i;
                EXPECT_EQ(g.__isset.row, e.__isset.row);
                ASSERT_EQ(g.columns.size(), e.columns.size());
                for (auto gi = g.columns.begin(), ei = e.columns.begin(); gi != g.columns.end(); ++gi, ++ei) {
                    EXPECT_EQ(gi->first, ei->first);
                    EXPECT_EQ(gi->second.value, ei->second.value);
                    EXPECT_EQ(gi->second.timestamp, ei->second.timestamp);
                    EXPECT_EQ(gi->second.__isset.value, ei->second.__isset.value);
                }
            }
        }
    }
}

} // namespace
