// Round trip of one short command: LumoCommand("type 1") against a bare
// socket that sends the same bytes and reads through the same prompt. All
// sessions are opened once, outside the timed loops (a login takes over a
// second by design).
//
// Twice: against the benchmark's simulator, which answers a command line in
// one write once it is complete, with the default descriptor (isNodelay 0)
// and with isNodelay 1; and against a simulator in this process that leaves
// the coalescing of small writes on and writes the echo, the output and the
// prompt apart, as a terminal behind a plain relay does. Its baseline
// acknowledges at once, as the library does.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "bench/bench_main.h"
#include "bench/library_session.h"
#include "bench/raw_terminal.h"
#include "bench/sim_target.h"
#include "exports/lumo.h"
#include "sim/qorsim.h"

namespace {

constexpr char kCommand[] = "type 1";
constexpr char kOutput[] = "1\r\n";
constexpr int kTimeoutMs = 3000;

// The coalescing terminal, started on first use.
qorsim::Simulator& coalescing_sim() {
    static std::unique_ptr<qorsim::Simulator> sim = [] {
        qorsim::Options options;
        options.record = false;
        options.coalesce = true;
        auto s = std::make_unique<qorsim::Simulator>(options);
        s->start();
        return s;
    }();
    return *sim;
}

std::string coalescing_descriptor(int nodelay) {
    return "TCP 127.0.0.1 " + std::to_string(coalescing_sim().port()) + " 3000 " +
           std::to_string(nodelay);
}

void run_library(benchmark::State& state, bench::LibrarySession& session) {
    if (!session.ok()) {
        state.SkipWithError(("LumoConnect failed: " + session.last_error()).c_str());
        return;
    }
    char result[256];
    for (auto _ : state) {
        if (LumoCommand(session.handle(), kCommand, result, sizeof result, kTimeoutMs) != 0 ||
            std::strcmp(result, kOutput) != 0) {
            state.SkipWithError(("LumoCommand failed: " + session.last_error()).c_str());
            break;
        }
    }
}

// The same bytes by hand: the command and its LF in one send, then reads
// until the echo, the output and the prompt "> " have all arrived.
void run_raw(benchmark::State& state, bench::RawTerminal& raw, bool logged_in) {
    if (!logged_in) {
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
}

// Argument: isNodelay of the descriptor.
void BM_LumoCommand(benchmark::State& state) {
    static bench::LibrarySession plain(bench::sim_target().descriptor(0));
    static bench::LibrarySession nodelay(bench::sim_target().descriptor(1));
    run_library(state, state.range(0) != 0 ? nodelay : plain);
}
BENCHMARK(BM_LumoCommand)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RawCommand(benchmark::State& state) {
    static bench::RawTerminal raw;
    static bool logged_in = raw.login(bench::sim_target().port());
    run_raw(state, raw, logged_in);
}
BENCHMARK(BM_RawCommand)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_LumoCommandCoalescingPeer(benchmark::State& state) {
    static bench::LibrarySession plain(coalescing_descriptor(0));
    static bench::LibrarySession nodelay(coalescing_descriptor(1));
    run_library(state, state.range(0) != 0 ? nodelay : plain);
}
BENCHMARK(BM_LumoCommandCoalescingPeer)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_RawCommandCoalescingPeer(benchmark::State& state) {
    static bench::RawTerminal raw;
    static bool logged_in = raw.login(coalescing_sim().port(), true);
    run_raw(state, raw, logged_in);
}
BENCHMARK(BM_RawCommandCoalescingPeer)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return bench::run_benchmarks(
        argc, argv,
        {bench::time_ratio("command round trip, isNodelay 0, library vs raw socket",
                           "BM_LumoCommand/0", "BM_RawCommand", 1.2),
         bench::time_ratio("command round trip, isNodelay 1, library vs raw socket",
                           "BM_LumoCommand/1", "BM_RawCommand", 1.2),
         bench::time_ratio("coalescing peer, isNodelay 0, library vs raw socket with quick acks",
                           "BM_LumoCommandCoalescingPeer/0", "BM_RawCommandCoalescingPeer", 1.2),
         bench::time_ratio("coalescing peer, isNodelay 1, library vs raw socket with quick acks",
                           "BM_LumoCommandCoalescingPeer/1", "BM_RawCommandCoalescingPeer", 1.2),
         bench::time_difference("library overhead per command", "BM_LumoCommand/1", "BM_RawCommand",
                                100e-6)});
}
