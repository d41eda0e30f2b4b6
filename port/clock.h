// Calendar time of the local time zone.
#pragma once

#include <ctime>

namespace port {

// Thread-safe local time; false when t cannot be converted.
bool local_time(std::time_t t, std::tm* out);

}  // namespace port
