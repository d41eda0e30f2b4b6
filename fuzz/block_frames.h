// The controller's side of the serial block protocol, for the targets that
// play it: request frames with their answers to the library's handshakes,
// the headers and counts of file requests, and the reply frames read back
// from what the library sent.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lumo_fuzz {

constexpr char kStx = 0x02, kEot = 0x04, kEnq = 0x05, kAck = 0x06, kSub = 0x1A;
// A write request's data: its 1,024 bytes less the header and the count.
constexpr std::size_t kBlockDataMax = 1016;

// STX, the code, the length and its complement, the data, the checksum.
inline std::string block_frame(char code, const std::string& data) {
    std::string f{kStx, code};
    const auto n = static_cast<std::uint16_t>(data.size());
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n & 0xFF);
    f += static_cast<char>(~(n >> 8));
    f += static_cast<char>(~(n & 0xFF));
    f += data;
    std::uint8_t sum = 0;
    for (char c : data) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    f += static_cast<char>(~sum);
    return f;
}

// A request as the controller sends it, with its answers to the library's
// ACK, ENQ and reply frame already in line.
inline std::string block_request(char code, const std::string& data) {
    return std::string(1, kEnq) + block_frame(code, data) + kEot + kAck + kAck;
}

inline std::string block_header(bool compressed) {
    return std::string{static_cast<char>(compressed ? 0x08 : 0x00), 0, 0, 0};
}

inline std::string be32(std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
}

inline std::string write_request(bool compressed, const std::string& bytes) {
    return block_request(
        'D', block_header(compressed) + be32(static_cast<std::uint32_t>(bytes.size())) + bytes);
}

// The write request that ends the file.
inline std::string end_of_file_request(bool compressed) {
    return block_request('D',
                         block_header(compressed) + std::string(1, kSub) + std::string(3, '\0'));
}

// The reply frames among what the library sent: code and data.
inline std::vector<std::pair<char, std::string>> reply_frames(const std::string& sent) {
    std::vector<std::pair<char, std::string>> out;
    for (std::size_t at = 0; at + 7 <= sent.size(); ++at) {
        if (sent[at] != kStx) continue;
        const auto hi = static_cast<std::uint8_t>(sent[at + 2]);
        const auto lo = static_cast<std::uint8_t>(sent[at + 3]);
        if (static_cast<std::uint8_t>(~hi) != static_cast<std::uint8_t>(sent[at + 4]) ||
            static_cast<std::uint8_t>(~lo) != static_cast<std::uint8_t>(sent[at + 5]))
            continue;
        const std::size_t n = hi * 256u + lo;
        if (at + 7 + n > sent.size()) break;
        out.emplace_back(sent[at + 1], sent.substr(at + 6, n));
        at += 6 + n;
    }
    return out;
}

}  // namespace lumo_fuzz
