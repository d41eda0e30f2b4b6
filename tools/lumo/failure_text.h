// The library's failure texts as a person reads them. The library's texts
// name its functions and session handles and are fixed for the programs
// that compare them; the tool says what happened instead, and shows the
// library's own text only when asked (-v).
#pragma once

#include <string>

namespace lumo_tool {

// The library's text without the function name, the handle and trailing
// blanks, with the known transfer texts said plainly. timeout_ms is the -t
// the call ran with.
std::string plain_failure(const std::string& library_text, int timeout_ms);

// Whether the library's text reports a command time-out.
bool is_command_timeout(const std::string& library_text);

// The text to print: plain, with the library's own text after it when
// verbose.
std::string with_library_text(const std::string& plain, const std::string& library_text,
                              bool verbose);

}  // namespace lumo_tool
