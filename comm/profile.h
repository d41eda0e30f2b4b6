// Reader of the rcc.ini profile, falling back to the built-in copy of its text.
// Holds no state: every call finds, opens and scans the file again.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace Zocc {

// The name of the profile file.
inline constexpr const char* profile_file_name = "rcc.ini";

// The library's own copy of the profile (comm/rcc.ini, embedded when built).
std::string_view builtin_profile_text();

// The lines of a profile text, read once from its start.
class ProfileLines {
  public:
    virtual ~ProfileLines() = default;
    // The next line without its line feed; false once the text is used up. A
    // last line without a line feed still counts as a line.
    virtual bool next(std::string* line) = 0;
};

// The lines of a text held in memory.
class TextLines : public ProfileLines {
  public:
    explicit TextLines(std::string_view text) : text_(text) {}
    bool next(std::string* line) override;

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// The lines of a file, opened for reading when constructed and closed with it.
class FileLines : public ProfileLines {
  public:
    explicit FileLines(const std::string& path);
    ~FileLines() override;
    FileLines(const FileLines&) = delete;
    FileLines& operator=(const FileLines&) = delete;

    bool is_open() const { return file_ != nullptr; }
    bool next(std::string* line) override;

  private:
    std::FILE* file_;
    char chunk_[4096];
    std::size_t chunk_pos_ = 0;
    std::size_t chunk_len_ = 0;
};

// Where the profile called name is read from: a name with '/' as it stands;
// else the name itself when it opens in the current directory; else the name
// beside the host program's executable.
std::string profile_path(const std::string& name);

// One look-up in lines. With a key: copies the key's value of the section
// (at most size - 1 bytes and a NUL) and gives its length. With a null key:
// lists the section's key names, each followed by a NUL and the list by one
// more, and gives nonzero when it listed any. Where the section or key is
// absent, def is copied instead; with a null def the result is 0 and buffer
// stays untouched.
int profile_scan(const char* section, const char* key, const char* def, char* buffer,
                 std::size_t size, ProfileLines* lines);

// Reads one value (key given) or lists the key names of a section (key null)
// into buffer; see profile_scan for the result.
int profile_get_buffer(const char* section, const char* key, const char* def, char* buffer,
                       std::size_t size);
// Reads one value into out; 0 leaves out untouched.
int profile_get_string(const char* section, const char* key, const char* def, std::string* out);

}  // namespace Zocc
