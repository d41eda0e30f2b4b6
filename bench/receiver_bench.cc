// Bytes per second through the receiver: the simulator streams a long
// output (LINES 20000 200, about 4 MB) into LumoCommandWithCallback, beside
// a bare loop of 64 KiB recv calls on the same kind of socket that finds
// every line end: the limit of a bulk reader.
// The receive buffer alone, fed by a thread instead of a socket, shows how
// much of the difference is the buffer's own.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "bench/bench_main.h"
#include "bench/library_session.h"
#include "bench/raw_terminal.h"
#include "bench/sim_target.h"
#include "comm/recv_buffer.h"
#include "exports/lumo.h"

namespace {

constexpr char kCommand[] = "LINES 20000 200";
constexpr std::int64_t kLines = 20000;
constexpr int kTimeoutMs = 10000;
constexpr int kIterations = 3;

// What the host's line function has seen during one command.
std::int64_t seen_bytes = 0;
std::int64_t seen_lines = 0;

unsigned char LUMO_STDCALL count_line(const char* line, const char** reply, void*) {
    seen_bytes += static_cast<std::int64_t>(std::strlen(line));
    ++seen_lines;
    *reply = nullptr;
    return 1;
}

void BM_LibraryReceiver(benchmark::State& state) {
    static bench::LibrarySession session;
    if (!session.ok()) {
        state.SkipWithError(("LumoConnect failed: " + session.last_error()).c_str());
        return;
    }
    std::int64_t bytes = 0;
    for (auto _ : state) {
        seen_bytes = 0;
        seen_lines = 0;
        if (LumoCommandWithCallback(session.handle(), kCommand, kTimeoutMs, count_line) != 0 ||
            seen_lines != kLines) {
            state.SkipWithError("LumoCommandWithCallback failed or lost lines");
            break;
        }
        bytes += seen_bytes;
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_LibraryReceiver)
    ->Iterations(kIterations)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The limit: the same command by hand, read 64 KiB per recv call, finding
// every line end, until the prompt that follows the last line.
void BM_BulkRecvLoop(benchmark::State& state) {
    static bench::RawTerminal raw;
    static bool logged_in = raw.login(bench::sim_target().port());
    if (!logged_in) {
        state.SkipWithError("raw login failed");
        return;
    }
    const std::string line = std::string(kCommand) + "\n";
    std::unique_ptr<char[]> buf(new char[64 * 1024]);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        if (!raw.send(line)) {
            state.SkipWithError("raw send failed");
            break;
        }
        // Lines are counted at their LF: the echo, then the output.
        std::int64_t lines = 0;
        std::uint32_t last4 = 0;
        bool done = false;
        while (!done) {
            int n = raw.read_some(buf.get(), 64 * 1024);
            if (n <= 0) {
                state.SkipWithError("raw recv failed");
                return;
            }
            bytes += n;
            const char* p = buf.get();
            const char* end = p + n;
            while (const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
                ++lines;
                p = static_cast<const char*>(lf) + 1;
            }
            for (int i = n >= 4 ? n - 4 : 0; i < n; ++i)
                last4 = (last4 << 8) | static_cast<unsigned char>(buf[i]);
            done = lines == kLines + 1 && last4 == 0x0D0A3E20;  // CR LF '>' ' '
        }
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_BulkRecvLoop)->Iterations(kIterations)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same lines through a RecvBuffer without a socket: a writer thread
// stores them byte by byte and releases each line as the receiver does; the
// reader takes them with the command engine's timed read.
void BM_RecvBufferAlone(benchmark::State& state) {
    static Zocc::RecvBuffer ring;  // 2 MiB, kept from one run to the next
    std::string text(198, 'x');
    text += "\r\n";
    std::int64_t bytes = 0;
    for (auto _ : state) {
        std::thread writer([&text] {
            for (std::int64_t i = 0; i < kLines; ++i) {
                for (char c : text) {
                    while (ring.full()) std::this_thread::yield();
                    auto byte = static_cast<std::uint8_t>(c);
                    if (byte != '\n') {
                        ring.put(byte);
                        continue;
                    }
                    ring.put(Zocc::RecvBuffer::kLineEnd | byte);
                    ring.release_line();
                }
            }
        });
        std::string line;
        std::int64_t lines = 0;
        while (lines < kLines) {
            bool timeouted = false;
            std::int32_t n = ring.get(&line, kTimeoutMs, &timeouted);
            if (n > 0) {
                ++lines;
                bytes += n;
            } else if (timeouted) {
                break;
            }
        }
        writer.join();
        if (lines < kLines) {
            state.SkipWithError("lines lost in the ring");
            break;
        }
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_RecvBufferAlone)
    ->Iterations(kIterations)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::run_benchmarks(
        argc, argv,
        {bench::counter_ratio("receiver throughput, library vs 64 KiB recv loop",
                              "BM_LibraryReceiver", "BM_BulkRecvLoop", "bytes_per_second", 0.8,
                              "MB/s", 1e-6)});
}
