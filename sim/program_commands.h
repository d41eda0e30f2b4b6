// Commands that look at and change the program memory from the terminal.
#pragma once

#include <string_view>

namespace qorsim {

class Terminal;

// DIRECTORY: one line per program name, in memory order.
void directory_command(Terminal& terminal, std::string_view args);
// LIST name: the program's lines.
void list_command(Terminal& terminal, std::string_view args);
// DELETE name: after "1" to "Are you sure ? (Yes:1, No:0) " (when questions
// are on), the program is gone.
void delete_command(Terminal& terminal, std::string_view args);

}  // namespace qorsim
