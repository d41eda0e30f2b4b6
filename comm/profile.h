// Reader of the rcc.ini profile, falling back to the built-in copy of its text.
// Holds no state: every call finds, opens and scans the file again.
#pragma once

#include <cstddef>
#include <string>

namespace Zocc {

// Reads one value (key given) or lists the key names of a section (key null)
// into buffer; see profile_scan for the result.
int profile_get_buffer(const char* section, const char* key, const char* def, char* buffer,
                       std::size_t size);
// Reads one value into out; 0 leaves out untouched.
int profile_get_string(const char* section, const char* key, const char* def, std::string* out);

}  // namespace Zocc
