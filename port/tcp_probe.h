// A plain TCP connection made only to learn why a controller cannot be
// reached: the system's own reason, as a person would read it.
#pragma once

#include <cstdint>
#include <string>

namespace port {

// Resolves host and connects to its port within timeout_ms, then closes the
// connection again. Empty when the connection was made; otherwise the
// system's reason ("Connection refused", "No route to host", "Name or
// service not known", "Connection timed out").
std::string tcp_probe(const std::string& host, std::uint16_t port, int timeout_ms);

}  // namespace port
