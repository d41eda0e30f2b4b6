/*
 * Turns environment variables into a fresh Switches value at each read_switches call, and appends
 * trace lines to the file that value names. A variable set to nothing counts as unset, for numbers
 * and texts alike.
 */
#include "sim/dapi/switches.h"

#include <charconv>
#include <cstdio>
#include <mutex>

#include "port/environment.h"

namespace dapi {

namespace {

std::optional<std::int32_t> number(const char* name) {
    std::optional<std::string> text = port::get_environment(name);
    if (!text || text->empty()) return std::nullopt;
    std::int32_t value = 0;
    const char* end = text->data() + text->size();
    // The whole text must parse: "-2" gives -2, but "12x" stops at the x and counts as unset.
    if (std::from_chars(text->data(), end, value).ptr != end) return std::nullopt;
    return value;
}

std::optional<std::string> text(const char* name) {
    std::optional<std::string> value = port::get_environment(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

std::mutex trace_lock;

}  // namespace

Switches read_switches() {
    return Switches{text("DAPI_CONTROLLER"), number("DAPI_RESULT"), number("DAPI_PIECES"),
                    text("DAPI_TRACE"), text("DAPI_MISBEHAVE")};
}

void trace_call(const Switches& switches, const std::string& line) {
    if (!switches.trace) return;
    // Held from open to close, so that lines from several threads do not mix; if the file cannot
    // be opened, the line is dropped.
    std::lock_guard<std::mutex> lock(trace_lock);
    if (std::FILE* f = std::fopen(switches.trace->c_str(), "ab")) {
        std::fputs((line + "\n").c_str(), f);
        std::fclose(f);
    }
}

std::string traced(const char* text) {
    if (text == nullptr) return "(null)";
    std::string quoted(1, '"');
    quoted.append(text).push_back('"');
    return quoted;
}

}  // namespace dapi
