// What a backup run tells: a table for people, JSON for programs, and the
// message of the run's commit.
#pragma once

#include <string>
#include <vector>

#include "tools/lumo/backup/controller_backup.h"

namespace lumo_tool::backup {

// "saved" (the first snapshot), "changed", "unchanged" or "failed".
const char* outcome_word(const BackupResult& result);

// What became of the run's commit.
struct CommitOutcome {
    bool asked = false;  // the archive is versioned
    bool failed = false;
    std::string id;         // the new commit; empty for none
    std::string pushed_to;  // the remote the branch went to
    bool push_failed = false;
};

// One row per controller, then a line that sums the run up.
std::string report_table(const std::vector<BackupResult>& results, const CommitOutcome& commit);
// with_diffs adds each controller's "diffs": {program: unified diff}.
std::string report_json(const std::vector<BackupResult>& results, const CommitOutcome& commit,
                        bool with_diffs = false);

// The commit message: which controllers changed (and how) and which failed,
// and who ran the backup where ("user@host").
std::string commit_message(const std::vector<BackupResult>& results, const std::string& run_by);

}  // namespace lumo_tool::backup
