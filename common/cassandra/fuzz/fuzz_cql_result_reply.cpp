// Replies to a CQL statement as a server, or anything answering in its place,
// may send them: our reader of the result gives what the generated client
// gives for the same bytes or refuses the reply, whether it keeps the rows or
// hands them to a row sink one by one.  It never gives rows the generated
// client does not give, and an exception of the server comes with its
// message.  Each reply is read from memory and on a channel's framed
// transport, into a result an earlier reply left, as a reader hands its last
// statement's result.
//
// Input: a first byte that picks the message's head (a reply, an exception,
// a reply to another method, a call), then the message's body.
#include "common/cassandra/cql_result_reply.h"
#include "tests/peers/thrift/reply_differ.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace kelvara;
using apache::thrift::protocol::TProtocol;

namespace {

const char kMethod[] = "execute_cql3_query";

std::string resultText(const cql::CqlResult &r)
{
    std::string t;
    const auto value = [&t](const std::string &s) { t += std::to_string(s.size()) + ":" + s + " "; };
    const auto mark = [&t](bool set, char c) { t += set ? c : '-'; };
    // The type as the server sent it: a number outside the enum is no value of it.
    int32_t type = 0;
    static_assert(sizeof r.type == sizeof type);
    std::memcpy(&type, &r.type, sizeof type);
    t += "type " + std::to_string(type) + " num " + std::to_string(r.num) + " ";
    mark(r.__isset.rows, 'r');
    mark(r.__isset.num, 'n');
    mark(r.__isset.schema, 's');
    for (const cql::CqlRow &row : r.rows) {
        t += "\nrow ";
        value(row.key);
        for (const cql::Column &c : row.columns) {
            t += "\n column ";
            value(c.name);
            value(c.value);
            t += std::to_string(c.timestamp) + " " + std::to_string(c.ttl) + " ";
            mark(c.__isset.value, 'v');
            mark(c.__isset.timestamp, 't');
            mark(c.__isset.ttl, 'l');
        }
    }
    for (const auto *types : {&r.schema.name_types, &r.schema.value_types}) {
        t += "\ntypes ";
        for (const auto &[name, type] : *types) {
            value(name);
            value(type);
        }
    }
    t += "\ndefaults ";
    value(r.schema.default_name_type);
    value(r.schema.default_value_type);
    return t;
}

// Keeps the rows handed to it; the result read with it holds them afterwards,
// as a result read without a sink would.
class KeptRows : public CqlRowSink {
public:
    void rowsAhead(uint32_t rows) override { ahead_ += rows; }
    void row(cql::CqlRow &row) override { rows_.push_back(row); }

    void read(TProtocol &in, cql::CqlResult &into)
    {
        ahead_ = 0;
        rows_.clear();
        readCqlResultReply(in, kMethod, into, this);
        if (!into.rows.empty() || ahead_ != rows_.size()) {
            std::fprintf(stderr, "the sink was told of %llu rows and given %zu; the result kept %zu\n",
                         static_cast<unsigned long long>(ahead_), rows_.size(), into.rows.size());
            std::abort();
        }
        into.rows = rows_;
    }

private:
    uint64_t ahead_ = 0;
    std::vector<cql::CqlRow> rows_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1) return 0;
    const test::FuzzedMessage message = test::fuzzedMessage(data, size, kMethod, "prepare_cql3_query");

    // Results an earlier reply left: one read whole, one with its rows handed over.
    static cql::CqlResult kept, sunk;
    static KeptRows sink;
    const auto generated = [](cql::CassandraClient &client) {
        return test::replyOutcome([&] {
            cql::CqlResult r;
            client.recv_execute_cql3_query(r);
            return resultText(r);
        });
    };
    const auto whole = [](TProtocol &in) {
        return test::replyOutcome([&] {
            readCqlResultReply(in, kMethod, kept);
            return resultText(kept);
        });
    };
    const auto handedOver = [](TProtocol &in) {
        return test::replyOutcome([&] {
            sink.read(in, sunk);
            return resultText(sunk);
        });
    };
    cql::CassandraClient inMemory(test::replyInMemory(message.bytes));
    const test::ReplyOutcome expected = generated(inMemory);
    test::expectSameReply("in memory", message, expected, whole(*test::replyInMemory(message.bytes)));
    test::expectSameReply("in memory, rows handed over", message, expected,
                          handedOver(*test::replyInMemory(message.bytes)));

    static test::ReplyChannel<cql::CassandraClient> channel([](cql::CassandraClient &c) {
        c.send_execute_cql3_query("select * from t", cql::Compression::NONE, cql::ConsistencyLevel::ONE);
    });
    const test::ReplyOutcome onChannel = generated(channel.call(message.bytes));
    test::expectSameReply("on a channel, rows handed over", message, onChannel,
                          handedOver(*channel.call(message.bytes).getInputProtocol()));
    return 0;
}
