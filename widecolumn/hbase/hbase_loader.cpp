#include "widecolumn/hbase/hbase_loader.h"

#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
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

void reopenQuietly(HBaseConnection &connection) noexcept
{
    try {
        connection.reopen();
    } catch (...) {
        // Still unreachable: the next call says so.
    }
}

// The scanner's batches read one after another on a thread of its own while
// the grid takes the ones before: the reading thread goes on with the next
// batch as soon as one is read, holding at most two read batches the grid
// has not taken, so the server is never idle waiting for the grid.  It stops
// after a batch shorter than asked, after the rows it was asked for, or at a
// failure, which the grid meets after the batches read before it.  Batches
// read and not taken when it stops go back to the scanner, so the next page
// begins with them; a read still out when the load stops by an exception is
// broken off (the connection opens anew on its next call) and the scanner is
// forgotten, so the next load opens a scanner after the rows it holds.
class ReadAhead {
public:
    ReadAhead(HBaseConnection &connection, HBaseScanner &scanner) : connection_(connection), scanner_(scanner) {}
    ReadAhead(const ReadAhead &) = delete;
    ReadAhead &operator=(const ReadAhead &) = delete;
    ~ReadAhead()
    {
        if (!thread_.joinable())
            return;
        bool reading;
        {
            std::lock_guard<std::mutex> g(lock_);
            stop_ = true;
            reading = reading_;
        }
        changed_.notify_all();
        if (reading)
            connection_.interrupt();
        thread_.join();
        try {
            putBackReady();
        } catch (...) {
            // The rows stay unread: the scanner is forgotten below.
        }
        if (reading || failure_)
            scanner_.forget();
    }

