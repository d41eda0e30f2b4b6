// The system's own words for one of its error numbers (errno on POSIX, a
// GetLastError or Winsock code on Windows), as a person would read them.
#pragma once

#include <string>

namespace port {

std::string system_message(unsigned long error);

}  // namespace port
