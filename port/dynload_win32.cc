#include "port/dynload.h"

#include <windows.h>

namespace port {

bool search_library(const char* base_name, std::string* path) {
    char buf[256] = {};
    // The system's search order for a file of this name; a path longer than
    // the buffer still counts as found.
    DWORD n = SearchPathA(nullptr, base_name, ".dll", sizeof buf, buf, nullptr);
    if (n == 0) return false;
    *path = n < sizeof buf ? std::string(buf, n) : std::string();
    return true;
}

Module load_library(const char* base_name, const std::string&) {
    const std::string file = std::string(base_name) + ".dll";
    return reinterpret_cast<Module>(LoadLibraryA(file.c_str()));
}

void* find_symbol(Module module, const char* name) {
    if (module == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

const char* library_path_variable() {
    return "PATH";
}

char library_path_separator() {
    return ';';
}

}  // namespace port
