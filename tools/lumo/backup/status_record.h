// What the archive remembers about every controller across runs, kept in
// DIR/STATUS.json (for programs) and DIR/STATUS.md (for people): when its
// last good backup was, its last failure and why, how many runs in a row
// it failed, and the commit that holds its current snapshot; and which
// controllers failed in the last run.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tools/lumo/backup/controller_backup.h"

namespace lumo_tool::backup {

inline constexpr char kStatusJson[] = "STATUS.json";
inline constexpr char kStatusMarkdown[] = "STATUS.md";

struct ControllerStatus {
    std::string last_result;   // "saved", "changed", "unchanged" or "failed"
    std::string last_success;  // UTC text; empty: never
    std::string last_failure;  // UTC text; empty: never
    std::string last_reason;   // of the last failure
    int consecutive_failures = 0;
    std::string snapshot_commit;  // empty: none known
};

struct StatusRecord {
    std::string last_run_started, last_run_finished;
    std::vector<std::string> last_run_failed;
    std::map<std::string, ControllerStatus> controllers;
};

// The record in archive; an empty one when there is none. Throws
// std::runtime_error for a file that cannot be read as one.
StatusRecord read_status(const std::filesystem::path& archive);

// Takes a run's results in: the controllers changed in it get
// snapshot_commit (when not empty).
void record_run(StatusRecord& record, const std::vector<BackupResult>& results,
                std::chrono::system_clock::time_point started,
                std::chrono::system_clock::time_point finished, const std::string& snapshot_commit);

// Writes both files, each through a new file synced and renamed into place.
void write_status(const std::filesystem::path& archive, const StatusRecord& record);

// The table of the named controllers (a person's view, also STATUS.md's
// body); stale names those whose last good backup is older than max_age
// seconds or missing (max_age < 0: none is stale).
std::string status_table(const StatusRecord& record, const std::vector<std::string>& names,
                         std::int64_t now, std::int64_t max_age, std::vector<std::string>* stale);

// The same figures in the text format of a node exporter's textfile
// collector.
std::string prometheus_text(const StatusRecord& record, const std::vector<std::string>& names);

// "2d", "36h", "90m", "45s" or a number of seconds; -1 for any other text.
std::int64_t parse_age(const std::string& text);

}  // namespace lumo_tool::backup
