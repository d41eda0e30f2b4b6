/*
 * The handler stores the signal number in one atomic int that both queries read.
 */
#include "port/stop_signals.h"

#include <signal.h>

#include <atomic>

namespace port {

namespace {

std::atomic<int> first_signal{0};

void note_stop(int number) {
    int none = 0;
    // Succeeds only while the value is still 0: SIGINT followed by SIGTERM leaves SIGINT.
    first_signal.compare_exchange_strong(none, number);
}

}  // namespace

void catch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = note_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

bool stop_signalled() {
    return first_signal.load() != 0;
}

int stop_signal_number() {
    return first_signal.load();
}

}  // namespace port
