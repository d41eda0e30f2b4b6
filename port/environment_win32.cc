/*
 * Reads and writes variables through the Win32 calls, enlarging the read buffer until the value
 * fits.
 */
#include "port/environment.h"

#include <windows.h>

namespace port {

std::optional<std::string> get_environment(const char* name) {
    std::string value(256, '\0');
    for (;;) {
        // A variable that is set but empty also gives 0, so a stale error must not make it look
        // missing.
        SetLastError(ERROR_SUCCESS);
        DWORD n = GetEnvironmentVariableA(name, value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        // On success n leaves out the NUL: a 300-character value gives 301 on the first pass, then
        // 300.
        if (n < value.size()) {
            value.resize(n);
            return value;
        }
        value.resize(n);  // n is the size needed, its NUL included
    }
}

bool set_environment(const char* name, const char* value) {
    return SetEnvironmentVariableA(name, value) != 0;
}

}  // namespace port
