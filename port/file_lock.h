// A lock on a file that the system releases when the process ends, however
// it ends: one process at a time holds it. The holder writes who it is
// into the file, so that another can say whom it waits for.
#pragma once

#include <memory>
#include <string>

namespace port {

class FileLock {
  public:
    // Takes the lock of path (creating the file), or returns null with the
    // text the holder wrote in *holder (empty when it wrote none yet) or
    // the system's reason in *error.
    static std::unique_ptr<FileLock> try_take(const std::string& path, const std::string& who,
                                              std::string* holder, std::string* error);
    ~FileLock();  // releases it

    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace port
