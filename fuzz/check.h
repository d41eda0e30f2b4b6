// A property of a fuzz target that must hold: a failure names the line of
// the broken promise and aborts, which the fuzzer reports as a crash with
// the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace lumo_fuzz {

// The defaults name the caller's file and line (both compilers give them).
inline void check(bool ok, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "check failed: %s:%d\n", file, line);
    std::abort();
}

}  // namespace lumo_fuzz

namespace lumo_fuzz {

// Whether a target explains its input on stderr (LUMO_FUZZ_TRACE set): for
// reading a finding, never while fuzzing.
inline bool tracing() {
    static const bool on = std::getenv("LUMO_FUZZ_TRACE") != nullptr;
    return on;
}

}  // namespace lumo_fuzz
