// The watch of server waits: only the watched thread's waits count, only
// while the watch lives, and a flood of them is counted in full but named
// only by its first calls.
#include "common/core/server_wait_watch.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace kelvara;

namespace {

TEST(ServerWaitWatch, CountsOnlyTheWatchedThreadWhileItWatches)
{
    noteServerWait("before the watch");
    std::vector<std::string> waits;
    {
        const ServerWaitWatch watch;
        noteServerWait("Thrift send");
        std::thread helper([] { noteServerWait("on a helper thread"); });
        helper.join();
        noteServerWait("Thrift receive");
        EXPECT_EQ(watch.count(), 2u);
        waits = watch.waits();
    }
    EXPECT_EQ(waits, (std::vector<std::string>{"Thrift send", "Thrift receive"}));

    noteServerWait("after the watch");
    const ServerWaitWatch next;
    EXPECT_EQ(next.count(), 0u) << "a new watch starts empty";
    EXPECT_TRUE(next.waits().empty());
}

TEST(ServerWaitWatch, AnotherThreadCanBeWatched)
{
    std::size_t count = 0;
    std::thread watched([&] {
        const ServerWaitWatch watch;
        noteServerWait("HTTP request");
        count = watch.count();
    });
    watched.join();
    EXPECT_EQ(count, 1u);
}

TEST(ServerWaitWatch, AFloodIsCountedWholeAndNamedByItsFirstCalls)
{
    const ServerWaitWatch watch;
    for (int i = 0; i < 1000; ++i) noteServerWait(i == 0 ? "TCP connect" : "TCP receive");
    EXPECT_EQ(watch.count(), 1000u);
    const std::vector<std::string> waits = watch.waits();
    ASSERT_EQ(waits.size(), 20u);
    EXPECT_EQ(waits.front(), "TCP connect");
    EXPECT_EQ(waits.back(), "TCP receive");
}

} // namespace
