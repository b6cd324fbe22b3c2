#include "widecolumn/hbase/hbase_loader.h"

#include <thrift/TApplicationException.h>
#include <thrift/transport/TTransportException.h>

namespace kelvara::hbase {

QString loadProgressText(qint64 done, qint64 total)
{
    if (total == kFullTable)
        return QStringLiteral("Load Progress :: %1 of full table load.").arg(done);
    return QStringLiteral("Load Progress :: %1 of %2 rows loaded.").arg(done).arg(total);
}

QString tableStatusText(qint64 rows) { return QStringLiteral("Table Status :: %1 rows loaded. ").arg(rows); }

void HBaseScanner::close(HBaseConnection &connection) noexcept
{
    if (!id_)
        return;
    const ScannerID id = *id_;
    id_.reset();
    try {
        connection.api().scannerClose(id);
    } catch (...) {
        // Gone with the server or the connection; nothing is left to close.
    }
}

TScan filterScan(const QString &filter)
{
    TScan scan;
    scan.__set_startRow(std::string());
    scan.__set_stopRow(std::string());
    scan.__set_filterString(filter.toStdString());
    return scan;
}

qint64 getHBaseTableRowCount(HbaseIf &api, const std::string &table, const QString &filter)
{
    if (filter.trimmed().isEmpty())
        return kFullTable;
    const ScannerID id = api.scannerOpenWithScan(table, filterScan(filter.trimmed()), {});
    qint64 count = 0;
    try {
        std::vector<TRowResult> rows;
        for (;;) {
            api.scannerGetList(rows, id, kCountBatch);
            if (rows.empty())
                break;
            count += qint64(rows.size());
        }
    } catch (...) {
        try {
            api.scannerClose(id);
        } catch (...) {
        }
        throw;
    }
    api.scannerClose(id);
    return count;
}

namespace {

void reopenQuietly(HBaseConnection &connection) noexcept
{
    try {
        connection.reopen();
    } catch (...) {
        // Still unreachable: the next call says so.
    }
}

} // namespace

HBaseLoadResult loadHBaseRows(HBaseConnection &connection, HBaseGridLayout &layout, HBaseScanner &scanner,
                              const HBaseLoadRequest &request, const HBaseLoadHooks &hooks)
{
    HBaseLoadResult result;
    gui::GridModel &grid = layout.grid();
    // A grid that was never laid out is built as on a refresh, whatever the mode.
    const bool refresh = request.refresh || layout.rowKeyColumn() < 0;
    if (refresh) {
        scanner.close(connection);
        gui::clearGrid(grid);
        grid.removeAllColumns();
        layout.reset();
    }
    if (request.table.isEmpty()) {
        result.outcome = HBaseLoadOutcome::NoTable;
        return result;
    }
    const std::string table = layout.encoding().encode(request.table);
    try {
        if (!connection.api().isTableEnabled(table)) {
            result.outcome = HBaseLoadOutcome::Disabled;
            return result;
        }
        if (refresh)
            layout.addRowKeyColumn();
        if (!scanner.isOpen()) {
            try {
                if (request.filter.isEmpty())
                    scanner.set(connection.api().scannerOpen(table, std::string(), {}, {}));
                else
                    scanner.set(connection.api().scannerOpenWithScan(table, filterScan(request.filter), {}));
            } catch (const std::exception &e) {
                result.outcome = HBaseLoadOutcome::ScannerRefused;
                result.error = hbaseErrorMessage(e);
                // The filter parser's refusal is not a declared error of the interface.
                result.filterRefused = !request.filter.isEmpty()
                    && dynamic_cast<const apache::thrift::TApplicationException *>(&e) != nullptr;
                reopenQuietly(connection);
                return result;
            }
        }
        if (refresh) {
            std::map<std::string, ColumnDescriptor> descriptors;
            connection.api().getColumnDescriptors(descriptors, table);
            for (const auto &[name, d] : descriptors)
                layout.addDescribedFamily(d.name.empty() ? name : d.name);
        }

        const qint64 already = gui::getGridRowCount(&grid);
        qint64 total = kFullTable;
        if (request.pageRows)
            total = already + *request.pageRows;
        else if (!request.filter.isEmpty())
            total = getHBaseTableRowCount(connection.api(), table, request.filter);
        qint64 done = already;
        bool begun = false;
        std::vector<TRowResult> rows;
        while (total == kFullTable || done < total) {
            const qint64 want = total == kFullTable ? kScanBatch : std::min<qint64>(kScanBatch, total - done);
            connection.api().scannerGetList(rows, *scanner.id(), int(want));
            if (rows.empty())
                break;
            if (!begun && hooks.beginRows) {
                hooks.beginRows();
                begun = true;
            }
            // A fetched batch goes into the grid whole, even when cancelled on
            // the way: the scanner has passed it, and the next page starts after it.
            for (const TRowResult &r : rows) {
                layout.appendResult(r);
                ++done;
                ++result.added;
                if (hooks.progress && !hooks.progress(done, total))
                    result.cancelled = true;
            }
            if (result.cancelled)
                break;
        }
        result.outcome = HBaseLoadOutcome::Loaded;
        return result;
    } catch (const apache::thrift::transport::TTransportException &) {
        reopenQuietly(connection);
        scanner.close(connection);
        throw;
    }
}

} // namespace kelvara::hbase
