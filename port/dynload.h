// Loading a shared library at run time and finding its entry points.
#pragma once

#include <string>

namespace port {

using Module = void*;

// Looks for the library file base_name plus the platform's library extension
// (".dll" on Windows, ".so" elsewhere) where the platform's loader would look
// for it. True when found, with the file's path in *path.
bool search_library(const char* base_name, std::string* path);

// Loads the library found by search_library. Windows loads it by its file
// name and lets the system search again; elsewhere the found file itself is
// loaded, so that the file searched for is the file loaded. Null when the
// file cannot be loaded. The library stays loaded for the life of the
// process: there is no unload.
Module load_library(const char* base_name, const std::string& found_path);

// The address of the exported name in the module; null when it is missing.
void* find_symbol(Module module, const char* name);

// The environment variable that lists the folders the loader searches first
// ("LD_LIBRARY_PATH", or "PATH" on Windows).
const char* library_path_variable();
// The character between the folders of that variable (':', or ';' on Windows).
char library_path_separator();

}  // namespace port
