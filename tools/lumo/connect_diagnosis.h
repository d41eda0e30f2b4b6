// Why a session could not be opened, found by the tool's own means. The
// library answers a failed connect with one of a few fixed texts; the tool
// tries the pieces itself (the name, a plain TCP connection, the serial
// device and its settings, the controller library) and names the one that
// fails.
#pragma once

#include <string>

namespace lumo_tool {

// One line for a person: 'cannot connect to "DESCRIPTOR": CAUSE'.
// library_text is what the library said, used to tell a failed log-in from
// a controller that did not answer; elapsed_ms is how long the library
// tried, which tells a wait that ran out from a connection the controller
// closed. *descriptor_wrong, when given, tells whether the descriptor itself
// is at fault (its form, or settings no port takes) rather than the line or
// the controller.
std::string diagnose_connect(const std::string& descriptor, const std::string& library_text,
                             long long elapsed_ms, bool* descriptor_wrong = nullptr);

}  // namespace lumo_tool
