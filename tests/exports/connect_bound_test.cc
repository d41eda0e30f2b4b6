// A connect has an overall bound, and LumoDisconnectAll ends the connects
// in progress. The controllers here log the host in (or not) and then keep
// its first command busy without ever answering it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "port/net.h"
#include "sim/qorsim.h"
#include "support/export_helpers.h"
#include "support/sim_session.h"

namespace {

using lumo_test::last_error;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

enum class Busy {
    kNoPrompt,  // takes the login, never shows its prompt
    kTrickle,   // prompt, then one byte every 900 ms once the probe came
    kChatter,   // prompt, then a line every 500 ms that is never the echo
};

// One connection of a controller that never lets the host's connect finish.
// It gives up after a minute, so that a host without a bound fails the test
// instead of hanging it.
class BusyController {
  public:
    explicit BusyController(Busy busy) : busy_(busy) {
        const std::uint8_t loopback[4] = {127, 0, 0, 1};
        listener_ = port::tcp_listen(loopback, 0, &port_);
        thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
    }
    ~BusyController() {
        thread_.request_stop();
        thread_.join();
        port::close_socket(listener_);
    }

    std::string descriptor(int conn_timeout) const {
        return "TCP 127.0.0.1 " + std::to_string(port_) + " " + std::to_string(conn_timeout) + " 1";
    }
    // Waits until the host is where this controller holds it: after its
    // login line (no prompt) or after its probe.
    bool wait_until_holding(Clock::duration timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return holding_; });
    }

  private:
    void serve(std::stop_token stop) {
        port::Socket s = port::kNoSocket;
        while (!stop.stop_requested() && s == port::kNoSocket) {
            if (port::wait_readable(listener_, 100) == 1) s = port::tcp_accept(listener_);
        }
        if (s == port::kNoSocket) return;
        const auto give_up = Clock::now() + seconds(60);
        std::string received;
        bool prompted = false;
        auto next_send = Clock::now();
        while (!stop.stop_requested() && Clock::now() < give_up) {
            if (port::wait_readable(s, 50) == 1) {
                char buf[256];
                int n = port::recv_some(s, buf, sizeof buf);
                if (n <= 0) break;
                received.append(buf, static_cast<std::size_t>(n));
            }
            if (!prompted && received.find("\r\n") != std::string::npos) {
                prompted = true;
                if (busy_ == Busy::kNoPrompt) {
                    hold();
                } else {
                    port::send_all(s, "\r\n> ", 4);
                }
            }
            if (busy_ == Busy::kNoPrompt || received.find("type \"\"\n") == std::string::npos)
                continue;
            hold();
            if (Clock::now() < next_send) continue;
            if (busy_ == Busy::kTrickle) {
                port::send_all(s, "x", 1);
                next_send = Clock::now() + milliseconds(900);
            } else {
                port::send_all(s, "busy\r\n", 6);
                next_send = Clock::now() + milliseconds(500);
            }
        }
        port::close_socket(s);
    }

    void hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        holding_ = true;
        changed_.notify_all();
    }

    const Busy busy_;
    port::Socket listener_ = port::kNoSocket;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    std::jthread thread_;
};

// A connect on a thread of its own, with its result and how long it took.
struct Attempt {
    std::string descriptor;
    std::atomic<int> rc{1};
    std::atomic<bool> done{false};
    Clock::time_point ended;
    void* handle = nullptr;

    std::jthread start() {
        return std::jthread([this] {
            rc = LumoConnect(descriptor.c_str(), &handle);
            ended = Clock::now();
            done = true;
        });
    }
};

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

TEST(ConnectBoundTest, DisconnectAllEndsTheConnectsInProgressAndNoLaterOne) {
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

TEST(ConnectBoundTest, DisconnectAllWhileOtherThreadsConnectLeavesNoSessionBehind) {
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
