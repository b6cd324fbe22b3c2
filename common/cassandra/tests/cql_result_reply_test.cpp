// The reader of CQL statement replies, over replies written as the server
// writes them: a result read over the rows of an earlier one is the reply's
// result and nothing of the earlier rows, and the server's exceptions come
// out as the generated client throws them; a malformed reply is read as the
// generated client reads it or refused.
#include "common/cassandra/cql_result_reply.h"

#include <thrift/TApplicationException.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TBufferTransports.h>

#include <functional>
#include <utility>
#include <gtest/gtest.h>

using namespace kelvara;
using apache::thrift::TApplicationException;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TMessageType;
using apache::thrift::protocol::TProtocol;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::transport::TMemoryBuffer;
namespace tt = apache::thrift::protocol;

namespace {

// Both sides of these tests use this name: reply() writes it unless told otherwise, and read() and
// readSunk() expect it. A reply written under another name therefore reaches the reader as the
// answer to a different call.
const char *const kMethod = "execute_cql3_query";

// A null value pointer leaves the value unset, which is a CQL null, while a pointer to an empty
// string sends a value of length 0. Timestamp and ttl count as not given when 0, so a column with
// either explicitly set to 0 cannot be built here.
cql::Column column(const std::string &name, const std::string *value, int64_t timestamp = 0, int32_t ttl = 0)
{
    cql::Column c;
    c.name = name;
    // The setter also raises the field's __isset flag. A plain assignment to c.value would fill
    // the string, but the generated writer would leave the optional field out of the reply.
    if (value) c.__set_value(*value);
    if (timestamp) c.__set_timestamp(timestamp);
    if (ttl) c.__set_ttl(ttl);
    return c;
}

// Builds a ROWS result from one vector of columns per row. The argument is taken by value so that
// the columns can be moved into the rows.
cql::CqlResult rows(std::vector<std::vector<cql::Column>> columns)
{
    cql::CqlResult r;
    r.type = cql::CqlResultType::ROWS;
    // The push_backs below do not raise this flag, and without it no rows field is written. It is
    // set even for no rows at all, so rows({}) sends an empty list, which is something other than
    // a result with no rows field.
    r.__isset.rows = true;
    for (auto &c : columns) {
        cql::CqlRow row;
        row.key = "";
        row.columns = std::move(c);
        r.rows.push_back(std::move(row));
    }
    return r;
}

// A reply message as the server writes it; body writes the result struct.
std::string reply(const std::function<void(TProtocol &)> &body, TMessageType kind = tt::T_REPLY,
                  const std::string &method = kMethod)
{
    auto buffer = std::make_shared<TMemoryBuffer>();
    TBinaryProtocol out(buffer);
    out.writeMessageBegin(method, kind, 0);
    body(out);
    out.writeMessageEnd();
    // Nothing has been read from the buffer yet, so this is the whole message from its header on.
    return buffer->getBufferAsString();
}

// Wraps the result in the generated result struct, as its success field. The struct is written
// only with the fields whose __isset flag is raised, so without the flag the reply would carry no
// result.
std::string success(const cql::CqlResult &result)
{
    return reply([&](TProtocol &out) {
        cql::Cassandra_execute_cql3_query_result r;
        r.success = result;
        r.__isset.success = true;
        r.write(&out);
    });
}

// Reads a reply into `into`; the bytes left unread after it.
size_t read(const std::string &bytes, cql::CqlResult &into)
{
    // The buffer's constructor takes a non-const pointer, hence the casts. With COPY the buffer
    // works on bytes of its own, so the caller's string stays as it is and can be read again, as
    // the tests with several readers do.
    auto buffer = std::make_shared<TMemoryBuffer>(reinterpret_cast<uint8_t *>(const_cast<char *>(bytes.data())),
                                                  uint32_t(bytes.size()), TMemoryBuffer::COPY);
    TBinaryProtocol in(buffer);
    readCqlResultReply(in, kMethod, into);
    // 0 means the reader consumed exactly one reply. Bytes left over on a real connection would be
    // taken for the start of the next reply.
    return buffer->available_read();
}

// Reads a reply whose rows go to a sink that keeps them (moved out of the
// reader's row every other time, copied otherwise).
struct KeepingSink : CqlRowSink {
    // The first row is copied, the second moved, the third copied and so on. After a copy the
    // reader's row still holds its old values, after a move its contents are unspecified, and the
    // next row has to come out right from both states.
    void row(cql::CqlRow &row) override
    {
        if (rows.size() % 2) rows.push_back(std::move(row));
        else rows.push_back(row);
    }
    std::vector<cql::CqlRow> rows;
};

// Like read(), but the rows go to the sink and `into` receives what else the result holds. The
// sink must outlive the call, as only its address is passed.
size_t readSunk(const std::string &bytes, cql::CqlResult &into, CqlRowSink &sink)
{
    auto buffer = std::make_shared<TMemoryBuffer>(reinterpret_cast<uint8_t *>(const_cast<char *>(bytes.data())),
                                                  uint32_t(bytes.size()), TMemoryBuffer::COPY);
    TBinaryProtocol in(buffer);
    readCqlResultReply(in, kMethod, into, &sink);
    return buffer->available_read();
}

// Every field, set or not: the generated operator== skips the fields not set.
void expectSame(const cql::CqlResult &got, const cql::CqlResult &want)
{
    EXPECT_EQ(got.type, want.type);
    EXPECT_EQ(got.__isset.rows, want.__isset.rows);
    EXPECT_EQ(got.__isset.num, want.__isset.num);
    EXPECT_EQ(got.__isset.schema, want.__isset.schema);
    EXPECT_EQ(got.num, want.num);
    EXPECT_TRUE(got.schema == want.schema);
    EXPECT_EQ(got.schema.name_types, want.schema.name_types);
    // A fatal failure ends this function here, so the loop below never indexes past the shorter
    // list. The caller goes on, since ASSERT returns only from the function it stands in. The
    // column counts are guarded in the same way.
    ASSERT_EQ(got.rows.size(), want.rows.size());
    for (size_t i = 0; i < want.rows.size(); ++i) {
        EXPECT_EQ(got.rows[i].key, want.rows[i].key) << "row " << i;
        ASSERT_EQ(got.rows[i].columns.size(), want.rows[i].columns.size()) << "row " << i;
        for (size_t j = 0; j < want.rows[i].columns.size(); ++j) {
            const cql::Column &g = got.rows[i].columns[j], &w = want.rows[i].columns[j];
            const std::string at = "row " + std::to_string(i) + " column " + std::to_string(j);
            EXPECT_EQ(g.name, w.name) << at;
            // The flag and the value are checked apart. A null column that follows a 300 character
            // one must have the flag down and an empty string too, otherwise text of the earlier
            // row would stay behind an unset flag.
            EXPECT_EQ(g.__isset.value, w.__isset.value) << at;
            EXPECT_EQ(g.value, w.value) << at;
            EXPECT_EQ(g.__isset.timestamp, w.__isset.timestamp) << at;
            EXPECT_EQ(g.timestamp, w.timestamp) << at;
            EXPECT_EQ(g.__isset.ttl, w.__isset.ttl) << at;
            EXPECT_EQ(g.ttl, w.ttl) << at;
        }
    }
}

} // namespace

