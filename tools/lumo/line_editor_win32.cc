// The shell's line input in the Windows console, without libedit: the
// console's own line editing (the arrow keys, Home and End, F7's list of
// earlier lines, the up arrow for the one before) works on each line, and
// its history lasts as long as the console. Lines reach the controller in
// the console's input code page, byte for byte.
#include "tools/lumo/line_editor.h"

#include <cstdio>

#include "port/console.h"

namespace lumo_tool {

// The bytes go through unchanged: no locale is needed for them.
void use_the_persons_locale() {}

LineEditor::LineEditor(const std::string& history_file) : history_file_(history_file) {}

LineEditor::~LineEditor() = default;

LineEditor::Result LineEditor::read(const std::string& prompt, std::string& line) {
    // Lines from a pipe or a file are read without a prompt, as elsewhere.
    if (port::stdin_is_terminal()) {
        std::fputs(prompt.c_str(), stdout);
        std::fflush(stdout);
    }
    line.clear();
    for (;;) {
        unsigned char byte = 0;
        int got = port::read_input_byte(&byte);
        if (got < 0) {
            if (!port::take_interrupt()) return Result::kEnd;  // a read error
            std::fputs("^C\n", stdout);
            std::fflush(stdout);
            return Result::kInterrupted;
        }
        if (got == 0) return line.empty() ? Result::kEnd : Result::kLine;
        if (byte == '\n') break;
        line += static_cast<char>(byte);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Ctrl-Z alone on a line is the console's end of input.
    if (line == "\x1a") return Result::kEnd;
    return Result::kLine;
}

// The console keeps the history of its own lines.
void LineEditor::remember(const std::string&) {}

}  // namespace lumo_tool
