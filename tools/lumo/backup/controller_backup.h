// One controller backed up: its programs saved through the library into the
// scratch place, divided into the snapshot's files, and the snapshot folder
// replaced when anything in it changed. Safe to run for several controllers
// at once, each on its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tools/lumo/backup/inventory.h"
#include "tools/lumo/backup/snapshot.h"

namespace lumo_tool::backup {

struct BackupResult {
    enum class Outcome { kChanged, kUnchanged, kFailed };

    std::string name;
    Outcome outcome = Outcome::kFailed;
    std::string reason;  // why it failed
    int programs = 0;
    std::int64_t bytes = 0;
    ProgramChanges changes;  // since the previous snapshot
    // The unified diff of every program added, removed or changed, by name.
    std::map<std::string, std::string> diffs;
    bool first = false;  // there was no previous snapshot
    // Programs whose file someone edited in the archive, put back as the
    // controller has them: no change of the controller.
    std::vector<std::string> edited;
    double seconds = 0;  // of its last try
    int tries = 1;
};

// Told what the controller is doing: a phase ("connecting", "saving") and
// the bytes saved so far.
using BackupProgress = std::function<void(const char* phase, std::int64_t bytes)>;

// What bounds every save of a run.
struct SaveLimits {
    // A program memory is a few megabytes at most; a controller that sends
    // more is not one to keep in memory 64 times over.
    std::uint64_t most_bytes = 64u << 20;
    // True once the run is to stop: a running save is ended.
    bool (*stop_requested)() = nullptr;
};

BackupResult back_up(const Controller& controller, const std::filesystem::path& archive,
                     const SaveLimits& limits, const BackupProgress& progress);

}  // namespace lumo_tool::backup
