// Round trip of one short command: LumoCommand("type 1") against a bare
// socket that sends the same bytes and reads through the same prompt. Both
// sessions are opened once, outside the timed loops (a login takes over a
// second by design).
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/bench_main.h"
#include "bench/library_session.h"
#include "bench/raw_terminal.h"
#include "bench/sim_target.h"
#include "exports/lumo.h"

namespace {

constexpr char kCommand[] = "type 1";
constexpr char kOutput[] = "1\r\n";
constexpr int kTimeoutMs = 3000;

void BM_LumoCommand(benchmark::State& state) {
    static bench::LibrarySession session;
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
BENCHMARK(BM_LumoCommand)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same bytes by hand: the command and its LF in one send, then reads
// until the echo, the output and the prompt "> " have all arrived.
void BM_RawCommand(benchmark::State& state) {
    static bench::RawTerminal raw;
    static bool logged_in = raw.login(bench::sim_target().port());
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
BENCHMARK(BM_RawCommand)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return bench::run_benchmarks(
        argc, argv,
        {bench::time_ratio("command round trip, library vs raw socket", "BM_LumoCommand",
                           "BM_RawCommand", 1.5),
         bench::time_difference("library overhead per command", "BM_LumoCommand", "BM_RawCommand",
                                100e-6)});
}
