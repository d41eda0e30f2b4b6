#include "port/device_probe.h"

#include <windows.h>

namespace port {

// A port that another program holds opens with "access denied": the system
// never shares a COM port. The reasons read as on other systems.
std::string serial_device_probe(const std::string& path) {
    HANDLE port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        switch (GetLastError()) {
            case ERROR_ACCESS_DENIED:
            case ERROR_SHARING_VIOLATION:
                return "in use by another program";
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND:
                return "No such file or directory";
            default:
                return "it cannot be opened (error " + std::to_string(GetLastError()) + ")";
        }
    }
    DCB settings{};
    settings.DCBlength = sizeof settings;
    std::string reason = GetCommState(port, &settings) ? std::string() : "not a terminal";
    CloseHandle(port);
    return reason;
}

}  // namespace port
