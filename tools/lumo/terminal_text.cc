/*
 * Turns controller lines into terminal text and reads typed answers. A line's length and last byte
 * decide whether more of it follows or it waits for an answer, and LineDisplay carries a CR
 * between pieces.
 */
#include "tools/lumo/terminal_text.h"

#include <cstdio>

#include "port/console.h"

namespace lumo_tool {

std::string to_display(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

bool is_line_piece(const std::string& line) {
    return line.size() >= kLinePieceBytes && line.back() != '\n';
}

bool is_question(const std::string& line) {
    return !line.empty() && line.back() != '\n' && !is_line_piece(line);
}

std::string LineDisplay::show(const std::string& line) {
    std::string text = held_cr_ ? "\r" + line : line;
    held_cr_ = false;
    // The test takes line, not text, because a held CR makes text one byte longer. A 4095-byte
    // piece ending in CR gives up that CR to the front of the next piece.
    if (is_line_piece(line) && text.back() == '\r') {
        text.pop_back();
        held_cr_ = true;
    }
    return to_display(text);
}

bool ask_person(const std::string& question, std::string& answer) {
    std::fputs(question.c_str(), stdout);
    std::fflush(stdout);
    answer.clear();
    unsigned char c = 0;
    for (;;) {
        int got = port::read_input_byte(&c);
        // A result of 0 still accepts typed bytes without a line end; a negative one refuses them.
        if (got <= 0) return !answer.empty() && got == 0;
        if (c == '\n') break;
        answer += static_cast<char>(c);
    }
    if (!answer.empty() && answer.back() == '\r') answer.pop_back();
    return true;
}

}  // namespace lumo_tool
