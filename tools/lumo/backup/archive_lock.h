// One backup at a time on an archive: a run holds DIR/.lumo-lock for its
// whole length (the system lets go of it when the process ends, however it
// ends). A second run waits for it, up to a bound, and then gives up naming
// the run that holds it.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>

namespace port {
class FileLock;
}

namespace lumo_tool::backup {

inline constexpr char kLockFile[] = ".lumo-lock";

// The archive stayed in use past the bound, or its lock cannot be taken.
class ArchiveInUse : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class ArchiveLock {
  public:
    // Takes the lock of archive, waiting at most wait_ms. Throws ArchiveInUse.
    ArchiveLock(const std::filesystem::path& archive, int wait_ms);
    ~ArchiveLock();

    ArchiveLock(const ArchiveLock&) = delete;
    ArchiveLock& operator=(const ArchiveLock&) = delete;

  private:
    std::unique_ptr<port::FileLock> lock_;
};

}  // namespace lumo_tool::backup
