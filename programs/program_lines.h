// The lines of a program text, each told where it belongs. A program begins
// at a line ".PROGRAM name(parameters)" (the parameter list and anything
// after it optional, ".PROGRAM" in any letter case) and ends at a line
// ".END"; lines outside programs belong to none. A ".PROGRAM" line always
// begins a new program, also inside one that had no ".END" yet: the
// controller reads a text so, and whoever divides a text must agree with it.
//
// The lines may carry their line ends or not: blanks, CR and LF around a
// line do not count. What is done with the bytes of a line (kept, or CR
// dropped) is the caller's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace program_text {

// The name a ".PROGRAM" line declares, or nothing for any other line.
std::optional<std::string> program_header_name(std::string_view line);
bool is_program_end(std::string_view line);

class ProgramLines {
  public:
    enum class Kind {
        kOutside,  // a line of no program
        kBegin,    // a ".PROGRAM" line; name() is the new program's
        kInside,   // a line of the program name()
        kEnd,      // the ".END" line of the program name()
    };

    // Where line belongs. Before a kBegin, inside() tells whether the
    // program before it was left without its ".END".
    Kind take(std::string_view line);

    bool inside() const { return inside_; }
    const std::string& name() const { return name_; }

  private:
    bool inside_ = false;
    std::string name_;
};

}  // namespace program_text
