// A host that closes a session while another of its threads is inside a call
// on it: the closing call ends the running one promptly and waits for it, so
// nothing is used after it was freed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "sim/qorsim.h"
#include "support/crossed_sessions.h"
#include "support/export_helpers.h"
#include "support/login_peer.h"
#include "support/scratch_dir.h"

namespace {

using lumo_test::last_error;
using lumo_test::not_found;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

constexpr auto kClosingBound = seconds(2);

std::string descriptor(std::uint16_t port) {
    return "TCP 127.0.0.1 " + std::to_string(port) + " 3000 1";
}

// Runs call on a thread of its own that nobody joins: a call that never
// returns fails its test instead of hanging the program.
template <typename Call>
std::future<int32_t> detached(Call call) {
    std::packaged_task<int32_t()> task(call);
    std::future<int32_t> result = task.get_future();
    std::thread(std::move(task)).detach();
    return result;
}

template <typename Call>
steady_clock::duration timed(Call call) {
    auto began = steady_clock::now();
    call();
    return steady_clock::now() - began;
}

class ConcurrentCloseTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(sim.start()); }
    void* connect() {
        void* handle = nullptr;
        EXPECT_EQ(LumoConnect(descriptor(sim.port()).c_str(), &handle), 0) << last_error();
        return handle;
    }
    // Waits until connection conn has received bytes: the call that sent
    // them is now waiting for the controller.
    void wait_until_sent(std::size_t conn, const char* bytes) {
        ASSERT_TRUE(sim.wait_for_received(conn, bytes, seconds(10)));
    }

    qorsim::Simulator sim;
};

TEST_F(ConcurrentCloseTest, ClosingDuringACommandEndsTheCommand) {
    // The controller echoes the last line, then says nothing for 20 s; with
    // the output of a line before it, the command has a partial response,
    // which is no success either.
    const char* commands[] = {"WAIT 20000", "LINES 3\nWAIT 20000"};
    for (std::size_t i = 0; i < std::size(commands); ++i) {
        const char* command = commands[i];
        SCOPED_TRACE(command);
        void* handle = connect();
        ASSERT_NE(handle, nullptr);
        auto running = std::async(std::launch::async, [handle, command] {
            char buf[256];
            return LumoCommand(handle, command, buf, sizeof buf, 500);
        });
        wait_until_sent(i, "WAIT 20000\n");
        EXPECT_LT(timed([&] { EXPECT_EQ(LumoDisconnect(handle), 0); }), kClosingBound);
        ASSERT_EQ(running.wait_for(seconds(10)), std::future_status::ready);
        EXPECT_EQ(running.get(), -1);
        EXPECT_EQ(LumoCommand(handle, "type 1", nullptr, 0, 0), -1);
        EXPECT_EQ(last_error(), not_found("LumoCommand", handle));
    }
}

TEST_F(ConcurrentCloseTest, ClosingAllDuringTransfersEndsThemAll) {
    lumo_test::ScratchDir scratch;
    const std::string program = (scratch.path() / "a.pg").string();
    std::ofstream(program, std::ios::binary) << ".PROGRAM a()\r\n    HOME\r\n.END\r\n";
    void* loading = connect();
    void* saving = connect();
    ASSERT_NE(loading, nullptr);
    ASSERT_NE(saving, nullptr);
    // Something to save, then the controller goes quiet in the middle of
    // each transfer.
    ASSERT_EQ(LumoLoad(saving, program.c_str(), nullptr, 5000, nullptr, nullptr), 0);
    sim.update_options(
        [](qorsim::Options& o) { o.transfer_fault = qorsim::TransferFault::kSilent; });
    auto load = std::async(std::launch::async, [&] {
        return LumoLoad(loading, program.c_str(), nullptr, 60000, nullptr, nullptr);
    });
    auto save = std::async(std::launch::async, [&] {
        const std::string out = (scratch.path() / "b.pg").string();
        return LumoSave(saving, out.c_str(), nullptr, nullptr, 60000, nullptr, nullptr);
    });
    wait_until_sent(0, "LOAD using.rcc\n");
    wait_until_sent(1, "SAVE using.rcc\n");
    ASSERT_TRUE(sim.wait_for_received(1,
                                      "\x02"
                                      "B",
                                      seconds(10)));  // the save has begun
    EXPECT_LT(timed([] { EXPECT_EQ(LumoDisconnectAll(), 0); }), kClosingBound);
    ASSERT_EQ(load.wait_for(seconds(10)), std::future_status::ready);
    ASSERT_EQ(save.wait_for(seconds(10)), std::future_status::ready);
    EXPECT_EQ(load.get(), -1);
    EXPECT_EQ(save.get(), -1);
}

