// What a backup run tells: a table for people, JSON for programs, and the
// message of the run's commit.
#pragma once

#include <string>
#include <vector>

#include "tools/lumo/backup/controller_backup.h"

namespace lumo_tool::backup {

// "saved" (the first snapshot), "changed", "unchanged" or "failed".
const char* outcome_word(const BackupResult& result);

// One row per controller, then a line that sums the run up. commit is the
// new commit's id, empty for none; with_git says whether one was asked for.
std::string report_table(const std::vector<BackupResult>& results, bool with_git,
                         const std::string& commit);
std::string report_json(const std::vector<BackupResult>& results, bool with_git,
                        const std::string& commit);

// The commit message: which controllers changed (and how) and which failed.
std::string commit_message(const std::vector<BackupResult>& results);

}  // namespace lumo_tool::backup
