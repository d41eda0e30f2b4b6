// The receive buffer on its own: lines put into the ring and taken out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "comm/recv_buffer.h"

namespace {

TEST(RecvBufferTest, GetWithoutWaitAndWithATimeOut) {
    Zocc::RecvBuffer ring;
    std::string text = "unchanged";
    // Starts as true so that the check below proves get itself clears the flag when it is asked
    // not to wait.
    bool timeouted = true;
    EXPECT_EQ(ring.get(&text, 0, &timeouted), -1);
    EXPECT_FALSE(timeouted);
    EXPECT_EQ(text, "unchanged");

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ring.get(&text, 200, &timeouted), -1);
    EXPECT_TRUE(timeouted);
    // Ten milliseconds under the wait asked for, so that coarse timers do not fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
}

TEST(RecvBufferTest, HoldsOneCellLessThanItsCapacity) {
    Zocc::RecvBuffer ring;
    for (std::uint32_t i = 0; i < Zocc::RecvBuffer::kCapacity - 1; ++i) ASSERT_TRUE(ring.put('x'));
    EXPECT_TRUE(ring.full());
    // A put into a full ring is refused and reported by its result.
    EXPECT_FALSE(ring.put('x'));
}

TEST(RecvBufferTest, ABreakEndsALineWithoutAByte) {
    Zocc::RecvBuffer ring;
    for (char c : std::string("ab")) ring.put(static_cast<std::uint8_t>(c));
    ring.put(Zocc::RecvBuffer::kBreak);
    // The second break closes a line with nothing in it: get then gives 0, an empty line, where -1
    // would mean no line.
    ring.put(Zocc::RecvBuffer::kBreak);
    ring.release_line();
    std::string text;
    bool timeouted = false;
    EXPECT_EQ(ring.get(&text, 0, &timeouted), 2);
    EXPECT_EQ(text, "ab");
    EXPECT_EQ(ring.get(&text, 0, &timeouted), 0);
    EXPECT_EQ(text, "");
}

}  // namespace
