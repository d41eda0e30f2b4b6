// One controller backed up: its programs saved through the library into the
// scratch place, divided into the snapshot's files, and the snapshot folder
// replaced when anything in it changed. Safe to run for several controllers
// at once, each on its own thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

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
    bool first = false;      // there was no previous snapshot
    double seconds = 0;
};

// Told what the controller is doing: a phase ("connecting", "saving") and
// the bytes saved so far.
using BackupProgress = std::function<void(const char* phase, std::int64_t bytes)>;

BackupResult back_up(const Controller& controller, const std::filesystem::path& archive,
                     const BackupProgress& progress);

}  // namespace lumo_tool::backup
