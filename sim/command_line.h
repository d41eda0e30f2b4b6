// The qorsim program's command line: its switches and help text.
#pragma once

#include <string>
#include <vector>

#include "sim/options.h"

namespace qorsim {

struct ProgramSettings {
    Options options;
    std::string programs_dir;   // --programs
    bool serial = false;        // --serial: a serial line instead of TCP
    std::string serial_device;  // --serial PATH; empty: a new pseudo-terminal
    bool verbose = false;       // --verbose: log connections and commands
    // --until-stdin-closes: stop when standard input ends, so that a program
    // that started the simulator on a pipe takes it down with it.
    bool until_stdin_closes = false;
    bool help = false;
};

// Fills settings from the arguments after the program name; false with a
// message in error when an argument is wrong.
bool parse_command_line(const std::vector<std::string>& args, ProgramSettings& settings,
                        std::string& error);

// The text of --help.
const char* help_text();

}  // namespace qorsim
