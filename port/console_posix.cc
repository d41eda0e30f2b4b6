#include "port/console.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace port {

namespace {

std::atomic<bool> interrupted{false};
// The self-pipe that wakes the watcher: [0] read by it, [1] written by the
// signal handler (write is safe there) and by wake_interrupt_wait.
int wake_pipe[2] = {-1, -1};

void poke_wake_pipe() {
    if (wake_pipe[1] < 0) return;
    const int saved = errno;
    const char byte = 1;
    ssize_t ignored = write(wake_pipe[1], &byte, 1);  // a full pipe wakes as well
    (void)ignored;
    errno = saved;
}

extern "C" void note_interrupt(int) {
    interrupted = true;
    poke_wake_pipe();
}

// Made once, before the handler or a watcher may use it.
void make_wake_pipe() {
    static std::once_flag once;
    std::call_once(once, [] {
        int fds[2];
        if (pipe(fds) != 0) return;
        for (int fd : fds) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        wake_pipe[0] = fds[0];
        wake_pipe[1] = fds[1];
    });
}

}  // namespace

bool stdout_is_terminal() {
    return isatty(STDOUT_FILENO) == 1;
}

bool stdin_is_terminal() {
    return isatty(STDIN_FILENO) == 1;
}

bool stderr_is_terminal() {
    return isatty(STDERR_FILENO) == 1;
}

int terminal_columns() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

const char* end_of_input_keys() {
    return "Ctrl-D";
}

void catch_interrupts() {
    make_wake_pipe();
    struct sigaction action {};
    action.sa_handler = note_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a read of the terminal returns EINTR
    sigaction(SIGINT, &action, nullptr);
}

bool take_interrupt() {
    // Reading and clearing in one step loses no Ctrl-C that arrives in between; several before one
    // call count as one.
    return interrupted.exchange(false);
}

bool interrupt_pending() {
    return interrupted.load();
}

bool wait_for_interrupt(int timeout_ms) {
    if (interrupted) return true;
    make_wake_pipe();
    if (wake_pipe[0] < 0) {
        poll(nullptr, 0, timeout_ms);
        return interrupted;
    }
    pollfd watched{wake_pipe[0], POLLIN, 0};
    if (poll(&watched, 1, timeout_ms) > 0) {
        char drained[64];
        while (read(wake_pipe[0], drained, sizeof drained) > 0) {
        }
    }
    return interrupted;
}

void wake_interrupt_wait() {
    make_wake_pipe();
    poke_wake_pipe();
}

InterruptsHeld::InterruptsHeld() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

InterruptsHeld::~InterruptsHeld() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

OutputAside::OutputAside(bool to_errors) {
    // Text buffered so far must reach the real standard output before the descriptor changes.
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    if (saved_ < 0) return;
    int target = to_errors ? STDERR_FILENO : open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (target >= 0) dup2(target, STDOUT_FILENO);
    // Only the /dev/null descriptor is ours to close; standard error must stay open.
    if (!to_errors && target >= 0) close(target);
}

OutputAside::~OutputAside() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
}

int read_input_byte(unsigned char* byte) {
    for (;;) {
        if (interrupted) return -1;
        ssize_t n = read(STDIN_FILENO, byte, 1);
        if (n == 1) return 1;
        if (n == 0) return 0;
        // After EINTR the loop tests the flag again, so a signal other than Ctrl-C merely resumes
        // the read.
        if (errno != EINTR) return -1;
    }
}

}  // namespace port
