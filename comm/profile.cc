#include "comm/profile.h"

namespace Zocc {

int profile_get_buffer(const char*, const char*, const char*, char*, std::size_t) { return 0; }
int profile_get_string(const char*, const char*, const char*, std::string*) { return 0; }

}  // namespace Zocc
