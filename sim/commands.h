// The command set of the simulated terminal. A command line is a command
// word (letters, any letter case) and its arguments; a qualifier may follow
// the word directly ("SAVE/P").
//
//   TYPE items         prints the items on one line (see sim/type_items.h);
//                      TYPE alone or TYPE "" prints an empty line
//   ERESET             sets the error number to 0
//   LINES n [width]    prints n lines: line i is i in six digits, then the
//                      letters A to Z over and over up to width characters
//   ASK [question]     shows the question (default
//                      "Are you sure ? (Yes:1, No:0) ") without line end,
//                      waits for a typed line and prints "Answer: <line>"
//   WAIT ms            pauses ms milliseconds before the prompt
//   HELP               lists the commands
//   LOGOUT             closes the connection
//
// An empty line does nothing. Anything else is answered with
// "(E0102) Unknown command". Every error line "(Ennnn) ..." sets the
// terminal's error number (TYPE ERROR) until ERESET; each connection keeps
// its own.
#pragma once

#include <string_view>

namespace qorsim {

class Terminal;

void run_command(Terminal& terminal, std::string_view line);

}  // namespace qorsim
