/*
 * Forwards bytes both ways between the serial line and a socket pair, one thread per direction.
 * towards_host() stamps each write and arms answer_due_. towards_simulator() disarms it on the
 * next arrival and, while recording, stores the elapsed time.
 */
#include "bench/turnaround_relay.h"

#include <chrono>

namespace bench {

namespace {

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

TurnaroundRelay::TurnaroundRelay(port::Socket line) : line_(line) {
    if (!port::stream_pair(pair_)) return;
    towards_host_ = std::jthread([this] { towards_host(); });
    towards_simulator_ = std::jthread([this] { towards_simulator(); });
}

TurnaroundRelay::~TurnaroundRelay() {
    // Shutting down first ends receives the threads are blocked in; closing waits for the joins,
    // so neither thread is still using a descriptor when it is released.
    bool line_open = port::shutdown_both(line_);
    bool relay_end_open = pair_[0] == port::kNoSocket || port::shutdown_both(pair_[0]);
    if (towards_host_.joinable()) towards_host_.join();
    if (towards_simulator_.joinable()) towards_simulator_.join();
    if (line_open) port::close_socket(line_);
    if (relay_end_open && pair_[0] != port::kNoSocket) port::close_socket(pair_[0]);
}

void TurnaroundRelay::start() {
    std::lock_guard<std::mutex> lock(samples_mutex_);
    samples_.clear();
    answer_due_ = false;
    recording_ = true;
}

std::vector<std::int64_t> TurnaroundRelay::stop() {
    recording_ = false;
    std::lock_guard<std::mutex> lock(samples_mutex_);
    return std::move(samples_);
}

void TurnaroundRelay::towards_host() {
    char buf[4096];
    for (;;) {
        int n = port::recv_some(pair_[0], buf, sizeof buf);
        if (n <= 0 || !port::send_all(line_, buf, static_cast<std::size_t>(n))) break;
        // The time is stored before the flag, so whoever sees the flag set reads this write's time
        // or a later one.
        last_write_ns_ = now_ns();
        answer_due_ = recording_.load();
    }
}

void TurnaroundRelay::towards_simulator() {
    char buf[4096];
    for (;;) {
        int n = port::recv_some(line_, buf, sizeof buf);
        std::int64_t arrived = now_ns();
        if (n <= 0) break;
        // exchange() makes an answer count once: writes at 100 and 250 ns, then bytes at 900 and
        // 950, give the single sample 650.
        if (answer_due_.exchange(false) && recording_) {
            std::lock_guard<std::mutex> lock(samples_mutex_);
            samples_.push_back(arrived - last_write_ns_);
        }
        if (!port::send_all(pair_[0], buf, static_cast<std::size_t>(n))) break;
    }
}

}  // namespace bench