TEST(CqlResultReply, AResultReadOverAnEarlierOneIsTheReplysResultAlone)
{
    // The length 3 is needed because the binary text begins with a zero byte: built from the
    // pointer alone, the string would end there and be empty.
    const std::string longText(300, 'x'), shortText = "ab", empty, binary("\0\1\xff", 3);
    // Only the very first column has a timestamp and a ttl. A result read over this one has a
    // column in the same place without them, so both must return to unset and 0.
    cql::CqlResult wide = rows({{column("id", &longText, 17, 60), column("note", &longText), column("n", &shortText)},
                                {column("id", &shortText), column("note", &longText), column("n", &longText)},
                                {column("id", &longText), column("note", &longText), column("n", &longText)}});
    // The setter marks the schema as present, so the names added next are sent. The results
    // without this call must come out with an empty schema, also when read over this one.
    wide.__set_schema(cql::CqlMetadata());
    wide.schema.name_types["id"] = "UTF8Type";
    cql::CqlResult nulls = rows({{column("id", &shortText), column("note", nullptr), column("n", &empty)},
                                 {column("id", &binary), column("note", &empty), column("n", nullptr)}});
    cql::CqlResult narrow = rows({{column("k", &binary)}});
    // An empty list and a missing list are separate cases: this result has its rows flag raised,
    // while voidResult and count below never raise it.
    cql::CqlResult none = rows({});
    cql::CqlResult voidResult;
    voidResult.type = cql::CqlResultType::VOID;
    cql::CqlResult count;
    count.type = cql::CqlResultType::INT;
    count.__set_num(42);
    struct Case {
        const char *what;
        // The cases refer to the results above without copying them, so those must stay alive and
        // unchanged for the whole loop.
        const cql::CqlResult &before, &after;
    } cases[] = {
        {"fewer rows and columns, values become null, empty or shorter", wide, nulls},
        {"more rows and columns, nulls become values", nulls, wide},
        {"other column names", wide, narrow},
        {"no rows", wide, none},
        {"no rows part at all", wide, voidResult},
        {"a count", nulls, count},
        {"the same shape again", wide, wide},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with a fresh result that is then read into twice. The first read leaves
        // the rows, strings and flags that the second has to replace, and checking it as well
        // shows that the starting state was the intended one.
        cql::CqlResult into;
        EXPECT_EQ(read(success(c.before), into), 0u);
        expectSame(into, c.before);
        EXPECT_EQ(read(success(c.after), into), 0u);
        expectSame(into, c.after);
    }
}

