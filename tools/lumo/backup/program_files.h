// A saved file divided into the files of a snapshot, so that a change of one
// program shows as a change of one file:
//
//   all.pg                the whole file as the controller sent it
//   outside.txt           the lines outside every program, in their order
//                         (absent when there are none)
//   programs/NAME.pg      each program from its ".PROGRAM" line to its
//                         ".END" line, NAME mapped by program_file_name
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace lumo_tool::backup {

inline constexpr char kWholeFile[] = "all.pg";
inline constexpr char kOutsideFile[] = "outside.txt";
inline constexpr char kProgramFolder[] = "programs";

struct SavedProgram {
    std::string name;
    std::string text;       // its lines with their line ends, as saved
    bool complete = false;  // it ends with its ".END" line
};

struct SplitFile {
    std::vector<SavedProgram> programs;  // in the file's order
    std::string outside;
};

// The programs as programs/program_lines.h divides a text: a program
// without ".END" runs to the next ".PROGRAM" line or the end of the text,
// and is not complete. Every byte lands in exactly one program or in the
// outside text.
SplitFile split_programs(std::string_view saved);

// The file name of a program, the same on every file system and never the
// same for two names, letter case included: lower-case letters, digits, '_'
// and '-' stay; an upper-case letter becomes '^' and the letter in lower
// case; every other byte ('.' and '^' too) becomes '%' and two upper-case
// hexadecimal digits; then ".pg". "Pick.Up" gives "^pick%2E^up.pg".
std::string program_file_name(std::string_view program);

// The program whose file program_file_name gives, or an empty text for a
// file name that rule does not make.
std::string program_name_of_file(std::string_view file_name);

// The relative paths and bytes of the snapshot of a saved file.
std::map<std::string, std::string> snapshot_files(std::string_view saved);

}  // namespace lumo_tool::backup
