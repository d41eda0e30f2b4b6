// Reader of the rcc.ini profile, falling back to the built-in copy of its text.
// Nothing is kept between readings: each Profile::load() finds and reads the
// file afresh, so an edited file counts from the next reading on.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// The largest profile file that is read. A larger one counts as absent, as
// does anything that is not a regular file: the built-in text then answers.
inline constexpr std::size_t profile_file_limit = 1 << 20;

// The text of the profile file called name, or nullopt when there is none.
// Looked for in one pass: a name with '/' as it stands; else the name in the
// current directory; else the name beside the host program's executable. Only
// a regular file of at most profile_file_limit bytes counts; a FIFO, a device,
// a folder or a larger file is passed over like a missing one.
std::optional<std::string> read_profile_file(const std::string& name);

// One reading of the profile: the file's text as found at construction, with
// the built-in text behind it. Every look-up scans the text held here, so a
// caller that needs many values finds and reads the file once.
class Profile {
  public:
    // Finds and reads the profile file now.
    static Profile load();
    // file: the file's text, or nullopt when there is none.
    explicit Profile(std::optional<std::string> file) : file_(std::move(file)) {}

    // One value (key given) or the key names of a section (key null) into
    // buffer, from the file and, where it gives 0, from the built-in text;
    // see profile_scan for the result.
    int get_buffer(const char* section, const char* key, const char* def, char* buffer,
                   std::size_t size) const;
    // One value into out, at most 4095 bytes; 0 leaves out untouched.
    int get_string(const char* section, const char* key, const char* def, std::string* out) const;

  private:
    std::optional<std::string> file_;
};

// One look-up in lines. With a key: copies the key's value of the section
// (at most size - 1 bytes and a NUL) and gives its length. With a null key:
// lists the section's key names, each followed by a NUL and the list by one
// more, and gives nonzero when it listed any. Where the section or key is
// absent, def is copied instead; with a null def the result is 0 and buffer
// stays untouched.
int profile_scan(const char* section, const char* key, const char* def, char* buffer,
                 std::size_t size, ProfileLines* lines);

// Profile::load() and one look-up: the file is read again on every call.
int profile_get_buffer(const char* section, const char* key, const char* def, char* buffer,
                       std::size_t size);
int profile_get_string(const char* section, const char* key, const char* def, std::string* out);

}  // namespace Zocc
