// LumoDisconnectAll ends the connects in progress (each connect is
// attached to its cancel while it runs) and leaves the later ones alone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "sim/qorsim.h"
#include "support/busy_controller.h"
#include "support/export_helpers.h"
#include "support/sim_session.h"

namespace {

using lumo_test::Attempt;
using lumo_test::Busy;
using lumo_test::BusyController;
using lumo_test::last_error;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

TEST(ConnectCancelTest, DisconnectAllEndsTheConnectsInProgressAndNoLaterOne) {
    qorsim::Simulator sim;
    ASSERT_TRUE(sim.start());
    void* open_before = nullptr;
    ASSERT_EQ(LumoConnect(lumo_test::tcp_descriptor(sim).c_str(), &open_before), 0);

    BusyController no_prompt(Busy::kNoPrompt);
    BusyController trickle(Busy::kTrickle);
    BusyController chatter(Busy::kChatter);
    BusyController* controllers[] = {&no_prompt, &trickle, &chatter};
    Attempt attempts[3];
    std::vector<std::jthread> threads;
    for (int i = 0; i < 3; ++i) {
        // Without the cancel, the first would wait 30 s for a prompt.
        attempts[i].descriptor = controllers[i]->descriptor(30000);
        threads.push_back(attempts[i].start());
    }
    for (BusyController* c : controllers) ASSERT_TRUE(c->wait_until_holding(seconds(30)));

    const auto cancelled = Clock::now();
    EXPECT_EQ(LumoDisconnectAll(), 0);
    for (auto& t : threads) t.join();
    for (Attempt& a : attempts) {
        SCOPED_TRACE(a.descriptor);
        EXPECT_EQ(a.rc, -1);
        EXPECT_EQ(a.handle, nullptr);
        EXPECT_LT(a.ended - cancelled, seconds(10));
    }
    EXPECT_EQ(last_error(), "LumoConnect() can't connect TCP/IP");
    // The session that was open is closed too.
    EXPECT_EQ(LumoDisconnect(open_before), -1);

    // A connect that starts afterwards is not touched.
    void* handle = nullptr;
    ASSERT_EQ(LumoConnect(lumo_test::tcp_descriptor(sim).c_str(), &handle), 0) << last_error();
    char buf[64];
    EXPECT_EQ(LumoCommand(handle, "type 7", buf, sizeof buf, 3000), 0);
    EXPECT_STREQ(buf, "7\r\n");
    EXPECT_EQ(LumoDisconnect(handle), 0);
}

TEST(ConnectCancelTest, DisconnectAllWhileOtherThreadsConnectLeavesNoSessionBehind) {
    qorsim::Simulator sim;
    ASSERT_TRUE(sim.start());
    const std::string descriptor = lumo_test::tcp_descriptor(sim);
    std::atomic<bool> stop{false};
    std::atomic<int> connected{0};
    std::vector<std::jthread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            while (!stop) {
                void* handle = nullptr;
                // Half on the controller, half without one: the connects
                // that take long and those that take nothing.
                int rc = LumoConnect(t % 2 == 0 ? descriptor.c_str() : nullptr, &handle);
                // A failure's text is not checked: other threads write theirs.
                if (rc != 0) continue;
                ++connected;
                // Either still registered, or taken by LumoDisconnectAll.
                int closed = LumoDisconnect(handle);
                EXPECT_TRUE(closed == 0 || closed == -1);
            }
        });
    }
    const auto until = Clock::now() + seconds(4);
    while (Clock::now() < until) {
        EXPECT_EQ(LumoDisconnectAll(), 0);
        std::this_thread::sleep_for(milliseconds(20));
    }
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(LumoDisconnectAll(), 0);
    EXPECT_GT(connected.load(), 0);
    // Every connection to the controller has been closed.
    EXPECT_TRUE(sim.wait_for_connections(sim.connection_count(), seconds(1)));
    for (std::size_t c = 0; c < sim.connection_count(); ++c) {
        EXPECT_TRUE(sim.wait_for_close(c, seconds(30))) << c;
    }
}

}  // namespace
