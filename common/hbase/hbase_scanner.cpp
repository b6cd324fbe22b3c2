#include "common/hbase/hbase_scanner.h"

#include "common/hbase/hbase_rows_reply.h"

#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TTransportException.h>
#include <utility>

namespace kelvara::hbase {

bool isLostScanner(const std::exception &e)
{
    // The interface declares IllegalArgument on a scanner call for an invalid id alone.
    if (dynamic_cast<const IllegalArgument *>(&e))
        return true;
    const auto *io = dynamic_cast<const IOError *>(&e);
    if (!io)
        return false;
    // A region server that let the scanner's lease run out, as the gateway passes it on.
    for (const char *name : {"UnknownScannerException", "ScannerTimeoutException"})
        if (io->message.find(name) != std::string::npos)
            return true;
    return false;
}

namespace {

// A scan description with the filter string and nothing else.
TScan filterScan(const std::string &filter)
{
    TScan scan;
    scan.__set_startRow(std::string());
    scan.__set_stopRow(std::string());
    scan.__set_filterString(filter);
    return scan;
}

bool brokeTheConnection(const std::exception &e)
{
    return dynamic_cast<const apache::thrift::transport::TTransportException *>(&e) ||
           dynamic_cast<const apache::thrift::protocol::TProtocolException *>(&e);
}

} // namespace

HBaseScanner::~HBaseScanner() { close(); }

void HBaseScanner::start(std::string table, std::string filter)
{
    table_ = std::move(table);
    filter_ = std::move(filter);
    id_.reset();
    lastRow_.reset();
    putBack_.clear();
    reopened_ = 0;
}

void HBaseScanner::discard(std::vector<TRowResult> rows) noexcept
{
    // One batch is kept; rows discarded while one waits go here.
    if (spent_.empty())
        spent_ = std::move(rows);
}

void HBaseScanner::putBack(std::vector<TRowResult> rows)
{
    rows.insert(rows.end(), std::make_move_iterator(putBack_.begin()), std::make_move_iterator(putBack_.end()));
    putBack_ = std::move(rows);
}

HbaseClient &HBaseScanner::client()
{
    HbaseClient &api = connection_.api();
    if (id_ && connection_.connectionNumber() != idConnection_) {
        // The connection was opened again since the scanner was: once more
        // from just after the last row read, as after a lost lease.
        id_.reset();
        ++reopened_;
    }
    return api;
}

void HBaseScanner::open()
{
    // An open scanner of this connection, which no call would open anew, stays.
    if (id_ && connection_.connectionNumber() == idConnection_ && !connection_.broken())
        return;
    HbaseClient &api = client();
    if (!id_)
        openOn(api);
}

void HBaseScanner::openOn(HbaseClient &api)
{
    const std::string table = table_.value_or(std::string());
    // The row after the last one read: the key with a zero byte added.
    const std::string from = lastRow_ ? *lastRow_ + '\0' : std::string();
    const std::uint64_t on = connection_.connectionNumber();
    if (filter_.empty()) {
        id_ = api.scannerOpen(table, from, {}, {});
    } else {
        TScan scan = filterScan(filter_);
        scan.__set_startRow(from);
        id_ = api.scannerOpenWithScan(table, scan, {});
    }
    idConnection_ = on;
}

void HBaseScanner::read(std::vector<TRowResult> &rows, int n)
{
    try {
        // No call between the client taken and the batch asked: both go on one connection.
        HbaseClient &api = client();
        if (!id_)
            openOn(api);
        api.send_scannerGetList(*id_, n);
        readScannerRowsReply(*api.getInputProtocol(), rows);
    } catch (const std::exception &e) {
        if (brokeTheConnection(e))
            id_.reset();
        throw;
    }
}

std::vector<TRowResult> HBaseScanner::next(int n)
{
    if (putBack_.empty())
        return fromServer(n);
    const auto taken = long(std::min<size_t>(putBack_.size(), size_t(std::max(n, 0))));
    // The rest from the server first: when that fails, the rows put back stay.
    std::vector<TRowResult> more = taken < n ? fromServer(n - int(taken)) : std::vector<TRowResult>();
    std::vector<TRowResult> rows(std::make_move_iterator(putBack_.begin()), std::make_move_iterator(putBack_.begin() + taken));
    putBack_.erase(putBack_.begin(), putBack_.begin() + taken);
    rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    return rows;
}

std::vector<TRowResult> HBaseScanner::fromServer(int n)
{
    std::vector<TRowResult> rows = std::exchange(spent_, {});
    try {
        read(rows, n);
    } catch (const std::exception &e) {
        if (!isLostScanner(e) || !id_)
            throw;
        // Gone from the server (its lease ran out while the rows waited): once
        // more from just after the last row read.  A new scanner lost at once
        // is the server's answer, not an idle one's.
        id_.reset();
        ++reopened_;
        read(rows, n);
    }
    if (!rows.empty())
        lastRow_ = rows.back().row;
    return rows;
}

std::optional<HBaseScanner::Opened> HBaseScanner::release()
{
    if (!id_)
        return std::nullopt;
    const Opened opened{*id_, idConnection_};
    id_.reset();
    return opened;
}

void HBaseScanner::close() noexcept
{
    const auto opened = release();
    if (!opened)
        return;
    try {
        closeHBaseScanner(connection_, *opened);
    } catch (...) {
        // Gone with the server or the connection; nothing is left to close.
    }
}

void closeHBaseScanner(HBaseConnection &connection, const HBaseScanner::Opened &scanner)
{
    // A broken connection is opened anew by the next call, and would not be
    // the scanner's: nothing is sent, and no connection opened to send it.
    if (connection.broken())
        return;
    HbaseClient &api = connection.api();
    if (connection.connectionNumber() == scanner.connection)
        api.scannerClose(scanner.id);
}

namespace {

// A scanner of one read, closed on every way out; a refusal or an unreachable
// server is ignored there, as the server's scanner then goes anyway.
class ScopedScanner {
public:
    ScopedScanner(HbaseIf &api, ScannerID id) : api_(api), id_(id) {}
    ~ScopedScanner()
    {
        try {
            api_.scannerClose(id_);
        } catch (...) {
        }
    }
    ScopedScanner(const ScopedScanner &) = delete;
    ScopedScanner &operator=(const ScopedScanner &) = delete;
    ScannerID id() const { return id_; }

private:
    HbaseIf &api_;
    ScannerID id_;
};

} // namespace

std::optional<TRowResult> readHBaseRow(HbaseIf &api, const std::string &table, const std::string &key)
{
    TScan scan;
    scan.__set_startRow(key);
    scan.__set_stopRow(key + '\0'); // this row alone
    const ScopedScanner scanner(api, api.scannerOpenWithScan(table, scan, {}));
    std::vector<TRowResult> rows;
    api.scannerGetList(rows, scanner.id(), 1);
    if (rows.empty() || rows.front().row != key)
        return std::nullopt;
    return std::move(rows.front());
}

} // namespace kelvara::hbase
