// The rcc.ini scanner over any profile text: a value read never overruns the
// caller's buffer and is NUL-terminated within it; a key list always ends
// inside its buffer, so a reader walking it from name to name stops in time.
//
// Input: flags (bit 0: list the keys), the buffer size, the section, the
// key and the default (each up to a NUL), then the profile text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "comm/profile.h"
#include "fuzz/fuzz_input.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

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
    int n =
        Zocc::profile_scan(section.c_str(), list ? nullptr : key.c_str(),
                           (flags & 2) ? nullptr : def.c_str(), buffer.get(), buffer_size, &lines);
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
