// The controllers of a run backed up concurrently, at most jobs at a time;
// one that fails never stops the others.
#pragma once

#include <filesystem>
#include <vector>

#include "tools/lumo/backup/controller_backup.h"
#include "tools/lumo/backup/inventory.h"

namespace lumo_tool::backup {

class LiveView;

// The results in the order of controllers. view may be null. Once
// limits.stop_requested(), no controller starts and the running saves end; the
// controllers not started fail as "not started: interrupted".
std::vector<BackupResult> run_backups(const std::vector<Controller>& controllers,
                                      const std::filesystem::path& archive, int jobs,
                                      const SaveLimits& limits, LiveView* view);

}  // namespace lumo_tool::backup
