#include <chrono>
#include <thread>

#include "port/clock.h"

namespace port {

void pause_ms(int ms) {
#ifdef LUMO_FUZZ_CLOCK
    // The fuzz build's clock runs a hundred times fast: a fixed pause or a
    // poll of 100 ms takes 1 ms, and what depends on their count stays the
    // same.
    ms = ms > 0 ? (ms + 99) / 100 : ms;
#endif
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace port
