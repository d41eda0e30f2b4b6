/*
 * Takes the text from strerror, with the number narrowed to int.
 */
#include "port/system_message.h"

#include <string.h>

namespace port {

std::string system_message(unsigned long error) {
    return strerror(static_cast<int>(error));
}

}  // namespace port
