// The LZSS decoder over any stream: decoding it in pieces of any lengths
// gives exactly what decoding it in one call gives, and never more than
// eighteen bytes per input byte.
//
// Input: the piece lengths up to a NUL, then the stream.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "comm/lzss.h"
#include "fuzz/check.h"
#include "fuzz/fuzz_input.h"

using lumo_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lumo_fuzz::FuzzInput input(data, size);
    const std::string splits = input.text();
    const std::string stream = input.rest();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.data());

    Zocc::LzssState whole;
    Zocc::lzss_decode(whole, bytes, stream.size());
    check(whole.out.size() <= stream.size() * 18);

    Zocc::LzssState pieces;
    std::size_t at = 0;
    for (std::size_t i = 0; at < stream.size(); ++i) {
        std::size_t n = splits.empty() ? 1 : static_cast<std::uint8_t>(splits[i % splits.size()]);
        if (n > stream.size() - at) n = stream.size() - at;
        Zocc::lzss_decode(pieces, bytes + at, n);
        at += n;
    }
    check(pieces.out == whole.out);
    return 0;
}
