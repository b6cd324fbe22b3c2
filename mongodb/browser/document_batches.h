#pragma once
// The documents of one load, read from a cursor in batches.  The first batch
// is read by the caller (with the other calls of its first trip to the
// server); after it a thread of its own reads the next batches one after
// another, a few ahead of the grid that takes them, so the server always has
// the next request while the grid builds rows.
#include "common/core/read_ahead.h"

#include <bson/bson.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelvara {

class DocumentBatches {
public:
    // A batch's documents lie back to back (each BSON document starts with its
    // length); last: the cursor ended in this batch.
    struct Batch {
        std::string bytes;
        size_t count = 0;
        bool last = false;
        // The document starting at at, which then moves past it; false after
        // the last one (or at bytes that hold no whole document).
        bool next(size_t &at, bson_t &document) const;
    };
    // The next document, or null at the cursor's end; may throw.  The
    // document need only live until the next call.
    using NextDocument = std::function<const _bson_t *()>; // bson_t, whose alignment a template argument drops

    // Reads at most total documents.  The first batch holds firstBatch
    // documents, each next one twice as many up to maxBatch (and 4 MB a batch).
    DocumentBatches(NextDocument next, int64_t total, size_t firstBatch = 100, size_t maxBatch = 1000,
                    size_t readyAhead = 3);
    ~DocumentBatches();
    DocumentBatches(const DocumentBatches &) = delete;
    DocumentBatches &operator=(const DocumentBatches &) = delete;

    // Reads the next batch on the caller's thread (before readAhead()).
    void read(Batch &into);
    // Whether documents remain to be read: the total is not reached and the
    // cursor has not ended.
    bool more() const;

    // From now on the batches are read on a thread of their own, at most
    // readyAhead of them waiting to be taken.  interrupt ends a server call
    // that thread is waiting on (from another thread); stop() uses it.
    void readAhead(std::function<void()> interrupt);
    // Blocks until a batch can be taken or reading has ended.
    void waitForBatch();
    // Moves the next batch read ahead into into (whose buffer goes back to the
    // reader); false when none is waiting.  Once every batch read before a
    // failure was taken, the failure is thrown here.
    bool take(Batch &into);
    // Stops reading and waits for the thread; a read still out is
    // interrupted.  Batches not taken, and a failure not told, are dropped.
    void stop();

private:
    NextDocument next_;
    const int64_t total_;
    size_t batchLimit_;
    const size_t maxBatch_, readyAhead_;
    // Touched only by whoever reads (the caller, then the thread).
    int64_t read_ = 0;
    bool ended_ = false;

    // Buffers of batches taken, for the reading to fill again.
    std::mutex spareLock_;
    std::vector<std::string> spare_;
    std::optional<ReadAhead<Batch>> ahead_;
};

} // namespace kelvara
