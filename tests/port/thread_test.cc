// Threads with a stack reserve of their own.
#include "port/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <utility>

namespace {

// Touches depth bytes of stack, a page at a time from the top down, as a
// deep call chain would.
std::size_t use_stack(std::size_t depth) {
    constexpr std::size_t kFrame = 2048;
    volatile unsigned char frame[kFrame];
    frame[0] = 1;
    frame[kFrame - 1] = 1;
    if (depth <= kFrame) return frame[0];
    return frame[kFrame - 1] + use_stack(depth - kFrame);
}

// Every reserve, from below the system's least to more than the default,
// gives a thread that runs, and one that has the stack it asked for: the
// platform's own share (the static TLS that some C libraries keep on the
// stack, several hundred KiB under the thread sanitizer) is not taken from it.
TEST(ThreadTest, EachReserveRunsItsBodyWithTheStackItAskedFor) {
    for (std::size_t reserve : {std::size_t{1}, std::size_t{64} << 10, std::size_t{4} << 20}) {
        SCOPED_TRACE(reserve);
        const std::size_t depth = reserve * port::kStackScale * 3 / 4;
        std::atomic<std::size_t> used{0};
        port::Thread thread(reserve * port::kStackScale, [&] { used = use_stack(depth); });
        ASSERT_TRUE(thread.joinable());
        thread.join();
        EXPECT_FALSE(thread.joinable());
        EXPECT_GT(used.load(), 0u);
    }
}

TEST(ThreadTest, JoinWaitsForTheBodyAndOwnershipMovesWithTheThread) {
    std::atomic<bool> done{false};
    port::Thread first(64 << 10, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        done = true;
    });
    port::Thread second(std::move(first));
    EXPECT_FALSE(first.joinable());
    ASSERT_TRUE(second.joinable());
    port::Thread third;
    third = std::move(second);
    EXPECT_FALSE(second.joinable());
    third.join();
    EXPECT_TRUE(done.load());
}

}  // namespace
