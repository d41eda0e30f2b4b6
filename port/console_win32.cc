#include "port/console.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace port {

namespace {

std::atomic<bool> interrupted{false};

// Wakes the watcher: set by the handler and by wake_interrupt_wait, taken
// by the watcher's wait (an auto-reset event).
HANDLE wake_event() {
    static HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    return event;
}

// Runs on a thread of its own that the system starts for each Ctrl-C or
// Ctrl-Break; the read of the console that it cuts short returns meanwhile.
BOOL WINAPI note_interrupt(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    interrupted = true;
    if (wake_event() != nullptr) SetEvent(wake_event());
    return TRUE;
}

bool is_console(DWORD which) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

// A read of the console that a Ctrl-C cut short may return before the
// handler's thread has noted it.
bool interrupt_comes() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (!interrupted && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return interrupted;
}

}  // namespace

// A redirected handle (a file, a pipe, NUL) is no console, whatever the C
// library's isatty says of character devices.
bool stdout_is_terminal() {
    return is_console(STD_OUTPUT_HANDLE);
}

bool stdin_is_terminal() {
    return is_console(STD_INPUT_HANDLE);
}

bool stderr_is_terminal() {
    return is_console(STD_ERROR_HANDLE);
}

int terminal_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0) return columns;
    }
    return 80;
}

const char* end_of_input_keys() {
    return "Ctrl-Z and Enter";
}

void catch_interrupts() {
    wake_event();
    SetConsoleCtrlHandler(note_interrupt, TRUE);
}

bool take_interrupt() {
    return interrupted.exchange(false);
}

bool interrupt_pending() {
    return interrupted.load();
}

bool wait_for_interrupt(int timeout_ms) {
    if (interrupted) return true;
    HANDLE event = wake_event();
    if (event == nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms));
        return interrupted;
    }
    WaitForSingleObject(event, timeout_ms < 0 ? 0 : static_cast<DWORD>(timeout_ms));
    return interrupted;
}

void wake_interrupt_wait() {
    if (wake_event() != nullptr) SetEvent(wake_event());
}

// Ctrl-C reaches a thread of the system's, never the thread that reads the
// line to the controller: nothing to hold back.
InterruptsHeld::InterruptsHeld() {}
InterruptsHeld::~InterruptsHeld() {}

OutputAside::OutputAside(bool to_errors) {
    std::fflush(stdout);
    saved_ = _dup(_fileno(stdout));
    if (saved_ < 0) return;
    int target = to_errors ? _fileno(stderr) : _open("NUL", _O_WRONLY);
    if (target >= 0) _dup2(target, _fileno(stdout));
    if (!to_errors && target >= 0) _close(target);
}

OutputAside::~OutputAside() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    _dup2(saved_, _fileno(stdout));
    _close(saved_);
}

// The bytes as the console gives them, in its input code page: nothing is
// converted, as nothing is on other systems.
int read_input_byte(unsigned char* byte) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    const bool console = stdin_is_terminal();
    for (;;) {
        if (interrupted) return -1;
        DWORD got = 0;
        if (ReadFile(input, byte, 1, &got, nullptr)) {
            if (got == 1) return 1;
            // A console read ends without a byte only when a Ctrl-C cut it short.
            if (!console) return 0;
            if (interrupt_comes()) return -1;
            continue;
        }
        DWORD error = GetLastError();
        // The writer of a pipe has gone: the end of the input.
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
        // A read that a Ctrl-C aborted, or a read error.
        if (error == ERROR_OPERATION_ABORTED) interrupt_comes();
        return -1;
    }
}

}  // namespace port