// A sink is handed every row as the result would hold it, in order, each
// row on its own (nothing of the row before in it); the result keeps no rows
// and the rest of it (its schema after the rows) as without a sink.
TEST(CqlResultReply, ASinkIsHandedTheRowsTheResultWouldHold)
{
    const std::string big(70000, 'b'), text = "ab", empty, binary("\0\1\xff", 3);
    // The rows have 3, 3, 2, 4 and 1 columns, so a row object used again has to shrink and grow.
    // Timestamp and ttl appear only in the first row, and a null stands where the row before had
    // text.
    cql::CqlResult result = rows({{column("id", &big, 17, 60), column("note", &text), column("n", &binary)},
                                  {column("id", &text), column("note", nullptr), column("n", &empty)},
                                  {column("id", &binary), column("note", &empty)},
                                  {column("id", nullptr), column("note", &big), column("n", &text), column("x", &text)},
                                  {column("k", &text)}});
    result.__set_schema(cql::CqlMetadata());
    result.schema.value_types["id"] = "UTF8Type";
    const cql::CqlResult none = rows({});
    // The list needs one element type. Without as_const it would mix a pointer to non-const with a
    // pointer to const, and the type of the braced list could not be deduced.
    for (const cql::CqlResult *reply : {&std::as_const(result), &none}) {
        SCOPED_TRACE(reply->rows.size());
        KeepingSink sink;
        // The old row is there to be removed: the reader has to empty the rows of `into` even
        // though it adds none of its own.
        cql::CqlResult into = rows({{column("old", &text)}});
        EXPECT_EQ(readSunk(success(*reply), into, sink), 0u);
        EXPECT_TRUE(into.rows.empty());
        // The sink's rows are put back into a copy so that the whole result can be compared.
        // Assigning them does not touch __isset.rows, so the reader itself must have raised that
        // flag although it kept no rows.
        cql::CqlResult sunk = into;
        sunk.rows = sink.rows;
        expectSame(sunk, *reply);
    }
}

// A reply that ends early is an error, not fewer rows, whatever rows went to
// the sink before (the caller drops them).
TEST(CqlResultReply, AReplyCutShortIsAnErrorWithASinkToo)
{
    const std::string text = "abc";
    const std::string whole = success(rows({{column("id", &text)}, {column("id", &text)}, {column("id", &text)}}));
    // One byte less loses the stop byte of the outer struct, when the three rows are already
    // complete. 30 bytes are just the message header: 4 for version and kind, 4 for the name's
    // length, 18 for the name and 4 for the sequence id.
    for (const size_t cut : {whole.size() - 1, whole.size() / 2, size_t(30)}) {
        SCOPED_TRACE(cut);
        KeepingSink sink;
        cql::CqlResult into;
        EXPECT_ANY_THROW(readSunk(whole.substr(0, cut), into, sink));
    }
}

