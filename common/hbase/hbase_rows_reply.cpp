#include "common/hbase/hbase_rows_reply.h"

#include "common/thrift/thrift_reply.h"

#include <thrift/TApplicationException.h>
#include <thrift/protocol/TProtocolException.h>

#include <map>
#include <optional>
#include <string>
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

// The cells of a row, as the generated code reads them (`columns[name]`, then
// the cell read into it: a name sent twice reads its second cell over the
// first), with the nodes of the cells there before taken for the new ones.
void readCells(TProtocol &in, Cells &cells, std::vector<Cells::node_type> &spare)
{
    while (!cells.empty())
        spare.push_back(cells.extract(cells.begin()));
    TType keyType, valueType;
    uint32_t n = 0;
    in.readMapBegin(keyType, valueType, n);
    thread_local std::string name;
    for (uint32_t i = 0; i < n; ++i) {
        Cells::iterator at;
        if (!spare.empty()) {
            Cells::node_type node = std::move(spare.back());
            spare.pop_back();
            in.readBinary(node.key());
            // As `columns[name]` makes it, its value's room kept.
            TCell &cell = node.mapped();
            cell.value.clear();
            cell.timestamp = 0;
            cell.__isset = _TCell__isset();
            // Names come in their order mostly: each one after the one before.
            at = cells.insert(cells.end(), std::move(node));
            if (node) // the name was there already: the node is spare again
                spare.push_back(std::move(node));
        } else {
            in.readBinary(name);
            at = cells.try_emplace(cells.end(), name);
        }
        at->second.read(&in);
    }
    in.readMapEnd();
    spare.clear();
}

void readRow(TProtocol &in, TRowResult &row, std::vector<Cells::node_type> &spare)
{
    row.__isset = _TRowResult__isset();
    bool keyed = false;
    readFields(in, [&](int16_t id, TType type) {
        switch (id) {
        case 1:
            if (type != tt::T_STRING) return false;
            in.readBinary(row.row);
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
            uint32_t n = 0;
            in.readListBegin(elementType, n);
            row.sortedColumns.resize(n);
            for (TColumn &c : row.sortedColumns) c.read(&in);
            in.readListEnd();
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

// The same reading straight from the frame's bytes.

void readCell(FrameReader &in, TCell &cell)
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

void readColumn(FrameReader &in, TColumn &column)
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

void readCells(FrameReader &in, Cells &cells, std::vector<Cells::node_type> &spare)
{
    TType keyType, valueType;
    const uint32_t n = in.mapBegin(keyType, valueType);
    // The generated code reads the key as a string and the value as a struct
    // whatever types the map declares; such a map is left to it.
    if (keyType != tt::T_STRING || valueType != tt::T_STRUCT) throw FrameReader::NotPlain{};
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
    std::optional<std::string_view> other;
    for (; i < n && kept != cells.end(); ++i, ++kept) {
        const std::string_view name = in.view();
        if (name != kept->first) {
            other = name;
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

void readRow(FrameReader &in, TRowResult &row, std::vector<Cells::node_type> &spare)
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
            if (elementType != tt::T_STRUCT) throw FrameReader::NotPlain{};
            row.sortedColumns.resize(n);
            for (TColumn &c : row.sortedColumns) readColumn(in, c);
            row.__isset.sortedColumns = true;
            return true;
        }
        default: return false;
        }
    });
    if (!keyed) row.row.clear();
    if (!row.__isset.columns) row.columns.clear();
    if (!row.__isset.sortedColumns) row.sortedColumns.clear();
}

// The rows of a reply that holds them and nothing after them; false for any
// other reply (the server's exception, no result), which the protocol reads.
bool readRows(FrameReader &in, std::vector<TRowResult> &rows)
{
    bool success = false, other = false;
    in.fields([&](int16_t id, TType type) {
        if (id == 1 || id == 2) other = true;
        if (id != 0 || type != tt::T_LIST) return false;
        TType elementType;
        const uint32_t n = in.listBegin(elementType);
        if (elementType != tt::T_STRUCT) throw FrameReader::NotPlain{};
        rows.resize(n);
        std::vector<Cells::node_type> spare;
        for (TRowResult &row : rows) readRow(in, row, spare);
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
            TType elementType;
            uint32_t n = 0;
            in.readListBegin(elementType, n);
            rows.resize(n);
            std::vector<Cells::node_type> spare;
            for (TRowResult &row : rows) readRow(in, row, spare);
            in.readListEnd();
            success = true;
            return true;
        }
        case 1:
            if (type != tt::T_STRUCT) return false;
            io.emplace().read(&in);
            return true;
        case 2:
            if (type != tt::T_STRUCT) return false;
            ia.emplace().read(&in);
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
