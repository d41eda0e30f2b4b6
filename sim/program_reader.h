// Turns program text into programs as it arrives, in pieces of any size
// (the blocks of a LOAD, a whole file): see sim/program.h for the syntax.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "programs/program_lines.h"
#include "sim/program.h"

namespace qorsim {

class ProgramReader {
  public:
    struct Event {
        enum class Kind {
            kBegin,    // a ".PROGRAM" line: name
            kProgram,  // its ".END" line: program, complete
            kProblem,  // name, problem: a program that cannot be taken
        };
        Kind kind;
        std::string name;
        Program program;
        std::string problem;
    };

    // Lines end at LF; a CR before it is dropped.
    void feed(std::string_view bytes, std::vector<Event>& events);
    // The end of the text: a last line without line end counts, a SUB at the
    // very end (an old end-of-file mark) does not.
    void finish(std::vector<Event>& events);

  private:
    void take_line(std::string line, std::vector<Event>& events);
    void abandon_current(std::vector<Event>& events);

    std::string partial_;
    program_text::ProgramLines lines_;
    Program current_;
};

// Reads a whole text; problems, when given, receive the problem texts.
std::vector<Program> read_programs(std::string_view text, std::vector<std::string>* problems);

}  // namespace qorsim
