// The transfer dialogue over the terminal: after the LOAD or SAVE command has
// gone out, the controller asks for the host file one request at a time
// (ENQ STX code [data] ETB) and the library answers (STX code status [data]
// ETB), answering the controller's questions on the way.
#pragma once

#include <cstdint>

namespace Zocc {

class CCommuImpl;

// Serves the requests until the controller's prompt. Returns the number of
// questions answered, -1 after transfer_timeout of quiet, or -3 when the last
// request before the prompt failed.
std::int32_t term_transfer(CCommuImpl& session, bool save);

}  // namespace Zocc
