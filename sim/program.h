// A program of the controller's memory and its text form.
//
// Program text: programs/program_lines.h says where a program begins and
// ends. A program's lines are kept without their line ends, from the
// ".PROGRAM" line to the ".END" line, and written back with CR LF after each:
// a text whose programs follow each other with CR LF line ends comes back
// byte for byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorsim {

struct Program {
    std::string name;
    std::vector<std::string> lines;

    bool operator==(const Program&) const = default;
};

// The program's text, every line followed by CR LF.
std::string program_text(const Program& program);

// Program names compare without regard to letter case.
bool same_program_name(std::string_view a, std::string_view b);

}  // namespace qorsim
