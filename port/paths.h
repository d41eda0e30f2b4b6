// File names of the running program and of this library.
#pragma once

#include <string>

namespace port {

// Full path of the host process's executable file; empty when unknown. Looked
// up once per process.
std::string executable_path();
// Full path of the module file that holds this library; empty when unknown.
std::string module_path();
// The character that separates folders in executable_path() ('\\' or '/').
char path_separator();

}  // namespace port
