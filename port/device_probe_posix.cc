#include "port/device_probe.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

namespace port {

std::string serial_device_probe(const std::string& path) {
    // Non-blocking: a modem line without carrier must not hold the open.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == EBUSY ? "in use by another program" : strerror(errno);
    std::string reason;
    if (!isatty(fd))
        reason = "not a terminal";
    else if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        reason = errno == EWOULDBLOCK ? "in use by another program" : strerror(errno);
    close(fd);
    return reason;
}

}  // namespace port
