#include "port/paths.h"

#include <windows.h>

namespace port {

namespace {

// GetModuleFileNameA cuts a long path without saying so except by filling the
// whole buffer: grow until the name fits.
std::string module_file_name(HMODULE module) {
    std::string buf(MAX_PATH, '\0');
    for (;;) {
        DWORD n = GetModuleFileNameA(module, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return std::string();
        if (n < buf.size()) {
            buf.resize(n);
            return buf;
        }
        if (buf.size() >= 32768) return std::string();
        buf.resize(buf.size() * 2);
    }
}

}  // namespace

std::string executable_path() {
    // A process keeps its program file: looked up once, on first use.
    static const std::string path = module_file_name(nullptr);
    return path;
}

std::string module_path() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(&module_path), &self))
        return std::string();
    return module_file_name(self);
}

char path_separator() {
    return '\\';
}

}  // namespace port
