// The process's environment variables.
#pragma once

#include <optional>
#include <string>

namespace port {

// The value of the variable, or nothing when it is not set.
std::optional<std::string> get_environment(const char* name);
// Sets the variable for this process (and the programs it starts); a null
// value removes it. False when the system refuses.
bool set_environment(const char* name, const char* value);

}  // namespace port
