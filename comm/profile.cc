#include "comm/profile.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "comm/ascii_case.h"
#include "port/paths.h"
#include "port/regular_file.h"

namespace Zocc {

namespace {

// get_string reads into an area of this size, so values stop at 4095 bytes.
constexpr std::size_t value_area_size = 4096;

bool is_blank_or_tab(char c) {
    return c == ' ' || c == '\t';
}

bool is_header_of(std::string_view line, std::string_view section) {
    return !line.empty() && line[0] == '[' && starts_with_ignoring_case(line.substr(1), section) &&
           line.size() > section.size() + 1 && line[section.size() + 1] == ']';
}

// Reads lines up to and including the header of section; false at the end.
bool find_section(std::string_view section, ProfileLines* lines) {
    std::string line;
    while (lines->next(&line)) {
        if (is_header_of(line, section)) return true;
    }
    return false;
}

// Copies text, cut to size - 1 bytes, and a NUL; gives the bytes copied.
int copy_cut(std::string_view text, char* buffer, std::size_t size) {
    std::size_t n = std::min({text.size(), size - 1, static_cast<std::size_t>(INT_MAX)});
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

// Finds the first line of the current section that names key; false when the
// section ends first.
bool find_value(std::string_view key, ProfileLines* lines, std::string* value) {
    std::string line;
    while (lines->next(&line)) {
        if (!line.empty() && line[0] == '[') return false;
        if (line.size() > 1 && line.back() == '\r') line.pop_back();
        if (!starts_with_ignoring_case(line, key)) continue;
        std::size_t at = key.size();
        while (at < line.size() && is_blank_or_tab(line[at])) ++at;
        if (at == line.size() || line[at] != '=') continue;
        ++at;
        while (at < line.size() && is_blank_or_tab(line[at])) ++at;
        value->assign(line, at);
        return true;
    }
    return false;
}

// The first word before a key line's '='; empty for any other line.
std::string_view key_word(std::string_view line) {
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return {};
    std::string_view name = line.substr(0, equals);
    std::size_t start = 0;
    while (start < name.size() && is_blank_or_tab(name[start])) ++start;
    std::size_t end = start;
    // A NUL would end the word early inside the list anyway; end it there.
    while (end < name.size() && !is_blank_or_tab(name[end]) && name[end] != '\0') ++end;
    return name.substr(start, end - start);
}

// Lists the key names of the current section as "k1\0k2\0\0".
int list_keys(ProfileLines* lines, char* buffer, std::size_t size) {
    std::size_t written = 0;
    if (size >= 2) {
        // Room is kept for each word's NUL and for the NUL that ends the list.
        const std::size_t room = std::min(size - 2, static_cast<std::size_t>(INT_MAX));
        std::string line;
        while (written < room && lines->next(&line)) {
            if (!line.empty() && line[0] == '[') break;
            std::string_view word = key_word(line);
            // An empty word would read as the end of the list.
            if (word.empty()) continue;
            std::size_t n = std::min(word.size(), room - written);
            std::memcpy(buffer + written, word.data(), n);
            buffer[written + n] = '\0';
            written += n + 1;
        }
    }
    buffer[written] = '\0';
    return static_cast<int>(written);
}

}  // namespace

bool TextLines::next(std::string* line) {
    if (pos_ >= text_.size()) return false;
    std::size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    line->assign(text_.substr(pos_, end - pos_));
    pos_ = end + 1;
    return true;
}

std::optional<std::string> read_profile_file(const std::string& name) {
    std::string text;
    if (port::read_regular_file(name, profile_file_limit, &text)) return text;
    // Only a bare name is looked for beside the program as well.
    if (name.find('/') != std::string::npos) return std::nullopt;
    const std::string exe = port::executable_path();
    const std::size_t cut = exe.rfind(port::path_separator());
    if (cut == std::string::npos) return std::nullopt;
    if (port::read_regular_file(exe.substr(0, cut + 1) + name, profile_file_limit, &text))
        return text;
    return std::nullopt;
}

int profile_scan(const char* section, const char* key, const char* def, char* buffer,
                 std::size_t size, ProfileLines* lines) {
    if (buffer == nullptr || size == 0) return 0;
    if (section != nullptr && find_section(section, lines)) {
        if (key == nullptr) return list_keys(lines, buffer, size);
        std::string value;
        if (find_value(key, lines, &value)) return copy_cut(value, buffer, size);
    }
    if (def == nullptr) return 0;
    return copy_cut(def, buffer, size);
}

Profile Profile::load() {
    return Profile(read_profile_file(profile_file_name));
}

int Profile::get_buffer(const char* section, const char* key, const char* def, char* buffer,
                        std::size_t size) const {
    if (file_) {
        TextLines file(*file_);
        int n = profile_scan(section, key, def, buffer, size, &file);
        if (n != 0) return n;
    }
    TextLines builtin(builtin_profile_text());
    return profile_scan(section, key, def, buffer, size, &builtin);
}

int Profile::get_string(const char* section, const char* key, const char* def,
                        std::string* out) const {
    if (section == nullptr || key == nullptr) return 0;
    std::array<char, value_area_size> area;
    int n = get_buffer(section, key, def, area.data(), area.size());
    if (n != 0) out->assign(area.data(), static_cast<std::size_t>(n));
    return n;
}

int profile_get_buffer(const char* section, const char* key, const char* def, char* buffer,
                       std::size_t size) {
    return Profile::load().get_buffer(section, key, def, buffer, size);
}

int profile_get_string(const char* section, const char* key, const char* def, std::string* out) {
    return Profile::load().get_string(section, key, def, out);
}

}  // namespace Zocc
