#include "port/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace port {

std::unique_ptr<FileLock> FileLock::try_take(const std::string& path, const std::string& who,
                                             std::string* holder, std::string* error) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int why = errno;
        char text[512] = {};
        ssize_t n = pread(fd, text, sizeof text - 1, 0);
        ::close(fd);
        if (why != EWOULDBLOCK) {
            *error = path + ": " + std::strerror(why);
            return nullptr;
        }
        *holder = n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
        while (!holder->empty() && holder->back() == '\n') holder->pop_back();
        return nullptr;
    }
    std::string line = who + "\n";
    if (ftruncate(fd, 0) != 0 || pwrite(fd, line.data(), line.size(), 0) < 0) {
        *error = path + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<FileLock>(new FileLock(fd));
}

FileLock::~FileLock() {
    ::close(fd_);
}

}  // namespace port
