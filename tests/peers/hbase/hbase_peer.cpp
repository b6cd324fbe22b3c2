// kelvara-peer-hbase --port N [--host 127.0.0.1] [--log-calls] [--transport framed|buffered]
//                   [--scanner-lease-ms N] [--lost-scanner illegal-argument|unknown-scanner]
//                   [--stack-traces] [--idle-timeout-ms N] [--max-frame-bytes N] [--thrift2]
//                   [--before-2.2] [--drop-connection-at OPERATION:N]
// --log-calls prints a "call <operation>" line for every call a client makes,
// before it is answered.
// --transport: the framed transport (the default here) or the buffered one,
// HBase's own default.
// --scanner-lease-ms: a scanner left idle longer is dropped, as HBase drops
// one whose lease ran out, and a "scanner <id> expired" line is printed; a
// later call on it is answered as for an unknown scanner: IllegalArgument
// "scanner ID is invalid" (the gateway's answer), or with --lost-scanner
// unknown-scanner an IOError naming UnknownScannerException (a region
// server's answer passed on).
// --stack-traces: every IOError message carries a Java stack trace after its
// first line, as HBase 2 sends them.
// --idle-timeout-ms, --max-frame-bytes, --drop-connection-at: see tests/peers/thrift/peer_connections.h
// (HBase's gateway closes a connection idle for 60 s, and its framed transport
// takes frames of 2 MB, unless configured otherwise).
// --thrift2: the server answers as HBase's Thrift2 gateway (hbase thrift2),
// which listens on the same port: getThriftServerType gives TWO, and every
// call of the Thrift1 interface is an unknown method.
// --before-2.2: a gateway of HBase before 2.2, which has no
// getThriftServerType (HBASE-21652 added it to both interfaces): it is an
// unknown method, to a Thrift2 gateway as to a Thrift1 one.
// Unknown methods are answered as libthrift's processors answer them: a
// TApplicationException UNKNOWN_METHOD "Invalid method name: '<name>'".
//
// The gateway's process, not the cluster behind it, can be stopped and
// started again, as a gateway restarted (or a balancer sending a connection to
// another gateway) is met: SIGUSR1 stops it (every connection closed, the port
// refusing new ones, every scanner gone; "gateway stopped" is printed once
// it is so), SIGUSR2 starts it again ("gateway started", printed as it
// listens).  Tables and rows stay, as the cluster keeps them; scanner ids
// are counted from 0 again, as a new gateway process counts them
// (ThriftHBaseServiceHandler.addScanner: nextScannerId++, from 0).
// An HBase Thrift (version 1) gateway kept in memory: tables with column
// families, rows with timestamped cell versions, enable/disable state and
// scanners with filter strings.  It refuses what an HBase server refuses in
// the cases Kelvara's tests exercise.
#include "Hbase.h"
#include "tests/peers/hbase/filter_language.h"
#include "tests/peers/thrift/peer_connections.h"

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/server/TServer.h>
#include <thrift/server/TThreadedServer.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TServerSocket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <pthread.h>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace kh = kelvara::hbase;
using kelvara::peer::hbase::Cell;
using kelvara::peer::hbase::Cells;
using kelvara::peer::hbase::Filter;
using kelvara::peer::hbase::ScanProgress;

namespace {

bool gStackTraces = false;

// Where HBase 2's gateway would have been when it failed, as its stack trace says.
std::string javaStackTrace()
{
    return "\n\tat org.apache.hadoop.hbase.thrift.ThriftHBaseServiceHandler.getTable(ThriftHBaseServiceHandler.java:181)"
           "\n\tat org.apache.hadoop.hbase.thrift.ThriftHBaseServiceHandler.scannerOpen(ThriftHBaseServiceHandler.java:1024)"
           "\n\tat sun.reflect.GeneratedMethodAccessor12.invoke(Unknown Source)"
           "\n\tat java.lang.reflect.Method.invoke(Method.java:498)"
           "\n\tat org.apache.thrift.ProcessFunction.process(ProcessFunction.java:38)"
           "\n\tat java.lang.Thread.run(Thread.java:748)";
}

[[noreturn]] void ioError(const std::string &message)
{
    kh::IOError e;
    e.message = gStackTraces ? message + javaStackTrace() : message;
    e.canRetry = false;
    throw e;
}

// Parts of the interface Kelvara never sends fail loudly rather than half-work.
[[noreturn]] void unsupported(const std::string &what)
{
    throw std::logic_error("The HBase test server does not support " + what + ".");
}

[[noreturn]] void illegalArgument(const std::string &message)
{
    kh::IllegalArgument e;
    e.message = message;
    throw e;
}

using ColumnKey = std::pair<std::string, std::string>; // family, qualifier
// Versions of one cell, newest first.
using Versions = std::vector<std::pair<int64_t, std::string>>;
using Row = std::map<ColumnKey, Versions>;

struct Table {
    std::vector<kh::ColumnDescriptor> families; // in creation order, names without ":"
    bool enabled = true;
    std::map<std::string, Row> rows;

