// Program text for the transfer benchmarks: a file the simulator takes as
// it stands and gives back byte for byte.
#pragma once

#include <cstddef>
#include <string>

namespace bench {

// Exactly size bytes (size at least 256) of ".PROGRAM name()" ... ".END"
// blocks with CR LF line ends and no other text, so that a SAVE of every
// program after a LOAD of the text writes the same bytes again.
std::string program_text_of_size(std::size_t size);

}  // namespace bench
