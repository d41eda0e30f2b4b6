// Opening and closing sessions, and the texts that failures leave behind.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/export_helpers.h"

namespace {

using lumo_test::last_error;
using lumo_test::not_found;

// Opens, uses and closes sessions through the C interface, mostly with a null descriptor, which
// gives a session with no controller behind it. The checks read return codes and last_error, which
// keeps the text of the latest failure. Tests run in the same process share that text and the set
// of open sessions, so each closes what it opens, and a test that compares texts first provokes a
// failure of its own.
TEST(SessionRegistryTest, ANullDescriptorOpensASessionWithoutController) {
    void* handle = nullptr;
    ASSERT_EQ(LumoConnect(nullptr, &handle), 0);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(LumoCommand(handle, "type 1", nullptr, 0, 0), 0);
    EXPECT_EQ(LumoDisconnect(handle), 0);
}

TEST(SessionRegistryTest, FailedConnectsLeaveTheirTextAndTheHandleUnwritten) {
    struct Case {
        const char* descriptor;
        const char* text;
    } cases[] = {
        {"", "LumoConnect() can't connect TCP/IP"},
        {"Tcp 127.0.0.1", "LumoConnect() can't connect TCP/IP"},  // only TCP and tcp select TCP
        {"TCPIP 10.0.0.5", "LumoConnect() bad commu_port"},
        {"tcp:10.0.0.5", "LumoConnect() bad commu_port"},
        {"Com1", "LumoConnect() can't connect TCP/IP"},
        {"7QZ ", "LumoConnect() can't connect TCP/IP"},
        {"serial please", "LumoConnect() can't connect TCP/IP"},
        {"TCP 127.0.0.1 1 0", "LumoConnect() can't connect TCP/IP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.descriptor);
        // A made-up value, so that a write to the handle on failure would show in the comparison
        // below.
        void* handle = reinterpret_cast<void*>(0x1234);
        EXPECT_EQ(LumoConnect(c.descriptor, &handle), -1);
        EXPECT_EQ(handle, reinterpret_cast<void*>(0x1234));
        EXPECT_EQ(last_error(), c.text);
        EXPECT_EQ(last_error(reinterpret_cast<void*>(0x99)), c.text);  // unknown handles too
    }
}

// The null descriptor would succeed by itself, so the failure here comes from the missing place
// for the handle.
TEST(SessionRegistryTest, ConnectWithoutAPlaceForTheHandleFails) {
    EXPECT_EQ(LumoConnect(nullptr, nullptr), -1);
    EXPECT_NE(last_error().find("LumoConnect() "), std::string::npos);
}

TEST(SessionRegistryTest, DisconnectingTwiceReportsTheHandleAsNotFound) {
    void* handle = nullptr;
    ASSERT_EQ(LumoConnect(nullptr, &handle), 0);
    EXPECT_EQ(LumoDisconnect(handle), 0);
    EXPECT_EQ(LumoDisconnect(handle), -1);
    EXPECT_EQ(last_error(), not_found("LumoDisconnect", handle));

    // The literal text fixes how a null handle is printed: 0x and eight zeros.
    EXPECT_EQ(LumoDisconnect(nullptr), -1);
    EXPECT_EQ(last_error(), "LumoDisconnect() handle [0x00000000] was not found.");
}

TEST(SessionRegistryTest, DisconnectAllClosesEverySession) {
    void* handles[3];
    for (void*& h : handles) ASSERT_EQ(LumoConnect(nullptr, &h), 0);
    EXPECT_EQ(LumoDisconnectAll(), 0);
    // The old values serve only as lookup keys here; each must be unknown after the sweep.
    for (void* h : handles) {
        EXPECT_EQ(LumoDisconnect(h), -1);
        EXPECT_EQ(last_error(), not_found("LumoDisconnect", h));
    }
}

TEST(SessionRegistryTest, DisconnectAllWithoutSessionsLeavesTheLastErrorAlone) {
    // Provokes a failure, so that there is a known text for LumoDisconnectAll to leave alone.
    LumoDisconnect(nullptr);
    const std::string before = last_error();
    EXPECT_EQ(LumoDisconnectAll(), 0);
    EXPECT_EQ(last_error(), before);
}

TEST(SessionRegistryTest, DisconnectingTheMiddleSessionLeavesTheOthersUsable) {
    void* handles[3];
    for (void*& h : handles) ASSERT_EQ(LumoConnect(nullptr, &h), 0);
    EXPECT_EQ(LumoDisconnect(handles[1]), 0);
    EXPECT_EQ(LumoCommand(handles[0], "x", nullptr, 0, 0), 0);
    EXPECT_EQ(LumoCommand(handles[2], "x", nullptr, 0, 0), 0);
    EXPECT_EQ(LumoCommand(handles[1], "x", nullptr, 0, 0), -1);
    EXPECT_EQ(LumoDisconnect(handles[0]), 0);
    EXPECT_EQ(LumoDisconnect(handles[2]), 0);
}

TEST(SessionRegistryTest, ASuccessfulCallLeavesTheFailureTextInPlace) {
    LumoConnect("", nullptr);
    void* dummy;
    // Fails on the empty descriptor and leaves the text that the later successes must not clear;
    // dummy stays unwritten.
    LumoConnect("", &dummy);
    const std::string failure = last_error();
    void* handle = nullptr;
    ASSERT_EQ(LumoConnect(nullptr, &handle), 0);
    EXPECT_EQ(last_error(), failure);
    EXPECT_EQ(LumoDisconnect(handle), 0);
    EXPECT_EQ(last_error(), failure);
}

TEST(SessionRegistryTest, SessionsComeAndGoOnManyThreadsAtOnce) {
    std::vector<std::jthread> threads;  // joined however the test ends
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 50; ++i) {
                void* handle = nullptr;
                // A failed ASSERT returns from the lambda only, so it ends this thread's loop and
                // not the test.
                ASSERT_EQ(LumoConnect(nullptr, &handle), 0);
                EXPECT_EQ(LumoCommand(handle, "x", nullptr, 0, 0), 0);
                EXPECT_EQ(LumoDisconnect(handle), 0);
            }
        });
    }
    // Joined here by hand, since LumoDisconnectAll below could otherwise close a session that a
    // thread is still using.
    for (auto& t : threads) t.join();
    EXPECT_EQ(LumoDisconnectAll(), 0);
}

}  // namespace
