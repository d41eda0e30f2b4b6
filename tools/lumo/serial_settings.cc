/*
 * Checks baud, parity, data and stop in that order and returns at the first value outside its
 * accepted set, so a descriptor with several refused values yields one message.
 */
#include "tools/lumo/serial_settings.h"

namespace lumo_tool {

std::string refused_serial_setting(const Zocc::ComDescriptor& d, const std::string& between) {
    if (d.baud != 9600 && d.baud != 19200 && d.baud != 38400)
        return "baud" + between + std::to_string(d.baud) + " is not one of 9600, 19200, 38400";
    // Case matters: 'n' is refused.
    if (d.parity != 'N' && d.parity != 'E' && d.parity != 'O')
        return "parity" + between + d.parity + " is not one of N, E, O";
    if (d.data != 7 && d.data != 8)
        return "data" + between + std::to_string(d.data) + " is not 7 or 8";
    if (d.stop != 1 && d.stop != 2)
        return "stop" + between + std::to_string(d.stop) + " is not 1 or 2";
    return std::string();
}

}  // namespace lumo_tool
