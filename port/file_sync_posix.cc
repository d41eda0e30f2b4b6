/*
 * Opens a file or folder read-only and calls fsync on that descriptor, reporting a failure as the
 * path with the system's reason.
 */
#include "port/file_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace port {

namespace {

bool sync_path(const std::string& path, int flags, std::string* error) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        *error = path + ": " + std::strerror(errno);
        // errno is turned into text before this close, which could overwrite it.
        if (fd >= 0) ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

}  // namespace

bool sync_file(const std::string& path, std::string* error) {
    return sync_path(path, O_RDONLY, error);
}

bool sync_folder(const std::string& path, std::string* error) {
    return sync_path(path, O_RDONLY | O_DIRECTORY, error);
}

}  // namespace port
