// lumo shell: an interactive terminal on the controller.
#pragma once

#include <string>

#include "tools/lumo/connection.h"
#include "tools/lumo/progress.h"

namespace lumo_tool {

struct ShellSettings {
    int timeout_ms = 5000;
    Progress::Mode progress = Progress::Mode::kLines;
    std::string history_file;  // empty: history for this run only
};

// Reads command lines with line editing and history and runs them until
// Ctrl-D (or the end of input); returns the exit status.
int run_shell(Connection& connection, const ShellSettings& settings);

}  // namespace lumo_tool
