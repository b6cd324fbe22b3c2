#pragma once
// A scan of one table through a server-side scanner, read batch by batch by
// the window's grids, the table export and the transfer.  It remembers the
// last row it read, so a scanner the server no longer knows (an HBase
// gateway drops one left idle past its lease and answers that the id is
// invalid) is opened again just after that row and the batch read from
// there: no row is skipped and none is read twice.  So is a scanner opened on
// a connection that has since been opened again: its id is never sent on the
// new one, where it may name another client's scanner (a restarted gateway,
// or another one behind a balancer, counts its scanners from 0).
#include "common/hbase/hbase_client.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvara::hbase {

// The server's answer that it does not know the scanner: IllegalArgument on a
// scanner call, or an IOError naming an unknown or timed-out scanner.
bool isLostScanner(const std::exception &e);

class HBaseScanner {
public:
    explicit HBaseScanner(HBaseConnection &connection) : connection_(connection) {}
    // Closes the server's scanner when one is open and the connection is whole.
    ~HBaseScanner();
    HBaseScanner(const HBaseScanner &) = delete;
    HBaseScanner &operator=(const HBaseScanner &) = delete;

    // A new scan of the table (its name as sent) through the filter string
    // (empty: every row), from the table's first row.  An open scanner is
    // forgotten: close() it first.
    void start(std::string table, std::string filter = {});
    bool started() const { return table_.has_value(); }
    const std::string &filter() const { return filter_; }

    bool isOpen() const { return id_.has_value(); }
    std::optional<ScannerID> id() const { return id_; }
    // Opens the server's scanner unless one is open: from just after the last
    // row read, or from the first row.  The server's refusal (a filter it does
    // not take, a missing table) passes to the caller.
    void open();
    // The next rows, at most n; fewer only once the scan has passed the
    // table's last row.  Opens the scanner when none is open.  A transport
    // failure forgets the scanner (the next read opens one after the last row
    // read, as a batch may have been lost on the way).
    std::vector<TRowResult> next(int n);
    // Closes the scanner on the server and forgets it; a refusal or an
    // unreachable server is ignored, as the server's scanner then goes anyway.
    void close() noexcept;
    // Forgets the scanner without a call.
    void forget() { id_.reset(); }
    // The open scanner and the connection it belongs to, forgotten here, for
    // closeHBaseScanner() later (a refresh closes the old one in the trip
    // that opens the new one).
    struct Opened {
        ScannerID id;
        std::uint64_t connection;
    };
    std::optional<Opened> release();
    // Rows read and not taken (a batch read ahead of a load that stopped): the
    // next reads give them first, then go on after them.
    void putBack(std::vector<TRowResult> rows);
    // Rows the caller is done with: the next batch is read into them (their
    // strings and map nodes used again), so neither the caller's thread nor
    // the reading one frees and allocates them anew for each batch.
    void discard(std::vector<TRowResult> rows) noexcept;

    const std::optional<std::string> &lastRow() const { return lastRow_; }
    // Scanners opened again after the server lost one or the connection it
    // was opened on was opened again, since start().
    int reopened() const { return reopened_; }

private:
    std::vector<TRowResult> fromServer(int n);
    void read(std::vector<TRowResult> &rows, int n);
    // The client for the scanner's next call; a scanner of an earlier
    // connection is forgotten, to be opened again after the last row read.
    HbaseClient &client();
    void openOn(HbaseClient &api);

    HBaseConnection &connection_;
    std::optional<std::string> table_;
    std::string filter_;
    std::optional<ScannerID> id_;
    std::uint64_t idConnection_ = 0; // the connection id_ was opened on
    std::optional<std::string> lastRow_;
    std::vector<TRowResult> putBack_; // in scan order, before the scanner's next row
    std::vector<TRowResult> spent_; // discard()ed, the next batch read into them
    int reopened_ = 0;
};

// Closes a released scanner, when the connection is still the one it was
// opened on (on another, its id may be another client's scanner; the
// gateway that gave it drops it with its lease).  Throws like api().
void closeHBaseScanner(HBaseConnection &connection, const HBaseScanner::Opened &scanner);

// The row of the table with this key as it is stored now; nothing when the
// table has no such row.  (A scanner from the key to the key after it.)
std::optional<TRowResult> readHBaseRow(HbaseIf &api, const std::string &table, const std::string &key);

} // namespace kelvara::hbase
