#pragma once
// Items of one read (pages of a view, batches of a scanner) read one after
// another on a thread of their own while the caller takes the ones read
// before, so the server always has the next request while the caller builds
// rows.  At most a bound of items wait to be taken; a failure reaches the
// caller after the items read before it; a stop ends the reading, a read in
// flight cut off or waited for, and hands what was read and not taken back.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace kelvara {

template <class Item>
class ReadAhead {
public:
    struct Steps {
        // Reads the next item on the reading thread; false when it is the
        // last one (the reading ends after it).  What it throws reaches the
        // caller once the items read before are taken, and ends the reading.
        std::function<bool(Item &)> read;
        // From another thread: ends a read in flight (aborts its request).
        std::function<void()> interrupt;
        // The interrupt is asked again until the read is over: a read of
        // several requests may be between two of them, where an abort ends
        // nothing.
        bool interruptUntilOver = false;
        // What becomes of the items read and not taken when the reading is
        // stopped, in the order read (dropped without it).  broken: a read was
        // cut off or failed, so what it read may be lost.
        std::function<void(std::deque<Item> &&items, bool broken)> leftovers;
    };

    // Starts reading: at most ahead items (at least one) wait to be taken.
    ReadAhead(std::size_t ahead, Steps steps)
        : ahead_(ahead == 0 ? 1 : ahead), steps_(std::move(steps)), thread_([this] { run(); })
    {
    }
    // Stops as cancel() does.
    ~ReadAhead() { cancel(); }
    ReadAhead(const ReadAhead &) = delete;
    ReadAhead &operator=(const ReadAhead &) = delete;

    // Whether take() has its answer without waiting.
    bool ready() const
    {
        std::lock_guard<std::mutex> l(lock_);
        return !items_.empty() || finished_;
    }
    // Waits until take() has its answer.
    void wait() const
    {
        std::unique_lock<std::mutex> l(lock_);
        changed_.wait(l, [this] { return !items_.empty() || finished_; });
    }
    // Waits for the next item: true with it in into; false once the reading
    // is over and every item read is taken.  A failure is thrown here once,
    // after every item read before it.
    bool take(Item &into)
    {
        std::unique_lock<std::mutex> l(lock_);
        changed_.wait(l, [this] { return !items_.empty() || finished_; });
        if (items_.empty()) {
            if (failure_ && !failureTold_) {
                failureTold_ = true;
                std::rethrow_exception(failure_);
            }
            return false;
        }
        into = std::move(items_.front());
        items_.pop_front();
        changed_.notify_all();
        return true;
    }
    // Stops after the read in flight, which is waited for, not cut off; the
    // items not taken go to the leftovers, then a failure not told yet is
    // thrown.
    void finish()
    {
        if (!stopReading(false)) return;
        giveLeftovers();
        if (failure_ && !std::exchange(failureTold_, true)) std::rethrow_exception(failure_);
    }
    // Stops at once: a read in flight is cut off (interrupt) and waited for;
    // the items not taken go to the leftovers (what they throw is dropped).
    void cancel() noexcept
    {
        if (!stopReading(true)) return;
        try {
            giveLeftovers();
        } catch (...) {
            // The leftovers' owner is told by broken what may be lost.
        }
    }

private:
    void run()
    {
        for (;;) {
            {
                std::unique_lock<std::mutex> l(lock_);
                changed_.wait(l, [this] { return stop_ || items_.size() < ahead_; });
                if (stop_) break;
                reading_ = true;
            }
            Item item{};
            bool more = false;
            std::exception_ptr failed;
            try {
                more = steps_.read(item);
            } catch (...) {
                failed = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> l(lock_);
                reading_ = false;
                if (failed) failure_ = failed;
                else items_.push_back(std::move(item));
            }
            changed_.notify_all();
            if (failed || !more) break;
        }
        std::lock_guard<std::mutex> l(lock_);
        finished_ = true;
        changed_.notify_all();
    }

    // False when stopped before.  The interrupt is called without the lock
    // held: it may wait for the reading thread.
    bool stopReading(bool cut)
    {
        if (!thread_.joinable()) return false;
        bool interrupt = false;
        {
            std::lock_guard<std::mutex> l(lock_);
            stop_ = true;
            interrupt = cut_ = cut && reading_ && steps_.interrupt;
        }
        changed_.notify_all();
        if (interrupt) {
            steps_.interrupt();
            std::unique_lock<std::mutex> l(lock_);
            while (steps_.interruptUntilOver &&
                   !changed_.wait_for(l, std::chrono::milliseconds(10), [this] { return finished_; })) {
                if (!reading_) continue;
                l.unlock();
                steps_.interrupt();
                l.lock();
            }
        }
        thread_.join();
        return true;
    }
    void giveLeftovers()
    {
        std::deque<Item> left = std::exchange(items_, {});
        if (steps_.leftovers) steps_.leftovers(std::move(left), cut_ || failure_ != nullptr);
    }

    const std::size_t ahead_;
    Steps steps_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::deque<Item> items_; // read, not taken, in the order read
    std::exception_ptr failure_;
    bool failureTold_ = false;
    bool reading_ = false, stop_ = false, finished_ = false, cut_ = false;
    std::thread thread_; // last: starts once the rest is made
};

} // namespace kelvara
