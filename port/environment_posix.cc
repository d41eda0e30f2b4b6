/*
 * Reads, sets and removes variables through the C library, handing back a copy so that later
 * changes cannot alter it.
 */
#include "port/environment.h"

#include <cstdlib>

namespace port {

std::optional<std::string> get_environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

bool set_environment(const char* name, const char* value) {
    return (value != nullptr ? ::setenv(name, value, 1) : ::unsetenv(name)) == 0;
}

}  // namespace port
