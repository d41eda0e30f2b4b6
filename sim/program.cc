/*
 * Joins a program's stored lines into CR LF text and leaves name comparison to the shared word
 * comparison.
 */
#include "sim/program.h"

#include "sim/words.h"

namespace qorsim {

std::string program_text(const Program& program) {
    std::string text;
    for (const std::string& line : program.lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

bool same_program_name(std::string_view a, std::string_view b) {
    return same_word(a, b);
}

}  // namespace qorsim
