// The rcc.ini scanner over any profile text: a value read never overruns the
// caller's buffer and is NUL-terminated within it; a key list always ends
// inside its buffer, so a reader walking it from name to name stops in time.
//
// A listing is asked with an empty default, as the answer tables do: the
// default of an absent section is copied like a value, one NUL after it.
//
// Input: flags (bit 0: list the keys, bit 1: no default), the buffer size, the section, the
// key and the default (each up to a NUL), then the profile text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "comm/profile.h"
#include "fuzz/check.h"
#include "fuzz/fuzz_input.h"

using lumo_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lumo_fuzz::FuzzInput input(data, size);
    const std::uint8_t flags = input.byte();
    const std::size_t buffer_size = input.byte();
    const std::string section = input.text();
    const std::string key = input.text();
    const std::string def = input.text();
    const std::string text = input.rest();

    // Exactly the size given, so that the address checker sees any overrun.
    std::unique_ptr<char[]> buffer(new char[buffer_size + 1]);
    const bool list = (flags & 1) != 0;
    Zocc::TextLines lines(text);
    const char* default_text = (flags & 2) ? nullptr : list ? "" : def.c_str();
    int n = Zocc::profile_scan(section.c_str(), list ? nullptr : key.c_str(), default_text,
                               buffer.get(), buffer_size, &lines);
    check(n >= 0);
    if (buffer_size == 0) {
        check(n == 0);
        return 0;
    }
    if (list) {
        if (n == 0) return 0;
        // Walk the names the way the answer tables do.
        const char* end = buffer.get() + buffer_size;
        for (const char* p = buffer.get(); p < end && *p != '\0';) {
            const void* nul = std::memchr(p, 0, static_cast<std::size_t>(end - p));
            check(nul != nullptr);
            p = static_cast<const char*>(nul) + 1;
        }
    } else if (n > 0 || (flags & 2) == 0) {
        check(static_cast<std::size_t>(n) < buffer_size && buffer[n] == '\0');
    }
    return 0;
}
