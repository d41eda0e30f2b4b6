// Small helpers for tests that use the library only through lumo.h.
#pragma once

#include <cinttypes>
#include <cstdio>
#include <string>

#include "exports/lumo.h"

namespace lumo_test {

inline std::string last_error(void* handle = nullptr) {
    char buf[1024] = {};
    LumoGetLastError(handle, buf, sizeof buf);
    return buf;
}

// The handle as the library prints it in its texts.
inline std::string handle_hex(const void* handle) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%08" PRIxPTR, reinterpret_cast<std::uintptr_t>(handle));
    return buf;
}

inline std::string not_found(const char* name, const void* handle) {
    return std::string(name) + "() handle [" + handle_hex(handle) + "] was not found.";
}

}  // namespace lumo_test
