#include "port/system_message.h"

#include <windows.h>

namespace port {

std::string system_message(unsigned long error) {
    char text[512] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             error, 0, text, sizeof text, nullptr);
    // The system ends its messages with a full stop and a line end.
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ')) --n;
    if (n > 0 && text[n - 1] == '.') --n;
    return n > 0 ? std::string(text, n) : "error " + std::to_string(error);
}

}  // namespace port
