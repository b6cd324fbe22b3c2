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

} // namespace

void readScannerRowsReply(TProtocol &in, std::vector<TRowResult> &rows)
{
    static const std::string method = "scannerGetList";
    thrift::readReplyBegin(in, method.c_str());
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
    if (success) return;
    if (io) throw *io;
    if (ia) throw *ia;
    throw TApplicationException(TApplicationException::MISSING_RESULT, method + " failed: unknown result");
}

} // namespace kelvara::hbase