    const kh::ColumnDescriptor *family(const std::string &name) const
    {
        for (const auto &f : families)
            if (f.name == name)
                return &f;
        return nullptr;
    }
};

using Clock = std::chrono::steady_clock;

struct Scanner {
    Clock::time_point lastUsed = Clock::now();
    std::string table;
    std::string startRow;
    std::string stopRow; // empty: to the end
    std::unique_ptr<Filter> filter;
    std::optional<std::string> lastRow;
    ScanProgress progress;
};

// "family:qualifier", "family:" and "family" (no qualifier) as HBase reads them.
ColumnKey parseColumn(const std::string &column)
{
    const size_t colon = column.find(':');
    if (colon == std::string::npos)
        return {column, std::string()};
    return {column.substr(0, colon), column.substr(colon + 1)};
}

bool isLegalTableName(const std::string &name)
{
    if (name.empty() || name[0] == '.' || name[0] == '-')
        return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
            || c == '.';
    });
}

class Store : public kh::HbaseIf {
public:
    // lease: how long a scanner may stay idle; zero keeps scanners until closed.
    explicit Store(std::chrono::milliseconds lease, bool unknownScannerAnswer)
        : lease_(lease), unknownScannerAnswer_(unknownScannerAnswer)
    {
    }

    // Drops every scanner idle past its lease; the caller does so now and then.
    void expireScanners()
    {
        if (lease_.count() <= 0)
            return;
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        for (auto it = scanners_.begin(); it != scanners_.end();) {
            if (now - it->second->lastUsed > lease_) {
                std::cout << "scanner " << it->first << " expired" << std::endl;
                it = scanners_.erase(it);
            } else {
                ++it;
            }
        }
    }

    kh::TThriftServerType::type getThriftServerType() override
    {
        return thrift2_ ? kh::TThriftServerType::TWO : kh::TThriftServerType::ONE;
    }
    void answerAsThrift2() { thrift2_ = true; }

    // The gateway's process went: its scanners with it, and the next process counts them from 0.
    void forgetScanners()
    {
        std::lock_guard lock(mutex_);
        scanners_.clear();
        nextScanner_ = 0;
    }

    void enableTable(const std::string &name) override
    {
        std::lock_guard lock(mutex_);
        Table &t = table(name);
        if (t.enabled)
            ioError("org.apache.hadoop.hbase.TableNotDisabledException: " + name);
        t.enabled = true;
    }

    void disableTable(const std::string &name) override
    {
        std::lock_guard lock(mutex_);
        Table &t = table(name);
        if (!t.enabled)
            ioError("org.apache.hadoop.hbase.TableNotEnabledException: " + name);
        t.enabled = false;
    }

    bool isTableEnabled(const std::string &name) override
    {
        std::lock_guard lock(mutex_);
        return table(name).enabled;
    }

    void compact(const std::string &name) override
    {
        std::lock_guard lock(mutex_);
        table(name);
    }

    void majorCompact(const std::string &name) override
    {
        std::lock_guard lock(mutex_);
        table(name);
    }

    void getTableNames(std::vector<std::string> &out) override
    {
        std::lock_guard lock(mutex_);
        out.clear();
        for (const auto &[name, t] : tables_)
            out.push_back(name);
    }

    void getColumnDescriptors(std::map<std::string, kh::ColumnDescriptor> &out, const std::string &name) override
    {
        std::lock_guard lock(mutex_);
        out.clear();
        for (kh::ColumnDescriptor d : table(name).families) {
            d.name += ':';
            out[d.name] = d;
        }
    }

