// LOAD and SAVE: program transfers between the controller's memory and a
// file of the host, run by the controller through the file dialogue.
#pragma once

#include <string_view>

namespace qorsim {

class Terminal;

// The confirmation questions, each shown without line end.
inline constexpr char kOverwriteQuestion[] = "Are you sure ? (Yes:1, No:0) ";
inline constexpr char kConfirmQuestion[] = "Confirm! (Press ENTER.)";
inline constexpr char kRetryQuestion[] = "0:abort, 9:retry";

// LOAD [qualifier ]file: "Loading...(file)", open ('A'), read blocks ('C')
// until SUB, close ('E'). Programs are stored as their ".END" arrives; one
// that exists already is replaced only after "1" to kOverwriteQuestion, and
// one without ".END" is reported and followed by kConfirmQuestion. Ends with
// "Load completed: n loaded, m skipped". The qualifier is accepted and ignored.
void load_command(Terminal& terminal, std::string_view args);

// SAVE[qualifier] file[=name ...]: all programs in memory order, or those
// named (blanks or commas between); a name not in memory is reported and
// followed by kConfirmQuestion. "Saving...(file)", create ('B'; on failure
// the error, then kRetryQuestion: "9" tries again), one 'D' per line, 'D'
// SUB, close ('E'). Ends with "Save completed: n programs". The qualifier is
// accepted and ignored.
void save_command(Terminal& terminal, std::string_view args);

}  // namespace qorsim