void* closing_self;
int close_self_calls;

unsigned char LUMO_STDCALL close_self(const char*, const char**, void*) {
    ++close_self_calls;
    EXPECT_EQ(LumoDisconnect(closing_self), 0);
    return 0;  // read no further
}

TEST_F(ConcurrentCloseTest, AHostFunctionMayCloseItsOwnSession) {
    closing_self = connect();
    close_self_calls = 0;
    ASSERT_NE(closing_self, nullptr);
    EXPECT_EQ(LumoCommandWithCallback(closing_self, "LINES 3", 1500, close_self), 0);
    EXPECT_EQ(close_self_calls, 1);
    // Gone once the call that closed it has returned.
    EXPECT_EQ(LumoCommand(closing_self, "type 1", nullptr, 0, 0), -1);
    EXPECT_EQ(last_error(), not_found("LumoCommand", closing_self));
}

TEST(ConcurrentClose, ClosingDuringABlockedSendReturnsPromptly) {
    // A controller that answers the probe, takes the first bytes of the next
    // command line and then stops reading.
    std::atomic<bool> sending{false};
    lumo_test::LoginPeer peer([&](lumo_test::LoginPeer& p, port::Socket s, const std::string&) {
        std::string in;
        if (!lumo_test::LoginPeer::read_until(s, &in, "\n")) return;
        const std::string answer = "type \"\"\r\n\r\n> ";
        port::send_all(s, answer.data(), answer.size());
        in.clear();
        if (!lumo_test::LoginPeer::read_until(s, &in, "xxxxxxxx")) return;
        sending = true;
        p.wait_for_hang_up();
    });
    void* handle = nullptr;
    ASSERT_EQ(LumoConnect(descriptor(peer.port()).c_str(), &handle), 0) << last_error();
    const std::string line(30 << 20, 'x');
    std::atomic<bool> returned{false};
    auto running = std::async(std::launch::async, [&] {
        char buf[256];
        int32_t rc = LumoCommand(handle, line.c_str(), buf, sizeof buf, 500);
        returned = true;
        return rc;
    });
    // Whatever ends the test, the blocked send is let go before the future waits.
    struct HangUp {
        lumo_test::LoginPeer& peer;
        ~HangUp() { peer.hang_up(); }
    } hang_up{peer};
    // 30 MiB cannot fit into the sockets' buffers: once it has begun, the
    // call stays in its send. Before its first byte goes out the line is
    // copied, which under ThreadSanitizer on a busy machine takes seconds.
    ASSERT_TRUE(lumo_test::LoginPeer::wait_for([&] { return sending.load(); }, seconds(60)));
    ASSERT_FALSE(returned);
    EXPECT_LT(timed([&] { EXPECT_EQ(LumoDisconnect(handle), 0); }), kClosingBound);
    ASSERT_EQ(running.wait_for(seconds(10)), std::future_status::ready);
    EXPECT_EQ(running.get(), -1);
}

// Two sessions whose line functions each close a session at their first
// line, once both commands are inside their line functions.
struct CrossedClose {
    lumo_test::CrossedSessions sessions;
    std::atomic<int> close_results[2] = {1, 1};
    bool close_all = false;  // LumoDisconnectAll instead of the other session
};
CrossedClose* crossed;

unsigned char LUMO_STDCALL close_crossed(const char*, const char**, void* handle) {
    const int own = crossed->sessions.meet(handle);
    if (own < 0) return 1;
    crossed->close_results[own] =
        crossed->close_all ? LumoDisconnectAll() : LumoDisconnect(crossed->sessions.other(own));
    return 1;  // read on: the next line finds the session closing
}

