// A property of a fuzz target that must hold: a failure aborts, which the
// fuzzer reports as a crash with the input that caused it.
#pragma once

#include <cstdlib>

namespace lumo_fuzz {

inline void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace lumo_fuzz
