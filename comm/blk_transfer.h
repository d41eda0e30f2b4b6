// The block-transfer protocol of a serial line: after the LOAD or SAVE
// command the controller sends framed, checksummed requests and the library
// answers each with a reply frame.
//
//   frame    STX cmd n_hi n_lo ~n_hi ~n_lo data[n] check
//            check: the bitwise NOT of the 8-bit sum of the data bytes
//   request  ENQ (ACK) frame (ACK or NAK) EOT
//   reply    ENQ (ACK) frame (ACK or NAK) EOT, the library sending
//
// Between blocks the controller prints text; it is gathered into lines and
// answered like the terminal transfer's (the answer tables, the host).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace Zocc {

class CCommuImpl;

// The largest request the library takes; a longer frame is refused with NAK.
constexpr std::uint32_t kBlockDataMax = 1024;
// The most data bytes a 'C' reply carries.
constexpr std::uint32_t kBlockReadMax = 128;

// Runs the dialogue until the controller's prompt (the receive buffer must
// deliver one byte per line). Returns the number of questions answered, or
//   -3    the last request failed
//   -1    a frame was cut off, or its command byte is 0x80 or above
//   -10   quiet while idle            -514  quiet while a frame was awaited
//   -40   a request bad twice         -41   a reply refused twice
//   -50   no answer to our ENQ        -51   no answer to a reply frame
//   -61   our ENQ answered with NAK
// A request with a command outside 'A'..'F' throws rcc_exception after its
// frame was acknowledged and its EOT arrived. log receives every text
// line handled (a long line in pieces) and the prompt that ends the dialogue.
// A save's file is in place only after the controller closed it successfully
// with no write refused since it was opened; otherwise the previous file is
// left as it was.
std::int32_t blk_transfer(CCommuImpl& session, bool save,
                          const std::function<void(const std::string&)>& log);

}  // namespace Zocc
