// Replies to scannerGetList as a gateway, or anything answering in its place,
// may send them: our reader of the rows gives what the generated client gives
// for the same bytes or refuses the reply.  It never gives rows the generated
// client does not give, and an exception of the server comes with its message.
// Each reply is read from memory (through the protocol's calls) and on a
// channel's framed transport (straight from the frame), over the rows an
// earlier reply left, as a scan reads its pages.
//
// Input: a first byte that picks the message's head (a reply, an exception,
// a reply to another method, a call), then the message's body.
#include "common/hbase/hbase_rows_reply.h"
#include "tests/peers/thrift/reply_differ.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace kelvara;
using namespace kelvara::hbase;

namespace {

std::string rowsText(const std::vector<TRowResult> &rows)
{
    std::string t;
    const auto value = [&t](const std::string &s) { t += std::to_string(s.size()) + ":" + s + " "; };
    const auto mark = [&t](bool set, char c) { t += set ? c : '-'; };
    for (const TRowResult &r : rows) {
        t += "row ";
        value(r.row);
        mark(r.__isset.row, 'r');
        mark(r.__isset.columns, 'c');
        mark(r.__isset.sortedColumns, 's');
        for (const auto &[name, cell] : r.columns) {
            t += "\n cell ";
            value(name);
            value(cell.value);
            t += std::to_string(cell.timestamp) + " ";
            mark(cell.__isset.value, 'v');
            mark(cell.__isset.timestamp, 't');
        }
        for (const TColumn &c : r.sortedColumns) {
            t += "\n column ";
            value(c.columnName);
            value(c.cell.value);
            t += std::to_string(c.cell.timestamp) + " ";
            mark(c.__isset.columnName, 'n');
            mark(c.__isset.cell, 'c');
            mark(c.cell.__isset.value, 'v');
            mark(c.cell.__isset.timestamp, 't');
        }
        t += "\n";
    }
    return t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1) return 0;
    const test::FuzzedMessage message = test::fuzzedMessage(data, size, "scannerGetList", "getRow");

    // Rows an earlier reply left, as a scan hands the rows of its last page.
    static std::vector<TRowResult> kept;
    const auto generated = [](HbaseClient &client) {
        return test::replyOutcome([&] {
            std::vector<TRowResult> rows;
            client.recv_scannerGetList(rows);
            return rowsText(rows);
        });
    };
    const auto ours = [](apache::thrift::protocol::TProtocol &in) {
        return test::replyOutcome([&] {
            readScannerRowsReply(in, kept);
            return rowsText(kept);
        });
    };
    HbaseClient inMemory(test::replyInMemory(message.bytes));
    test::expectSameReply("in memory", message, generated(inMemory), ours(*test::replyInMemory(message.bytes)));

    static test::ReplyChannel<HbaseClient> channel([](HbaseClient &c) { c.send_scannerGetList(7, 100); });
    const test::ReplyOutcome onChannel = generated(channel.call(message.bytes));
    test::expectSameReply("on a channel", message, onChannel, ours(*channel.call(message.bytes).getInputProtocol()));
    return 0;
}
