#include "widecolumn/hbase/hbase_loader.h"

#include "common/core/read_ahead.h"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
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

qint64 getHBaseTableRowCount(HBaseConnection &connection, const std::string &table, const QString &filter)
{
    if (filter.trimmed().isEmpty())
        return kFullTable;
    HBaseScanner scanner(connection);
    scanner.start(table, filter.trimmed().toStdString());
    qint64 count = 0;
    for (;;) {
        const qint64 got = qint64(scanner.next(kCountBatch).size());
        count += got;
        if (got < kCountBatch)
            break;
    }
    scanner.close();
    return count;
}

namespace {

// A batch read ahead: the rows asked for and the rows read.
using AskedBatch = std::pair<int, std::vector<TRowResult>>;

// The scanner's batches of n rows, at most limit rows in all (negative: no
// limit), read one after another on a thread of their own while the grid
// takes the ones before, at most two waiting, so the server is never idle
// waiting for the grid.  The reading stops after a batch shorter than asked,
// after the rows it was asked for, or at a failure, which the grid meets
// after the batches read before it.  Batches read and not taken when it stops
// go back to the scanner, so the next page begins with them; a read cut off
// (the connection opens anew on its next call) or failed makes the scanner
// forgotten, so the next load opens a scanner after the rows the grid holds.
ReadAhead<AskedBatch>::Steps batchesOf(HBaseConnection &connection, HBaseScanner &scanner, int n, qint64 limit)
{
    ReadAhead<AskedBatch>::Steps steps;
    steps.read = [&scanner, n, limit](AskedBatch &batch) mutable {
        batch.first = limit < 0 ? n : int(std::min<qint64>(n, limit));
        if (batch.first > 0)
            batch.second = scanner.next(batch.first);
        if (limit >= 0)
            limit -= qint64(batch.second.size());
        return batch.first > 0 && int(batch.second.size()) == batch.first && limit != 0;
    };
    steps.interrupt = [&connection] { connection.interrupt(); };
    steps.leftovers = [&scanner](std::deque<AskedBatch> &&batches, bool broken) {
        for (auto it = batches.rbegin(); it != batches.rend(); ++it)
            scanner.putBack(std::move(it->second));
        if (broken)
            scanner.forget();
    };
    return steps;
}

} // namespace

