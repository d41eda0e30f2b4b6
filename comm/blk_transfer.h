// The block-transfer protocol of a serial line: after the LOAD or SAVE
// command the controller sends framed, checksummed requests (see
// block_frame.h) and the library answers each with a reply frame.
//
// Between blocks the controller prints text; it is gathered into lines and
// answered like the terminal transfer's (the answer tables, the host).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace Zocc {

class TransferContext;

// Runs the dialogue until the controller's prompt (the receive buffer must
// deliver one byte per line). Returns the number of questions answered, or
// a BlockResult (results.h). A request with a command outside 'A'..'F'
// throws rcc_exception after its frame was acknowledged and its EOT
// arrived. log receives every text
// line handled (a long line in pieces) and the prompt that ends the dialogue.
// A save's file is in place only after the controller closed it successfully
// with no write refused since it was opened; otherwise the previous file is
// left as it was.
std::int32_t blk_transfer(TransferContext& transfer, bool save,
                          const std::function<void(const std::string&)>& log);

}  // namespace Zocc
