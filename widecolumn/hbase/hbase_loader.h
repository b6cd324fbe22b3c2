#pragma once
// Loading an HBase table into a grid through a scanner that the grid keeps
// between pages, and counting the rows a filter passes.
#include "common/core/call_runner.h"
#include "widecolumn/hbase/hbase_grid.h"

#include <QString>
#include <functional>
#include <optional>

namespace kelvara::hbase {

// The total a load shows when it does not count the rows ("of full table load").
inline constexpr qint64 kFullTable = 2147483647;
// Rows one scanner call asks for: few enough that a cancel waits for little,
// many enough that the round trips do not dominate.
inline constexpr int kScanBatch = 100;
// Rows per call when counting.
inline constexpr int kCountBatch = 1000;

// "Load Progress :: " + done + " of full table load." when total is
// kFullTable, else " of " + total + " rows loaded.".
QString loadProgressText(qint64 done, qint64 total);
// "Table Status :: " + rows + " rows loaded. "
QString tableStatusText(qint64 rows);

// The scanner that feeds one grid, and the last row it passed to the grid.
class HBaseScanner {
public:
    bool isOpen() const { return id_.has_value(); }
    std::optional<ScannerID> id() const { return id_; }
    void set(ScannerID id) { id_ = id; }
    // Closes the scanner on the server and forgets it, also when the server
    // refuses or cannot be reached: the next load opens a new one, which
    // goes on after the last row passed unless the grid starts over.
    void close(HBaseConnection &connection) noexcept;
    // Forgets the scanner without a call: it went with a broken connection
    // (a batch it was reading may be lost with it, so the place is kept here).
    void forget() { id_.reset(); }
    // The grid holds the row now.
    void passed(const std::string &row) { lastRow_ = row; }
    const std::optional<std::string> &lastRow() const { return lastRow_; }
    // The grid starts over: the next scanner reads from the table's first row.
    void startOver() { lastRow_.reset(); }

private:
    std::optional<ScannerID> id_;
    std::optional<std::string> lastRow_;
};

struct HBaseLoadRequest {
    QString table;      // as the selector shows it; empty: no table
    QString filter;     // filter string, already normalised; empty: every row
    bool refresh = true;
    // Rows to add to the grid; nothing: every row that remains.
    std::optional<qint64> pageRows;
};

struct HBaseLoadHooks {
    // Runs the server calls (see CallRunner).
    CallRunner run;
    // The first row arrived (show the progress dialog, hide the grid).
    std::function<void()> beginRows;
    // After each row: rows in the grid so far and the total to reach
    // (kFullTable when not counted); false stops the load (cancelled).
    std::function<bool(qint64 done, qint64 total)> progress;
    // True once the user cancelled: asked after a call whose failure is
    // quiet (closing the old scanner), so the load stops there.
    std::function<bool()> cancelled;
};

enum class HBaseLoadOutcome {
    NoTable,        // nothing selected: the grid stays empty
    Disabled,       // "Table X is disabled."
    ScannerRefused, // the scanner did not open (a filter the server refused, a missing table)
    Loaded,
};

struct HBaseLoadResult {
    HBaseLoadOutcome outcome = HBaseLoadOutcome::Loaded;
    QString error;        // the server's reason for ScannerRefused
    bool filterRefused = false; // the server refused the filter string itself
    qint64 added = 0;
    bool cancelled = false;
};

// One load into the layout's grid.  A refresh closes the grid's scanner,
// empties the grid and rebuilds its bands from the table's descriptors and
// from the cells; other loads continue the kept scanner, or open one that
// starts after the last row the grid got.  When the scanner
// cannot be opened the connection is opened anew.  Failures of the other
// calls pass to the caller; a lost connection is opened anew first and the
// grid's scanner forgotten, so the next load starts cleanly.
HBaseLoadResult loadHBaseRows(HBaseConnection &connection, HBaseGridLayout &layout, HBaseScanner &scanner,
                              const HBaseLoadRequest &request, const HBaseLoadHooks &hooks = {});

// The rows of the table that pass the filter, counted through a scanner of
// its own; kFullTable for a blank filter.
qint64 getHBaseTableRowCount(HbaseIf &api, const std::string &table, const QString &filter);

// A scan description with the filter string and nothing else.
TScan filterScan(const QString &filter);

} // namespace kelvara::hbase
