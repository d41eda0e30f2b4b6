// Program transfer through the controller's LOAD and SAVE commands.
#pragma once

#include <string>

namespace Zocc {

// The file name every LOAD and SAVE command names; the library maps it to the
// host's file.
extern const char* const xfer_placeholder;

// "LOAD [qualifier ]using.rcc"
std::string load_command_text(const char* qualifier);
// "SAVE[qualifier] using.rcc[=programs]"
std::string save_command_text(const char* programs, const char* qualifier);

// Replaces the placeholder in the first "(using.rcc)" of line by xfer_name.
bool subst_file_name(std::string* line, const std::string& xfer_name);

}  // namespace Zocc
