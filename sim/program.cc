/*
 * Recognises the lines that open and close a program and turns a program back into text. Both
 * tests trim blanks and trailing CRs first, so indentation does not matter.
 */
#include "sim/program.h"

#include "sim/words.h"

namespace qorsim {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && (is_blank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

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

std::optional<std::string> program_header_name(std::string_view line) {
    line = trim(line);
    constexpr std::string_view kKeyword = ".PROGRAM";
    if (!starts_with_word(line, kKeyword)) return std::nullopt;
    std::string_view rest = line.substr(kKeyword.size());
    // A blank must follow the keyword, so ".PROGRAMX" is no header.
    if (rest.empty() || !is_blank(rest.front())) return std::nullopt;
    rest = trim(rest);
    // The name stops at a parenthesis or blank: ".PROGRAM main(a, b)" gives "main", and ".PROGRAM
    // (a)" has no name and gives nothing.
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != '(' && !is_blank(rest[end])) ++end;
    if (end == 0) return std::nullopt;
    return std::string(rest.substr(0, end));
}

bool is_program_end(std::string_view line) {
    line = trim(line);
    // The length check turns away ".END x".
    return line.size() == 4 && starts_with_word(line, ".END");
}

}  // namespace qorsim