TEST(CqlResultReply, TheServersExceptionsAreThrownAsTheyCame)
{
    cql::CqlResult into = rows({{column("id", nullptr)}});
    // An exception the interface declares travels in an ordinary T_REPLY, as a field of the result
    // struct in place of the success field. It is not a message of its own kind, as the
    // application exception further down is.
    const std::string ire = reply([](TProtocol &out) {
        cql::Cassandra_execute_cql3_query_result r;
        cql::InvalidRequestException e;
        e.why = "unconfigured table nope";
        r.ire = e;
        r.__isset.ire = true;
        r.write(&out);
    });
    try {
        read(ire, into);
        // Reached only if read() returns normally. An exception of another type is not caught
        // below and fails the test by leaving it.
        ADD_FAILURE() << "no exception";
    } catch (const cql::InvalidRequestException &e) {
        EXPECT_EQ(e.why, "unconfigured table nope");
    }
    const std::string timedOut = reply([](TProtocol &out) {
        cql::Cassandra_execute_cql3_query_result r;
        cql::TimedOutException e;
        // The field is optional and needs its setter to be sent; the check after the catch shows
        // that it survives the reader.
        e.__set_acknowledged_by(1);
        r.te = e;
        r.__isset.te = true;
        r.write(&out);
    });
    try {
        read(timedOut, into);
        ADD_FAILURE() << "no exception";
    } catch (const cql::TimedOutException &e) {
        EXPECT_EQ(e.acknowledged_by, 1);
    }
    // Here the message kind is T_EXCEPTION and the body is the exception itself, with no result
    // struct around it. The reader has to look at the kind before it decides how to read the body.
    const std::string application = reply(
        [](TProtocol &out) { TApplicationException(TApplicationException::INTERNAL_ERROR, "it broke").write(&out); },
        tt::T_EXCEPTION);
    try {
        read(application, into);
        ADD_FAILURE() << "no exception";
    } catch (const TApplicationException &e) {
        EXPECT_EQ(e.getType(), TApplicationException::INTERNAL_ERROR);
        EXPECT_STREQ(e.what(), "it broke");
    }
    // A result struct with nothing in it.
    const std::string nothing = reply([](TProtocol &out) { cql::Cassandra_execute_cql3_query_result().write(&out); });
    // With neither a result nor an exception there is nothing to hand back. Returning normally
    // would leave the caller with the old row in `into` as if it were the answer.
    EXPECT_THROW(read(nothing, into), TApplicationException);
    // The reply of another call is read to its end and refused.
    const std::string other = reply([&](TProtocol &out) {
        cql::Cassandra_execute_cql3_query_result r;
        r.success = rows({{column("id", nullptr)}});
        r.__isset.success = true;
        r.write(&out);
    }, tt::T_REPLY, "prepare_cql3_query");
    try {
        read(other, into);
        ADD_FAILURE() << "no exception";
    } catch (const TApplicationException &e) {
        EXPECT_EQ(e.getType(), TApplicationException::WRONG_METHOD_NAME);
    }
}