    bool running() const { return thread_.joinable(); }
    // Reads batches of n rows, at most limit rows in all (negative: no limit).
    void start(int n, qint64 limit)
    {
        thread_ = std::thread([this, n, limit] { readAll(n, limit); });
    }
    // Waits for the next batch and the rows asked for it; what a read threw
    // passes through once the batches read before it are taken.
    std::pair<int, std::vector<TRowResult>> take()
    {
        std::unique_lock<std::mutex> l(lock_);
        changed_.wait(l, [&] { return !ready_.empty() || ended_; });
        if (ready_.empty()) {
            if (failure_)
                std::rethrow_exception(failure_);
            return {0, {}};
        }
        auto batch = std::move(ready_.front());
        ready_.erase(ready_.begin());
        l.unlock();
        changed_.notify_all();
        return batch;
    }
    // Stops the reading after the read in progress and puts back to the
    // scanner what was read and not taken; a failure of that read passes through.
    void stop()
    {
        if (!thread_.joinable())
            return;
        {
            std::lock_guard<std::mutex> g(lock_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
        putBackReady();
        if (failure_)
            std::rethrow_exception(std::exchange(failure_, nullptr));
    }

private:
    void readAll(int n, qint64 limit)
    {
        for (;;) {
            const int asked = limit < 0 ? n : int(std::min<qint64>(n, limit));
            {
                std::unique_lock<std::mutex> l(lock_);
                // At most two batches waiting for the grid: the next read
                // begins while the grid is about to take the one before.
                changed_.wait(l, [&] { return ready_.size() < 2 || stop_; });
                if (stop_ || asked <= 0)
                    break;
                reading_ = true;
            }
            std::vector<TRowResult> rows;
            std::exception_ptr failed;
            try {
                rows = scanner_.next(asked);
            } catch (...) {
                failed = std::current_exception();
            }
            const bool last = failed || int(rows.size()) < asked;
            if (limit >= 0)
                limit -= qint64(rows.size());
            {
                std::lock_guard<std::mutex> g(lock_);
                reading_ = false;
                failure_ = failed;
                if (!failed)
                    ready_.emplace_back(asked, std::move(rows));
            }
            changed_.notify_all();
            if (last)
                break;
        }
        {
            std::lock_guard<std::mutex> g(lock_);
            ended_ = true;
        }
        changed_.notify_all();
    }
    // After the thread has ended.
    void putBackReady()
    {
        for (auto it = ready_.rbegin(); it != ready_.rend(); ++it)
            scanner_.putBack(std::move(it->second));
        ready_.clear();
    }

    HBaseConnection &connection_;
    HBaseScanner &scanner_;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::pair<int, std::vector<TRowResult>>> ready_; // read, not taken, in scan order
    std::exception_ptr failure_;
    bool reading_ = false, stop_ = false, ended_ = false;
};

} // namespace

HBaseLoadResult loadHBaseRows(HBaseConnection &connection, HBaseGridLayout &layout, HBaseScanner &scanner,
                              const HBaseLoadRequest &request, const HBaseLoadHooks &hooks)
{
    HBaseLoadResult result;
    gui::GridModel &grid = layout.grid();
    auto call = [&hooks](const std::function<void()> &work) { runCall(hooks.run, work); };
    // A grid that was never laid out is built as on a refresh, whatever the mode.
    const bool refresh = request.refresh || layout.rowKeyColumn() < 0;
    if (refresh) {
        if (scanner.isOpen())
            call([&] { scanner.close(); });
        if (hooks.cancelled && hooks.cancelled()) {
            // Nothing changed yet but the scanner: the grid keeps its rows, and
            // a next page goes on after them.
            result.cancelled = true;
            return result;
        }
    }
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
        clearForRefresh();
        result.outcome = HBaseLoadOutcome::NoTable;
        return result;
    }
    const std::string table = layout.encoding().encode(request.table);
    // A next page goes on with the scan the grid holds, whatever the query text says now.
    if (refresh || !scanner.started())
        scanner.start(table, request.filter.toStdString());
    const QString filter = QString::fromStdString(scanner.filter());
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
        bool enabled = false;
        std::optional<std::exception_ptr> refused;
        std::map<std::string, ColumnDescriptor> descriptors;
        std::vector<TRowResult> rows;
        bool firstBatchRead = false;
        // A page after the rows of an open scan asks only for its rows: a
        // table disabled since shows when its read fails.  A filtered read of
        // every row counts through a scanner of its own first, and asks.
        const bool askEnabled = refresh || !scanner.isOpen() || counted;
        call([&] {
            enabled = !askEnabled || connection.api().isTableEnabled(table);
            if (!enabled)
                return;
            try {
                scanner.open();
            } catch (const std::exception &) {
                refused = std::current_exception();
                reopenQuietly(connection);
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
                    if (askEnabled || connection.api().isTableEnabled(table))
                        throw;
                    enabled = false;
                    return;
                }
                firstBatchRead = true;
            }
        });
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
        ReadAhead ahead(connection, scanner);
        while (total == kFullTable || done < total) {
            int asked = batchSize(done);
            if (firstBatchRead) {
                firstBatchRead = false;
            } else if (ahead.running()) {
                // The batch taken before is freed while the next one is waited for.
                std::vector<TRowResult> spent = std::exchange(rows, {});
                call([&] {
                    std::vector<TRowResult>().swap(spent);
                    std::tie(asked, rows) = ahead.take();
                });
            } else {
                call([&] { rows = scanner.next(asked); });
            }
            if (rows.empty())
                break;
            // A scanner gives fewer rows than asked only once it has passed the table's last row.
            const qint64 after = done + qint64(rows.size());
            const bool more = qint64(rows.size()) == asked && (total == kFullTable || after < total);
            if (all && more && !ahead.running())
                ahead.start(kReadAheadBatch, total == kFullTable ? -1 : total - after);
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
        if (ahead.running())
            call([&] { ahead.stop(); });
        result.outcome = HBaseLoadOutcome::Loaded;
        return result;
    } catch (const apache::thrift::transport::TTransportException &) {
        // A batch may have been lost with the connection: the next load opens
        // a scanner after the grid's last row.
        scanner.forget();
        call([&] { reopenQuietly(connection); });
        throw;
    }
}

} // namespace kelvara::hbase
