/*
 * Turns descriptor text into a TcpDescriptor through one FieldReader, and four-number text into
 * address bytes with strtoll; the two functions share no state.
 */
#include "comm/transports/tcp_descriptor.h"

#include <cctype>
#include <cstdlib>

#include "comm/ascii_case.h"
#include "comm/transports/descriptor_fields.h"

namespace Zocc {

std::optional<TcpDescriptor> parse_tcp_descriptor(const char* text) {
    TcpDescriptor d;
    FieldReader fields(text != nullptr ? text : "");
    std::string word;
    if (fields.word(&word) && fields.word(&d.hostName) && fields.number(&d.port, false) &&
        fields.number(&d.connTimeout, true) && fields.number(&d.isNodelay, true)) {
    }
    if (!equals_ignoring_case(word, "TCP")) return std::nullopt;
    return d;
}

bool parse_four_numbers(const std::string& text, std::uint8_t addr[4]) {
    const char* p = text.c_str();
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            // exactly one separator of any kind, but not a blank
            if (*p == '\0' || FieldReader::is_blank(*p)) return false;
            ++p;
        }
        const char* q = p;
        if (*q == '+' || *q == '-') ++q;
        // strtoll would skip leading white space by itself, so this test is what turns down a
        // blank before a number, as in "1. 2.3.4".
        if (!std::isdigit(static_cast<unsigned char>(*q))) return false;
        char* end = nullptr;
        long long v = std::strtoll(p, &end, 10);
        // Larger and negative values wrap: 300 gives 44, -1 gives 255.
        addr[i] = static_cast<std::uint8_t>(v & 0xFF);
        p = end;
    }
    return true;
}

}  // namespace Zocc
