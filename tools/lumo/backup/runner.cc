/*
 * Backs up the controllers on a small pool of threads that share one counter. Each worker takes
 * the next index, saves that controller, tries again after a failure as its settings allow, and
 * writes only to the result at that index, so the results need no lock and keep the order of the
 * controllers. A stop request is looked at before each controller and during the wait between
 * tries.
 */
#include "tools/lumo/backup/runner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include "tools/lumo/backup/live_view.h"

namespace lumo_tool::backup {

namespace {

// Waits ms before a try again; false when the run is to stop meanwhile.
bool pause(int ms, const SaveLimits& limits) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Asked before the time is checked, so a stop also ends a wait of zero.
        if (limits.stop_requested != nullptr && limits.stop_requested()) return false;
        auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return true;
        // Sleeps in slices of at most 50 ms, so that a long retry delay does not hold up a stop.
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(50)));
    }
}

}  // namespace

std::vector<BackupResult> run_backups(const std::vector<Controller>& controllers,
                                      const std::filesystem::path& archive, int jobs,
                                      const SaveLimits& limits, LiveView* view) {
    std::vector<BackupResult> results(controllers.size());
    // Filled in beforehand, so a controller that no worker reaches still has its name and a
    // reason.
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
            // The workers call the view from their own threads, possibly several at once.
            if (view != nullptr) {
                progress = [view, &c](const char* phase, std::int64_t bytes) {
                    view->update(c.name, phase, bytes);
                };
            }
            for (int tries = 1;; ++tries) {
                results[i] = back_up(c, archive, limits, progress);
                // Set after the assignment above, which replaces the whole result. With retries at
                // 2 there are at most three tries, and the last one's result stays.
                results[i].tries = tries;
                if (results[i].outcome != BackupResult::Outcome::kFailed || tries > c.retries ||
                    !pause(c.retry_delay_ms, limits)) {
                    break;
                }
            }
            if (view != nullptr) {
                view->finished(c.name, results[i].outcome == BackupResult::Outcome::kFailed);
            }
        }
    };
    {
        // A jobs value below 1 still gives one worker, and there are never more workers than
        // controllers: 4 jobs for 2 controllers start 2 threads, and an empty list starts none.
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
