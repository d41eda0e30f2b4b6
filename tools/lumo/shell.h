// lumo shell: an interactive terminal on the controller.
#pragma once

#include <string>

#include "tools/lumo/connection.h"
#include "tools/lumo/progress.h"

namespace lumo_tool {

struct ShellSettings {
    // Each wait for a line of a command: a question without line end shows
    // only once it has passed, so it is short; a command quiet for longer
    // is shown as waiting, not as failed.
    int command_timeout_ms = 1000;
    // Every quiet spell of a load or save, and :error.
    int timeout_ms = 5000;
    Progress::Mode progress = Progress::Mode::kLines;
    std::string history_file;  // empty: history for this run only
};

// Reads command lines with line editing and history and runs them until
// Ctrl-D (or the end of input); returns the exit status.
int run_shell(Connection& connection, const ShellSettings& settings);

}  // namespace lumo_tool
