#include "widecolumn/hbase/hbase_posting.h"

#include "common/core/json_cell.h"
#include "common/gui/grid_posting.h"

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
            const QVariant loaded = grid.value(row->backup, c);
            if (holdsValue(now) == holdsValue(loaded) && (!holdsValue(now) || cellText(now) == cellText(loaded)))
                continue;
            if (!holdsValue(now)) {
                m.isDelete = true;
                out.push_back(m);
                continue;
            }
        } else if (!holdsValue(now)) {
            continue;
        }
        m.value = hbaseCellBytes(cellText(now), layout.encoding());
        out.push_back(m);
    }
    return out;
}

HBasePostResult postHBaseChanges(HBaseConnection &connection, HBaseGridLayout &layout, const QString &table)
{
    HBasePostResult result;
    GridModel &grid = layout.grid();
    const std::vector<GridRow *> rows = gui::pendingRows(grid);
    std::vector<GridRow *> written;
    const std::string tableBytes = layout.encoding().encode(table);
    auto fail = [&](const GridRow *row, const QString &reason) {
        result.ok = false;
        const QString key = rowName(layout, row);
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
                        connection.api().deleteAllRow(tableBytes, *key, {});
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
                        connection.api().mutateRow(tableBytes, *key, mutations, {});
                        ++result.written;
                    }
                }
                written.push_back(r);
            } catch (const apache::thrift::transport::TTransportException &e) {
                fail(r, hbaseErrorMessage(e));
                try {
                    connection.reopen(); // so the next post can try again
                } catch (...) {
                }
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
