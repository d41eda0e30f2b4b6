// Speed of the LZSS coder of the serial line on 1 MiB of program text and
// 1 MiB of random bytes. Both directions are fed as a transfer feeds them:
// the compressor 128 file bytes per call, the decompressor one 'D' request's
// data (up to 1016 bytes) per call with its output cleared in between.
// Figures are file bytes (the uncompressed side) per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_main.h"
#include "bench/program_file.h"
#include "comm/lzss.h"

namespace {

constexpr std::size_t kSize = 1 << 20;
constexpr std::size_t kReadPiece = 128;    // file bytes per 'C' request
constexpr std::size_t kWritePiece = 1016;  // a 1024-byte frame less the 'D' header

// Random bytes without zeros: the compressor takes each piece up to its
// first zero byte, and a transfer never hands it one.
std::string random_bytes(std::size_t size) {
    std::mt19937 random(20261223);
    std::uniform_int_distribution<int> byte(1, 255);
    std::string text(size, '\0');
    for (char& c : text) c = static_cast<char>(byte(random));
    return text;
}

enum Input { kProgramText, kRandomBytes };

const std::string& input(Input which) {
    static const std::string program = bench::program_text_of_size(kSize);
    static const std::string random = random_bytes(kSize);
    return which == kProgramText ? program : random;
}

void encode(Zocc::LzssState& st, const std::string& text) {
    Zocc::lzss_init(st);
    const std::string_view all(text);
    for (std::size_t at = 0; at < all.size(); at += kReadPiece) {
        Zocc::lzss_encode(st, all.substr(at, kReadPiece), false);
    }
    Zocc::lzss_encode(st, {}, true);
}

// Decodes the stream request by request; false when the text does not come back.
bool decode_matches(Zocc::LzssState& st, const std::vector<std::uint8_t>& stream,
                    const std::string& text) {
    Zocc::lzss_init(st);
    std::size_t done = 0;
    for (std::size_t at = 0; at < stream.size(); at += kWritePiece) {
        st.out.clear();
        Zocc::lzss_decode(st, stream.data() + at, std::min(kWritePiece, stream.size() - at));
        if (done + st.out.size() > text.size() ||
            std::memcmp(st.out.data(), text.data() + done, st.out.size()) != 0) {
            return false;
        }
        done += st.out.size();
    }
    return done == text.size();
}

void BM_LzssEncode(benchmark::State& state, Input which) {
    const std::string& text = input(which);
    auto st = std::make_unique<Zocc::LzssState>();
    for (auto _ : state) encode(*st, text);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["ratio"] = static_cast<double>(st->out.size()) / text.size();
    // Outside the timing: the stream must give the text back.
    auto check = std::make_unique<Zocc::LzssState>();
    if (!decode_matches(*check, st->out, text))
        state.SkipWithError("the stream does not decode back");
}
BENCHMARK_CAPTURE(BM_LzssEncode, program_text, kProgramText)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LzssEncode, random_bytes, kRandomBytes)->Unit(benchmark::kMillisecond);

void BM_LzssDecode(benchmark::State& state, Input which) {
    const std::string& text = input(which);
    auto st = std::make_unique<Zocc::LzssState>();
    encode(*st, text);
    const std::vector<std::uint8_t> stream = st->out;
    for (auto _ : state) {
        Zocc::lzss_init(*st);
        for (std::size_t at = 0; at < stream.size(); at += kWritePiece) {
            st->out.clear();
            Zocc::lzss_decode(*st, stream.data() + at, std::min(kWritePiece, stream.size() - at));
            benchmark::DoNotOptimize(st->out.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    if (!decode_matches(*st, stream, text)) state.SkipWithError("the stream does not decode back");
}
BENCHMARK_CAPTURE(BM_LzssDecode, program_text, kProgramText)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LzssDecode, random_bytes, kRandomBytes)->Unit(benchmark::kMillisecond);

bench::Target at_least(std::string title, std::string subject, double bytes_per_second) {
    bench::Target t = bench::counter_at_most(std::move(title), std::move(subject),
                                             "bytes_per_second", bytes_per_second, "MB/s", 1e-6);
    t.at_least = true;
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    return bench::run_benchmarks(
        argc, argv,
        {at_least("LZSS encode, program text", "BM_LzssEncode/program_text", 7e6),
         at_least("LZSS encode, random bytes", "BM_LzssEncode/random_bytes", 13e6),
         at_least("LZSS decode, program text", "BM_LzssDecode/program_text", 60e6),
         at_least("LZSS decode, random bytes", "BM_LzssDecode/random_bytes", 60e6),
         bench::counter_figure("LZSS stream / text, program text", "BM_LzssEncode/program_text",
                               "ratio", ""),
         bench::counter_figure("LZSS stream / text, random bytes", "BM_LzssEncode/random_bytes",
                               "ratio", "")});
}