    void createTable(const std::string &name, const std::vector<kh::ColumnDescriptor> &families) override
    {
        std::lock_guard lock(mutex_);
        if (!isLegalTableName(name))
            illegalArgument("java.lang.IllegalArgumentException: Illegal table name: " + name);
        if (tables_.count(name)) {
            kh::AlreadyExists e;
            e.message = "table name already in use";
            throw e;
        }
        if (families.empty())
            ioError("org.apache.hadoop.hbase.DoNotRetryIOException: Table should have at least one column family.");
        Table t;
        for (const kh::ColumnDescriptor &in : families) {
            kh::ColumnDescriptor d = in;
            d.name = parseColumn(in.name).first;
            checkFamily(d);
            if (t.family(d.name))
                illegalArgument("java.lang.IllegalArgumentException: Column family '" + d.name + "' already exists");
            t.families.push_back(d);
        }
        tables_[name] = std::move(t);
    }

    void deleteTable(const std::string &name) override
    {
        std::lock_guard lock(mutex_);
        if (table(name).enabled)
            ioError("org.apache.hadoop.hbase.TableNotDisabledException: " + name);
        tables_.erase(name);
    }

    void mutateRow(const std::string &name, const std::string &row, const std::vector<kh::Mutation> &mutations,
                   const std::map<std::string, std::string> &) override
    {
        std::lock_guard lock(mutex_);
        Table &t = enabledTable(name);
        if (row.empty())
            illegalArgument("java.lang.IllegalArgumentException: Row length is 0");
        // Every mutation is checked first: a row is changed whole or not at all.
        for (const kh::Mutation &m : mutations) {
            const auto [family, qualifier] = parseColumn(m.column);
            if (!t.family(family))
                ioError("org.apache.hadoop.hbase.regionserver.NoSuchColumnFamilyException: Column family " + family
                        + " does not exist in region " + name);
        }
        const int64_t ts = nextTimestamp();
        Row &r = t.rows[row];
        // Deletes go first, as the gateway applies a row's Delete before its Put:
        // "family:qualifier" (also an empty qualifier) removes every version of
        // that cell, a bare "family" every cell of the family.
        for (const kh::Mutation &m : mutations) {
            if (!m.isDelete)
                continue;
            if (m.column.find(':') == std::string::npos)
                std::erase_if(r, [&](const auto &cell) { return cell.first.first == m.column; });
            else
                r.erase(parseColumn(m.column));
        }
        for (const kh::Mutation &m : mutations) {
            if (m.isDelete)
                continue;
            const ColumnKey key = parseColumn(m.column);
            Versions &v = r[key];
            v.insert(v.begin(), {ts, m.value});
            const int keep = std::max(1, t.family(key.first)->maxVersions);
            if (static_cast<int>(v.size()) > keep)
                v.resize(keep);
        }
        if (r.empty())
            t.rows.erase(row); // a row whose last cell went is no longer there
    }

    void deleteAllRow(const std::string &name, const std::string &row, const std::map<std::string, std::string> &) override
    {
        std::lock_guard lock(mutex_);
        Table &t = enabledTable(name);
        // HBase's gateway does not declare this refusal: it reaches the client as an application error.
        if (row.empty())
            throw std::invalid_argument("Row length is 0");
        t.rows.erase(row);
    }

    kh::ScannerID scannerOpenWithScan(const std::string &name, const kh::TScan &scan,
                                      const std::map<std::string, std::string> &) override
    {
        std::lock_guard lock(mutex_);
        auto s = std::make_unique<Scanner>();
        s->table = name;
        enabledTable(name);
        if (scan.__isset.startRow)
            s->startRow = scan.startRow;
        if (scan.__isset.stopRow)
            s->stopRow = scan.stopRow;
        if ((scan.__isset.columns && !scan.columns.empty()) || scan.__isset.timestamp
            || (scan.__isset.sortColumns && scan.sortColumns) || (scan.__isset.reversed && scan.reversed)
            || (scan.__isset.batchSize && scan.batchSize > 0))
            unsupported("column lists, time stamps, sorted columns, reversed scans and batches");
        // A filter string that does not parse fails the call as HBase's own
        // parser does: with an undeclared exception, an application error.
        if (scan.__isset.filterString && !scan.filterString.empty())
            s->filter = kelvara::peer::hbase::parseFilter(scan.filterString);
        return addScanner(std::move(s));
    }

