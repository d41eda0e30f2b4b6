// The receiver's wait on a socket, muted and not, against a real socket pair.
#include "port/readable_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "port/net.h"

namespace {

TEST(ReadableWatchTest, SeesBytesAndTheEndUnlessMuted) {
    ASSERT_TRUE(port::net_startup(2, 0));
    port::Socket pair[2];
    ASSERT_TRUE(port::stream_pair(pair));
    {
        port::ReadableWatch watch(pair[0]);
        EXPECT_EQ(watch.wait(0), 0);
        ASSERT_TRUE(port::send_all(pair[1], "x", 1));
        EXPECT_EQ(watch.wait(10000), 1);

        // The byte waits, but a muted watch's wait only runs out.
        watch.mute(true);
        EXPECT_EQ(watch.wait(50), 0);
        // A waiter already inside the wait sees the byte once the watch is
        // unmuted.
        auto waiter = std::async(std::launch::async, [&] { return watch.wait(20000); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        watch.mute(false);
        EXPECT_EQ(waiter.get(), 1);

        char c = 0;
        ASSERT_EQ(port::recv_some(pair[0], &c, 1), 1);
        EXPECT_EQ(watch.wait(0), 0);
        // The peer's close reads as readable: the read then tells the end.
        port::close_socket(pair[1]);
        EXPECT_EQ(watch.wait(10000), 1);
        EXPECT_EQ(port::recv_some(pair[0], &c, 1), 0);
    }
    port::close_socket(pair[0]);
    port::net_cleanup();
}

}  // namespace
