// The promise of every save a dialogue target runs: a save that succeeds
// leaves exactly the bytes the controller sent; one that was cut or had a
// write refused fails and leaves the previous file, unless the cut came
// after the controller had closed a complete file.
#pragma once

#include <cstdint>
#include <string>

#include "fuzz/check.h"

namespace lumo_fuzz {

inline void check_save_outcome(std::int32_t result, const std::string& now,
                               const std::string& before, const std::string& saved, bool cut,
                               bool refused, bool closed) {
    if (cut || refused) {
        check(result < 0);
        check(now == before || (closed && !refused && now == saved));
    } else {
        check(result >= 0);
        check(now == saved);
    }
}

}  // namespace lumo_fuzz
