#pragma once
// What every kind's load benchmark reports in one run: the window's load
// "all" of 10,000, 30,000 and 300,000 rows beside the best raw client of the
// same protocol reading the same rows in pages, their ratio (medians of the
// runs), the resident memory each window load left per row and the raw data's
// size per row.
//
// A benchmark seeds one object per size, then calls addLoads() with two
// functions: one opens a window, loads everything and returns what a
// LoadMeter measured while the window still held its rows; the other reads
// the same rows with the raw client and returns its seconds.  run() runs them
// through Google Benchmark (so --benchmark_filter works) and prints the table.
#include <QString>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kelvara::bench {

// The row counts every kind loads.
inline const std::vector<qint64> kLoadSizes{10000, 30000, 300000};

// Bytes malloc handed out and has not got back (all arenas).
size_t heapInUse();
// The process's resident set.
size_t residentBytes();
// Whether the command line's --benchmark_filter names a size (by its number
// or also, when given, by alias), or there is no filter: a benchmark whose
// seeding is slow seeds only those.
bool sizeWanted(int argc, char **argv, qint64 rows, const char *alias = nullptr);
// The processor time of this process so far (every thread).
double processCpuSeconds();
// The median (0 of none).
double medianOf(std::vector<double> v);
// Gives freed pages back to the system, so the next growth is what a load keeps.
void releaseFreeMemory();

// One load: time, and the heap and resident memory it left.  Make it just
// before the load; stop() it while what the load built is still alive.
class LoadMeter {
public:
    struct Result {
        double seconds = 0;
        double heapBytes = 0;
        double residentBytes = 0;
        bool ok = true;  // the load gave every row
    };
    LoadMeter();
    Result stop(bool ok = true) const;

private:
    size_t heap_, resident_;
    std::chrono::steady_clock::time_point start_;
};

class LoadReport {
public:
    // kind: "MongoDB, 20 attributes"; rawClient: what the raw client does;
    // rawSize: what the raw size counts.
    LoadReport(QString kind, QString windowLoad, QString rawClient, QString rawSize);

    // The raw data's size of the object of that many rows.
    void setRawBytes(qint64 rows, double bytes);
    using WindowLoad = std::function<LoadMeter::Result(qint64 rows)>;
    using RawLoad = std::function<double(qint64 rows)>;
    // Registers window_all/<rows> and raw_paged/<rows> (runs each, for the
    // table) and interleaved/<rows>: pairs of a window load and a raw read in
    // turns, for a ratio the machine's swings do not tilt.
    void addLoads(WindowLoad window, RawLoad raw, int runs = 3, int pairs = 7);

    // Runs the benchmarks the filter names and prints the table.
    void run(int *argc, char **argv);
    void print() const;

private:
    struct Size {
        std::vector<LoadMeter::Result> window;
        std::vector<double> raw;
        double rawBytes = 0;
    };
    QString kind_, windowLoad_, rawClient_, rawSize_;
    std::map<qint64, Size> sizes_;
};

} // namespace kelvara::bench
