/*
 * Divides a saved file into programs and maps program names to file names and back. ProgramLines
 * classifies each line, split_programs gathers the lines by that answer, and snapshot_files puts
 * the pieces under their paths. The two name functions must stay exact inverses, so a change to
 * the mapping in one needs the same change in the other.
 */
#include "tools/lumo/backup/program_files.h"

#include "programs/program_lines.h"

namespace lumo_tool::backup {

namespace {

// Explicit ASCII ranges, so the locale has no say. '^' and '%' must stay out, as they mark the
// escapes.
bool stays(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Lower-case digits give -1, since program_file_name writes upper-case ones only.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

SplitFile split_programs(std::string_view saved) {
    using Kind = program_text::ProgramLines::Kind;
    SplitFile out;
    program_text::ProgramLines lines;
    while (!saved.empty()) {
        std::size_t eol = saved.find('\n');
        // The length takes in the LF, or the whole rest when there is none, so each round removes
        // at least one byte and the loop ends.
        std::size_t length = eol == std::string_view::npos ? saved.size() : eol + 1;
        std::string_view line = saved.substr(0, length);
        saved.remove_prefix(length);
        // The reader keeps its state between calls, so lines go in once and in order. The inside
        // and end cases use back() and rely on a begin having come first.
        switch (lines.take(line)) {
            case Kind::kOutside:
                out.outside += line;
                break;
            case Kind::kBegin:
                out.programs.push_back({lines.name(), std::string(line), false});
                break;
            case Kind::kInside:
                out.programs.back().text += line;
                break;
            case Kind::kEnd:
                out.programs.back().text += line;
                out.programs.back().complete = true;
                break;
        }
    }
    return out;
}

std::string program_file_name(std::string_view program) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < program.size(); ++i) {
        char c = program[i];
        if (stays(c)) {
            out += c;
        } else if (c >= 'A' && c <= 'Z') {
            out += '^';
            out += static_cast<char>(c - 'A' + 'a');
        } else {
            // Unsigned, because a negative char would shift to an index outside the digits. Byte
            // 0xE9 becomes "%E9".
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
            // Skips the two digits; the loop's own step passes the '%'.
            i += 2;
        } else {
            return {};
        }
    }
    // Encoding the name again refuses other spellings: "%61.pg" decodes to "a", whose file is
    // "a.pg", so the answer is empty.
    return program_file_name(name) == std::string(file) + ".pg" ? name : std::string();
}

std::map<std::string, std::string> snapshot_files(std::string_view saved) {
    std::map<std::string, std::string> files;
    // Present even when the saved text is empty.
    files[kWholeFile] = std::string(saved);
    SplitFile split = split_programs(saved);
    if (!split.outside.empty()) files[kOutsideFile] = split.outside;
    // A name saved twice (which a backup refuses) keeps both texts, in
    // their order, in its one file.
    for (const SavedProgram& p : split.programs) {
        files[std::string(kProgramFolder) + "/" + program_file_name(p.name)] += p.text;
    }
    return files;
}

}  // namespace lumo_tool::backup