TEST_F(ConcurrentCloseTest, LineFunctionsThatCloseEachOthersSessionsBothReturn) {
    for (bool close_all : {false, true}) {
        SCOPED_TRACE(close_all ? "LumoDisconnectAll" : "LumoDisconnect of the other");
        static CrossedClose state;
        state.close_all = close_all;
        crossed = &state;
        void* handles[2];
        for (int i = 0; i < 2; ++i) {
            state.close_results[i] = 1;
            handles[i] = connect();
            ASSERT_NE(handles[i], nullptr);
        }
        state.sessions.begin(handles[0], handles[1]);
        std::future<int32_t> commands[2];
        for (int i = 0; i < 2; ++i) {
            void* handle = handles[i];
            commands[i] = detached([handle] {
                return LumoCommandWithCallback(handle, "LINES 100000", 3000, close_crossed);
            });
        }
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(commands[i].wait_for(seconds(10)), std::future_status::ready);
            EXPECT_EQ(commands[i].get(), -1);
            EXPECT_EQ(state.close_results[i], 0);
        }
        for (void* handle : handles) EXPECT_EQ(LumoDisconnect(handle), -1);
    }
}

struct ConnectDuringClose {
    void* handle = nullptr;
    qorsim::Simulator* sim = nullptr;
    std::future<int32_t> connect;
    void* connected = nullptr;
    int close_result = 1;
};
ConnectDuringClose* connecting;

unsigned char LUMO_STDCALL close_all_while_connecting(const char*, const char**, void*) {
    if (connecting->close_result != 1) return 1;
    const std::string d = descriptor(connecting->sim->port());
    connecting->connect = detached([d] { return LumoConnect(d.c_str(), &connecting->connected); });
    // The new connection is in its login: LumoDisconnectAll ends it.
    connecting->sim->wait_for_connections(2, seconds(10));
    connecting->close_result = LumoDisconnectAll();
    return 1;
}

TEST_F(ConcurrentCloseTest, ALineFunctionClosingAllWhileAnotherThreadConnects) {
    static ConnectDuringClose state;
    state.handle = connect();
    state.sim = &sim;
    connecting = &state;
    ASSERT_NE(state.handle, nullptr);
    auto command = detached([] {
        return LumoCommandWithCallback(connecting->handle, "LINES 100000", 3000,
                                       close_all_while_connecting);
    });
    ASSERT_EQ(command.wait_for(seconds(20)), std::future_status::ready);
    EXPECT_EQ(command.get(), -1);
    EXPECT_EQ(state.close_result, 0);
    ASSERT_EQ(state.connect.wait_for(seconds(10)), std::future_status::ready);
    EXPECT_EQ(state.connect.get(), -1);
    EXPECT_EQ(last_error(), "LumoConnect() can't connect TCP/IP");
    EXPECT_EQ(LumoDisconnect(state.handle), -1);
}

// A line function that takes its time over each of many lines.
struct SlowLines {
    std::atomic<int> lines{0};
    std::atomic<bool> closed{false};
    std::atomic<int> after_close{0};
};
SlowLines* slow;
constexpr auto kLineLength = milliseconds(20);

unsigned char LUMO_STDCALL slow_line(const char*, const char**, void*) {
    if (slow->closed) ++slow->after_close;
    ++slow->lines;
    std::this_thread::sleep_for(kLineLength);
    return 1;
}

TEST_F(ConcurrentCloseTest, ClosingDuringALineFunctionStartsNoFurtherOne) {
    static SlowLines state;
    slow = &state;
    void* handle = connect();
    ASSERT_NE(handle, nullptr);
    // The controller's 100,000 lines wait in the ring, each worth 20 ms of
    // the line function.
    auto command = detached(
        [handle] { return LumoCommandWithCallback(handle, "LINES 100000", 3000, slow_line); });
    ASSERT_TRUE(
        lumo_test::LoginPeer::wait_for([] { return slow->lines.load() >= 3; }, seconds(10)));
    // The bound: the line function already running, then a few milliseconds.
    auto closing = detached([handle] { return LumoDisconnect(handle); });
    ASSERT_EQ(closing.wait_for(kLineLength + kClosingBound), std::future_status::ready);
    EXPECT_EQ(closing.get(), 0);
    slow->closed = true;
    ASSERT_EQ(command.wait_for(seconds(10)), std::future_status::ready);
    EXPECT_EQ(command.get(), -1);
    EXPECT_EQ(state.after_close, 0);
}

}  // namespace
