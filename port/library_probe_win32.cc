#include "port/library_probe.h"

#include <windows.h>

#include "port/system_message.h"

namespace port {

std::string library_probe(const std::string& path, const std::vector<std::string>& names) {
    // No message box of the system's for a library that is missing a DLL.
    UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryA(path.c_str());
    DWORD error = GetLastError();
    SetErrorMode(old_mode);
    if (module == nullptr) return system_message(error);
    std::string reason;
    for (const std::string& name : names) {
        if (GetProcAddress(module, name.c_str()) == nullptr) {
            reason = "has no entry point " + name;
            break;
        }
    }
    FreeLibrary(module);
    return reason;
}

}  // namespace port
