// The soak: many sessions connecting, commanding, loading, saving and
// disconnecting against the simulator for a set time, through a proxy that
// drops some connections at random. Prints the operations done, the errors
// by kind, and resident memory and open descriptors at the start and end.
//
//   lumo_soak [--seconds N] [--sessions N] [--drop-ms N] [--every N]
//
// --every N samples memory and descriptors every N seconds (default: at
// each tenth of the run) and prints each sample as it is taken.
//
// Exit status 1 when an error of an unexpected kind occurred or a session
// failed to close within 2 s.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sim/qorsim.h"
#include "support/export_helpers.h"
#include "support/fault_proxy.h"
#include "support/fault_session.h"
#include "support/scratch_dir.h"

namespace {

using namespace std::chrono_literals;
using lumo_test::last_error;

const std::string kProgram =
    ".PROGRAM soak()\r\n    TYPE 1\r\n    LMOVE feeder\r\n    CLOSEI\r\n.END\r\n";

// The kinds of failure a dropped connection may cause; anything else is a
// fault.
const char* const kExpectedKinds[] = {
    "can't login",
    "can't connect TCP/IP",
    "command timeout",
    "Timeout error occurred.",
    "It failed in the transmission",
};

class Tally {
  public:
    void count(const std::string& operation) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++ops_[operation];
    }
    void error(const std::string& operation, const std::string& text) {
        std::string kind = "unexpected: " + text;
        for (const char* expected : kExpectedKinds) {
            if (text.find(expected) != std::string::npos) kind = expected;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        ++errors_[operation + ": " + kind];
        if (kind.rfind("unexpected", 0) == 0) unexpected_ = true;
    }
    void slow_close() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++errors_["disconnect: longer than 2 s"];
        unexpected_ = true;
    }
    bool unexpected() const { return unexpected_; }
    void print() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::printf("operations:\n");
        for (const auto& [op, n] : ops_) std::printf("  %-12s %8ld\n", op.c_str(), n);
        std::printf("errors by kind:\n");
        if (errors_.empty()) std::printf("  none\n");
        for (const auto& [kind, n] : errors_) std::printf("  %-50s %6ld\n", kind.c_str(), n);
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, long> ops_;
    std::map<std::string, long> errors_;
    bool unexpected_ = false;
};

void session_loop(int id, const std::string& descriptor, const std::filesystem::path& dir,
                  std::chrono::steady_clock::time_point end, Tally* tally) {
    const std::string in = (dir / ("in" + std::to_string(id) + ".pg")).string();
    const std::string out = (dir / ("out" + std::to_string(id) + ".pg")).string();
    lumo_test::write_file(in, kProgram);
    while (std::chrono::steady_clock::now() < end) {
        void* handle = nullptr;
        if (LumoConnect(descriptor.c_str(), &handle) != 0) {
            tally->error("connect", last_error());
            continue;
        }
        tally->count("connect");
        char result[256];
        if (LumoCommand(handle, "type 7*6", result, sizeof result, 2000) != 0 ||
            std::strcmp(result, "42\r\n") != 0)
            tally->error("command", last_error(handle));
        else
            tally->count("command");
        if (LumoLoad(handle, in.c_str(), nullptr, 2000, nullptr, nullptr) != 0)
            tally->error("load", last_error(handle));
        else
            tally->count("load");
        if (LumoSave(handle, out.c_str(), "soak", nullptr, 2000, nullptr, nullptr) != 0)
            tally->error("save", last_error(handle));
        else
            tally->count("save");
        lumo_test::Stopwatch closing;
        if (LumoDisconnect(handle) != 0) tally->error("disconnect", last_error());
        if (closing.elapsed() > 2000ms) tally->slow_close();
        tally->count("disconnect");
    }
}

int int_option(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = int_option(argc, argv, "--seconds", 300);
    const int sessions = int_option(argc, argv, "--sessions", 64);
    const int drop_ms = int_option(argc, argv, "--drop-ms", 500);
    const int every = std::max(1, int_option(argc, argv, "--every", std::max(1, seconds / 10)));

    const int descriptors_start = lumo_test::open_descriptors();
    qorsim::Options options;
    options.record = false;     // a long run keeps no connection's bytes
    options.questions = false;  // every session loads the same program name
    auto sim = std::make_unique<qorsim::Simulator>(options);
    if (!sim->start()) return 2;
    auto proxy = std::make_unique<lumo_test::FaultProxy>(sim->port());
    if (!proxy->start()) return 2;
    const std::string descriptor = "TCP 127.0.0.1 " + std::to_string(proxy->port()) + " 3000 1";
    lumo_test::ScratchDir scratch;

    const long resident_start = lumo_test::resident_kib();
    Tally tally;
    const auto begin = std::chrono::steady_clock::now();
    const auto end = begin + std::chrono::seconds(seconds);
    // Resident memory and descriptors while the sessions run, every `every`
    // seconds: after the first samples (every thread and allocator pool set
    // up) the figures must stay flat.
    std::vector<std::pair<long, int>> samples;
    std::thread monitor([&] {
        for (int at = every; at <= seconds; at += every) {
            std::this_thread::sleep_until(begin + std::chrono::seconds(at));
            samples.emplace_back(lumo_test::resident_kib(), lumo_test::open_descriptors());
            std::printf("soak: at %d s resident %ld KiB, %d descriptors\n", at,
                        samples.back().first, samples.back().second);
            std::fflush(stdout);
        }
    });
    std::atomic<long> drops{0};
    std::thread dropper([&] {
        std::mt19937 random(12345);
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(drop_ms));
            if (proxy->drop_one(random())) ++drops;
        }
    });
    std::vector<std::thread> workers;
    for (int i = 0; i < sessions; ++i)
        workers.emplace_back(session_loop, i, descriptor, scratch.path(), end, &tally);
    for (auto& w : workers) w.join();
    dropper.join();
    monitor.join();
    LumoDisconnectAll();

    const long resident_end = lumo_test::resident_kib();
    proxy.reset();
    sim.reset();
    const int descriptors_end = lumo_test::open_descriptors();

    std::printf("soak: %d sessions for %d s, %ld connections dropped by the proxy\n", sessions,
                seconds, drops.load());
    tally.print();
    std::printf("resident KiB / open descriptors every %d s:", every);
    for (const auto& [kib, fds] : samples) std::printf(" %ld/%d", kib, fds);
    std::printf("\nresident KiB: before the sessions %ld, after they closed %ld\n", resident_start,
                resident_end);
    std::printf(
        "open descriptors (before the simulator and the proxy, after they went): "
        "start %d, end %d\n",
        descriptors_start, descriptors_end);
    bool ok = !tally.unexpected() && descriptors_start == descriptors_end;
    std::printf("soak: %s\n", ok ? "passed" : "FAILED");
    return ok ? 0 : 1;
}
