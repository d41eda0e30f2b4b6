// The session curve: 1, 8, 64, 1,000 and 5,000 sessions open at once.
//
// For each size: the time to connect them all, each from a thread of its
// own, next to as many bare-socket logins made the same way; the resident
// memory an idle session costs; the time LumoDisconnectAll takes to close
// them; and commands per second from 8 and from 64 threads over the open
// sessions, next to a bare client's rate from as many threads.
//
// The command benchmarks open their sessions before anything is timed, and
// close those of the previous size first. A first round of sessions opened
// and closed on such threads beforehand warms what a host thread brings
// along (its allocator arena, the library's first use), so that the
// difference in resident memory is the sessions'.
//
// 5,000 sessions need more than 5,000 open files here and in the simulator,
// and about 15,000 threads in all; scripts/run-bench raises the open-file
// limit to the hard limit for both.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_main.h"
#include "bench/raw_terminal.h"
#include "bench/resident_memory.h"
#include "bench/sim_target.h"
#include "exports/lumo.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWarmUpSessions = 64;
constexpr int kLoginPauseMs = 1000;
constexpr char kCommand[] = "type 1";
constexpr char kOutput[] = "1\r\n";
constexpr int kTimeoutMs = 3000;

class SessionPool {
  public:
    explicit SessionPool(int count) : handles_(static_cast<std::size_t>(count), nullptr) {
        warm_up();
        rss_before_ = bench::resident_bytes();
        open_each_on_its_thread(handles_);
        rss_after_ = bench::resident_bytes();
    }
    ~SessionPool() {
        for (void* h : handles_) {
            if (h != nullptr) LumoDisconnect(h);
        }
    }
    SessionPool(const SessionPool&) = delete;
    SessionPool& operator=(const SessionPool&) = delete;

    int size() const { return static_cast<int>(handles_.size()); }
    bool ok() const { return all_open(handles_); }
    void* handle(int i) const { return handles_[static_cast<std::size_t>(i)]; }

    static bool all_open(const std::vector<void*>& handles) {
        for (void* h : handles) {
            if (h == nullptr) return false;
        }
        return true;
    }
    // Connects every handle from a thread of its own, all at once.
    static void open_each_on_its_thread(std::vector<void*>& handles) {
        const std::string descriptor = bench::sim_target().descriptor();
        std::vector<std::thread> threads;
        threads.reserve(handles.size());
        for (void*& handle : handles) {
            threads.emplace_back([&handle, &descriptor] {
                if (LumoConnect(descriptor.c_str(), &handle) != 0) handle = nullptr;
            });
        }
        for (std::thread& t : threads) t.join();
    }
    static void warm_up() {
        static bool warmed = false;
        if (warmed) return;
        std::vector<void*> warm(kWarmUpSessions, nullptr);
        open_each_on_its_thread(warm);
        for (void* h : warm) {
            if (h != nullptr) LumoDisconnect(h);
        }
        warmed = true;
    }

  private:
    std::vector<void*> handles_;
    std::int64_t rss_before_ = 0;
    std::int64_t rss_after_ = 0;
};

std::unique_ptr<SessionPool>& current_pool() {
    static std::unique_ptr<SessionPool> current;
    return current;
}
std::mutex pool_lock;

