#include "widecolumn/hbase/hbase_posting.h"

#include "common/core/json_cell.h"
#include "common/gui/grid_posting.h"
#include "common/hbase/hbase_scanner.h"

#include <map>
#include <optional>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TTransportException.h>

namespace kelvara::hbase {

using gui::GridModel;
using gui::GridRow;

namespace {

bool holdsValue(const QVariant &v) { return v.isValid() && !isNullCell(v); }

QString rowName(const HBaseGridLayout &layout, const GridRow *row)
{
    const int c = layout.rowKeyColumn();
    return c < 0 ? QString() : cellText(layout.grid().value(row->backup ? row->backup : row, c));
}

} // namespace

std::vector<Mutation> rowMutations(const HBaseGridLayout &layout, const GridRow *row)
{
    const GridModel &grid = layout.grid();
    std::vector<Mutation> out;
    for (int c = 0; c < grid.columnTotal(); ++c) {
        const auto wire = layout.wireColumn(c);
        if (!wire)
            continue;
        const QVariant now = grid.value(row, c);
        Mutation m;
        m.column = *wire;
        if (row->backup) {
            // A cleared cell is written empty, not deleted; one that was empty
            // already needs nothing.
            const QVariant loaded = grid.value(row->backup, c);
            const QString nowText = holdsValue(now) ? cellText(now) : QString();
            if (!holdsValue(loaded) ? !holdsValue(now) : nowText == cellText(loaded))
                continue;
            m.value = hbaseCellBytes(nowText, layout.encoding());
        } else {
            if (!holdsValue(now))
                continue;
            m.value = hbaseCellBytes(cellText(now), layout.encoding());
        }
        out.push_back(m);
    }
    return out;
}

namespace {

// The row as the table holds it now: cell name -> value; nothing when the
// table has no such row.
std::optional<std::map<std::string, std::string>> storedRow(HbaseClient &api, const std::string &table,
                                                            const std::string &key)
{
    const std::optional<TRowResult> row = readHBaseRow(api, table, key);
    if (!row)
        return std::nullopt;
    std::map<std::string, std::string> cells;
    for (const auto &[name, cell] : row->columns)
        cells[name.find(':') == std::string::npos ? name + ':' : name] = cell.value;
    return cells;
}

// Whether the table already holds what these mutations write.
bool holdsWrite(const std::optional<std::map<std::string, std::string>> &stored, const std::vector<Mutation> &mutations)
{
    if (!stored)
        return false;
    for (const Mutation &m : mutations) {
        const auto it = stored->find(m.column);
        if (m.isDelete ? it != stored->end() : it == stored->end() || it->second != m.value)
            return false;
    }
    return true;
}

// A call whose request may have reached the server although no answer came.
struct UnknownOutcome {
    QString reason;
};

// Sends the request, then waits for the answer: a transport or protocol
// failure while waiting leaves the outcome unknown.
template <class Send, class Receive>
void sendThenReceive(Send send, Receive receive)
{
    send();
    try {
        receive();
    } catch (const apache::thrift::transport::TTransportException &e) {
        throw UnknownOutcome{hbaseErrorMessage(e)};
    } catch (const apache::thrift::protocol::TProtocolException &e) {
        throw UnknownOutcome{hbaseErrorMessage(e)};
    }
}

// The written cells as a load of the row shows them: the text of the bytes
// stored (binary text in its own "&base64;" form), and a new row's key so.
void showWritten(HBaseGridLayout &layout, GridRow *row, const std::string &key, const std::vector<Mutation> &mutations)
{
    GridModel &grid = layout.grid();
    for (int c = 0; c < grid.columnTotal(); ++c) {
        if (c == layout.rowKeyColumn()) {
            if (!row->backup)
                grid.setValue(row, c, hbaseCellText(key, layout.encoding()));
            continue;
        }
        const auto wire = layout.wireColumn(c);
        if (!wire)
            continue;
        for (const Mutation &m : mutations)
            if (m.column == *wire)
                grid.setValue(row, c, hbaseCellText(m.value, layout.encoding()));
    }
}

} // namespace

HBasePostResult postHBaseChanges(HBaseConnection &connection, HBaseGridLayout &layout, const QString &table,
                                 const CallRunner &run)
{
    HBasePostResult result;
    GridModel &grid = layout.grid();
    const std::vector<GridRow *> rows = gui::pendingRows(grid);
    std::vector<GridRow *> written;
    const std::string tableBytes = layout.encoding().encode(table);
    auto fail = [&](const GridRow *row, const QString &reason) {
        result.ok = false;
        const QString key = rowName(layout, row);
        result.row = key;
        result.error = key.isEmpty() ? reason : QStringLiteral("Row %1: %2").arg(key, reason);
    };

    // Added and changed rows first, then the deletions, each in the order first touched.
    for (const bool deletions : {false, true}) {
        for (GridRow *r : rows) {
            const QString status = grid.rowStatus(r);
            const bool deleted = status == QLatin1String(gui::kStatusDeleted);
            if (deleted != deletions)
                continue;
            if (!deleted && status != QLatin1String(gui::kStatusInserted) && status != QLatin1String(gui::kStatusChanged))
                continue;
            try {
                if (deleted) {
                    if (r->backup) { // a stored row; an added one never reached the server
                        const auto key = layout.rowKeyBytes(r);
                        if (!key) {
                            fail(r, QStringLiteral("rowkey value is not provided."));
                            break;
                        }
                        // A delete that may have landed before is not sent again once the row is gone.
                        const bool unsure = layout.isUnsure(r);
                        runCall(run, [&] {
                            // A broken connection is opened anew here, off the GUI thread.
                            HbaseClient &api = connection.api();
                            if (!unsure || storedRow(api, tableBytes, *key))
                                sendThenReceive([&] { api.send_deleteAllRow(tableBytes, *key, {}); },
                                                [&] { api.recv_deleteAllRow(); });
                        });
                        ++result.deleted;
                    }
                } else {
                    const auto key = layout.rowKeyBytes(r);
                    if (!key) {
                        fail(r, QStringLiteral("rowkey value is not provided."));
                        break;
                    }
                    const std::vector<Mutation> mutations = rowMutations(layout, r);
                    if (mutations.empty() && !r->backup) {
                        // HBase keeps no row without cells: it would look stored and not be.
                        fail(r, QStringLiteral("The row has no cell value to write."));
                        break;
                    }
                    if (!mutations.empty()) {
                        // A write that may have landed before is read back, not sent twice.
                        const bool unsure = layout.isUnsure(r);
                        runCall(run, [&] {
                            HbaseClient &api = connection.api();
                            if (!unsure || !holdsWrite(storedRow(api, tableBytes, *key), mutations))
                                sendThenReceive([&] { api.send_mutateRow(tableBytes, *key, mutations, {}); },
                                                [&] { api.recv_mutateRow(); });
                        });
                        ++result.written;
                        showWritten(layout, r, *key, mutations);
                    }
                }
                layout.clearUnsure(r);
                written.push_back(r);
            } catch (const UnknownOutcome &e) {
                layout.markUnsure(r);
                result.outcomeUnknown = true;
                result.failedDelete = deleted;
                fail(r, QStringLiteral("No answer came from the server (%1), so the row may have been %2 or not. "
                                       "The next post reads it back first.")
                            .arg(e.reason, deleted ? QStringLiteral("deleted") : QStringLiteral("written")));
                runCall(run, [&] { connection.reopenQuietly(); });
                break;
            } catch (const apache::thrift::transport::TTransportException &e) {
                fail(r, hbaseErrorMessage(e));
                runCall(run, [&] { connection.reopenQuietly(); });
                break;
            } catch (const thrift::RequestTooLarge &e) {
                // The server closed the connection on the request's frame: the next call opens a fresh one.
                fail(r, QStringLiteral("The row was not %1. %2")
                            .arg(deleted ? QStringLiteral("deleted") : QStringLiteral("written"),
                                 QString::fromUtf8(e.what())));
                break;
            } catch (const std::exception &e) {
                fail(r, hbaseErrorMessage(e));
                break;
            }
        }
        if (!result.ok)
            break;
    }
    gui::finishPost(grid, written);
    return result;
}

} // namespace kelvara::hbase
