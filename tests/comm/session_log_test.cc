// The session's log switches: what starting and stopping return, and
// switching while the receiver writes.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "support/log_session.h"

namespace {

namespace fs = std::filesystem;

class SessionLogTest : public lumo_test::LogSessionTest {};

TEST_F(SessionLogTest, StopAndFailedStartResults) {
    EXPECT_TRUE(session->stop_log());  // none running
    EXPECT_FALSE(session->start_log(nullptr));
    EXPECT_FALSE(session->start_log(path("no/such/dir/a.log").c_str()));
    receive("dropped\n");
    EXPECT_FALSE(session->stop_log());
    EXPECT_TRUE(session->stop_log());
}

TEST_F(SessionLogTest, StartAndStopWhileTheReceiverWrites) {
    std::atomic<bool> done{false};
    std::jthread controller([&] {
        for (int i = 0; i < 400; ++i) session->feed(std::string(100, 'x') + "\n");
        done = true;
    });
    // Keep reading so the ring never holds the controller up.
    std::jthread reader([&] {
        std::string line;
        bool timeouted;
        while (session->recv_buffer().get(&line, 500, &timeouted) >= 0) {
        }
    });
    for (int i = 0; i < 50 || !done; ++i) {
        session->start_log(path(i % 2 ? "a.log" : "b.log").c_str());
        session->stop_log();
    }
    controller.join();
    reader.join();
    EXPECT_TRUE(fs::exists(path("a.log")));
}

}  // namespace
