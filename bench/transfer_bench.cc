// Load and save of a 1 MiB program file: LumoLoad and LumoSave against a
// bare socket that plays the library's part of the same file-request
// dialogue. The bare socket reads in pieces of 64 KiB, and once more one
// byte per recv, the way the library's receiver reads.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "bench/bench_main.h"
#include "bench/file_dialogue.h"
#include "bench/library_session.h"
#include "bench/program_file.h"
#include "bench/raw_terminal.h"
#include "bench/sim_target.h"
#include "exports/lumo.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFileSize = 1 << 20;
constexpr int kTimeoutMs = 10000;
constexpr int kBulkPiece = 64 * 1024;

// A scratch folder with the program file to load and a place for saves;
// removed with everything in it at the end.
class TransferFiles {
  public:
    TransferFiles() {
        // The random suffix keeps runs that share the temporary folder out of each other's files.
        std::random_device random;
        dir_ = fs::temp_directory_path() / ("lumo-bench-" + std::to_string(random()));
        fs::create_directories(dir_);
        text_ = bench::program_text_of_size(kFileSize);
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before a load can read it.
        std::ofstream(source(), std::ios::binary) << text_;
    }
    ~TransferFiles() {
        // The error_code overload reports a failed removal here instead of throwing out of a
        // destructor.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    TransferFiles(const TransferFiles&) = delete;
    TransferFiles& operator=(const TransferFiles&) = delete;

    std::string source() const { return (dir_ / "programs.pg").string(); }
    std::string saved() const { return (dir_ / "saved.pg").string(); }
    // The saved file holds the loaded text, byte for byte.
    bool saved_matches() const {
        // Binary mode keeps line ends untranslated. A file that cannot be opened reads as empty
        // and so compares unequal.
        std::ifstream in(saved(), std::ios::binary);
        std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return got == text_;
    }

  private:
    fs::path dir_;
    std::string text_;
};

TransferFiles& files() {
    static TransferFiles scratch;
    return scratch;
}

// A save needs the programs in the controller's memory, whichever
// benchmark runs first.
bool programs_loaded() {
    // The lambda runs once and its outcome is kept, a failure included, so later callers neither
    // load again nor retry. Its terminal is local and separate from the one raw_terminal() hands
    // out.
    static bool loaded = [] {
        bench::RawTerminal raw;
        return raw.login(bench::sim_target().port()) &&
               bench::RawFileDialogue(raw, kBulkPiece).load(files().source());
    }();
    return loaded;
}

// A benchmark function may be called several times while the iteration count is being found; the
// static lets all those calls, for loads and saves alike, share one session.
bench::LibrarySession& session() {
    static bench::LibrarySession open_session;
    return open_session;
}

// Login is tried on the first call only. After a failure every later call returns null too, so
// callers must check before they build a dialogue.
bench::RawTerminal* raw_terminal() {
    static bench::RawTerminal raw;
    static bool logged_in = raw.login(bench::sim_target().port());
    return logged_in ? &raw : nullptr;
}

void BM_LumoLoad(benchmark::State& state) {
    if (!session().ok()) {
        state.SkipWithError(("LumoConnect failed: " + session().last_error()).c_str());
        return;
    }
    const std::string source = files().source();
    for (auto _ : state) {
        if (LumoLoad(session().handle(), source.c_str(), nullptr, kTimeoutMs, nullptr, nullptr) !=
            0) {
            // SkipWithError does not leave the loop by itself, hence the break.
            state.SkipWithError(("LumoLoad failed: " + session().last_error()).c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
// Wall-clock time is what counts here: much of a transfer is spent waiting for the other side,
// which this thread's CPU time would leave out.
BENCHMARK(BM_LumoLoad)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RawLoad(benchmark::State& state) {
    bench::RawTerminal* raw = raw_terminal();
    if (raw == nullptr) {
        state.SkipWithError("raw login failed");
        return;
    }
    // range(0) is the value given to Arg below, 65536 or 1, and sets the piece size. The dialogue
    // is built before the loop and so is not timed.
    bench::RawFileDialogue dialogue(*raw, static_cast<int>(state.range(0)));
    const std::string source = files().source();
    for (auto _ : state) {
        if (!dialogue.load(source)) {
            state.SkipWithError("raw load failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
// Each Arg is appended to the benchmark's name, giving BM_RawLoad/65536 and BM_RawLoad/1; main
// builds its comparison names from the same pattern.
BENCHMARK(BM_RawLoad)->Arg(kBulkPiece)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LumoSave(benchmark::State& state) {
    // Calling programs_loaded() here keeps the preparatory load out of the timed loop, and it is
    // not attempted without a session.
    if (!session().ok() || !programs_loaded()) {
        state.SkipWithError("no session or no programs to save");
        return;
    }
    const std::string saved = files().saved();
    for (auto _ : state) {
        if (LumoSave(session().handle(), saved.c_str(), nullptr, nullptr, kTimeoutMs, nullptr,
                     nullptr) != 0) {
            state.SkipWithError(("LumoSave failed: " + session().last_error()).c_str());
            break;
        }
    }
    // The comparison runs after the loop, so it costs no measured time. Every iteration saves to
    // the same path, so it checks what the last one left there.
    if (!files().saved_matches()) state.SkipWithError("the saved file differs from the loaded one");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_LumoSave)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RawSave(benchmark::State& state) {
    bench::RawTerminal* raw = raw_terminal();
    // The login is tested first, so a failed one skips the benchmark without trying the
    // preparatory load.
    if (raw == nullptr || !programs_loaded()) {
        state.SkipWithError("raw login failed or no programs to save");
        return;
    }
    bench::RawFileDialogue dialogue(*raw, static_cast<int>(state.range(0)));
    const std::string saved = files().saved();
    for (auto _ : state) {
        if (!dialogue.save(saved)) {
            state.SkipWithError("raw save failed");
            break;
        }
    }
    if (!files().saved_matches()) state.SkipWithError("the saved file differs from the loaded one");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_RawSave)->Arg(kBulkPiece)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Taken from the constant that Arg receives, "/65536" at present, so the names below follow a
    // change of kBulkPiece. The "/1" in the last pair is written out and has to match the second
    // Arg of BM_RawSave.
    const std::string bulk = "/" + std::to_string(kBulkPiece);
    return bench::run_benchmarks(
        argc, argv,
        {bench::time_ratio("load of 1 MiB, library vs raw socket", "BM_LumoLoad",
                           "BM_RawLoad" + bulk, 1.1),
         bench::time_ratio("save of 1 MiB, library vs raw socket", "BM_LumoSave",
                           "BM_RawSave" + bulk, 1.5),
         bench::time_ratio("save of 1 MiB, library vs raw socket reading one byte per recv",
                           "BM_LumoSave", "BM_RawSave/1", 1.2)});
}
