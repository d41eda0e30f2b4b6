/*
 * Divides the text saved from a controller into the files of a snapshot, and turns program names
 * into file names and back. The text is taken line by line, and each line goes to the program it
 * stands in or to the outside text, so no byte is dropped; the undivided text is kept as a file
 * too. The name coding can be undone, and names that differ only in case get files that differ in
 * more than case.
 */
#include "tools/lumo/backup/program_files.h"

#include <cctype>
#include <optional>

namespace lumo_tool::backup {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// The keyword must be given in upper case, since only the line is converted.
bool starts_with_keyword(std::string_view line, std::string_view keyword) {
    if (line.size() < keyword.size()) return false;
    for (std::size_t i = 0; i < keyword.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(line[i])) != keyword[i]) return false;
    }
    return true;
}

std::optional<std::string> header_name(std::string_view line) {
    line = trim(line);
    constexpr std::string_view kKeyword = ".PROGRAM";
    if (!starts_with_keyword(line, kKeyword)) return std::nullopt;
    std::string_view rest = line.substr(kKeyword.size());
    // The blank after the keyword keeps ".PROGRAMS x" from counting as a header. ".program
    // main(a)" gives "main", and ".PROGRAM (a)" gives nothing because the name is empty.
    if (rest.empty() || !is_blank(rest.front())) return std::nullopt;
    rest = trim(rest);
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != '(' && !is_blank(rest[end])) ++end;
    if (end == 0) return std::nullopt;
    return std::string(rest.substr(0, end));
}

bool is_end(std::string_view line) {
    line = trim(line);
    return line.size() == 4 && starts_with_keyword(line, ".END");
}

bool stays(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

SplitFile split_programs(std::string_view saved) {
    SplitFile out;
    bool inside = false;
    while (!saved.empty()) {
        std::size_t eol = saved.find('\n');
        // The line end stays with its line, so joined lines give back the saved bytes. A last line
        // without one is taken whole.
        std::size_t length = eol == std::string_view::npos ? saved.size() : eol + 1;
        std::string_view line = saved.substr(0, length);
        saved.remove_prefix(length);
        if (!inside) {
            if (auto name = header_name(line)) {
                out.programs.push_back({*name, std::string(line)});
                inside = true;
            } else {
                out.outside += line;
            }
            continue;
        }
        // Inside a program another header is plain text, and a program without .END runs to the
        // end of the input.
        out.programs.back().text += line;
        if (is_end(line)) inside = false;
    }
    return out;
}

std::string program_file_name(std::string_view program) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // "Pick.1" becomes "^pick%2E1.pg": '^' marks a capital, and '%' with two hex digits stands for
    // a byte outside the plain set.
    for (std::size_t i = 0; i < program.size(); ++i) {
        char c = program[i];
        if (stays(c)) {
            out += c;
        } else if (c >= 'A' && c <= 'Z') {
            out += '^';
            out += static_cast<char>(c - 'A' + 'a');
        } else {
            auto u = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out + ".pg";
}

std::string program_name_of_file(std::string_view file) {
    constexpr std::string_view kSuffix = ".pg";
    if (file.size() <= kSuffix.size() || file.substr(file.size() - kSuffix.size()) != kSuffix) {
        return {};
    }
    file.remove_suffix(kSuffix.size());
    std::string name;
    for (std::size_t i = 0; i < file.size(); ++i) {
        char c = file[i];
        if (stays(c)) {
            name += c;
        } else if (c == '^' && i + 1 < file.size() && file[i + 1] >= 'a' && file[i + 1] <= 'z') {
            name += static_cast<char>(file[++i] - 'a' + 'A');
        } else if (c == '%' && i + 2 < file.size() && hex_value(file[i + 1]) >= 0 &&
                   hex_value(file[i + 2]) >= 0) {
            name += static_cast<char>(hex_value(file[i + 1]) * 16 + hex_value(file[i + 2]));
            i += 2;
        } else {
            return {};
        }
    }
    // Coding the name again refuses a file name that decodes but is not the one program_file_name
    // gives: "%61.pg" decodes to "a", whose file is "a.pg". So one program cannot be found under
    // two files.
    return program_file_name(name) == std::string(file) + ".pg" ? name : std::string();
}

std::map<std::string, std::string> snapshot_files(std::string_view saved) {
    std::map<std::string, std::string> files;
    files[kWholeFile] = std::string(saved);
    SplitFile split = split_programs(saved);
    if (!split.outside.empty()) files[kOutsideFile] = split.outside;
    // A name saved twice keeps both texts, in their order, in its one file.
    for (const SavedProgram& p : split.programs) {
        files[std::string(kProgramFolder) + "/" + program_file_name(p.name)] += p.text;
    }
    return files;
}

}  // namespace lumo_tool::backup
