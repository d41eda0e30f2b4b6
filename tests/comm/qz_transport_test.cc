// The controller-library transport against our controller library (a real
// library file) and, behind it, a simulated controller.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/commu.h"
#include "comm/transports/commu_qz.h"
#include "sim/qorsim.h"
#include "support/dapi_library.h"

namespace {

using lumo_test::DapiLibrary;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The same text goes to the controller library and to a terminal session, so both reach the same
// simulator. The port is asked for at run time, so the simulator must have been started first.
std::string tcp_descriptor(const qorsim::Simulator& sim) {
    return "TCP 127.0.0.1 " + std::to_string(sim.port()) + " 3000 1";
}

class QzTransportTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(session.connect(), 0); }

    // Members are built in this order and destroyed in reverse: the library is set up before the
    // sessions, and owner outlives the session that holds its address.
    DapiLibrary dapi{"full"};
    Zocc::CCommu owner{nullptr};
    Zocc::CCommuQZ session{&owner};
};

// The result tells whether output came before the failure: -1 for a failure with no piece, -2 for
// one after some, whose text is still handed over. Success without output is 0 with an empty
// response.
TEST_F(QzTransportTest, ExecMonitorJoinsPiecesAndReportsFailures) {
    const struct {
        int pieces;  // -1: none made up
        int result;  // 0: no chosen result
        int expected;
        const char* output;
    } cases[] = {
        {2, 0, 0, "LIST: piece 1 of 2\nLIST: piece 2 of 2\n"},
        {0, 0, 0, ""},
        {-1, -9, -1, ""},
        {2, -9, -2, "LIST: piece 1 of 2\nLIST: piece 2 of 2\n"},
        {-1, Zocc::kDapiBusy, -1, ""},
        {1, Zocc::kDapiBusy, -2, "LIST: piece 1 of 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pieces << " pieces, result " << c.result);
        // Both settings are made anew for each row, with null where the row has none, so that
        // nothing carries over from the row before.
        dapi.set("DAPI_PIECES", c.pieces >= 0 ? std::to_string(c.pieces).c_str() : nullptr);
        dapi.set("DAPI_RESULT", c.result != 0 ? std::to_string(c.result).c_str() : nullptr);
        // Filled beforehand to show that the response is replaced even when no output comes.
        std::string response = "stale";
        Clock::time_point start = Clock::now();
        EXPECT_EQ(session.exec_monitor("LIST", &response, 5000), c.expected);
        EXPECT_EQ(response, c.output);
        // A busy controller costs a pause before the command fails.
        if (c.result == Zocc::kDapiBusy) {
            EXPECT_GE(Clock::now() - start, milliseconds(100));
        }
    }
    for (const std::string& call : dapi.calls("qorapi_ExecMon"))
        EXPECT_EQ(call, "qorapi_ExecMon arm=0 command=\"LIST\" piece=\"\" capacity=1023");
}

TEST_F(QzTransportTest, ExecMonitorGivesTheControllersOutputWhole) {
    qorsim::Simulator sim;
    ASSERT_TRUE(sim.start());
    dapi.set("DAPI_CONTROLLER", tcp_descriptor(sim).c_str());
    std::string response;
    ASSERT_EQ(session.exec_monitor("LINES 40 100", &response, 5000), 0);

    // The same command over a terminal session of our own.
    Zocc::CCommu terminal(tcp_descriptor(sim).c_str());
    std::vector<char> expected(1 << 16);
    ASSERT_EQ(terminal.command("LINES 40 100", expected.data(), expected.size(), 5000), 0);
    EXPECT_EQ(response, expected.data());
    // More than 3000 characters cannot fit into two pieces of 1023, so at least three calls are
    // joined. The count below rounds up: 3000 would give (3000 + 1022) / 1023 = 3.
    ASSERT_GT(response.size(), 3000u);
    // One call per piece of at most 1023 characters.
    EXPECT_EQ(dapi.calls("qorapi_ExecMon").size(), (response.size() + 1022) / 1023);
}

// No DAPI_CONTROLLER is set in this test, so the library has no controller to pass the command to.
TEST_F(QzTransportTest, ExecMonitorFailsWithoutAController) {
    std::string response;
    EXPECT_EQ(session.exec_monitor("type 1", &response, 5000), -1);
    EXPECT_EQ(response, "");
}

TEST(QzCommands, SendNothingAndEndAtTheirTimeOut) {
    DapiLibrary dapi("full");
    qorsim::Simulator sim;
    ASSERT_TRUE(sim.start());
    dapi.set("DAPI_CONTROLLER", tcp_descriptor(sim).c_str());
    Zocc::CCommu session("7QZ");

    char response[64] = "untouched";
    Clock::time_point start = Clock::now();
    EXPECT_EQ(session.command("type 1", response, sizeof response, 300), -1);
    // The bound is 10 ms under the time-out of 300, to leave room for the clock and the timer.
    EXPECT_GE(Clock::now() - start, milliseconds(290));
    EXPECT_STREQ(response, "");

    std::strcpy(response, "untouched");
    // With a time-out of 0 the command does not wait for an answer and so succeeds; the response
    // is emptied all the same.
    EXPECT_EQ(session.command("type 1", response, sizeof response, 0), 0);
    EXPECT_STREQ(response, "");
    // The library was told where the controller is, yet neither command made a connection.
    EXPECT_EQ(sim.connection_count(), 0u);
}

TEST(QzBinding, SessionsConnectingAtOnceAllBind) {
    DapiLibrary dapi("full");
    Zocc::CCommu owner(nullptr);
    constexpr int kSessions = 8;
    std::vector<std::unique_ptr<Zocc::CCommuQZ>> sessions;
    for (int i = 0; i < kSessions; ++i)
        sessions.push_back(std::make_unique<Zocc::CCommuQZ>(&owner));
    // The start value differs from the expected 0, so a thread that stored nothing would show.
    std::vector<int> results(kSessions, -100);
    {
        // The threads join when this block ends, so the results are read only after every connect
        // has returned. Each thread writes its own element and needs no lock.
        std::vector<std::jthread> threads;
        for (int i = 0; i < kSessions; ++i)
            threads.emplace_back([&, i] { results[i] = sessions[i]->connect(); });
    }
    EXPECT_EQ(results, std::vector<int>(kSessions, 0));
    for (const auto& s : sessions) EXPECT_EQ(s->status(), 0);
    // One call for each session: binding at the same time neither skips nor repeats it.
    EXPECT_EQ(dapi.calls("amapi_GetName").size(), std::size_t(kSessions));
}

}  // namespace
