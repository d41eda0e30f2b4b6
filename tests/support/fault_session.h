// What the fault and hostile-controller tests share: the open descriptors of
// this process, bounded time measurement, and the texts the exports leave.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "support/export_helpers.h"

namespace lumo_test {

#ifdef _WIN32
constexpr bool kCountsDescriptors = false;
#else
constexpr bool kCountsDescriptors = true;
#endif

// Open descriptors of this process (-1 where they cannot be counted).
inline int open_descriptors() {
    if (!kCountsDescriptors) return -1;
    std::error_code error;
    int n = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
         it.increment(error))
        ++n;
    return error ? -1 : n;
}

// Resident memory of this process in KiB (-1 where it cannot be read).
inline long resident_kib() {
    if (!kCountsDescriptors) return -1;
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = -1;
    if (!(statm >> pages >> resident)) return -1;
    return resident * 4;
}

class Stopwatch {
  public:
    std::chrono::milliseconds elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start_);
    }

  private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string transfer_text(const char* name, void* handle, const char* reason) {
    return std::string(name) + "() handle [" + handle_hex(handle) + "] " + reason;
}

inline const char kTimeoutText[] = "Timeout error occurred.  Please restart the application. ";

}  // namespace lumo_test
