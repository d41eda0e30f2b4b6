// The promise of every save a dialogue target runs: a save succeeds only on
// the controller's word that its file is whole (its close, or its end mark
// before the prompt), and then leaves exactly the bytes the controller sent;
// one that was cut, had a write refused or a second open, or was left by the
// controller without its word fails and leaves the previous file byte for
// byte, unless the cut came after the controller had closed a complete file.
// Whether a temporary file remains the targets check beside this.
#pragma once

#include <cstdint>
#include <string>

#include "fuzz/check.h"

namespace lumo_fuzz {

// How a controller ends a save's file.
enum class SaveEnding {
    kClosed,       // its end mark and its close
    kEndMarkOnly,  // its end mark, then its prompt without a close
    kBrokenOff,    // neither: a message and its prompt
};

inline SaveEnding save_ending(unsigned bits) {
    switch (bits % 4) {
        case 1:
            return SaveEnding::kEndMarkOnly;
        case 2:
            return SaveEnding::kBrokenOff;
        default:
            return SaveEnding::kClosed;
    }
}

inline void check_save_outcome(std::int32_t result, const std::string& now,
                               const std::string& before, const std::string& saved, bool cut,
                               bool must_fail, bool closed) {
    if (cut || must_fail) {
        check(result < 0);
        check(now == before || (closed && !must_fail && now == saved));
    } else {
        check(result >= 0);
        check(now == saved);
    }
}

}  // namespace lumo_fuzz
