/*
 * Sorts the lines of a text by program, one call of take per line, in text order. The two
 * recognisers trim the line and keep no state; take remembers the latest name and whether its
 * program is still open.
 */
#include "programs/program_lines.h"

#include <cctype>

namespace program_text {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// keyword is in upper case.
bool starts_with_keyword(std::string_view line, std::string_view keyword) {
    if (line.size() < keyword.size()) return false;
    for (std::size_t i = 0; i < keyword.size(); ++i) {
        // The cast matters: toupper is undefined for negative char values other than EOF.
        if (std::toupper(static_cast<unsigned char>(line[i])) != keyword[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> program_header_name(std::string_view line) {
    line = trim(line);
    constexpr std::string_view kKeyword = ".PROGRAM";
    if (!starts_with_keyword(line, kKeyword)) return std::nullopt;
    std::string_view rest = line.substr(kKeyword.size());
    // A blank must follow the keyword, so ".PROGRAMS x" is no header.
    if (rest.empty() || !is_blank(rest.front())) return std::nullopt;
    rest = trim(rest);
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != '(' && !is_blank(rest[end])) ++end;
    // ".PROGRAM (a)" stops the scan at 0: no name, no header.
    if (end == 0) return std::nullopt;
    return std::string(rest.substr(0, end));
}

bool is_program_end(std::string_view line) {
    line = trim(line);
    // The exact length keeps ".ENDX" from matching.
    return line.size() == 4 && starts_with_keyword(line, ".END");
}

ProgramLines::Kind ProgramLines::take(std::string_view line) {
    if (std::optional<std::string> name = program_header_name(line)) {
        name_ = std::move(*name);
        inside_ = true;
        return Kind::kBegin;
    }
    if (!inside_) return Kind::kOutside;
    if (!is_program_end(line)) return Kind::kInside;
    // name_ stays, so name() still tells which program ended.
    inside_ = false;
    return Kind::kEnd;
}

}  // namespace program_text
