// Making what was written survive a power cut: a file's bytes, and a
// folder's entries (a new name, a rename), reach the disk before the next
// step relies on them.
#pragma once

#include <string>

namespace port {

// False with the system's reason in *error.
bool sync_file(const std::string& path, std::string* error);
bool sync_folder(const std::string& path, std::string* error);

}  // namespace port
