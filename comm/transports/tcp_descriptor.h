// The TCP descriptor "TCP host [port [connTimeout [isNodelay]]]" and the
// four-numbers address form, read without touching any network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Zocc {

struct TcpDescriptor {
    std::string hostName;              // an address or a host name, "login@" in front when given
    std::uint32_t port = 23;           // only the low 16 bits are used
    std::int32_t connTimeout = 10000;  // milliseconds, for the connection and again for the login
    std::int32_t isNodelay = 0;        // non-zero: small sends are not coalesced
};

// Reads the fields the way a formatted stream does: white space separated,
// stopping at the first one missing or not a number of its kind (the fields
// after it keep their defaults). Nothing when the first word is not TCP in
// some letter case.
std::optional<TcpDescriptor> parse_tcp_descriptor(const char* text);

// The four-numbers form of an IPv4 address: signed decimals separated by any
// one non-blank character, each contributing its low eight bits.
bool parse_four_numbers(const std::string& text, std::uint8_t addr[4]);

}  // namespace Zocc
