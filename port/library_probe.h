// Loading a shared library only to learn why a session could not: the
// loader's own reason, as a person would read it.
#pragma once

#include <string>
#include <vector>

namespace port {

// Loads the library file at path and looks up each of names, then unloads it
// again. Empty when it loads and has them all; otherwise the loader's reason,
// or "has no entry point NAME" for the first name it lacks.
std::string library_probe(const std::string& path, const std::vector<std::string>& names);

}  // namespace port
