// 64 sessions open at once, commands from 8 threads: commands per second,
// and the resident memory each open session costs.
//
// The sessions are opened once, from 8 threads, before anything is timed. A
// first round of 8 sessions opened and closed on such threads beforehand
// warms what a host thread brings along (its allocator arena, the library's
// first use), so that the difference in resident memory is the sessions'.
#include <benchmark/benchmark.h>

#include <cstring>
#include <thread>
#include <vector>

#include "bench/bench_main.h"
#include "bench/resident_memory.h"
#include "bench/sim_target.h"
#include "exports/lumo.h"

namespace {

constexpr int kSessions = 64;
constexpr int kOpeners = 8;
constexpr int kCommandThreads = 8;
constexpr char kCommand[] = "type 1";
constexpr char kOutput[] = "1\r\n";
constexpr int kTimeoutMs = 3000;

class SessionPool {
  public:
    SessionPool() : handles_(kSessions, nullptr) {
        std::vector<void*> warm_up(kOpeners, nullptr);
        open_on_threads(warm_up);
        for (void* h : warm_up) {
            if (h != nullptr) LumoDisconnect(h);
        }
        rss_before_ = bench::resident_bytes();
        open_on_threads(handles_);
        rss_after_ = bench::resident_bytes();
    }
    ~SessionPool() { LumoDisconnectAll(); }
    SessionPool(const SessionPool&) = delete;
    SessionPool& operator=(const SessionPool&) = delete;

    bool ok() const {
        for (void* h : handles_) {
            if (h == nullptr) return false;
        }
        return true;
    }
    void* handle(int i) const { return handles_[static_cast<std::size_t>(i)]; }
    double bytes_per_session() const {
        return static_cast<double>(rss_after_ - rss_before_) / kSessions;
    }

  private:
    // Opener k opens handles k, k + kOpeners, ... one after the other.
    static void open_on_threads(std::vector<void*>& handles) {
        const std::string descriptor = bench::sim_target().descriptor();
        std::vector<std::thread> openers;
        for (int k = 0; k < kOpeners; ++k) {
            openers.emplace_back([&handles, &descriptor, k] {
                for (std::size_t i = k; i < handles.size(); i += kOpeners) {
                    if (LumoConnect(descriptor.c_str(), &handles[i]) != 0) handles[i] = nullptr;
                }
            });
        }
        for (std::thread& t : openers) t.join();
    }

    std::vector<void*> handles_;
    std::int64_t rss_before_ = 0;
    std::int64_t rss_after_ = 0;
};

SessionPool& pool() {
    static SessionPool sessions;  // the first benchmark thread opens, the others wait
    return sessions;
}

// Each thread owns every eighth session (calls on one session must not
// overlap) and cycles through its own.
void BM_SixtyFourSessions(benchmark::State& state) {
    SessionPool& sessions = pool();
    if (!sessions.ok()) {
        state.SkipWithError("not all 64 sessions opened");
        return;
    }
    int next = state.thread_index();
    char result[256];
    for (auto _ : state) {
        if (LumoCommand(sessions.handle(next), kCommand, result, sizeof result, kTimeoutMs) != 0 ||
            std::strcmp(result, kOutput) != 0) {
            state.SkipWithError("LumoCommand failed");
            break;
        }
        next = (next + kCommandThreads) % kSessions;
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        state.counters["rss_per_session"] =
            benchmark::Counter(sessions.bytes_per_session(), benchmark::Counter::kDefaults,
                               benchmark::Counter::kIs1024);
        state.counters["sessions"] = kSessions;
    }
}
BENCHMARK(BM_SixtyFourSessions)
    ->Threads(kCommandThreads)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // The ring of 1,048,576 16-bit cells, and at most 256 KiB besides.
    constexpr double kMemoryLimit = 2.0 * 1024 * 1024 + 256 * 1024;
    return bench::run_benchmarks(
        argc, argv,
        {bench::counter_figure("commands per second, 64 sessions, 8 threads",
                               "BM_SixtyFourSessions", "items_per_second", "commands/s"),
         bench::counter_at_most("resident memory per open session", "BM_SixtyFourSessions",
                                "rss_per_session", kMemoryLimit, "MiB", 1.0 / (1024 * 1024))});
}
