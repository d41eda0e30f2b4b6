// A connect has an overall bound. The controllers here log the host in and
// then keep its first command busy without ever answering it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/busy_controller.h"
#include "support/export_helpers.h"

namespace {

using lumo_test::Attempt;
using lumo_test::Busy;
using lumo_test::BusyController;
using lumo_test::last_error;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

TEST(ConnectBoundTest, AControllerThatKeepsTheProbeBusyFailsTheConnectWithinItsBound) {
    BusyController trickle(Busy::kTrickle);
    BusyController chatter(Busy::kChatter);
    Attempt attempts[2];
    attempts[0].descriptor = trickle.descriptor(2000);
    attempts[1].descriptor = chatter.descriptor(2000);
    const auto started = Clock::now();
    { std::jthread threads[2] = {attempts[0].start(), attempts[1].start()}; }
    for (Attempt& a : attempts) {
        SCOPED_TRACE(a.descriptor);
        EXPECT_EQ(a.rc, -1);
        EXPECT_EQ(a.handle, nullptr);
        // 1 s of login pause, then 15 s for the probe at most; generous for
        // a busy machine, and well short of the controller's minute.
        EXPECT_LT(a.ended - started, seconds(35));
    }
    EXPECT_EQ(last_error(), "LumoConnect() can't connect TCP/IP");
}

}  // namespace