    kh::ScannerID scannerOpen(const std::string &name, const std::string &startRow,
                              const std::vector<std::string> &columns,
                              const std::map<std::string, std::string> &) override
    {
        std::lock_guard lock(mutex_);
        auto s = std::make_unique<Scanner>();
        s->table = name;
        enabledTable(name);
        s->startRow = startRow;
        if (!columns.empty())
            unsupported("column lists");
        return addScanner(std::move(s));
    }

    void scannerGet(std::vector<kh::TRowResult> &out, kh::ScannerID id) override { scannerGetList(out, id, 1); }

    void scannerGetList(std::vector<kh::TRowResult> &out, kh::ScannerID id, int32_t nbRows) override
    {
        std::lock_guard lock(mutex_);
        out.clear();
        Scanner &s = scanner(id);
        const auto tit = tables_.find(s.table);
        if (tit == tables_.end())
            ioError("org.apache.hadoop.hbase.TableNotFoundException: " + s.table);
        // A disabled table's regions are closed: the scan's next call finds none.
        const Table &t = enabledTable(s.table);
        while (static_cast<int32_t>(out.size()) < nbRows && !s.progress.finished) {
            auto it = s.lastRow ? t.rows.upper_bound(*s.lastRow) : t.rows.lower_bound(s.startRow);
            if (it == t.rows.end() || (!s.stopRow.empty() && it->first >= s.stopRow)) {
                s.progress.finished = true;
                break;
            }
            s.lastRow = it->first;
            Cells cells = latestCells(it->second);
            if (cells.empty())
                continue;
            std::optional<Cells> kept = s.filter ? s.filter->apply(it->first, cells, s.progress) : std::optional(cells);
            if (!kept || kept->empty())
                continue;
            ++s.progress.rowsReturned;
            out.push_back(toResult(it->first, *kept));
        }
    }

    void scannerClose(kh::ScannerID id) override
    {
        std::lock_guard lock(mutex_);
        scanner(id);
        scanners_.erase(id);
    }

private:
    Table &table(const std::string &name)
    {
        auto it = tables_.find(name);
        if (it == tables_.end())
            ioError("org.apache.hadoop.hbase.TableNotFoundException: " + name);
        return it->second;
    }

    Table &enabledTable(const std::string &name)
    {
        Table &t = table(name);
        if (!t.enabled)
            ioError("org.apache.hadoop.hbase.TableNotEnabledException: " + name + " is disabled.");
        return t;
    }

    Scanner &scanner(kh::ScannerID id)
    {
        auto it = scanners_.find(id);
        if (it == scanners_.end()) {
            if (unknownScannerAnswer_)
                ioError("org.apache.hadoop.hbase.UnknownScannerException: org.apache.hadoop.hbase.UnknownScannerException: "
                        "Unknown scanner '" + std::to_string(id) + "'. This can happen due to any of the following "
                        "reasons: a) Scanner id given is wrong, b) Scanner lease expired because of long wait between "
                        "consecutive client checkins, c) Server may be closing down, d) RegionServer restart during "
                        "upgrade.");
            illegalArgument("scanner ID is invalid");
        }
        it->second->lastUsed = Clock::now();
        return *it->second;
    }

    kh::ScannerID addScanner(std::unique_ptr<Scanner> s)
    {
        const kh::ScannerID id = nextScanner_++;
        scanners_[id] = std::move(s);
        return id;
    }

