// The TCP descriptor and the four-numbers address form: any text is read
// without touching a network, and a text is accepted exactly when its first
// word is TCP in some letter case.
//
// Input: the descriptor text up to a NUL, then a host text.
#include <cstdint>
#include <optional>
#include <string>

#include "comm/ascii_case.h"
#include "comm/transports/tcp_descriptor.h"
#include "fuzz/check.h"
#include "fuzz/fuzz_input.h"

using lumo_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lumo_fuzz::FuzzInput input(data, size);
    const std::string descriptor = input.text();
    const std::string host = input.rest();

    const std::optional<Zocc::TcpDescriptor> d = Zocc::parse_tcp_descriptor(descriptor.c_str());
    const std::size_t first = descriptor.find_first_not_of(" \t\n\v\f\r");
    const std::size_t end = descriptor.find_first_of(" \t\n\v\f\r", first);
    const bool tcp_word = first != std::string::npos &&
                          Zocc::equals_ignoring_case(descriptor.substr(first, end - first), "TCP");
    check(d.has_value() == tcp_word);
    // The host is one word of the text, after the first.
    if (d && !d->hostName.empty()) {
        check(descriptor.find(d->hostName, end) != std::string::npos);
        for (char c : d->hostName) check(c != ' ' && c != '\t' && c != '\n' && c != '\r');
    }
    std::uint8_t addr[4];
    Zocc::parse_four_numbers(host, addr);
    return 0;
}
