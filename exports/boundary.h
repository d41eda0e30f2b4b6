// The rule of the DLL boundary: no exception ever reaches the host.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

// Runs body; an exception of any kind becomes report(prefix + its message)
// and the result -1.
template <typename Body, typename Report>
std::int32_t guarded(const char* prefix, Report report, Body body) noexcept {
    const char* message;
    std::string what;
    try {
        return body();
    } catch (const std::exception& e) {
        try {
            what = e.what();
        } catch (...) {
        }
        message = what.c_str();
    } catch (const char* text) {
        message = text != nullptr ? text : "";
    } catch (...) {
        message = "unknown exception";
    }
    try {
        report(std::string(prefix) + message);
    } catch (...) {
        // Out of memory for the text itself: the result still says it failed.
    }
    return -1;
}
