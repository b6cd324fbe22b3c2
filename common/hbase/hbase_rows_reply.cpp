#include "common/hbase/hbase_rows_reply.h"

#include "common/thrift/thrift_reply.h"

#include <thrift/TApplicationException.h>
#include <thrift/protocol/TProtocolException.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kelvara::hbase {

using apache::thrift::TApplicationException;
using apache::thrift::protocol::TProtocol;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::protocol::TType;
namespace tt = apache::thrift::protocol;

using thrift::FrameReader;
using thrift::readFields;

namespace {

using Cells = std::map<Text, TCell>;

// The protocol read through the calls FrameReader reads the frame with, so
// one reading serves both.
class ProtocolReader {
public:
    explicit ProtocolReader(TProtocol &in) : in_(in) {}
    int64_t i64()
    {
        int64_t v = 0;
        in_.readI64(v);
        return v;
    }
    void string(std::string &out) { in_.readBinary(out); }
    // Valid until the next view().
    std::string_view view()
    {
        in_.readBinary(view_);
        return view_;
    }
    uint32_t listBegin(TType &element)
    {
        uint32_t n = 0;
        in_.readListBegin(element, n);
        return n;
    }
    uint32_t mapBegin(TType &key, TType &value)
    {
        uint32_t n = 0;
        in_.readMapBegin(key, value, n);
        return n;
    }
    template <class Field>
    void fields(Field &&field)
    {
        // Counted as the generated code counts each struct it reads.
        apache::thrift::protocol::TInputRecursionTracker tracker(in_);
        readFields(in_, field);
    }

private:
    TProtocol &in_;
    std::string view_;
};

// Whether a container declares the types its field is read as.  The
// generated code reads the field's types whatever the container declares, and
// so does the protocol's reading; the frame's leaves such a reply to it.
void declares(FrameReader &, bool asRead)
{
    if (!asRead) throw FrameReader::NotPlain{};
}
void declares(ProtocolReader &, bool) {}

// Each of the reply's structs as the generated code reads it: a field sent
// twice read over the first, a field of another type passed over.
template <class In>
void readCell(In &in, TCell &cell)
{
    in.fields([&](int16_t id, TType type) {
        switch (id) {
        case 1:
            if (type != tt::T_STRING) return false;
            in.string(cell.value);
            cell.__isset.value = true;
            return true;
        case 2:
            if (type != tt::T_I64) return false;
            cell.timestamp = in.i64();
            cell.__isset.timestamp = true;
            return true;
        default: return false;
        }
    });
}

template <class In>
void readColumn(In &in, TColumn &column)
{
    in.fields([&](int16_t id, TType type) {
        switch (id) {
        case 1:
            if (type != tt::T_STRING) return false;
            in.string(column.columnName);
            column.__isset.columnName = true;
            return true;
        case 2:
            if (type != tt::T_STRUCT) return false;
            readCell(in, column.cell);
            column.__isset.cell = true;
            return true;
        default: return false;
        }
    });
}

template <class In>
void readCells(In &in, Cells &cells, std::vector<Cells::node_type> &spare)
{
    TType keyType, valueType;
    const uint32_t n = in.mapBegin(keyType, valueType);
    declares(in, keyType == tt::T_STRING && valueType == tt::T_STRUCT);
    const auto fresh = [](TCell &cell) {
        cell.value.clear();
        cell.timestamp = 0;
        cell.__isset = _TCell__isset();
    };
    // Rows of a table mostly carry the names of the row read here before: as
    // long as the names come as its cells are, in order, each cell is read
    // over its own (the names so far rising, as the map's are).
    uint32_t i = 0;
    auto kept = cells.begin();
    std::optional<std::string> other;
    for (; i < n && kept != cells.end(); ++i, ++kept) {
        const std::string_view name = in.view();
        if (name != kept->first) {
            other.emplace(name);
            break;
        }
        fresh(kept->second);
        readCell(in, kept->second);
    }
    // The rest as the generated code reads them (`columns[name]`, then the
    // cell read into it: a name sent twice reads its second cell over the
    // first), with the nodes of the cells not matched taken for them.
    while (kept != cells.end())
        spare.push_back(cells.extract(kept++));
    const auto place = [&](std::string_view name) {
        Cells::iterator at;
        if (!spare.empty()) {
            Cells::node_type node = std::move(spare.back());
            spare.pop_back();
            node.key().clear();
            node.key().append(name);
            fresh(node.mapped());
            at = cells.insert(cells.end(), std::move(node));
            if (node) // the name was there already: the node is spare again
                spare.push_back(std::move(node));
        } else {
            at = cells.try_emplace(cells.end(), std::string(name));
        }
        readCell(in, at->second);
    };
    if (other) {
        place(*other);
        ++i;
    }
    for (; i < n; ++i)
        place(in.view());
    spare.clear();
}

template <class In>
void readRow(In &in, TRowResult &row, std::vector<Cells::node_type> &spare)
{
    row.__isset = _TRowResult__isset();
    bool keyed = false;
    in.fields([&](int16_t id, TType type) {
        switch (id) {
        case 1:
            if (type != tt::T_STRING) return false;
            in.string(row.row);
            keyed = row.__isset.row = true;
            return true;
        case 2:
            if (type != tt::T_MAP) return false;
            readCells(in, row.columns, spare);
            row.__isset.columns = true;
            return true;
        case 3: {
            if (type != tt::T_LIST) return false;
            row.sortedColumns.clear();
            TType elementType;
            const uint32_t n = in.listBegin(elementType);
            declares(in, elementType == tt::T_STRUCT);
            row.sortedColumns.resize(n);
            for (TColumn &c : row.sortedColumns) readColumn(in, c);
            row.__isset.sortedColumns = true;
            return true;
        }
        default: return false;
        }
    });
    // As a fresh row would hold them.
    if (!keyed) row.row.clear();
    if (!row.__isset.columns) row.columns.clear();
    if (!row.__isset.sortedColumns) row.sortedColumns.clear();
}

// The result's list of rows.
template <class In>
void readRowList(In &in, std::vector<TRowResult> &rows)
{
    TType elementType;
    const uint32_t n = in.listBegin(elementType);
    declares(in, elementType == tt::T_STRUCT);
    rows.resize(n);
    std::vector<Cells::node_type> spare;
    for (TRowResult &row : rows) readRow(in, row, spare);
}

// The rows of a reply that holds them and nothing after them; false for any
// other reply (the server's exception, no result), which the protocol reads.
bool readRows(FrameReader &in, std::vector<TRowResult> &rows)
{
    bool success = false, other = false;
    in.fields([&](int16_t id, TType type) {
        if (id == 1 || id == 2) other = true;
        if (id != 0 || type != tt::T_LIST) return false;
        readRowList(in, rows);
        success = true;
        return true;
    });
    return success && !other && in.atEnd();
}

} // namespace

