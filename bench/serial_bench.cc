// A 64 KiB load and save over a serial line at 38400 baud, plain and
// compressed, against the simulator on a pseudo-terminal. A pseudo-terminal
// does not pace its bytes, so besides the measured time each run reports the
// bytes that crossed the line in both directions, the payload's share of
// them, and the time a real 38400-baud line (8N1: 10 bits a byte) would need
// for those bytes, and the percentiles of the host's turnaround (the last
// byte of the controller's frame in, the first byte of the answer out).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>

#include "bench/program_file.h"
#include "bench/turnaround_relay.h"
#include "exports/lumo.h"
#include "sim/qorsim.h"
#include "sim/serial_line.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFileSize = 64 * 1024;
// 3840 bytes a second, so the 65536 payload bytes alone would take about 17 s on a real line.
constexpr double kLineBytesPerSecond = 38400.0 / 10;
constexpr int kTimeoutMs = 10000;

// Both benchmarks share one of these. The constructor gives up when no pseudo-terminal opens,
// which leaves relay_ and sim_ null, so handle() must be checked for null before sim() or relay()
// is used.
class SerialTarget {
  public:
    SerialTarget() {
        std::random_device random;
        dir_ = fs::temp_directory_path() / ("lumo-serial-bench-" + std::to_string(random()));
        fs::create_directories(dir_);
        text_ = bench::program_text_of_size(kFileSize);
        // The temporary stream closes at the end of this statement, so the file is written out
        // before a load opens it.
        std::ofstream(source(), std::ios::binary) << text_;
        line_ = qorsim::SerialLine::open_pty();
        if (!line_) return;
        qorsim::Options options;
        options.questions = false;
        options.record = false;
        sim_ = std::make_unique<qorsim::Simulator>(options);
        // The relay takes over the line's channel and the simulator is attached to the relay's own
        // end, so what the host and the simulator exchange passes through the relay, where
        // turnarounds are timed.
        relay_ = std::make_unique<bench::TurnaroundRelay>(line_->take_channel());
        sim_->attach_serial(relay_->simulator_end());
        std::string descriptor = "COM1 baud=38400 device=" + line_->path();
        if (LumoConnect(descriptor.c_str(), &handle_) != 0) handle_ = nullptr;
    }
    ~SerialTarget() {
        // Disconnect while the simulator is still there to answer; then the simulator goes before
        // the relay whose end it uses, and the line goes last.
        if (handle_ != nullptr) LumoDisconnect(handle_);
        sim_.reset();
        relay_.reset();
        line_.reset();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    void* handle() const { return handle_; }
    qorsim::Simulator& sim() { return *sim_; }
    bench::TurnaroundRelay& relay() { return *relay_; }
    std::uint64_t line_bytes() const { return line_->bytes_from_host() + line_->bytes_to_host(); }
    std::string source() const { return (dir_ / "programs.pg").string(); }
    std::string saved() const { return (dir_ / "saved.pg").string(); }
    bool saved_matches() const {
        std::ifstream in(saved(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {}) == text_;
    }

  private:
    fs::path dir_;
    std::string text_;
    std::unique_ptr<qorsim::SerialLine> line_;
    std::unique_ptr<bench::TurnaroundRelay> relay_;
    std::unique_ptr<qorsim::Simulator> sim_;
    void* handle_ = nullptr;
};

SerialTarget& target() {
    // Built on the first call and kept until exit, so the connection is set up once, outside the
    // timed loops; a failed connect is not retried.
    static SerialTarget t;
    return t;
}

double percentile_us(const std::vector<std::int64_t>& sorted, double p) {
    if (sorted.empty()) return 0;
    std::size_t at = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1));
    return static_cast<double>(sorted[at]) / 1000.0;
}

void report_turnarounds(benchmark::State& state, std::vector<std::int64_t> samples) {
    std::sort(samples.begin(), samples.end());
    state.counters["turns"] = static_cast<double>(samples.size());
    state.counters["turn_p50_us"] = percentile_us(samples, 0.50);
    state.counters["turn_p99_us"] = percentile_us(samples, 0.99);
    state.counters["turn_max_us"] = percentile_us(samples, 1.0);
}

void report(benchmark::State& state, std::uint64_t line_bytes) {
    double runs = static_cast<double>(state.iterations());
    // With 80000 line bytes per run, the payload share is 65536 / 80000 = 0.82 and the 38400-baud
    // time is 80000 / 3840 = 20.8 s.
    double per_run = static_cast<double>(line_bytes) / runs;
    state.counters["line_bytes"] = per_run;
    state.counters["payload_share"] = static_cast<double>(kFileSize) / per_run;
    state.counters["s_at_38400"] = per_run / kLineBytesPerSecond;
    // This flag multiplies the value by the iteration count before dividing by the time, so the
    // payload of a single run is the right figure to pass.
    state.counters["payload_Bps"] = benchmark::Counter(
        static_cast<double>(kFileSize), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SerialLoad(benchmark::State& state) {
    SerialTarget& t = target();
    if (t.handle() == nullptr) return state.SkipWithError("no serial session");
    bool compressed = state.range(0) != 0;
    t.sim().update_options([&](qorsim::Options& o) { o.compressed_transfer = compressed; });
    std::uint64_t bytes = 0;
    t.relay().start();
    for (auto _ : state) {
        // Clearing the programs and reading the byte counter stay off the clock; each timed load
        // starts with the simulator's programs cleared.
        state.PauseTiming();
        t.sim().clear_programs();
        std::uint64_t before = t.line_bytes();
        state.ResumeTiming();
        if (LumoLoad(t.handle(), t.source().c_str(), nullptr, kTimeoutMs, nullptr, nullptr) != 0)
            return state.SkipWithError("load failed");
        bytes += t.line_bytes() - before;
    }
    report_turnarounds(state, t.relay().stop());
    report(state, bytes);
}

void BM_SerialSave(benchmark::State& state) {
    SerialTarget& t = target();
    if (t.handle() == nullptr) return state.SkipWithError("no serial session");
    bool compressed = state.range(0) != 0;
    t.sim().update_options([&](qorsim::Options& o) { o.compressed_transfer = compressed; });
    // When the load benchmark was filtered out there may be nothing to save yet. This load runs
    // before the relay starts recording and before the timed loop, so it adds no time, bytes or
    // turnarounds.
    if (t.sim().programs().empty() &&
        LumoLoad(t.handle(), t.source().c_str(), nullptr, kTimeoutMs, nullptr, nullptr) != 0)
        return state.SkipWithError("load failed");
    std::uint64_t bytes = 0;
    t.relay().start();
    for (auto _ : state) {
        std::uint64_t before = t.line_bytes();
        if (LumoSave(t.handle(), t.saved().c_str(), nullptr, nullptr, kTimeoutMs, nullptr,
                     nullptr) != 0)
            return state.SkipWithError("save failed");
        bytes += t.line_bytes() - before;
    }
    std::vector<std::int64_t> turnarounds = t.relay().stop();
    // Checked once after the loop, off the clock, so it covers the file as the last run left it.
    if (!t.saved_matches())
        return state.SkipWithError("the saved file differs from the loaded one");
    report_turnarounds(state, std::move(turnarounds));
    report(state, bytes);
}

BENCHMARK(BM_SerialLoad)
    ->ArgName("compressed")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SerialSave)
    ->ArgName("compressed")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
