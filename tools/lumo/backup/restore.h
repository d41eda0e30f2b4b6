// A snapshot loaded back into its controller through the library's load: the
// whole saved file, or the programs named, as they are in the archive or as
// they were at a revision of its repository. The controller's questions
// whether to replace a program it has are answered yes, or no when the old
// programs are to stay; every program the controller skipped is reported.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tools/lumo/backup/inventory.h"

namespace lumo_tool::backup {

struct RestoreRequest {
    std::filesystem::path archive;
    std::string from;                   // a revision; empty: the files as they are
    std::vector<std::string> programs;  // empty: the whole saved file
    bool keep = false;                  // answer the replace questions no
    bool dry_run = false;               // connect and tell what would be loaded, nothing more
};

// 0 when the controller confirmed every program loaded (or kept its own at
// keep), 1 when the load failed or a program was rejected or not
// confirmed; the controller's lines on standard output, what became of
// each program on standard error.
int run_restore(const Controller& controller, const RestoreRequest& request);

}  // namespace lumo_tool::backup
