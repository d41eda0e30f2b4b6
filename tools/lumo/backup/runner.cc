#include "tools/lumo/backup/runner.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "tools/lumo/backup/live_view.h"

namespace lumo_tool::backup {

std::vector<BackupResult> run_backups(const std::vector<Controller>& controllers,
                                      const std::filesystem::path& archive, int jobs,
                                      const SaveLimits& limits, LiveView* view) {
    std::vector<BackupResult> results(controllers.size());
    for (std::size_t i = 0; i < controllers.size(); ++i) {
        results[i].name = controllers[i].name;
        results[i].reason = "not started: interrupted";
    }
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < controllers.size(); i = next++) {
            if (limits.stop_requested != nullptr && limits.stop_requested()) return;
            const Controller& c = controllers[i];
            BackupProgress progress;
            if (view != nullptr) {
                progress = [view, &c](const char* phase, std::int64_t bytes) {
                    view->update(c.name, phase, bytes);
                };
            }
            results[i] = back_up(c, archive, limits, progress);
            if (view != nullptr) {
                view->finished(c.name, results[i].outcome == BackupResult::Outcome::kFailed);
            }
        }
    };
    {
        std::size_t count = std::min<std::size_t>(std::max(jobs, 1), controllers.size());
        std::vector<std::jthread> workers;
        workers.reserve(count);
        for (std::size_t i = 0; i < count; ++i) workers.emplace_back(work);
    }  // joined here
    std::error_code ec;
    std::filesystem::remove(archive / kScratchFolder, ec);  // only when empty
    return results;
}

}  // namespace lumo_tool::backup
