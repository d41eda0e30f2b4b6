// A program run to its end with a text on its standard input and a bound
// on its time: for the commands a user hooks onto a run. Its standard
// output goes to our standard error (ours carries a report), its standard
// error stays ours. A program that does not read its input cannot block
// us, and one that runs too long is killed with its process group.
#pragma once

#include <string>
#include <vector>

namespace port {

struct HookOutcome {
    bool started = false;
    std::string error;          // why it did not start, or how the input failed
    bool timed_out = false;     // killed at the bound
    int exit_code = -1;         // its exit status, -1 when it did not exit
    int signal = 0;             // the signal that ended it, 0 for none
    bool input_unread = false;  // it ended or closed its input before reading it all
};

// argv[0] is looked up in PATH when it has no '/'.
HookOutcome run_hook(const std::vector<std::string>& argv, const std::string& input,
                     int timeout_ms);

}  // namespace port
