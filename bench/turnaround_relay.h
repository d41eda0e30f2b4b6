// Sits between the simulator and its serial line and times the host's
// turnaround: from the last byte the controller's side wrote towards the
// host to the first byte the host sends back. The simulator's own time is
// outside that span; the line's pump threads and the pseudo-terminal are
// inside it, so the figure bounds the library's share from above.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "port/net.h"

namespace bench {

class TurnaroundRelay {
  public:
    // line is the controller's end of the serial line (owned from here on).
    explicit TurnaroundRelay(port::Socket line);
    ~TurnaroundRelay();  // ends both relays and closes both sockets
    TurnaroundRelay(const TurnaroundRelay&) = delete;
    TurnaroundRelay& operator=(const TurnaroundRelay&) = delete;

    // The end to hand to the simulator; kNoSocket when no pair could be made.
    port::Socket simulator_end() const { return pair_[1]; }

    // Turnarounds are collected only between start() and stop(); start()
    // forgets the earlier ones and what the simulator wrote before it.
    void start();
    // Stops collecting and hands over the turnarounds, in nanoseconds.
    std::vector<std::int64_t> stop();

  private:
    void towards_host();
    void towards_simulator();

    port::Socket line_;
    port::Socket pair_[2] = {port::kNoSocket, port::kNoSocket};
    std::atomic<bool> recording_{false};
    std::atomic<bool> answer_due_{false};
    std::atomic<std::int64_t> last_write_ns_{0};
    std::mutex samples_mutex_;
    std::vector<std::int64_t> samples_;
    std::jthread towards_host_;
    std::jthread towards_simulator_;
};

}  // namespace bench
