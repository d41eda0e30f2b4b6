/*
 * Converts with localtime_r, which fills the caller's buffer, not shared static storage.
 */
#include "port/clock.h"

namespace port {

bool local_time(std::time_t t, std::tm* out) {
    return localtime_r(&t, out) != nullptr;
}

}  // namespace port
