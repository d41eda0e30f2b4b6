// The rcc.ini file as the answer tables read it: a profile in the working
// folder, made of the input's decisions (rows of the user's SaveMsg and
// LoadMsg sections, other sections and junk lines around them, LF or CR LF
// line ends, header names in any case), and files that must count as
// absent (larger than any profile can be, a link to an endless device).
// The promises checked:
//
//  - each table holds the user's rows, in the file's order, each as the
//    row parser reads its value, then the built-in rows;
//  - a file that is absent, too large or not a regular file gives exactly
//    the built-in tables, and is never read to its end.
//
// Input: flags (bit 0: CR LF line ends; bit 1: headers in lower case; bit 2:
// the file is larger than 4 MiB; bit 3: the file is a link to /dev/zero; bit
// 4: no file), then per row a byte (bit 0: a load row; bit 1: a junk line
// before it) and the row's question and reply up to a NUL each.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "comm/msg_tables.h"
#include "comm/profile.h"
#include "fuzz/check.h"
#include "fuzz/fuzz_input.h"

namespace {

using lumo_fuzz::check;
using Zocc::MsgResp;

constexpr int kRowsMax = 40;  // names "S1".."S40" fit the tables' key list
constexpr std::size_t kTextMax = 200;

struct Tables {
    std::vector<MsgResp> save;
    std::vector<MsgResp> load;
    bool operator==(const Tables&) const = default;
};

Tables read_tables() {
    Tables t;
    Zocc::read_msg_tables(&t.save, &t.load);
    return t;
}

// A folder of this process's own, made the working folder once, so that the
// profile the tables read is the one written here; removed at exit.
class WorkFolder {
  public:
    WorkFolder()
        : dir_(std::filesystem::temp_directory_path() /
               ("lumo-fuzz-answer-tables-" + std::to_string(std::random_device()()))) {
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
    }
    ~WorkFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

  private:
    std::filesystem::path dir_;
};

// A question or reply: no line end, no '|', at most kTextMax bytes.
std::string row_text(lumo_fuzz::FuzzInput& input) {
    std::string text = input.text();
    if (text.size() > kTextMax) text.resize(kTextMax);
    for (char& c : text) {
        if (c == '\n' || c == '\r' || c == '|' || c == '\0') c = '_';
    }
    return text;
}

void write_file(const std::string& content) {
    std::FILE* f = std::fopen(Zocc::profile_file_name, "wb");
    check(f != nullptr);
    check(std::fwrite(content.data(), 1, content.size(), f) == content.size());
    check(std::fclose(f) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const WorkFolder work_folder;
    std::error_code ignored;
    std::filesystem::remove(Zocc::profile_file_name, ignored);
    static const Tables builtin = read_tables();

    lumo_fuzz::FuzzInput input(data, size);
    const std::uint8_t flags = input.byte();
    const std::string eol = (flags & 1) ? "\r\n" : "\n";
    const bool lower = (flags & 2) != 0;

    std::string save_rows;
    std::string load_rows;
    Tables expected;
    int save_count = 0;
    int load_count = 0;
    while (!input.empty() && save_count + load_count < 2 * kRowsMax) {
        const std::uint8_t kind = input.byte();
        std::string question = row_text(input);
        // The reader drops the blanks after '=': a question starts with text.
        question.erase(0, question.find_first_not_of(" \t"));
        const std::string reply = row_text(input);
        const bool load = (kind & 1) != 0;
        if ((load ? load_count : save_count) == kRowsMax) continue;
        std::string& rows = load ? load_rows : save_rows;
        if (kind & 2) rows += "; " + question + eol;
        const std::string value = question + " | " + reply;
        const std::string name =
            (load ? "L" : "S") + std::to_string(++(load ? load_count : save_count));
        rows += name + " = " + value + eol;
        MsgResp row;
        if (Zocc::parse_msg_value(value, &row))
            (load ? expected.load : expected.save).push_back(row);
    }
    for (const MsgResp& row : builtin.save) expected.save.push_back(row);
    for (const MsgResp& row : builtin.load) expected.load.push_back(row);

    std::string file = std::string("[Defsig]") + eol + "MOTOR_ON=1" + eol;
    file += (lower ? "[savemsg]" : "[SaveMsg]") + eol + save_rows;
    file += "[Alias]" + eol + "x=1" + eol;
    file += (lower ? "[loadmsg]" : "[LoadMsg]") + eol + load_rows;

    if (flags & 16) {
        check(read_tables() == builtin);
    } else if (flags & 8) {
        std::filesystem::create_symlink("/dev/zero", Zocc::profile_file_name);
        check(read_tables() == builtin);
    } else if (flags & 4) {
        // Rows first, then a comment that makes the file too large to be a
        // profile: none of it may serve.
        write_file(file + ";" + std::string(4 << 20, '-') + eol);
        check(read_tables() == builtin);
    } else {
        write_file(file);
        check(read_tables() == expected);
    }
    std::filesystem::remove(Zocc::profile_file_name, ignored);
    return 0;
}
