// Failed connects leave nothing behind: no descriptor, no thread, no memory,
// whichever way the connect fails, an exception out of the probe included.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "failing_allocator.h"
#include "port/net.h"
#include "sim/qorsim.h"
#include "support/export_helpers.h"
#include "support/login_peer.h"

namespace {

namespace fs = std::filesystem;
using lumo_test::AllocationFaults;
using lumo_test::last_error;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr int kAttempts = 100;  // of each kind
constexpr int kWorkers = 100;   // all at once: each takes the login's 1 s pause, some a 5 s probe

struct Footprint {
    long descriptors = 0;
    long threads = 0;
    long resident_kib = 0;
};

long entries(const char* folder) {
    long n = 0;
    for (auto it = fs::directory_iterator(folder); it != fs::directory_iterator(); ++it) ++n;
    return n;
}

Footprint footprint() {
    Footprint f;
    f.descriptors = entries("/proc/self/fd");
    f.threads = entries("/proc/self/task");
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) f.resident_kib = std::stol(line.substr(6));
    }
    return f;
}

// Waits, within a bound, until the descriptors and threads are back to what
// they were: the peers' threads end on their own time.
Footprint settled(const Footprint& before) {
    Footprint now = footprint();
    auto deadline = steady_clock::now() + std::chrono::seconds(20);
    while ((now.descriptors > before.descriptors || now.threads > before.threads) &&
           steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(20));
        now = footprint();
    }
    return now;
}

// Answers the probe with a line too long for the allocations the test lets
// the connecting thread make: the probe then throws std::bad_alloc with the
// transport connected and its receiver running.
class ThrowingProbe {
  public:
    // The switch to turn on for the session that logs in as login.
    void arm_for(const std::string& login, std::atomic<bool>* faults) {
        std::lock_guard<std::mutex> lock(lock_);
        switches_[login] = faults;
    }
    int probes_answered() const { return answered_; }

    void answer(port::Socket s, const std::string& login) {
        std::string in;
        if (!lumo_test::LoginPeer::read_until(s, &in, "\n")) return;
        std::atomic<bool>* faults = nullptr;
        {
            std::lock_guard<std::mutex> lock(lock_);
            faults = switches_[login];
        }
        if (faults != nullptr) *faults = true;
        static const std::string kLong = std::string(3000, 'x') + "\r\n";
        // Counted before it goes out: the session's connect can fail on the
        // line and the test look at the count before this thread runs on.
        ++answered_;
        port::send_all(s, kLong.data(), kLong.size());
    }

  private:
    std::mutex lock_;
    std::map<std::string, std::atomic<bool>*> switches_;
    std::atomic<int> answered_{0};
};

struct Kind {
    const char* name;
    std::function<std::string(int attempt)> descriptor;
    const char* error;
    bool probe_throws = false;
};

// Runs kAttempts failing connects of one kind from kWorkers threads; every one
// must fail with the kind's text.
void fail_connects(const Kind& kind, ThrowingProbe* peer) {
    std::atomic<int> next{0};
    std::atomic<int> unexpected{0};
    {
        std::vector<std::jthread> workers;
        for (int w = 0; w < kWorkers; ++w) {
            workers.emplace_back([&] {
                for (int i = next++; i < kAttempts; i = next++) {
                    const std::string descriptor = kind.descriptor(i);
                    void* handle = nullptr;
                    int32_t rc;
                    if (kind.probe_throws) {
                        // Off until the peer has the probe; then the engine's
                        // copy of the long line cannot be allocated.
                        AllocationFaults faults(2048, (1 << 20) - 1, false);
                        peer->arm_for("w" + std::to_string(i), &faults.on());
                        rc = LumoConnect(descriptor.c_str(), &handle);
                        peer->arm_for("w" + std::to_string(i), nullptr);
                    } else {
                        rc = LumoConnect(descriptor.c_str(), &handle);
                    }
                    if (rc != -1 || handle != nullptr) ++unexpected;
                }
            });
        }
    }
    EXPECT_EQ(unexpected, 0) << kind.name;
    EXPECT_EQ(last_error(), kind.error) << kind.name;
}

// The controllers, each failing the connect its own way.
struct Peers {
    Peers() {
        qorsim::Options o;
        o.drop = qorsim::DropPoint::kMidLogin;
        o.record = false;
        closing.set_options(o);
        closing.start();
        refusing.start();
        refused_port = refusing.port();
        refusing.stop();
    }
    bool ready() const {
        return closing.running() && refused_port != 0 && silent.port() != 0 && throwing.port() != 0;
    }

    qorsim::Simulator closing;   // hangs up after the login line
    qorsim::Simulator refusing;  // started and stopped: its port refuses
    std::uint16_t refused_port = 0;
    lumo_test::LoginPeer silent{[](lumo_test::LoginPeer&, port::Socket, const std::string&) {}};
    ThrowingProbe probe;
    lumo_test::LoginPeer throwing{[this](lumo_test::LoginPeer&, port::Socket s,
                                         const std::string& login) { probe.answer(s, login); }};
};

std::string tcp(std::uint16_t port, int conn_timeout, const std::string& login = "") {
    return "TCP " + login + (login.empty() ? "" : "@") + "127.0.0.1 " + std::to_string(port) + " " +
           std::to_string(conn_timeout) + " 1";
}

TEST(ConnectLeaks, FailedConnectsLeaveDescriptorsThreadsAndMemoryWhereTheyStarted) {
    if (!fs::exists("/proc/self/status")) GTEST_SKIP() << "needs /proc";
    // A sanitizer's runtime starts a thread of its own with the first other one.
    std::thread([] {}).join();
    const Footprint start = footprint();
    Footprint before;
    Footprint after;
    {
        Peers peers;
        ASSERT_TRUE(peers.ready());
        const Kind kinds[] = {
            {"refused", [&](int) { return tcp(peers.refused_port, 1000); },
             "LumoConnect() can't connect TCP/IP"},
            {"closed at the login", [&](int) { return tcp(peers.closing.port(), 300); },
             "LumoConnect() can't login"},
            {"silent at the probe", [&](int) { return tcp(peers.silent.port(), 3000); },
             "LumoConnect() can't connect TCP/IP"},
            {"the probe throws",
             [&](int i) { return tcp(peers.throwing.port(), 3000, "w" + std::to_string(i)); },
             "LumoConnect() std::bad_alloc", true},
        };
        // One round first, so that the allocator's pools have their working
        // size before the resident memory is taken.
        for (const Kind& kind : kinds) fail_connects(kind, &peers.probe);
        before = footprint();
        for (const Kind& kind : kinds) fail_connects(kind, &peers.probe);
        after = footprint();
        EXPECT_EQ(peers.probe.probes_answered(), 2 * kAttempts);
    }
    // With the controllers gone, whatever a failed connect left open would
    // still be here.
    const Footprint end = settled(start);
    EXPECT_LE(end.descriptors, start.descriptors);
    EXPECT_LE(end.threads, start.threads);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A session that stays behind holds its 2 MiB ring: 400 of them would be
    // 800 MiB. (Under AddressSanitizer, LeakSanitizer checks at exit instead.)
    EXPECT_LT(after.resident_kib - before.resident_kib, 64 * 1024);
#endif
}

}  // namespace
