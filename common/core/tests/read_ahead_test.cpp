// Items read on a thread of their own, a bounded number ahead of the taker.
#include "common/core/read_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kelvara;

namespace {

using namespace std::chrono_literals;

// A source of numbered items 1..count, failing instead of giving item failAt,
// whose reads the test can watch.  A read of a hung item waits for an
// interrupt (as a request to a server that does not answer does).
struct Source {
    int count = 0;
    int failAt = 0;
    int hungAt = 0;
    std::mutex lock;
    std::condition_variable changed;
    int started = 0;
    int interrupts = 0;

    ReadAhead<int>::Steps steps(std::vector<int> *leftovers = nullptr, bool *broken = nullptr)
    {
        ReadAhead<int>::Steps s;
        s.read = [this](int &item) {
            std::unique_lock<std::mutex> l(lock);
            item = ++started;
            changed.notify_all();
            if (item == hungAt) {
                const int before = interrupts;
                // A bound on the wait only so that a fault ends the test.
                if (!changed.wait_for(l, 30s, [&] { return interrupts > before; })) throw std::runtime_error("hung");
                throw std::runtime_error("aborted");
            }
            if (item == failAt) throw std::runtime_error("lost at " + std::to_string(item));
            return item < count;
        };
        s.interrupt = [this] {
            std::lock_guard<std::mutex> l(lock);
            ++interrupts;
            changed.notify_all();
        };
        if (leftovers)
            s.leftovers = [leftovers, broken](std::deque<int> &&items, bool b) {
                leftovers->assign(items.begin(), items.end());
                if (broken) *broken = b;
            };
        return s;
    }
    void waitForReads(int n)
    {
        std::unique_lock<std::mutex> l(lock);
        ASSERT_TRUE(changed.wait_for(l, 30s, [&] { return started >= n; })) << started << " reads of " << n;
    }
    int reads()
    {
        std::lock_guard<std::mutex> l(lock);
        return started;
    }
};

std::vector<int> takeAll(ReadAhead<int> &ahead)
{
    std::vector<int> out;
    for (int item = 0; ahead.take(item);) out.push_back(item);
    return out;
}

TEST(ReadAhead, GivesEveryItemInOrderThenEnds)
{
    for (const std::size_t bound : {std::size_t(1), std::size_t(2), std::size_t(5)}) {
        SCOPED_TRACE(bound);
        Source source;
        source.count = 7;
        ReadAhead<int> ahead(bound, source.steps());
        EXPECT_EQ(takeAll(ahead), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
        int item = -1;
        EXPECT_FALSE(ahead.take(item));
        EXPECT_TRUE(ahead.ready());
        EXPECT_EQ(source.reads(), 7);  // nothing read after the last item
    }
}

TEST(ReadAhead, ReadsNoMoreThanTheBoundAheadOfTheTaker)
{
    Source source;
    source.count = 50;
    std::vector<int> left;
    bool broken = true;
    {
        ReadAhead<int> ahead(2, source.steps(&left, &broken));
        source.waitForReads(2);
        EXPECT_TRUE(ahead.ready());
        int item = 0;
        ASSERT_TRUE(ahead.take(item));
        EXPECT_EQ(item, 1);
        // One taken: one more read, then the reading waits again.
        source.waitForReads(3);
        ahead.finish();
        EXPECT_EQ(source.reads(), 3);
    }
    EXPECT_EQ(left, (std::vector<int>{2, 3}));
    EXPECT_FALSE(broken);
}

TEST(ReadAhead, AFailureComesAfterTheItemsReadBeforeItOnce)
{
    Source source;
    source.count = 10;
    source.failAt = 4;
    std::vector<int> left{-1};
    bool broken = false;
    {
        ReadAhead<int> ahead(8, source.steps(&left, &broken));
        // The failure is read before anything is taken: it still waits its turn.
        source.waitForReads(4);
        std::vector<int> taken;
        int item = 0;
        try {
            while (ahead.take(item)) taken.push_back(item);
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "lost at 4");
        }
        EXPECT_EQ(taken, (std::vector<int>{1, 2, 3}));
        EXPECT_FALSE(ahead.take(item));  // told once; nothing is read after it
        EXPECT_EQ(source.reads(), 4);
    }
    EXPECT_TRUE(left.empty());
    EXPECT_TRUE(broken);
}

TEST(ReadAhead, FinishWaitsForTheReadingAndHandsBackWhatWasNotTakenInOrder)
{
    Source source;
    source.count = 5;
    std::vector<int> left;
    bool broken = true;
    ReadAhead<int> ahead(3, source.steps(&left, &broken));
    int item = 0;
    ASSERT_TRUE(ahead.take(item));
    source.waitForReads(4);
    ahead.finish();
    EXPECT_EQ(left, (std::vector<int>{2, 3, 4}));
    EXPECT_FALSE(broken);
    EXPECT_EQ(source.reads(), 4);
    EXPECT_EQ(source.interrupts, 0);
    // Stopped: nothing more to take, and a second stop gives nothing again.
    left = {-1};
    EXPECT_FALSE(ahead.take(item));
    ahead.cancel();
    EXPECT_EQ(left, (std::vector<int>{-1}));
}

TEST(ReadAhead, FinishThrowsAFailureNotTakenAfterHandingBackTheItems)
{
    Source source;
    source.count = 5;
    source.failAt = 3;
    std::vector<int> left;
    bool broken = false;
    ReadAhead<int> ahead(4, source.steps(&left, &broken));
    source.waitForReads(3);
    EXPECT_THROW(ahead.finish(), std::runtime_error);
    EXPECT_EQ(left, (std::vector<int>{1, 2}));
    EXPECT_TRUE(broken);
}

// A stop while a read waits on a server that does not answer cuts it off: the
// stop returns, and what was read before goes to the leftovers, marked broken.
TEST(ReadAhead, CancelCutsOffAReadInFlight)
{
    Source source;
    source.count = 10;
    source.hungAt = 3;
    std::vector<int> left;
    bool broken = false;
    {
        ReadAhead<int> ahead(4, source.steps(&left, &broken));
        source.waitForReads(3);
        int item = 0;
        ASSERT_TRUE(ahead.take(item));
    }  // the destructor cancels
    EXPECT_EQ(source.interrupts, 1);
    EXPECT_EQ(left, (std::vector<int>{2}));
    EXPECT_TRUE(broken);
    EXPECT_EQ(source.reads(), 3);
}

// A read of two requests (a page whose view is stored first): a stop that
// comes between them finds no request to abort, so it asks again until the
// reading is over, and the second request is cut off too.
TEST(ReadAhead, AStopBetweenTwoRequestsOfOneReadCutsOffTheNextOne)
{
    std::mutex lock;
    std::condition_variable changed;
    bool started = false, inRequest = false, aborted = false;
    int interrupts = 0;
    std::string end;
    ReadAhead<int>::Steps steps;
    steps.read = [&](int &item) {
        std::unique_lock<std::mutex> l(lock);
        item = 1;
        started = true;
        changed.notify_all();
        // Between two requests until the stop has asked once.
        changed.wait_for(l, 30s, [&] { return interrupts > 0; });
        inRequest = true;
        const bool cut = changed.wait_for(l, 30s, [&] { return aborted; });
        inRequest = false;
        end = cut ? "aborted" : "not aborted";
        throw std::runtime_error(end);
        return true;
    };
    steps.interrupt = [&] {
        std::lock_guard<std::mutex> l(lock);
        ++interrupts;
        if (inRequest) aborted = true;  // an abort with no request running does nothing
        changed.notify_all();
    };
    steps.interruptUntilOver = true;
    bool broken = false;
    steps.leftovers = [&](std::deque<int> &&, bool b) { broken = b; };
    {
        ReadAhead<int> ahead(2, std::move(steps));
        std::unique_lock<std::mutex> l(lock);
        ASSERT_TRUE(changed.wait_for(l, 30s, [&] { return started; }));
        l.unlock();
        ahead.cancel();
    }
    EXPECT_EQ(end, "aborted");
    EXPECT_GE(interrupts, 2);
    EXPECT_TRUE(broken);
}

} // namespace
