// The serial descriptor: any text is read without touching a device, and
// what it names follows from the text alone.
//
// Input: the descriptor text up to a NUL.
#include <cstdint>
#include <cstring>
#include <string>

#include "comm/transports/com_descriptor.h"
#include "fuzz/check.h"
#include "fuzz/fuzz_input.h"

using lumo_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lumo_fuzz::FuzzInput input(data, size);
    const std::string text = input.text();
    const Zocc::ComDescriptor d = Zocc::parse_com_descriptor(text.c_str());

    // A device path is one word of the text, found behind its key.
    if (!d.device_key.empty()) {
        check(text.find("device=" + d.device_key) != std::string::npos);
        for (char c : d.device_key) check(c != ' ' && c != '\t' && c != '\n' && c != '\r');
    } else {
        const std::size_t at = text.find("device=");
        check(at == std::string::npos || at + 7 == text.size() ||
              std::strchr(" \t\n\v\f\r", text[at + 7]) != nullptr);
    }
    // Without keys and positional fields the defaults stand.
    if (text.size() <= 3) {
        check(d.com_number == 0 && d.baud == 9600 && d.parity == 'N' && d.data == 8 && d.stop == 1);
    }
    // The same text reads the same way every time.
    const Zocc::ComDescriptor again = Zocc::parse_com_descriptor(text.c_str());
    check(again.com_number == d.com_number && again.baud == d.baud && again.parity == d.parity &&
          again.data == d.data && again.stop == d.stop && again.device_key == d.device_key);
    return 0;
}