HBaseLoadResult loadHBaseRows(HBaseConnection &connection, HBaseGridLayout &layout, HBaseScanner &scanner,
                              const HBaseLoadRequest &request, const HBaseLoadHooks &hooks)
{
    HBaseLoadResult result;
    gui::GridModel &grid = layout.grid();
    auto call = [&hooks](const std::function<void()> &work) { runCall(hooks.run, work); };
    // A grid that was never laid out is built as on a refresh, whatever the mode.
    const bool refresh = request.refresh || layout.rowKeyColumn() < 0;
    const auto cancelled = [&hooks] { return hooks.cancelled && hooks.cancelled(); };
    // The grid's rows and their layout go once the server has answered: a
    // refresh that never reached it leaves both to the caller to put back.
    bool cleared = false;
    const auto clearForRefresh = [&] {
        if (!refresh || std::exchange(cleared, true)) return;
        gui::clearGrid(grid);
        grid.removeAllColumns();
        layout.reset();
    };
    if (request.table.isEmpty()) {
        if (refresh && scanner.isOpen())
            call([&] { scanner.close(); });
        if (refresh && cancelled()) {
            result.cancelled = true;
            return result;
        }
        clearForRefresh();
        result.outcome = HBaseLoadOutcome::NoTable;
        return result;
    }
    const std::string table = layout.encoding().encode(request.table);
    // A refresh's old scanner is closed in the trip that opens the new one.
    // Until the close has gone through, the scan keeps its place: a refresh
    // cancelled there leaves the grid's rows, and a next page goes on after them.
    const std::optional<HBaseScanner::Opened> stale = refresh ? scanner.release() : std::nullopt;
    // A next page goes on with the scan the grid holds, whatever the query text says now.
    const bool restart = refresh || !scanner.started();
    const QString filter = QString::fromStdString(restart ? request.filter.toStdString() : scanner.filter());
    const qint64 already = refresh ? 0 : gui::getGridRowCount(&grid);
    qint64 total = kFullTable;
    if (request.pageRows)
        total = already + *request.pageRows;
    // A filtered read of every row counts them first, in a trip of its own.
    const bool all = !request.pageRows;
    const bool counted = all && !filter.isEmpty();
    const auto batchSize = [&](qint64 done) {
        // The first batch small, so the grid shows rows soon.
        const qint64 size = all && done > already ? kReadAheadBatch : kScanBatch;
        return int(total == kFullTable ? size : std::min<qint64>(size, total - done));
    };
    try {
        // The calls before the first row, and the first batch, in one trip off the GUI thread.
        bool enabled = true;
        std::optional<std::exception_ptr> refused;
        std::map<std::string, ColumnDescriptor> descriptors;
        std::vector<TRowResult> rows;
        // A page's rows, once in the grid, are the rows the scanner reads the
        // next page into: nothing of them is freed on the GUI thread.  (A load
        // of every row frees its last batch, so no batch of that size stays.)
        struct Discard {
            HBaseScanner &scanner;
            std::vector<TRowResult> &rows;
            bool paged;
            ~Discard()
            {
                if (paged)
                    scanner.discard(std::move(rows));
            }
        } discardLast{scanner, rows, request.pageRows.has_value()};
        bool firstBatchRead = false;
        // Whether the table is enabled is asked only when a read failed: a
        // disabled table refuses a new scanner and the next batch of an open
        // one.  A filtered read of every row counts through a scanner of its
        // own first, and asks before.
        const auto askedDisabled = [&] { return !connection.api().isTableEnabled(table); };
        // Noted before the trip, so a cancel during it shows however its call failed.
        const unsigned interruptsBefore = connection.interrupts();
        const auto readFirst = [&] {
            if (restart)
                scanner.start(table, filter.toStdString());
            if (counted && askedDisabled()) {
                enabled = false;
                return;
            }
            try {
                scanner.open();
            } catch (const std::exception &e) {
                const bool dropped = dynamic_cast<const apache::thrift::transport::TTransportException *>(&e) != nullptr;
                // A cancel ends the load as a cancel of any other call does.
                if (dropped && connection.interrupts() != interruptsBefore)
                    throw;
                refused = std::current_exception();
                connection.reopenQuietly();
                if (dropped) {
                    // A server that cannot be reached again is lost; one that
                    // closed the connection on the open (older gateways do so on
                    // a filter string their parser throws on) refused it.
                    if (connection.broken())
                        throw;
                } else {
                    // An answer: a disabled table refuses its scanner.
                    enabled = !askedDisabled();
                }
                return;
            }
            if (refresh)
                connection.api().getColumnDescriptors(descriptors, table);
            if (!counted && total > already) {
                try {
                    rows = scanner.next(batchSize(already));
                } catch (const apache::thrift::transport::TTransportException &) {
                    throw;
                } catch (...) {
                    if (!askedDisabled())
                        throw;
                    enabled = false;
                    return;
                }
                firstBatchRead = true;
            }
        };
        bool closeBrokenOff = false;
        call([&] {
            if (stale) {
                bool failed = false;
                try {
                    closeHBaseScanner(connection, *stale);
                } catch (...) {
                    // Gone with the server or the connection; nothing is left to close.
                    failed = true;
                }
                closeBrokenOff = connection.interrupts() != interruptsBefore || (failed && connection.broken());
                if (closeBrokenOff)
                    return;
            }
            readFirst();
        });
        if (closeBrokenOff) {
            if (cancelled()) {
                // Nothing changed yet but the scanner: the grid keeps its rows, and
                // a next page goes on after them.
                result.cancelled = true;
                return result;
            }
            // The server went away during the close: the read opens a connection anew.
            call(readFirst);
        }
        clearForRefresh();
        if (!enabled) {
            result.outcome = HBaseLoadOutcome::Disabled;
            return result;
        }
        if (refresh)
            layout.addRowKeyColumn();
        if (refused) {
            result.outcome = HBaseLoadOutcome::ScannerRefused;
            try {
                std::rethrow_exception(*refused);
            } catch (const std::exception &e) {
                result.error = hbaseErrorMessage(e);
                // The filter parser's refusal is not a declared error of the interface.
                result.filterRefused = !filter.isEmpty()
                    && dynamic_cast<const apache::thrift::TApplicationException *>(&e) != nullptr;
            }
            return result;
        }
        for (const auto &[name, d] : descriptors)
            layout.addDescribedFamily(d.name.empty() ? name : d.name);

        if (counted)
            call([&] { total = getHBaseTableRowCount(connection, table, filter); });
        qint64 done = already;
        bool begun = false;
        std::optional<ReadAhead<AskedBatch>> ahead;
        while (total == kFullTable || done < total) {
            int asked = batchSize(done);
            if (firstBatchRead) {
                firstBatchRead = false;
            } else if (ahead) {
                // The batch taken before is freed while the next one is waited for.
                std::vector<TRowResult> spent = std::exchange(rows, {});
                call([&] {
                    std::vector<TRowResult>().swap(spent);
                    AskedBatch batch;
                    if (ahead->take(batch))
                        std::tie(asked, rows) = std::move(batch);
                });
            } else {
                call([&] { rows = scanner.next(asked); });
            }
            if (rows.empty())
                break;
            // A scanner gives fewer rows than asked only once it has passed the table's last row.
            const qint64 after = done + qint64(rows.size());
            const bool more = qint64(rows.size()) == asked && (total == kFullTable || after < total);
            if (all && more && !ahead)
                ahead.emplace(2, batchesOf(connection, scanner, kReadAheadBatch, total == kFullTable ? -1 : total - after));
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
            if (result.cancelled || !more)
                break;
        }
        // Batches read ahead of a cancelled load go back to the scanner, for the next page.
        if (ahead)
            call([&] { ahead->finish(); });
        result.outcome = HBaseLoadOutcome::Loaded;
        return result;
    } catch (const apache::thrift::transport::TTransportException &) {
        // A batch may have been lost with the connection: the next load opens
        // a scanner after the grid's last row.
        scanner.forget();
        call([&] { connection.reopenQuietly(); });
        throw;
    }
}

} // namespace kelvara::hbase