// Malformed replies that send the result, or its rows, twice: read as the
// generated client reads them (the second over the first); a sink that was
// handed the first rows is never handed a second list: the reply is refused.
TEST(CqlResultReply, AResultOrItsRowsSentTwiceAreReadAsTheGeneratedClientReadsThem)
{
    const std::string a = "a", b = "b";
    // The first result has more than the second in every respect: two rows against one, a
    // timestamp and ttl, a count and a schema. Whatever a second reading keeps or replaces
    // therefore shows in the comparison.
    cql::CqlResult first = rows({{column("id", &a, 5, 60)}, {column("id", &a)}});
    first.__set_num(3);
    first.__set_schema(cql::CqlMetadata());
    first.schema.name_types["id"] = "UTF8Type";
    const cql::CqlResult second = rows({{column("id", &b)}});
    cql::CqlResult voidResult;
    voidResult.type = cql::CqlResultType::VOID;
    // The result struct (field 0) written once per writer.
    const auto results = [](const std::vector<std::function<void(TProtocol &)>> &writers) {
        // The outer struct is written by hand because the generated one holds a single success
        // field and could not send it twice.
        return reply([&](TProtocol &out) {
            out.writeStructBegin("result");
            for (const auto &write : writers) {
                out.writeFieldBegin("success", tt::T_STRUCT, 0);
                write(out);
                out.writeFieldEnd();
            }
            out.writeFieldStop();
            out.writeStructEnd();
        });
    };
    // The returned writer keeps a reference to the result, which must live until the bytes are
    // written.
    const auto whole = [](const cql::CqlResult &r) { return [&r](TProtocol &out) { r.write(&out); }; };
    const auto rowsList = [](TProtocol &out, const cql::CqlResult &r) {
        out.writeFieldBegin("rows", tt::T_LIST, 2);
        // The count goes out before the elements, so it must match the rows written next; the
        // reader relies on it to know where the list ends.
        out.writeListBegin(tt::T_STRUCT, uint32_t(r.rows.size()));
        for (const cql::CqlRow &row : r.rows) row.write(&out);
        out.writeListEnd();
        out.writeFieldEnd();
    };
    const struct {
        const char *what;
        std::string bytes;
        bool twoLists;
    } cases[] = {
        {"the rows twice in one result", results({[&](TProtocol &out) {
             out.writeStructBegin("CqlResult");
             out.writeFieldBegin("type", tt::T_I32, 1);
             out.writeI32(cql::CqlResultType::ROWS);
             out.writeFieldEnd();
             rowsList(out, first);
             rowsList(out, second);
             out.writeFieldStop();
             out.writeStructEnd();
         }}),
         true},
        {"the result twice, the second with rows", results({whole(first), whole(second)}), true},
        {"the result twice, the second without rows", results({whole(first), whole(voidResult)}), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto buffer = std::make_shared<TMemoryBuffer>();
        buffer->write(reinterpret_cast<const uint8_t *>(c.bytes.data()), uint32_t(c.bytes.size()));
        cql::CqlResult generated;
        // The expected result is not spelled out but taken from the generated client, given the
        // very same bytes. The reader is thus held to its behaviour, including which fields of the
        // first result outlive the second.
        cql::CassandraClient(std::make_shared<TBinaryProtocol>(buffer)).recv_execute_cql3_query(generated);

        // Three old rows are more than either list holds, so rows that were not removed would show
        // in the count.
        cql::CqlResult into = rows({{column("old", &b)}, {column("old", &b)}, {column("old", &b)}});
        EXPECT_EQ(read(c.bytes, into), 0u);
        expectSame(into, generated);

        KeepingSink sink;
        cql::CqlResult sunk = rows({{column("old", &b)}});
        if (c.twoLists) {
            EXPECT_THROW(readSunk(c.bytes, sunk, sink), TProtocolException);
            EXPECT_LE(sink.rows.size(), first.rows.size()); // never the rows of both lists
            continue;
        }
        // The second result has no rows field, so the sink gets a single list. The generated
        // client keeps the first result's rows in this case, and the sink's two rows must equal
        // them.
        EXPECT_EQ(readSunk(c.bytes, sunk, sink), 0u);
        sunk.rows = sink.rows;
        expectSame(sunk, generated);
    }
}

TEST(CqlResultReply, AReplyLackingWhatTheInterfaceRequiresIsRefused)
{
    // A column without its name, a row without its key, a result without its type.
    const auto written = [](const std::function<void(TProtocol &)> &result) {
        // Written field by field, since the generated writer puts out required fields whether or
        // not they were filled and so cannot produce these replies.
        return reply([&](TProtocol &out) {
            out.writeStructBegin("r");
            out.writeFieldBegin("success", tt::T_STRUCT, 0);
            result(out);
            out.writeFieldEnd();
            out.writeFieldStop();
            out.writeStructEnd();
        });
    };
    // Writes a result of one row with one column; the two flags leave out the row's key or the
    // column's name and change nothing else.
    const auto oneRow = [](TProtocol &out, bool key, bool named) {
        out.writeStructBegin("CqlResult");
        out.writeFieldBegin("type", tt::T_I32, 1);
        out.writeI32(cql::CqlResultType::ROWS);
        out.writeFieldEnd();
        out.writeFieldBegin("rows", tt::T_LIST, 2);
        out.writeListBegin(tt::T_STRUCT, 1);
        out.writeStructBegin("CqlRow");
        if (key) {
            out.writeFieldBegin("key", tt::T_STRING, 1);
            // The key is sent with length 0. What the reader must insist on is that the field is
            // present, not that it has content.
            out.writeBinary("");
            out.writeFieldEnd();
        }
        out.writeFieldBegin("columns", tt::T_LIST, 2);
        out.writeListBegin(tt::T_STRUCT, 1);
        out.writeStructBegin("Column");
        if (named) {
            out.writeFieldBegin("name", tt::T_STRING, 1);
            out.writeBinary("id");
            out.writeFieldEnd();
        }
        out.writeFieldBegin("value", tt::T_STRING, 2);
        out.writeBinary("v");
        out.writeFieldEnd();
        out.writeFieldStop();
        out.writeStructEnd();
        out.writeListEnd();
        out.writeFieldEnd();
        out.writeFieldStop();
        out.writeStructEnd();
        out.writeListEnd();
        out.writeFieldEnd();
        out.writeFieldStop();
        out.writeStructEnd();
    };
    cql::CqlResult into;
    // The complete form is read first. It shows that the handwritten reply is otherwise well
    // formed, so the refusals below come from the one field left out.
    EXPECT_EQ(read(written([&](TProtocol &out) { oneRow(out, true, true); }), into), 0u);
    ASSERT_EQ(into.rows.size(), 1u);
    EXPECT_EQ(into.rows[0].columns[0].value, "v");
    EXPECT_THROW(read(written([&](TProtocol &out) { oneRow(out, true, false); }), into), TProtocolException);
    EXPECT_THROW(read(written([&](TProtocol &out) { oneRow(out, false, true); }), into), TProtocolException);
    EXPECT_THROW(read(written([](TProtocol &out) {
                     out.writeStructBegin("CqlResult");
                     out.writeFieldStop();
                     out.writeStructEnd();
                 }),
                      into),
                 TProtocolException);
}
