// The items of a TYPE command: evaluated and printed on one line.
//
// Items are separated by commas or blanks and printed one blank apart. An
// item is an expression of:
//   numbers        12  -3  2.5  1e3
//   texts          "in double quotes" (no escapes)
//   ERROR          the terminal's current error number
//   $ERROR(n)      the message text of error number n
//   $CHR(n)        the one byte of value n (0 to 255)
//   + - * / ( )    arithmetic on numbers; + also joins two texts
// Names compare without regard to letter case. An operator after an item
// continues it: "1 + 2" is one item, "1 2" two.
#pragma once

#include <string>
#include <string_view>

namespace qorsim {

// Fills line and returns 0, or returns the error number of the first fault.
int type_items(std::string_view items, int current_error, std::string& line);

}  // namespace qorsim