bool readScannerRowsReply(TProtocol &in, std::vector<TRowResult> &rows)
{
    static const std::string method = "scannerGetList";
    thrift::readReplyBegin(in, method.c_str());
    // On the framed transport the reply is read from its frame's bytes; what
    // that reading leaves (a reply it does not take whole) is read again from
    // the start of the body through the protocol, which refuses a malformed
    // reply as the channel does.
    if (const auto bytes = thrift::replyBytes(in)) {
        try {
            FrameReader frame(*bytes);
            if (readRows(frame, rows)) {
                thrift::replyBytesRead(in, frame.taken());
                thrift::endReply(in);
                return true;
            }
        } catch (const FrameReader::NotPlain &) {
        }
    }
    bool success = false;
    std::optional<IOError> io;
    std::optional<IllegalArgument> ia;
    readFields(in, [&](int16_t id, TType type) {
        switch (id) {
        case 0: {
            if (type != tt::T_LIST) return false;
            ProtocolReader reader(in);
            readRowList(reader, rows);
            success = true;
            return true;
        }
        // An exception sent twice is read over the first, as the generated code reads it.
        case 1:
            if (type != tt::T_STRUCT) return false;
            (io ? *io : io.emplace()).read(&in);
            return true;
        case 2:
            if (type != tt::T_STRUCT) return false;
            (ia ? *ia : ia.emplace()).read(&in);
            return true;
        default: return false;
        }
    });
    thrift::endReply(in);
    // The generated client's order.
    if (success) return false;
    if (io) throw *io;
    if (ia) throw *ia;
    throw TApplicationException(TApplicationException::MISSING_RESULT, method + " failed: unknown result");
}

} // namespace kelvara::hbase
