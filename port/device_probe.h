// Opening a serial device only to learn why a session cannot: the system's
// own reason, as a person would read it.
#pragma once

#include <string>

namespace port {

// Opens path as a serial line would be opened, then closes it again. Empty
// when it could be opened; otherwise the reason: the system's ("No such file
// or directory", "Permission denied"), "in use by another program", or "not
// a terminal".
std::string serial_device_probe(const std::string& path);

}  // namespace port
