// Calendar time of the local time zone, and the pauses of waits that poll.
#pragma once

#include <ctime>

namespace port {

// Thread-safe local time; false when t cannot be converted.
bool local_time(std::time_t t, std::tm* out);

// How long a pause of ms milliseconds lasts: ms itself, except in the fuzz
// build (LUMO_FUZZ), whose clock runs fast so that a login's fixed pause and
// its polls do not bound a fuzz target.
int paced_ms(int ms);

}  // namespace port
