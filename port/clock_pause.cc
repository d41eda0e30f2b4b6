#include "port/clock.h"

namespace port {

int paced_ms(int ms) {
#ifdef LUMO_FUZZ_CLOCK
    // The fuzz build's clock runs a hundred times fast: a fixed pause or a
    // poll of 100 ms takes 1 ms, and what depends on their count stays the
    // same.
    return ms > 0 ? (ms + 99) / 100 : ms;
#else
    return ms;
#endif
}

}  // namespace port
