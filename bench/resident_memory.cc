/*
 * Scans the kernel's status text line by line for the resident-set entry and scales its kibibyte
 * figure: 1234 kB comes back as 1263616 bytes.
 */
#include "bench/resident_memory.h"

#include <fstream>
#include <sstream>
#include <string>

namespace bench {

std::int64_t resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) != 0) continue;
        std::istringstream fields(line.substr(6));
        std::int64_t kib = 0;
        fields >> kib;  // "VmRSS:    1234 kB"
        return kib * 1024;
    }
    return 0;
}

}  // namespace bench