// The pool of the size asked for; the threads of one benchmark run all ask
// for the same size, the first one opens it.
SessionPool& pool(int count) {
    std::lock_guard<std::mutex> guard(pool_lock);
    auto& current = current_pool();
    if (current == nullptr || current->size() != count) {
        current.reset();
        current = std::make_unique<SessionPool>(count);
    }
    return *current;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Argument: the number of sessions. Connects them all at once, one thread
// each (the manual time), then closes them with one LumoDisconnectAll.
void BM_ConnectAll(benchmark::State& state) {
    {
        std::lock_guard<std::mutex> guard(pool_lock);
        current_pool().reset();
    }
    SessionPool::warm_up();
    const auto count = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        std::vector<void*> handles(count, nullptr);
        const std::int64_t rss_before = bench::resident_bytes();
        const auto start = Clock::now();
        SessionPool::open_each_on_its_thread(handles);
        state.SetIterationTime(seconds_since(start));
        const std::int64_t rss_after = bench::resident_bytes();
        const bool ok = SessionPool::all_open(handles);
        const auto closing = Clock::now();
        LumoDisconnectAll();
        const double close_seconds = seconds_since(closing);
        if (!ok) {
            state.SkipWithError("not all sessions opened");
            break;
        }
        state.counters["rss_per_session"] = benchmark::Counter(
            static_cast<double>(rss_after - rss_before) / static_cast<double>(count),
            benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
        state.counters["disconnect_all_s"] = close_seconds;
    }
}
BENCHMARK(BM_ConnectAll)
    ->Arg(1)
    ->Arg(8)
    ->Arg(64)
    ->Arg(1000)
    ->Arg(5000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The same number of logins over bare sockets, one thread each, with the
// pause after the opener that the controller needs.
void BM_BareLogins(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::uint16_t port = bench::sim_target().port();
    for (auto _ : state) {
        std::vector<std::unique_ptr<bench::RawTerminal>> terminals(count);
        std::vector<char> logged_in(count, 0);
        std::vector<std::thread> threads;
        threads.reserve(count);
        const auto start = Clock::now();
        for (std::size_t i = 0; i < count; ++i) {
            threads.emplace_back([&, i] {
                terminals[i] = std::make_unique<bench::RawTerminal>();
                logged_in[i] = terminals[i]->login(port, false, kLoginPauseMs) ? 1 : 0;
            });
        }
        for (std::thread& t : threads) t.join();
        state.SetIterationTime(seconds_since(start));
        for (char ok : logged_in) {
            if (ok == 0) {
                state.SkipWithError("not all bare logins succeeded");
                return;
            }
        }
    }
}
BENCHMARK(BM_BareLogins)
    ->Arg(1)
    ->Arg(8)
    ->Arg(64)
    ->Arg(1000)
    ->Arg(5000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Arguments: the number of open sessions and of threads. Each thread owns
// every n-th session (calls on one session must not overlap) and cycles
// through its own.
void BM_Sessions(benchmark::State& state) {
    SessionPool& sessions = pool(static_cast<int>(state.range(0)));
    if (!sessions.ok()) {
        state.SkipWithError("not all sessions opened");
        return;
    }
    const int threads = state.threads();
    int next = state.thread_index();
    char result[256];
    for (auto _ : state) {
        void* handle = sessions.handle(next);
        if (LumoCommand(handle, kCommand, result, sizeof result, kTimeoutMs) != 0 ||
            std::strcmp(result, kOutput) != 0) {
            char why[1024] = {};
            LumoGetLastError(handle, why, sizeof why);
            state.SkipWithError(("LumoCommand failed: " + std::string(why) + " / got \"" +
                                 std::string(result) + "\"")
                                    .c_str());
            break;
        }
        // Only its own sessions, also where the count is no multiple of the
        // threads: two calls on one session must never overlap.
        next += threads;
        if (next >= sessions.size()) next = state.thread_index();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sessions)->Args({1, 1})->Threads(1)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sessions)
    ->Args({8, 8})
    ->Args({64, 8})
    ->Args({1000, 8})
    ->Args({5000, 8})
    ->Threads(8)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sessions)
    ->Args({64, 64})
    ->Args({1000, 64})
    ->Args({5000, 64})
    ->Threads(64)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The bare client: each thread logs in over a socket of its own and runs the
// same command by hand. Argument: the number of threads.
void BM_BareCommands(benchmark::State& state) {
    bench::RawTerminal raw;
    if (!raw.login(bench::sim_target().port())) {
        state.SkipWithError("raw login failed");
        return;
    }
    const std::string line = std::string(kCommand) + "\n";
    const std::string echo = std::string(kCommand) + "\r\n";
    const std::string rest = std::string(kOutput) + "> ";
    for (auto _ : state) {
        if (!raw.send(line) || !raw.read_through(echo) || !raw.read_through(rest)) {
            state.SkipWithError("raw round trip failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareCommands)->Arg(8)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareCommands)->Arg(64)->Threads(64)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Figures are kept by function name and arguments.
    const int sizes[] = {1, 8, 64, 1000, 5000};
    auto n = [](int v) { return std::to_string(v); };
    std::vector<bench::Target> targets;
    // The targets hold at 5,000 sessions; the smaller sizes are the curve.
    auto figure_only = [](bench::Target t) {
        t.has_limit = false;
        return t;
    };
    for (int size : sizes) {
        auto connect = "BM_ConnectAll/" + n(size);
        auto bare = "BM_BareLogins/" + n(size);
        auto title = [&](const char* what) {
            return std::string(what) + ", " + n(size) + " sessions";
        };
        targets.push_back(
            size == 5000
                ? bench::time_ratio(title("connect all vs bare logins"), connect, bare, 1.2)
                : figure_only(
                      bench::time_ratio(title("connect all vs bare logins"), connect, bare, 0)));
        targets.push_back(size == 5000 ? bench::counter_at_most(title("LumoDisconnectAll"), connect,
                                                                "disconnect_all_s", 0.5, "s")
                                       : bench::counter_figure(title("LumoDisconnectAll"), connect,
                                                               "disconnect_all_s", "s"));
        if (size >= 64) {
            targets.push_back(
                size == 5000
                    ? bench::counter_at_most(title("resident memory per idle session"), connect,
                                             "rss_per_session", 64 * 1024, "KiB", 1.0 / 1024)
                    : bench::counter_figure(title("resident memory per idle session"), connect,
                                            "rss_per_session", "KiB", 1.0 / 1024));
        }
    }
    targets.push_back(bench::counter_figure("commands per second, 1 session, 1 thread",
                                            "BM_Sessions/1/1", "items_per_second", "commands/s"));
    for (int threads : {8, 64}) {
        for (int size : sizes) {
            if (size < threads) continue;
            double min_ratio = threads == 8 ? 0.8 : 0.6;
            auto target = bench::counter_ratio("commands per second, " + n(size) + " sessions, " +
                                                   n(threads) + " threads vs the bare client's",
                                               "BM_Sessions/" + n(size) + "/" + n(threads),
                                               "BM_BareCommands/" + n(threads), "items_per_second",
                                               min_ratio, "commands/s", 1);
            targets.push_back(size == 5000 ? target : figure_only(target));
        }
    }
    return bench::run_benchmarks(argc, argv, targets);
}
