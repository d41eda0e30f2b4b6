// Which settings of a serial descriptor a serial session takes.
#pragma once

#include <string>

#include "comm/transports/com_descriptor.h"

namespace lumo_tool {

// The first setting of d that a serial session refuses, as "NAME", between,
// "VALUE is not ..." ("baud=4800 is not one of 9600, 19200, 38400" for
// "="); empty when it takes them all.
std::string refused_serial_setting(const Zocc::ComDescriptor& d, const std::string& between);

}  // namespace lumo_tool
