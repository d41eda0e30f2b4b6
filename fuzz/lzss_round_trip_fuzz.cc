// LZSS encode then decode, both in pieces of any lengths: the decoder gives
// back exactly the bytes the encoder was fed.
//
// Input: the encoder's piece lengths up to a NUL, the decoder's up to the
// next NUL, then the file data (zero bytes, which end an encoder piece, are
// read as 0x01).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "comm/lzss.h"
#include "fuzz/check.h"
#include "fuzz/fuzz_input.h"

namespace {

using lumo_fuzz::check;

std::size_t piece_length(const std::string& splits, std::size_t i, std::size_t left) {
    std::size_t n = splits.empty() ? left : static_cast<std::uint8_t>(splits[i % splits.size()]);
    return std::min(std::max<std::size_t>(n, 1), left);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lumo_fuzz::FuzzInput input(data, size);
    const std::string encode_splits = input.text();
    const std::string decode_splits = input.text();
    std::string file = input.rest();
    std::replace(file.begin(), file.end(), '\0', '\x01');

    Zocc::LzssState encoder;
    std::size_t at = 0;
    for (std::size_t i = 0; at < file.size(); ++i) {
        std::size_t n = piece_length(encode_splits, i, file.size() - at);
        Zocc::lzss_encode(encoder, std::string_view(file).substr(at, n), false);
        at += n;
    }
    Zocc::lzss_encode(encoder, std::string_view(), true);
    const std::vector<std::uint8_t> stream = encoder.out;
    // At most one flag byte per eight literals beyond the data itself.
    check(stream.size() <= file.size() + (file.size() + 7) / 8);

    Zocc::LzssState decoder;
    at = 0;
    for (std::size_t i = 0; at < stream.size(); ++i) {
        std::size_t n = piece_length(decode_splits, i, stream.size() - at);
        Zocc::lzss_decode(decoder, stream.data() + at, n);
        at += n;
    }
    check(std::string(decoder.out.begin(), decoder.out.end()) == file);
    return 0;
}
