// The library's failure texts as a person reads them. The library's texts
// name its functions and session handles and are fixed for the programs
// that compare them; the tool says what happened instead, and shows the
// library's own text only when asked (-v).
#pragma once

#include <chrono>
#include <string>

namespace lumo_tool {

// When the controller last showed a sign of life during one call. The
// library reports a connection that ended as a time-out, at once: a call
// that "timed out" while the controller had been quiet for much less than
// the time-out ended with the connection.
class SignOfLife {
  public:
    SignOfLife() : last_(std::chrono::steady_clock::now()) {}
    void heard() { last_ = std::chrono::steady_clock::now(); }
    long long quiet_ms() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - last_)
            .count();
    }

  private:
    std::chrono::steady_clock::time_point last_;
};

// The library's text without the function name, the handle and trailing
// blanks, with the known transfer texts said plainly. timeout_ms is the -t
// the call ran with; quiet_ms, when known, how long the controller had been
// quiet when the call failed (SignOfLife).
std::string plain_failure(const std::string& library_text, int timeout_ms, long long quiet_ms = -1);

// The exit status that tells a script what failed: the controller stopped
// answering (kExitTimeout), the connection ended or the session is closed
// (kExitNoConnection), or anything else the library reported (kExitFailed).
// The arguments are plain_failure's.
int exit_status_of(const std::string& library_text, int timeout_ms, long long quiet_ms = -1);

// Whether the library's text reports a command time-out.
bool is_command_timeout(const std::string& library_text);

// The text to print: plain, with the library's own text after it when
// verbose.
std::string with_library_text(const std::string& plain, const std::string& library_text,
                              bool verbose);

}  // namespace lumo_tool
