// The host files of a run, checked before the tool connects, so that a
// mistake is told with the path and the system's reason, and no controller
// is kept waiting for a file that cannot work.
#pragma once

#include <string>

namespace lumo_tool {

// Each returns an empty text when the file can be used, otherwise one line
// that names the path and what is wrong with it.

// A program file to load: it exists, is a file, can be read, and holds no
// NUL byte (a program file is text).
std::string check_load_file(const std::string& path);
// A file to save into: not a folder, and its folder exists and takes a new
// file.
std::string check_save_target(const std::string& path);
// A communication log: it can be opened for appending.
std::string check_log_file(const std::string& path);
// The folder of program files a simulator's memory is filled from: it
// exists, is a folder, and can be read.
std::string check_program_folder(const std::string& path);

}  // namespace lumo_tool
