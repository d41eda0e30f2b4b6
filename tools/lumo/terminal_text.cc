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

bool is_piece(const std::string& line) {
    return line.size() == kLinePiece && line.back() != '\n';
}

bool is_question(const std::string& line) {
    return !line.empty() && line.back() != '\n' && !is_piece(line);
}

std::string DisplayText::next(const std::string& piece) {
    std::string text = cr_held_ ? "\r" + piece : piece;
    cr_held_ = is_piece(piece) && text.back() == '\r';
    if (cr_held_) text.pop_back();
    return to_display(text);
}

bool ask_person(const std::string& question, std::string& answer) {
    std::fputs(question.c_str(), stdout);
    std::fflush(stdout);
    answer.clear();
    unsigned char c = 0;
    for (;;) {
        int got = port::read_input_byte(&c);
        if (got <= 0) return !answer.empty() && got == 0;
        if (c == '\n') break;
        answer += static_cast<char>(c);
    }
    if (!answer.empty() && answer.back() == '\r') answer.pop_back();
    return true;
}

}  // namespace lumo_tool
