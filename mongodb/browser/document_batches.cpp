#include "mongodb/browser/document_batches.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kelvara {

namespace {
constexpr size_t kMaxBatchBytes = 4u << 20;
}

DocumentBatches::DocumentBatches(NextDocument next, int64_t total, size_t firstBatch, size_t maxBatch, size_t readyAhead)
    : next_(std::move(next)), total_(total), batchLimit_(std::max<size_t>(firstBatch, 1)),
      maxBatch_(std::max<size_t>(maxBatch, 1)), readyAhead_(std::max<size_t>(readyAhead, 1))
{
}

DocumentBatches::~DocumentBatches() { stop(); }

bool DocumentBatches::more() const { return !ended_ && read_ < total_; }

bool DocumentBatches::Batch::next(size_t &at, bson_t &document) const
{
    if (at + 4 > bytes.size()) return false;
    const auto *data = reinterpret_cast<const uint8_t *>(bytes.data()) + at;
    uint32_t length;
    std::memcpy(&length, data, 4); // BSON is little-endian, as every platform we build for
    if (length < 5 || length > bytes.size() - at || !bson_init_static(&document, data, length)) return false;
    at += length;
    return true;
}

void DocumentBatches::read(Batch &into)
{
    into.bytes.clear();
    into.count = 0;
    into.last = false;
    while (into.count < batchLimit_ && into.bytes.size() < kMaxBatchBytes && read_ < total_) {
        const bson_t *doc = next_();
        if (!doc) {
            ended_ = true;
            into.last = true;
            break;
        }
        ++read_;
        into.bytes.append(reinterpret_cast<const char *>(bson_get_data(doc)), doc->len);
        ++into.count;
    }
    batchLimit_ = std::min(batchLimit_ * 2, maxBatch_);
}

void DocumentBatches::readAhead(std::function<void()> interrupt)
{
    if (thread_.joinable()) return;
    interrupt_ = std::move(interrupt);
    {
        std::lock_guard<std::mutex> g(lock_);
        finished_ = !more();
    }
    if (!finished_) thread_ = std::thread([this] { run(); });
}

void DocumentBatches::run()
{
    while (true) {
        Batch batch;
        {
            std::unique_lock<std::mutex> l(lock_);
            changed_.wait(l, [&] { return stopping_ || ready_.size() < readyAhead_; });
            if (stopping_) break;
            if (!spare_.empty()) {
                batch.bytes = std::move(spare_.back());
                spare_.pop_back();
            }
            reading_ = true;
        }
        try {
            read(batch);
        } catch (...) {
            std::lock_guard<std::mutex> g(lock_);
            failure_ = std::current_exception();
            reading_ = false;
            break;
        }
        std::lock_guard<std::mutex> g(lock_);
        reading_ = false;
        if (batch.count > 0 || batch.last) ready_.push_back(std::move(batch));
        changed_.notify_all();
        if (!more()) break;
    }
    std::lock_guard<std::mutex> g(lock_);
    finished_ = true;
    changed_.notify_all();
}

void DocumentBatches::waitForBatch()
{
    std::unique_lock<std::mutex> l(lock_);
    changed_.wait(l, [&] { return !ready_.empty() || finished_; });
}

bool DocumentBatches::take(Batch &into)
{
    std::lock_guard<std::mutex> g(lock_);
    if (ready_.empty()) {
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
        return false;
    }
    into.bytes.clear();
    spare_.push_back(std::move(into.bytes));
    into = std::move(ready_.front());
    ready_.pop_front();
    changed_.notify_all();
    return true;
}

void DocumentBatches::stop()
{
    if (!thread_.joinable()) return;
    bool out = false;
    {
        std::lock_guard<std::mutex> g(lock_);
        stopping_ = true;
        out = reading_;
        changed_.notify_all();
    }
    // The thread is waiting on the server: the call is cut off, not waited for.
    if (out && interrupt_) interrupt_();
    thread_.join();
    ready_.clear();
    failure_ = nullptr;
}

} // namespace kelvara
