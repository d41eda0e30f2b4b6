/*
 * Turns a serial descriptor text into a settings record, and that record into a device name; a
 * field that is missing or unreadable keeps its default, and parsing reports no error.
 */
#include "comm/transports/com_descriptor.h"

#include <cstring>

#include "comm/transports/descriptor_fields.h"
#include "port/serial.h"

namespace Zocc {

const char* const com_names[10] = {"COM1", "COM1", "COM2", "COM3", "COM4",
                                   "COM5", "COM6", "COM7", "COM8", "COM9"};

namespace {

// The text after the first occurrence of key, or null.
const char* after_key(const char* text, const char* key) {
    const char* at = std::strstr(text, key);
    return at != nullptr ? at + std::strlen(key) : nullptr;
}

template <typename T>
void read_key_number(const char* text, const char* key, T* member) {
    if (const char* value = after_key(text, key)) FieldReader(value).number(member, true);
}

}  // namespace

ComDescriptor parse_com_descriptor(const char* text) {
    ComDescriptor d;
    if (text == nullptr) text = "";
    // The first three characters are skipped unchecked; the length test keeps the step inside the
    // text.
    if (std::strlen(text) >= 3) {
        FieldReader fields(text + 3);
        if (fields.number(&d.com_number, true)) fields.number(&d.baud, true);
    }
    read_key_number(text, "baud=", &d.baud);
    if (const char* value = after_key(text, "parity=")) FieldReader(value).character(&d.parity);
    read_key_number(text, "data=", &d.data);
    read_key_number(text, "stop=", &d.stop);
    // An empty value (device= followed by white space) names nothing.
    if (const char* value = after_key(text, "device=")) {
        // word() skips leading blanks, so without this test "device= data=7" would name the device
        // "data=7".
        if (!FieldReader::is_blank(*value)) FieldReader(value).word(&d.device_key);
    }
    return d;
}

std::string com_device(const ComDescriptor& descriptor) {
    if (!descriptor.device_key.empty() && port::serial_honours_device_key())
        return descriptor.device_key;
    // The unsigned cast keeps the index within 0 to 9 for negative numbers too: -1 becomes
    // 4294967295 and picks entry 5, COM5.
    return port::serial_device_path(
        com_names[static_cast<std::uint32_t>(descriptor.com_number) % 10]);
}

}  // namespace Zocc
