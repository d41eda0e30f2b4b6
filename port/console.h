// What a command-line tool needs to know about its terminal, and Ctrl-C
// turned into a flag instead of the end of the process.
#pragma once

#include <cstddef>

namespace port {

bool stdout_is_terminal();
bool stdin_is_terminal();
// Width of the terminal on standard output; 80 when unknown.
int terminal_columns();

// From now on Ctrl-C (SIGINT) sets a flag instead of ending the process, and
// interrupts a blocking read of the terminal.
void catch_interrupts();
// True once per Ctrl-C since the last call.
bool take_interrupt();
// True while a Ctrl-C is noted and not yet taken.
bool interrupt_pending();

// Reads one byte of standard input, waiting for it; 1 with the byte, 0 at its
// end, -1 when a Ctrl-C interrupted the wait (or on a read error).
int read_input_byte(unsigned char* byte);

}  // namespace port