    static void checkFamily(const kh::ColumnDescriptor &d)
    {
        if (d.name.empty())
            illegalArgument("java.lang.IllegalArgumentException: Column Family name can not be empty");
        if (d.name[0] == '.')
            illegalArgument("java.lang.IllegalArgumentException: Column Family names cannot start with a period: "
                            + d.name);
        for (unsigned char c : d.name)
            if (c < 0x20 || c == 0x7f)
                illegalArgument("java.lang.IllegalArgumentException: Illegal character in column family name");
        if (d.maxVersions <= 0)
            illegalArgument("java.lang.IllegalArgumentException: Maximum versions must be positive");
        static const std::set<std::string> compressions = {"none", "gz", "lzo", "snappy", "lz4", "bzip2", "zstd"};
        std::string comp = d.compression;
        std::transform(comp.begin(), comp.end(), comp.begin(), [](unsigned char c) { return std::tolower(c); });
        if (!compressions.count(comp))
            illegalArgument("java.lang.IllegalArgumentException: Unsupported compression algorithm name: "
                            + d.compression);
        static const std::set<std::string> blooms = {"NONE", "ROW", "ROWCOL", "ROWPREFIX_FIXED_LENGTH"};
        if (!blooms.count(d.bloomFilterType))
            illegalArgument("java.lang.IllegalArgumentException: No enum constant "
                            "org.apache.hadoop.hbase.regionserver.BloomType."
                            + d.bloomFilterType);
    }

    static Cells latestCells(const Row &row)
    {
        Cells cells;
        for (const auto &[key, versions] : row)
            if (!versions.empty())
                cells.push_back({key.first, key.second, versions.front().second, versions.front().first});
        return cells;
    }

    static kh::TRowResult toResult(const std::string &row, const Cells &cells)
    {
        kh::TRowResult r;
        r.row = row;
        for (const Cell &c : cells) {
            kh::TCell cell;
            cell.value = c.value;
            cell.timestamp = c.timestamp;
            r.columns[c.family + ":" + c.qualifier] = cell;
        }
        r.__isset.columns = true;
        return r;
    }

    int64_t nextTimestamp()
    {
        const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        lastTimestamp_ = std::max(now, lastTimestamp_ + 1);
        return lastTimestamp_;
    }

    std::chrono::milliseconds lease_;
    bool unknownScannerAnswer_;
    bool thrift2_ = false;
    std::mutex mutex_;
    std::map<std::string, Table> tables_;
    std::map<kh::ScannerID, std::unique_ptr<Scanner>> scanners_;
    kh::ScannerID nextScanner_ = 0;
    int64_t lastTimestamp_ = 0;
};

// The methods the gateway has: a Thrift2 gateway none of the Thrift1
// interface but the server type, a gateway before 2.2 not that.  Any other is
// answered as a Thrift processor answers a method it does not know.
class GatewayProcessor : public kh::HbaseProcessor {
public:
    GatewayProcessor(std::shared_ptr<kh::HbaseIf> handler, bool thrift2, bool before22)
        : kh::HbaseProcessor(std::move(handler)), thrift2_(thrift2), before22_(before22)
    {
    }

protected:
    bool dispatchCall(apache::thrift::protocol::TProtocol *in, apache::thrift::protocol::TProtocol *out,
                      const std::string &name, int32_t seqid, void *context) override
    {
        using namespace apache::thrift;
        const bool known = name == "getThriftServerType" ? !before22_ : !thrift2_;
        if (known)
            return kh::HbaseProcessor::dispatchCall(in, out, name, seqid, context);
        in->skip(protocol::T_STRUCT);
        in->readMessageEnd();
        in->getTransport()->readEnd();
        TApplicationException unknown(TApplicationException::UNKNOWN_METHOD, "Invalid method name: '" + name + "'");
        out->writeMessageBegin(name, protocol::T_EXCEPTION, seqid);
        unknown.write(out);
        out->writeMessageEnd();
        out->getTransport()->writeEnd();
        out->getTransport()->flush();
        return true;
    }

private:
    bool thrift2_, before22_;
};

// Says when the gateway listens again.
class StartedLine : public apache::thrift::server::TServerEventHandler {
public:
    void preServe() override { std::cout << "gateway started" << std::endl; }
};

} // namespace

