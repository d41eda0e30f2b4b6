/*
 * Takes the archive's lock by trying, sleeping 100 ms and trying again until it succeeds or the
 * wait is over. The lock is held as long as the object lives, so a caller keeps it for all its
 * work on the archive.
 */
#include "tools/lumo/backup/archive_lock.h"

#include <chrono>
#include <string>
#include <thread>

#include "port/file_lock.h"
#include "port/run_identity.h"
#include "tools/lumo/backup/utc_time.h"

namespace lumo_tool::backup {

namespace {

constexpr auto kLookAgain = std::chrono::milliseconds(100);

}  // namespace

ArchiveLock::ArchiveLock(const std::filesystem::path& archive, int wait_ms) {
    std::string path = (archive / kLockFile).string();
    std::string who = "process " + std::to_string(port::process_id()) + " on " + port::host_name() +
                      " since " + utc_text(std::chrono::system_clock::now());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        std::string holder, error;
        lock_ = port::FileLock::try_take(path, who, &holder, &error);
        if (lock_) return;
        // An error is something other than a lock held by another run, so waiting longer is no
        // answer to it.
        if (!error.empty()) throw ArchiveInUse("cannot lock the archive: " + error);
        // Tested after the attempt, so a wait_ms of 0 still tries once.
        if (std::chrono::steady_clock::now() >= deadline) {
            throw ArchiveInUse("the archive " + archive.string() + " is in use by another run (" +
                               (holder.empty() ? std::string("a process starting") : holder) +
                               "); waited " + std::to_string(wait_ms / 1000.0).substr(0, 4) +
                               " s (--lock-wait)");
        }
        std::this_thread::sleep_for(kLookAgain);
    }
}

// Defined here because unique_ptr can delete a port::FileLock only where that type is complete.
ArchiveLock::~ArchiveLock() = default;

}  // namespace lumo_tool::backup
