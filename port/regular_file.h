// Reading a small configuration file whole, without trusting what the name
// stands for.
#pragma once

#include <cstddef>
#include <string>

namespace port {

// Reads the regular file at path into text when it holds at most limit bytes.
// Anything else gives false and leaves text empty: a missing or unreadable
// file, a folder, a FIFO, a device, a file larger than limit (also one that
// grows past it while it is read). Never waits for a writer: the kind of file
// is checked on the open descriptor, so a name swapped after the check cannot
// slip a FIFO or a device in.
bool read_regular_file(const std::string& path, std::size_t limit, std::string* text);

}  // namespace port
