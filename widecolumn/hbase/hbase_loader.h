#pragma once
// Loading an HBase table into a grid through a scanner that the grid keeps
// between pages, and counting the rows a filter passes.
#include "common/core/call_runner.h"
#include "common/hbase/hbase_scanner.h"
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
// Rows per call of a load of every row after its first batch, read on a
// thread of their own while the grid takes the batch before: enough that the
// trips do not dominate, few enough that the two batches held at a time stay
// small beside the grid.
inline constexpr int kReadAheadBatch = 500;
// Rows per call when counting.
inline constexpr int kCountBatch = 1000;

// "Load Progress :: " + done + " of full table load." when total is
// kFullTable, else " of " + total + " rows loaded.".
QString loadProgressText(qint64 done, qint64 total);
// "Table Status :: " + rows + " rows loaded. "
QString tableStatusText(qint64 rows);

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

// One load into the layout's grid through the grid's scanner (on the same
// connection).  A refresh closes the grid's scanner, empties the grid (and
// forgets its layout) once the server has answered the first call, starts
// a new scan of the request's table and filter and rebuilds the bands from
// the table's descriptors and from the cells; other loads continue the kept
// scan, whose scanner the server may have dropped meanwhile (it is opened
// again after the grid's last row).  When the scanner cannot be opened the
// connection is opened anew.  Failures of the other calls pass to the
// caller; a lost connection is opened anew first and the grid's scanner
// forgotten, so the next load goes on after the grid's last row.  A load of
// every row reads each batch after the first while the grid takes the one
// before; a batch read so and not taken (the load was cancelled) goes back
// to the scanner, so the next page begins with it.
HBaseLoadResult loadHBaseRows(HBaseConnection &connection, HBaseGridLayout &layout, HBaseScanner &scanner,
                              const HBaseLoadRequest &request, const HBaseLoadHooks &hooks = {});

// The rows of the table that pass the filter, counted through a scanner of
// its own; kFullTable for a blank filter.
qint64 getHBaseTableRowCount(HBaseConnection &connection, const std::string &table, const QString &filter);

} // namespace kelvara::hbase
