// A load's documents read in batches, the later ones on a thread of their own:
// every document arrives once and in order, the reader stays a bounded number
// of batches ahead, a failure comes after the batches read before it, and
// stopping cuts off only a read that is still out.
#include "mongodb/browser/document_batches.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

using namespace kelvara;

namespace {

// A cursor over {"n": 0}, {"n": 1}, ... of the given length.  fail(at) makes
// the call for document at throw; block(at) makes it wait until release(),
// and then throw as an interrupted call does.
class FakeCursor {
public:
    explicit FakeCursor(int documents) : documents_(documents) { bson_init(&doc_); }
    ~FakeCursor() { bson_destroy(&doc_); }

    DocumentBatches::NextDocument next()
    {
        return [this]() -> const bson_t * {
            const int n = calls_++;
            if (n == failAt_) throw std::runtime_error("cursor failed");
            if (n == blockAt_) {
                std::unique_lock<std::mutex> l(lock_);
                blocked_ = true;
                changed_.notify_all();
                changed_.wait(l, [&] { return released_; });
                throw std::runtime_error("interrupted");
            }
            if (n >= documents_) return nullptr;
            bson_reinit(&doc_);
            BSON_APPEND_INT32(&doc_, "n", n);
            return &doc_;
        };
    }
    void fail(int at) { failAt_ = at; }
    void block(int at) { blockAt_ = at; }
    void waitUntilBlocked()
    {
        std::unique_lock<std::mutex> l(lock_);
        changed_.wait(l, [&] { return blocked_; });
    }
    void release()
    {
        std::lock_guard<std::mutex> g(lock_);
        released_ = true;
        changed_.notify_all();
    }
    // Documents handed out so far (a call at the end counts too).
    int calls() const { return calls_; }

private:
    const int documents_;
    bson_t doc_;
    std::atomic<int> calls_{0};
    int failAt_ = -1, blockAt_ = -1;
    std::mutex lock_;
    std::condition_variable changed_;
    bool blocked_ = false, released_ = false;
};

// The "n" of every document of the batch, in order.
std::vector<int> numbers(const DocumentBatches::Batch &b)
{
    std::vector<int> out;
    bson_t d;
    for (size_t at = 0; b.next(at, d);) {
        bson_iter_t it;
        out.push_back(bson_iter_init_find(&it, &d, "n") ? bson_iter_int32(&it) : -1);
    }
    return out;
}

// What a consumer took after the first batch, until the reading ended.
struct Taken {
    std::vector<size_t> sizes;
    std::vector<int> numbers;
    bool last = false;
    bool afterLast = false; // a batch came after the one the cursor ended in
};

// Takes as the window does: at once when a batch is waiting, else after waiting
// for one; check runs after each batch taken.
template <typename Check>
void takeAll(DocumentBatches &batches, Taken &t, Check check)
{
    DocumentBatches::Batch batch;
    while (batches.take(batch) || (batches.waitForBatch(), batches.take(batch))) {
        if (t.last) t.afterLast = true;
        t.sizes.push_back(batch.count);
        const std::vector<int> n = numbers(batch);
        EXPECT_EQ(n.size(), batch.count);
        t.numbers.insert(t.numbers.end(), n.begin(), n.end());
        t.last = batch.last;
        check();
    }
}

} // namespace

