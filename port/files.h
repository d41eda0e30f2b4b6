// Creating and replacing host files where the C library has no portable call.
#pragma once

#include <cstdio>
#include <string>

namespace port {

// Creates path for writing in binary mode; fails (null) when it exists
// already, so that a name chosen for a temporary file never opens someone
// else's file. Where the platform keeps permissions, the new file takes those
// of like when like exists, and, for root, its owner and group too.
std::FILE* create_new_file(const std::string& path, const std::string& like);

// The file that path finally names: where path is a symbolic link (or a
// chain of them), the file at the end of the chain, which need not exist
// yet; otherwise path itself. A chain that does not end is left as path.
std::string final_target(const std::string& path);

// Puts the file from in the place of to, replacing a file that is there, in
// one step: a reader of to sees either the old file or the new one whole.
bool replace_file(const std::string& from, const std::string& to);

}  // namespace port
