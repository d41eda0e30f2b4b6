/*
 * Defines the stock greeting, which ends in an open login prompt.
 */
#include "sim/options.h"

namespace qorsim {

const char kStockBanner[] =
    "\r\n"
    "Qor controller simulator (qorsim)\r\n"
    "No robot attached -> commands and program memory only\r\n"
    "\r\n"
    "login: ";

}  // namespace qorsim
