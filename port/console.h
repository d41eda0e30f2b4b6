// What a command-line tool needs to know about its terminal, and Ctrl-C
// turned into a flag instead of the end of the process.
#pragma once

#include <cstddef>

namespace port {

bool stdout_is_terminal();
bool stdin_is_terminal();
bool stderr_is_terminal();
// Width of the terminal on standard error; 80 when unknown.
int terminal_columns();

// The keys that end the input at the console: "Ctrl-D", or on Windows
// "Ctrl-Z and Enter".
const char* end_of_input_keys();

// From now on Ctrl-C (SIGINT) sets a flag instead of ending the process, and
// interrupts a blocking read of the terminal.
void catch_interrupts();
// True once per Ctrl-C since the last call.
bool take_interrupt();
// True while a Ctrl-C is noted and not yet taken.
bool interrupt_pending();
// Waits until a Ctrl-C is noted, wake_interrupt_wait is called, or
// timeout_ms have passed; true when a Ctrl-C is pending. For one watcher
// thread at a time: the signal handler only notes and wakes, the watcher acts.
bool wait_for_interrupt(int timeout_ms);
// Ends the watcher's wait_for_interrupt early (from any thread).
void wake_interrupt_wait();

// While it lives, Ctrl-C is held back on the calling thread. Threads started
// meanwhile (a session's receiver, a watcher) inherit that, so that Ctrl-C
// always reaches the thread that reads the terminal and never interrupts a
// read of the line to the controller.
class InterruptsHeld {
  public:
    InterruptsHeld();
    ~InterruptsHeld();
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;
};

// While it lives, what is written to standard output goes to standard error
// (to_errors) or nowhere: for a library call that may print a diagnostic
// line of its own, which must not mix with the output of a program that
// pipes ours.
class OutputAside {
  public:
    explicit OutputAside(bool to_errors);
    ~OutputAside();
    OutputAside(const OutputAside&) = delete;
    OutputAside& operator=(const OutputAside&) = delete;

  private:
    int saved_;  // standard output as it was; -1 when it could not be kept
};

// Reads one byte of standard input, waiting for it; 1 with the byte, 0 at its
// end, -1 when a Ctrl-C interrupted the wait (or on a read error).
int read_input_byte(unsigned char* byte);

}  // namespace port
