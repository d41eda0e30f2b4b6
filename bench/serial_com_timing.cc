// A 64 KiB load and save through a Windows COM port, plain and compressed,
// timed without Google Benchmark so that it cross-builds: run under Wine by
// scripts/run-serial-timing-win32, which maps COMn to a pseudo-terminal and
// names it in LUMO_TEST_SERIAL ("n port"). The simulator runs in this
// process and plays the controller through the loopback connection that the
// bridge pumps to the pseudo-terminal. Prints, for each transfer, the median
// time of five runs and the percentiles of the host's turnaround over all
// five.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/program_file.h"
#include "bench/turnaround_relay.h"
#include "exports/lumo.h"
#include "port/net.h"
#include "sim/qorsim.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFileSize = 64 * 1024;
constexpr int kRuns = 5;
constexpr int kTimeoutMs = 60000;

// Parses the COM number and the bridge's TCP port: "3 40000" sets *com to 3 and connects to
// loopback port 40000. An unset or malformed variable and a failed connect all give kNoSocket.
port::Socket connect_bridge(int* com) {
    const char* mapped = std::getenv("LUMO_TEST_SERIAL");
    int tcp_port = 0;
    if (mapped == nullptr || !(std::istringstream(mapped) >> *com >> tcp_port))
        return port::kNoSocket;
    static const std::uint8_t kLoopback[4] = {127, 0, 0, 1};
    port::Socket s = port::tcp_socket();
    if (s == port::kNoSocket) return s;
    if (port::connect_with_timeout(s, kLoopback, static_cast<std::uint16_t>(tcp_port), 5000) != 0) {
        port::close_socket(s);
        return port::kNoSocket;
    }
    // Without this, small frames could be held back to be sent together, which would inflate the
    // turnarounds.
    port::set_nodelay(s, true);
    return s;
}

// Expects ascending nanoseconds and rounds the rank down: with 50 samples, p = 0.99 gives 0.99 *
// 49 = 48.51, so index 48, the second largest.
double percentile_ms(const std::vector<std::int64_t>& sorted, double p) {
    if (sorted.empty()) return 0;
    return static_cast<double>(
               sorted[static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1))]) /
           1e6;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main() {
    // Sockets have to be started up before connect_bridge makes one. Exit status 2 means the setup
    // was missing, 1 that LumoConnect or a transfer failed.
    if (!port::net_startup(2, 2)) return 2;
    int com = 0;
    port::Socket line = connect_bridge(&com);
    if (line == port::kNoSocket) {
        std::fprintf(stderr, "serial_com_timing: no COM port mapped (LUMO_TEST_SERIAL)\n");
        return 2;
    }
    fs::path dir = fs::temp_directory_path() / "lumo-serial-com-timing";
    fs::create_directories(dir);
    std::string text = bench::program_text_of_size(kFileSize);
    std::ofstream(dir / "programs.pg", std::ios::binary) << text;
    std::string source = (dir / "programs.pg").string();
    std::string saved = (dir / "saved.pg").string();

    int status = 0;
    {
        // Declared before the simulator so that it is destroyed after it, since the simulator is
        // attached to the relay's end. The block ends both before the directory is removed.
        bench::TurnaroundRelay relay(line);
        qorsim::Options options;
        options.questions = false;
        options.record = false;
        qorsim::Simulator sim(options);
        sim.attach_serial(relay.simulator_end());
        std::string descriptor = "COM" + std::to_string(com) + " baud=38400";
        void* handle = nullptr;
        if (LumoConnect(descriptor.c_str(), &handle) != 0) {
            std::fprintf(stderr, "serial_com_timing: LumoConnect(\"%s\") failed\n",
                         descriptor.c_str());
            return 1;
        }
        std::printf("%-18s %10s %10s %10s %10s %8s\n", "transfer", "median_s", "turn_p50",
                    "turn_p99", "turn_max", "turns");
        for (int compressed = 0; compressed <= 1 && status == 0; ++compressed) {
            sim.update_options(
                [&](qorsim::Options& o) { o.compressed_transfer = compressed != 0; });
            // Load comes before save because a save reads back the programs that the last load
            // left; only loads clear them first.
            for (int save = 0; save <= 1 && status == 0; ++save) {
                std::vector<double> seconds;
                relay.start();
                for (int run = 0; run < kRuns; ++run) {
                    if (!save) sim.clear_programs();
                    auto begin = std::chrono::steady_clock::now();
                    int rc = save ? LumoSave(handle, saved.c_str(), nullptr, nullptr, kTimeoutMs,
                                             nullptr, nullptr)
                                  : LumoLoad(handle, source.c_str(), nullptr, kTimeoutMs, nullptr,
                                             nullptr);
                    // Taken before the result is checked, so reading the saved file back is not
                    // part of the time.
                    seconds.push_back(
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin)
                            .count());
                    // A load is judged by its return code alone; a save must also reproduce the
                    // source text byte for byte.
                    if (rc != 0 || (save && read_file(saved) != text)) {
                        std::fprintf(stderr, "serial_com_timing: %s failed (%d)\n",
                                     save ? "save" : "load", rc);
                        status = 1;
                        break;
                    }
                }
                // Stopped before the status check, so the recording also ends after a failed run.
                std::vector<std::int64_t> turns = relay.stop();
                if (status != 0) break;
                std::sort(seconds.begin(), seconds.end());
                std::sort(turns.begin(), turns.end());
                std::string name =
                    std::string(save ? "save" : "load") + (compressed ? " compressed" : " plain");
                // Only a full set of five runs gets here, so the median is seconds[2], the third
                // shortest.
                std::printf("%-18s %10.3f %8.3fms %8.3fms %8.3fms %8zu\n", name.c_str(),
                            seconds[seconds.size() / 2], percentile_ms(turns, 0.50),
                            percentile_ms(turns, 0.99), percentile_ms(turns, 1.0), turns.size());
                // Shows each row as soon as it is ready, also when the output goes to a pipe and
                // would be buffered.
                std::fflush(stdout);
            }
        }
        // Runs while the simulator and the relay still exist; their destructors follow at the end
        // of the block.
        LumoDisconnect(handle);
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return status;
}
