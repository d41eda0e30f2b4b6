// The resident memory of this process, as the kernel counts it.
#pragma once

#include <cstdint>

namespace bench {

// VmRSS of /proc/self/status in bytes; 0 where it cannot be read.
std::int64_t resident_bytes();

}  // namespace bench
