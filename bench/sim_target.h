// The simulated controller a benchmark program talks to: a qorsim in a
// process of its own (scripts/run-bench starts one and passes --sim-port=N),
// or, without that flag, a simulator inside the benchmark program.
//
// A simulator of its own keeps the controller's threads and buffers out of
// the program's resident memory, so that the memory figures are the
// library's alone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim/qorsim.h"

namespace bench {

class SimTarget {
  public:
    SimTarget() = default;
    SimTarget(const SimTarget&) = delete;
    SimTarget& operator=(const SimTarget&) = delete;

    // Takes --sim-port=N out of the arguments; without it starts a simulator
    // here (no recording, no transfer questions). False when none is usable.
    bool open(int* argc, char** argv);

    std::uint16_t port() const { return port_; }
    bool in_process() const { return local_ != nullptr; }
    // The session descriptor of every benchmark: loopback, a 3 s connection
    // time-out, TCP_NODELAY (or isNodelay as given).
    std::string descriptor(int nodelay = 1) const;

  private:
    std::unique_ptr<qorsim::Simulator> local_;
    std::uint16_t port_ = 0;
};

// The program's one target, opened by run_benchmarks before any benchmark.
SimTarget& sim_target();

}  // namespace bench
