// The serial descriptor "COM[n] [baud] [baud=B] [parity=P] [data=D] [stop=S]
// [device=PATH]", read without touching any device.
#pragma once

#include <cstdint>
#include <string>

namespace Zocc {

struct ComDescriptor {
    std::int32_t com_number = 0;  // selects the port by its last digit
    std::int32_t baud = 9600;
    char parity = 'N';
    std::int32_t data = 8;
    std::int32_t stop = 1;
    std::string device_key;  // the device=PATH value; empty when absent
};

// Reads the positional port number and speed (white space separated only)
// and the case-sensitive keys, each at its first occurrence; a key wins over
// the positional speed. Values are taken as written: whether they are
// allowed is the transport's check.
ComDescriptor parse_com_descriptor(const char* text);

// The device names of the ten port numbers (the number taken modulo 10).
extern const char* const com_names[10];

// The device a descriptor names: the table entry of its port number, or its
// device=PATH where the platform honours that key.
std::string com_device(const ComDescriptor& descriptor);

}  // namespace Zocc
