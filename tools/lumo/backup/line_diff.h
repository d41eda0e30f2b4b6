// The unified diff of two texts by their lines, as people read a change of
// a program (three lines of context; "--- a/NAME" and "+++ b/NAME").
#pragma once

#include <string>

namespace lumo_tool::backup {

// Empty when the texts are the same. Lines end at LF; a last line without
// one is marked as diff marks it.
std::string unified_diff(const std::string& before, const std::string& after,
                         const std::string& name);

}  // namespace lumo_tool::backup
