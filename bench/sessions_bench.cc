// Many sessions open at once, commands from 8 threads: commands per second
// for 1, 8, 64 and 1,000 open sessions, each set against 8 times the rate of
// one session on one thread, and the resident memory an idle session costs
// at 1,000 sessions.
//
// The sessions of each size are opened before anything is timed (a login
// takes over a second by design, so 1,000 are opened from many threads at
// once), and those of the previous size are closed first. A first round of
// sessions opened and closed on such threads beforehand warms what a host
// thread brings along (its allocator arena, the library's first use), so
// that the difference in resident memory is the sessions'.
//
// 1,000 sessions need more than 1,000 open files here and in the simulator;
// scripts/run-bench raises the limit to the hard limit for both.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/bench_main.h"
#include "bench/resident_memory.h"
#include "bench/sim_target.h"
#include "exports/lumo.h"

namespace {

constexpr int kCommandThreads = 8;
constexpr int kMaxOpeners = 100;
constexpr char kCommand[] = "type 1";
constexpr char kOutput[] = "1\r\n";
constexpr int kTimeoutMs = 3000;

class SessionPool {
  public:
    explicit SessionPool(int count) : handles_(static_cast<std::size_t>(count), nullptr) {
        static bool warmed = false;
        if (!warmed) {
            std::vector<void*> warm_up(kCommandThreads, nullptr);
            open_on_threads(warm_up);
            for (void* h : warm_up) {
                if (h != nullptr) LumoDisconnect(h);
            }
            warmed = true;
        }
        rss_before_ = bench::resident_bytes();
        open_on_threads(handles_);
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
    bool ok() const {
        for (void* h : handles_) {
            if (h == nullptr) return false;
        }
        return true;
    }
    void* handle(int i) const { return handles_[static_cast<std::size_t>(i)]; }
    double bytes_per_session() const {
        return static_cast<double>(rss_after_ - rss_before_) / static_cast<double>(size());
    }

  private:
    // Opener k opens handles k, k + openers, ... one after the other.
    static void open_on_threads(std::vector<void*>& handles) {
        const std::string descriptor = bench::sim_target().descriptor();
        const std::size_t openers = std::min<std::size_t>(handles.size(), kMaxOpeners);
        std::vector<std::thread> threads;
        for (std::size_t k = 0; k < openers; ++k) {
            threads.emplace_back([&handles, &descriptor, k, openers] {
                for (std::size_t i = k; i < handles.size(); i += openers) {
                    if (LumoConnect(descriptor.c_str(), &handles[i]) != 0) handles[i] = nullptr;
                }
            });
        }
        for (std::thread& t : threads) t.join();
    }

    std::vector<void*> handles_;
    std::int64_t rss_before_ = 0;
    std::int64_t rss_after_ = 0;
};

// The pool of the size asked for; the threads of one benchmark run all ask
// for the same size, the first one opens it.
SessionPool& pool(int count) {
    static std::mutex lock;
    static std::unique_ptr<SessionPool> current;
    std::lock_guard<std::mutex> guard(lock);
    if (current == nullptr || current->size() != count) {
        current.reset();
        current = std::make_unique<SessionPool>(count);
    }
    return *current;
}

// Argument: the number of open sessions. Each thread owns every eighth
// session (calls on one session must not overlap) and cycles through its own.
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
        if (LumoCommand(sessions.handle(next), kCommand, result, sizeof result, kTimeoutMs) != 0 ||
            std::strcmp(result, kOutput) != 0) {
            state.SkipWithError("LumoCommand failed");
            break;
        }
        next = (next + threads) % sessions.size();
    }
    state.SetItemsProcessed(state.iterations());
    // Commands per second of one thread, averaged over the threads: against
    // the one-session rate this is the total over 8 times that rate.
    state.counters["per_thread"] =
        benchmark::Counter(static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kAvgThreads);
    if (state.thread_index() == 0) {
        state.counters["rss_per_session"] =
            benchmark::Counter(sessions.bytes_per_session(), benchmark::Counter::kDefaults,
                               benchmark::Counter::kIs1024);
    }
}
BENCHMARK(BM_Sessions)->Arg(1)->Threads(1)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sessions)
    ->Arg(8)
    ->Arg(64)
    ->Arg(1000)
    ->Threads(kCommandThreads)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Figures are kept by function name and argument.
    const std::string one = "BM_Sessions/1";
    auto curve = [](int sessions) { return "BM_Sessions/" + std::to_string(sessions); };
    return bench::run_benchmarks(
        argc, argv,
        {bench::counter_figure("commands per second, 1 session, 1 thread", one, "items_per_second",
                               "commands/s"),
         bench::counter_figure("commands per second, 8 sessions, 8 threads", curve(8),
                               "items_per_second", "commands/s"),
         bench::counter_figure("commands per second, 64 sessions, 8 threads", curve(64),
                               "items_per_second", "commands/s"),
         bench::counter_figure("commands per second, 1000 sessions, 8 threads", curve(1000),
                               "items_per_second", "commands/s"),
         bench::counter_ratio("8 sessions vs 8 x one session", curve(8), one, "per_thread", 0,
                              "commands/s", 1),
         bench::counter_ratio("64 sessions vs 8 x one session", curve(64), one, "per_thread", 0.8,
                              "commands/s", 1),
         bench::counter_ratio("1000 sessions vs 8 x one session", curve(1000), one, "per_thread", 0,
                              "commands/s", 1),
         bench::counter_at_most("resident memory per idle session, 1000 sessions", curve(1000),
                                "rss_per_session", 128 * 1024, "KiB", 1.0 / 1024)});
}
