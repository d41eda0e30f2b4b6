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
//   LOAD [/q ]file     loads programs from the host's file (the file
//                      dialogue, see sim/transfer_commands.h)
//   SAVE[/q] file[=p1 p2 ...]
//                      saves all programs, or the ones named, to the host
//   DIRECTORY          lists the programs in memory, one name a line
//   LIST name          prints a program
//   DELETE name        deletes a program, after "Are you sure ? (Yes:1, No:0) "
//
// An empty line does nothing. Anything else is answered with
// "(E0102) Unknown command". Every error line "(Ennnn) ..." sets the
// controller's error number (TYPE ERROR) until ERESET; like a controller's,
// it is one number for all connections.
#pragma once

#include <string_view>

namespace qorsim {

class Terminal;

void run_command(Terminal& terminal, std::string_view line);

}  // namespace qorsim
