#include "mongodb/browser/document_batches.h"

#include <algorithm>
#include <cstring>
#include <mutex>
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
    if (ahead_ || !more()) return;
    ReadAhead<Batch>::Steps steps;
    steps.read = [this](Batch &batch) {
        {
            std::lock_guard<std::mutex> g(spareLock_);
            if (!spare_.empty()) {
                batch.bytes = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        read(batch);
        return more();
    };
    steps.interrupt = std::move(interrupt);
    ahead_.emplace(readyAhead_, std::move(steps));
}

void DocumentBatches::waitForBatch()
{
    if (ahead_) ahead_->wait();
}

bool DocumentBatches::take(Batch &into)
{
    if (!ahead_ || !ahead_->ready()) return false;
    std::string spent = std::move(into.bytes);
    if (!ahead_->take(into)) {
        into.bytes = std::move(spent);
        return false;
    }
    spent.clear();
    std::lock_guard<std::mutex> g(spareLock_);
    spare_.push_back(std::move(spent));
    return true;
}

void DocumentBatches::stop()
{
    // A read still out is cut off, not waited for; batches not taken, and a failure not told, are dropped.
    ahead_.reset();
}

} // namespace kelvara