TEST(DocumentBatches, EveryDocumentArrivesOnceInOrderUpToTheTotalOrTheCursorsEnd)
{
    const struct {
        const char *name;
        int documents;
        int64_t total;
        size_t readyAhead;
        std::vector<size_t> sizes; // of the batches, in order
        bool endsInLast;           // the cursor's end is in the last batch
    } cases[] = {
        {"the total reached", 5000, 3210, 3, {100, 200, 400, 800, 1000, 710}, false},
        {"the cursor ends after a full batch", 1500, 5000, 1, {100, 200, 400, 800, 0}, true},
        {"the cursor ends within a batch", 1400, 5000, 2, {100, 200, 400, 700}, true},
        {"a cursor of exactly the total", 700, 700, 2, {100, 200, 400}, false},
        {"one batch only", 40, 1000, 3, {40}, true},
        {"an empty cursor", 0, 1000, 3, {0}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeCursor cursor(c.documents);
        DocumentBatches batches(cursor.next(), c.total, 100, 1000, c.readyAhead);
        DocumentBatches::Batch first;
        batches.read(first);
        Taken t;
        t.sizes.push_back(first.count);
        t.numbers = numbers(first);
        t.last = first.last;
        batches.readAhead([] { ADD_FAILURE() << "nothing to interrupt"; });
        takeAll(batches, t, [] {});
        batches.stop();
        EXPECT_EQ(t.sizes, c.sizes);
        EXPECT_EQ(t.last, c.endsInLast);
        EXPECT_FALSE(t.afterLast);
        const int expected = int(std::min<int64_t>(c.documents, c.total));
        ASSERT_EQ(int(t.numbers.size()), expected);
        for (int i = 0; i < expected; ++i)
            if (t.numbers[size_t(i)] != i) {
                ADD_FAILURE() << "document " << i << " is " << t.numbers[size_t(i)];
                break;
            }
    }
}

TEST(DocumentBatches, TheReaderStaysAtMostItsBatchesAheadOfTheConsumer)
{
    FakeCursor cursor(2000);
    DocumentBatches batches(cursor.next(), 2000, 10, 10, 2);
    DocumentBatches::Batch first;
    batches.read(first);
    EXPECT_EQ(cursor.calls(), 10) << "the first batch is read on the caller's thread";
    batches.readAhead({});
    Taken t;
    t.numbers = numbers(first);
    // Taken, two batches waiting, one being read and the call that finds the end.
    takeAll(batches, t, [&] { ASSERT_LE(cursor.calls(), int(t.numbers.size()) + 3 * 10 + 1); });
    EXPECT_EQ(t.numbers.size(), 2000u);
}

TEST(DocumentBatches, AFailureComesAfterTheBatchesReadBeforeIt)
{
    FakeCursor cursor(1000);
    cursor.fail(350);
    DocumentBatches batches(cursor.next(), 1000, 100, 100, 3);
    DocumentBatches::Batch batch;
    batches.read(batch);
    batches.readAhead({});
    std::vector<int> taken = numbers(batch);
    bool failed = false;
    while (!failed) {
        try {
            if (!batches.take(batch)) {
                batches.waitForBatch();
                if (!batches.take(batch)) break;
            }
            const std::vector<int> n = numbers(batch);
            taken.insert(taken.end(), n.begin(), n.end());
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "cursor failed");
            failed = true;
        }
    }
    EXPECT_TRUE(failed);
    // The batch the failure cut short is not handed over.
    ASSERT_EQ(taken.size(), 300u);
    EXPECT_EQ(taken.back(), 299);
    EXPECT_FALSE(batches.take(batch)) << "the failure is told once, then nothing is left";
}

TEST(DocumentBatches, StoppingInterruptsOnlyAReadThatIsStillOut)
{
    {
        SCOPED_TRACE("the reader waits on the server");
        FakeCursor cursor(1000);
        cursor.block(150);
        DocumentBatches batches(cursor.next(), 1000, 100, 100, 3);
        DocumentBatches::Batch batch;
        batches.read(batch);
        int interrupts = 0;
        batches.readAhead([&] {
            ++interrupts;
            cursor.release();
        });
        cursor.waitUntilBlocked();
        batches.stop(); // returns only once the thread has ended
        EXPECT_EQ(interrupts, 1);
        EXPECT_FALSE(batches.take(batch)) << "what was not taken is dropped";
    }
    {
        SCOPED_TRACE("the reader waits for room");
        FakeCursor cursor(1000);
        DocumentBatches batches(cursor.next(), 1000, 100, 100, 1);
        DocumentBatches::Batch batch;
        batches.read(batch);
        batches.readAhead([] { ADD_FAILURE() << "no read was out"; });
        batches.waitForBatch(); // one batch waits: the reader has no room for another
        batches.stop();
        EXPECT_EQ(cursor.calls(), 200);
    }
}
