/*
 * Settles which port the benchmarks connect to, one named on the command line or that of a
 * simulator started and owned here. open() has to succeed before port() or descriptor() yields
 * something usable.
 */
#include "bench/sim_target.h"

#include <cstdlib>
#include <cstring>
#include <iostream>

namespace bench {

namespace {
constexpr char kPortFlag[] = "--sim-port=";
}

bool SimTarget::open(int* argc, char** argv) {
    // Kept arguments slide down over the removed ones: {prog, --sim-port=5000, --x} becomes {prog,
    // --x}, and *argc goes from 3 to 2.
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        if (std::strncmp(argv[i], kPortFlag, sizeof kPortFlag - 1) == 0) {
            port_ = static_cast<std::uint16_t>(std::atoi(argv[i] + sizeof kPortFlag - 1));
        } else {
            argv[kept++] = argv[i];
        }
    }
    *argc = kept;
    if (port_ != 0) return true;

    qorsim::Options options;
    options.record = false;     // a long run must not keep every byte
    options.questions = false;  // transfers replace programs without asking
    local_ = std::make_unique<qorsim::Simulator>(options);
    if (!local_->start()) {
        std::cerr << "cannot start the simulator\n";
        return false;
    }
    port_ = local_->port();
    return true;
}

std::string SimTarget::descriptor(int nodelay) const {
    return "TCP 127.0.0.1 " + std::to_string(port_) + " 3000 " + std::to_string(nodelay);
}

SimTarget& sim_target() {
    static SimTarget target;
    return target;
}

}  // namespace bench
