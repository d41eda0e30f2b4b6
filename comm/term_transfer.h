// The transfer dialogue over the terminal: after the LOAD or SAVE command has
// gone out, the controller asks for the host file one request at a time
// (ENQ STX code [data] ETB) and the library answers (STX code status [data]
// ETB), answering the controller's questions on the way.
#pragma once

#include <cstdint>

namespace Zocc {

class TransferContext;

// Serves the requests until the controller's prompt. Returns the number of
// questions answered, TransferResult::kTimedOut after the transfer's time-out
// of quiet (or once the receiver has ended), or kFileFailed when the last
// request before the prompt failed.
std::int32_t term_transfer(TransferContext& transfer, bool save);

}  // namespace Zocc
