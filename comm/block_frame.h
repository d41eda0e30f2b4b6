// The frames of the serial block protocol, as the dialogue and the request
// handlers both see them.
//
//   frame    STX cmd n_hi n_lo ~n_hi ~n_lo data[n] check
//            check: the bitwise NOT of the 8-bit sum of the data bytes
//   request  ENQ (ACK) frame (ACK or NAK) EOT
//   reply    ENQ (ACK) frame (ACK or NAK) EOT, the library sending
#pragma once

#include <cstdint>

namespace Zocc {

// The bytes before a frame's data: STX, command, length and its complement.
constexpr std::uint32_t kBlockHeaderSize = 6;
// The largest request the library takes; a longer frame is refused with NAK.
constexpr std::uint32_t kBlockDataMax = 1024;
// The most file bytes a 'C' reply carries.
constexpr std::uint32_t kBlockReadMax = 128;
// The largest reply data: an 8-byte status and header, then the file bytes.
constexpr std::uint32_t kBlockReplyMax = 8 + kBlockReadMax;

}  // namespace Zocc