int main(int argc, char **argv)
{
    std::string host = "127.0.0.1";
    int port = 0;
    bool logCalls = false;
    bool buffered = false;
    bool unknownScanner = false;
    long leaseMs = 0;
    bool thrift2 = false;
    bool before22 = false;
    kelvara::peer::ConnectionOptions connections;
    const std::string usage = std::string("usage: kelvara-peer-hbase --port N [--host 127.0.0.1] [--log-calls] "
                                          "[--transport framed|buffered] [--scanner-lease-ms N] "
                                          "[--lost-scanner illegal-argument|unknown-scanner] [--stack-traces] ") +
                              kelvara::peer::connectionOptionsUsage() +
                              " [--thrift2] [--before-2.2]\n";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (kelvara::peer::parseConnectionOption(argc, argv, i, connections))
            continue;
        if (arg == "--thrift2")
            thrift2 = true;
        else if (arg == "--before-2.2")
            before22 = true;
        else if (arg == "--port" && hasValue)
            port = std::atoi(argv[++i]);
        else if (arg == "--host" && hasValue)
            host = argv[++i];
        else if (arg == "--log-calls")
            logCalls = true;
        else if (arg == "--transport" && hasValue && (std::string(argv[i + 1]) == "framed" || std::string(argv[i + 1]) == "buffered"))
            buffered = std::string(argv[++i]) == "buffered";
        else if (arg == "--scanner-lease-ms" && hasValue && std::atol(argv[i + 1]) > 0)
            leaseMs = std::atol(argv[++i]);
        else if (arg == "--lost-scanner" && hasValue
                 && (std::string(argv[i + 1]) == "illegal-argument" || std::string(argv[i + 1]) == "unknown-scanner"))
            unknownScanner = std::string(argv[++i]) == "unknown-scanner";
        else if (arg == "--stack-traces")
            gStackTraces = true;
        else {
            std::cerr << usage;
            return 2;
        }
    }
    if (port <= 0 || port > 65535) {
        std::cerr << "kelvara-peer-hbase: --port N is required\n";
        return 2;
    }
    using namespace apache::thrift;
    // The gateway's stop and start signals are taken by a thread of their own:
    // blocked here, before any thread starts, so every thread inherits it.
    sigset_t gatewaySignals;
    sigemptyset(&gatewaySignals);
    sigaddset(&gatewaySignals, SIGUSR1);
    sigaddset(&gatewaySignals, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &gatewaySignals, nullptr);

    auto handler = std::make_shared<Store>(std::chrono::milliseconds(leaseMs), unknownScanner);
    if (thrift2)
        handler->answerAsThrift2();
    auto processor = std::make_shared<GatewayProcessor>(handler, thrift2, before22);
    if (kelvara::peer::CallEvents::wanted(logCalls, connections))
        processor->setEventHandler(std::make_shared<kelvara::peer::CallEvents>(logCalls, connections));
    if (leaseMs > 0) {
        // Leases are looked at a few times per lease, so a scanner goes soon after its lease ran out.
        const auto every = std::chrono::milliseconds(std::max(10L, leaseMs / 5));
        std::thread([handler, every] {
            for (;;) {
                std::this_thread::sleep_for(every);
                handler->expireScanners();
            }
        }).detach();
    }

    std::mutex gatewayMutex;
    std::condition_variable gatewayWanted;
    bool up = true;
    std::shared_ptr<server::TThreadedServer> gateway;
    std::thread([&] {
        for (;;) {
            int sig = 0;
            if (sigwait(&gatewaySignals, &sig) != 0)
                continue;
            std::lock_guard lock(gatewayMutex);
            if (sig == SIGUSR1 && up) {
                up = false;
                if (gateway)
                    gateway->stop();
            } else if (sig == SIGUSR2 && !up) {
                up = true;
                gatewayWanted.notify_all();
            }
        }
    }).detach();

    std::cout << "kelvara-peer-hbase listening on " << host << ":" << port << (buffered ? " (buffered)" : " (framed)")
              << std::endl;
    for (;;) {
        {
            std::unique_lock lock(gatewayMutex);
            gatewayWanted.wait(lock, [&] { return up; });
            gateway = std::make_shared<server::TThreadedServer>(
                processor, kelvara::peer::listeningSocket(host, port, connections),
                std::make_shared<kelvara::peer::ConnectionTransports>(connections, !buffered),
                std::make_shared<protocol::TBinaryProtocolFactory>());
            gateway->setServerEventHandler(std::make_shared<StartedLine>());
        }
        // Returns once stopped, its port closed and every connection ended.
        gateway->serve();
        {
            std::lock_guard lock(gatewayMutex);
            gateway.reset();
        }
        handler->forgetScanners();
        std::cout << "gateway stopped" << std::endl;
    }
    return 0;
}
