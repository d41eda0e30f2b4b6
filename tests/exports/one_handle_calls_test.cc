// Calls that meet on one handle: from several threads at once they take
// turns, each with its own output; from a host function of the session's own
// running call, a command, a transfer or the error query is refused and the
// running call goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/crossed_sessions.h"
#include "support/login_peer.h"
#include "support/scratch_dir.h"
#include "support/sim_session.h"

namespace {

using lumo_test::last_error;
using lumo_test::SimSessionTest;
using std::chrono::seconds;

const std::string kPrograms = ".PROGRAM main()\r\n    CALL pick\r\n.END\r\n";

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class OneHandleCallsTest : public SimSessionTest {
  protected:
    lumo_test::ScratchDir scratch;
    const std::filesystem::path dir = scratch.path();
};

// Commands whose output names them, logs switched on and off, loads and
// saves, all on one handle from 16 threads; then a close while calls still
// come in.
TEST_F(OneHandleCallsTest, OverlappingCallsTakeTurnsAndEachGetsItsOwnOutput) {
    const std::string program = (dir / "in.pg").string();
    std::ofstream(program, std::ios::binary) << kPrograms;
    constexpr int kThreads = 16;
    constexpr int kCommands = 150;
    std::atomic<int> wrong{0};
    std::atomic<int> failed{0};
    std::vector<std::string> first_wrong(kThreads);
    void* h = handle;
    // A few failures tell enough: the rest of the run would only wait out
    // their time-outs.
    auto broken = [&] { return wrong + failed > 8; };
    auto commands = [&](int t, int count) {
        for (int i = 0; i < count && !broken(); ++i) {
            const std::string n = std::to_string(t * 100000 + i);
            char out[64];
            if (LumoCommand(h, ("type " + n).c_str(), out, sizeof out, 5000) != 0) {
                ++failed;
            } else if (std::string(out) != n + "\r\n") {
                if (wrong++ == 0) first_wrong[t] = "type " + n + " gave [" + out + "]";
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            switch (t % 4) {
                case 0:
                case 1:
                    commands(t, kCommands);
                    break;
                case 2:
                    for (int i = 0; i < 20 && !broken(); ++i) {
                        const std::string log = (dir / ("log" + std::to_string(t))).string();
                        if (LumoStartLog(h, log.c_str()) != 0) ++failed;
                        commands(t, 3);
                        if (LumoStopLog(h) != 0) ++failed;
                    }
                    break;
                case 3:
                    for (int i = 0; i < 4 && !broken(); ++i) {
                        const std::filesystem::path saved = dir / ("out" + std::to_string(t));
                        if (LumoLoad(h, program.c_str(), nullptr, 5000, nullptr, nullptr) != 0 ||
                            LumoSave(h, saved.string().c_str(), nullptr, nullptr, 5000, nullptr,
                                     nullptr) != 0 ||
                            read_file(saved) != kPrograms)
                            ++failed;
                    }
                    break;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    threads.clear();
    EXPECT_EQ(failed, 0) << last_error(handle);
    EXPECT_EQ(wrong, 0);
    for (const std::string& w : first_wrong) {
        if (!w.empty()) ADD_FAILURE() << w;
    }

    // Calls that wait for their turn while the session closes give up.
    std::atomic<int> running{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            ++running;
            char out[64];
            while (LumoCommand(h, "type 1", out, sizeof out, 5000) == 0) {
            }
        });
    }
    ASSERT_TRUE(lumo_test::LoginPeer::wait_for([&] { return running.load() == 4; }, seconds(10)));
    EXPECT_EQ(LumoDisconnect(handle), 0);
    handle = nullptr;
    for (std::thread& t : threads) t.join();
}

// What a line function sees of the calls it makes on its own session.
struct Reentry {
    void* handle = nullptr;
    std::string program;
    std::string log;
    int lines = 0;
    std::vector<std::pair<int32_t, std::string>> refused;  // result, text
    int32_t log_results = -1;
    int32_t last_error_result = -1;
};
Reentry* reentry;

unsigned char LUMO_STDCALL call_own_session(const char*, const char**, void* handle) {
    if (reentry->lines++ != 0) return 1;
    auto refused = [handle](int32_t rc) { reentry->refused.emplace_back(rc, last_error(handle)); };
    char out[64] = {};
    refused(LumoCommand(handle, "type 2", out, sizeof out, 1000));
    refused(LumoCommandWithCallback(handle, "type 2", 1000, call_own_session));
    refused(LumoLoad(handle, reentry->program.c_str(), nullptr, 1000, nullptr, nullptr));
    refused(LumoSave(handle, reentry->program.c_str(), nullptr, nullptr, 1000, nullptr, nullptr));
    refused(LumoGetQorError(handle, out, sizeof out, 1000));
    reentry->log_results = LumoStartLog(handle, reentry->log.c_str()) | LumoStopLog(handle);
    char text[16];
    reentry->last_error_result = LumoGetLastError(handle, text, sizeof text);
    return 1;
}

TEST_F(OneHandleCallsTest, ALineFunctionCallingItsOwnSessionIsRefusedAndTheCommandGoesOn) {
    Reentry state;
    state.handle = handle;
    state.program = (dir / "in.pg").string();
    state.log = (dir / "log").string();
    std::ofstream(state.program, std::ios::binary) << kPrograms;
    reentry = &state;
    ASSERT_EQ(LumoCommandWithCallback(handle, "LINES 5", 3000, call_own_session), 0)
        << last_error(handle);
    EXPECT_EQ(state.lines, 5);
    const char* names[] = {"LumoCommand", "LumoCommandWithCallback", "LumoLoad", "LumoSave",
                           "LumoCommand"};  // the error query speaks as LumoCommand
    ASSERT_EQ(state.refused.size(), std::size(names));
    for (std::size_t i = 0; i < std::size(names); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(state.refused[i].first, -1);
        EXPECT_EQ(state.refused[i].second,
                  std::string(names[i]) + "() called from a callback of its own session.");
    }
    EXPECT_EQ(state.log_results, 0);
    EXPECT_EQ(state.last_error_result, 0);
    EXPECT_NE(read_file(state.log), "");  // the log's header
    // Nothing of the refused calls reached the controller, and the session
    // works on.
    EXPECT_EQ(received().find("type 2"), std::string::npos);
    char out[64];
    ASSERT_EQ(LumoCommand(handle, "type 7", out, sizeof out, 3000), 0);
    EXPECT_EQ(std::string(out), "7\r\n");
}

// Two sessions whose line functions each run a command on the other
// session, both at once: each waits for the other's call.
struct CrossedCommands {
    lumo_test::CrossedSessions sessions;
    int32_t results[2] = {1, 1};
    std::string texts[2];
};
CrossedCommands* crossed;

unsigned char LUMO_STDCALL command_other(const char*, const char**, void* handle) {
    const int own = crossed->sessions.meet(handle);
    if (own < 0) return 1;
    void* other = crossed->sessions.other(own);
    char out[64] = {};
    crossed->results[own] = LumoCommand(other, "type 3", out, sizeof out, 3000);
    crossed->texts[own] = crossed->results[own] == 0 ? out : last_error(other);
    return 1;
}

TEST_F(OneHandleCallsTest, LineFunctionsRunningCommandsOnEachOthersSessionsBothEnd) {
    static CrossedCommands state;
    crossed = &state;
    void* second = nullptr;
    ASSERT_EQ(LumoConnect(lumo_test::tcp_descriptor(sim).c_str(), &second), 0);
    state.sessions.begin(handle, second);
    static std::promise<int32_t> done[2];
    std::future<int32_t> commands[2] = {done[0].get_future(), done[1].get_future()};
    for (int i = 0; i < 2; ++i) {
        // Not joined: a pair that waits for ever fails the test, not the program.
        std::thread([i] {
            done[i].set_value(LumoCommandWithCallback(crossed->sessions.handle(i), "LINES 3", 3000,
                                                      command_other));
        }).detach();
    }
    for (auto& command : commands) {
        ASSERT_EQ(command.wait_for(seconds(20)), std::future_status::ready);
        EXPECT_EQ(command.get(), 0);
    }
    // The one that would have closed the circle is refused; the other runs
    // once the first session's command is over.
    const int refused = state.results[0] == -1 ? 0 : 1;
    EXPECT_EQ(state.results[refused], -1);
    EXPECT_EQ(state.texts[refused], "LumoCommand() would wait for a call that waits for it.");
    EXPECT_EQ(state.results[1 - refused], 0);
    EXPECT_EQ(state.texts[1 - refused], "3\r\n");
    EXPECT_EQ(LumoDisconnect(second), 0);
}

}  // namespace
