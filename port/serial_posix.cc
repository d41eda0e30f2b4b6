#include "port/serial.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace port {

namespace {

// How long a write waits for room in a full output queue before it fails.
constexpr int kStalledWriteMs = 5000;

int fd_of(SerialPort p) {
    return static_cast<int>(p);
}

bool speed_of(std::int32_t baud, speed_t* speed) {
    switch (baud) {
        case 9600:
            *speed = B9600;
            return true;
        case 19200:
            *speed = B19200;
            return true;
        case 38400:
            *speed = B38400;
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string serial_device_path(const std::string& com_name) {
    // "COMn" is the n-th port, counted from 1; the system counts from 0.
    if (com_name.size() == 4 && com_name.compare(0, 3, "COM") == 0 && com_name[3] >= '1' &&
        com_name[3] <= '9')
        return "/dev/ttyS" + std::string(1, static_cast<char>(com_name[3] - 1));
    return com_name;
}

bool serial_honours_device_key() {
    return true;
}

SerialPort serial_open(const std::string& device) {
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return kNoSerialPort;
    // The advisory lock keeps out every other session and every program that
    // locks as well; TIOCEXCL keeps out the others (except the superuser).
    if (::isatty(fd) == 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
        ::close(fd);
        return kNoSerialPort;
    }
    return fd;
}

bool serial_configure(SerialPort p, const SerialSettings& s) {
    int fd = fd_of(p);
    speed_t speed;
    if (!speed_of(s.baud, &speed)) return false;
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return false;
    ::cfmakeraw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL);
    t.c_cflag |= CREAD | CLOCAL;
    switch (s.data) {
        case 7:
            t.c_cflag |= CS7;
            break;
        case 8:
            t.c_cflag |= CS8;
            break;
        default:
            return false;
    }
    switch (s.parity) {
        case 'N':
            break;
        case 'E':
            t.c_cflag |= PARENB;
            break;
        case 'O':
            t.c_cflag |= PARENB | PARODD;
            break;
        default:
            return false;
    }
    if (s.stop == 2) {
        t.c_cflag |= CSTOPB;
    } else if (s.stop != 1) {
        return false;
    }
    // The descriptor is non-blocking, so a read returns at once: EAGAIN when
    // nothing waits. VMIN 1 (not 0) keeps a hang-up visible as EIO; with 0
    // a hung-up line reads as an empty one for ever.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) return false;
    if (::tcsetattr(fd, TCSANOW, &t) != 0) return false;
    // DTR and RTS inactive; a pseudo-terminal has no modem lines to drop.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIC, &lines);
    return true;
}

int serial_read(SerialPort p, void* buf, int len) {
    ssize_t n;
    do {
        n = ::read(fd_of(p), buf, static_cast<size_t>(len));
    } while (n < 0 && errno == EINTR);
    if (n > 0) return static_cast<int>(n);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    // EIO: the line hung up (the far end of a pseudo-terminal closed).
    return -1;
}

SerialWake::SerialWake() {
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
        read_end_ = ends[0];
        write_end_ = ends[1];
    }
}

SerialWake::~SerialWake() {
    if (read_end_ >= 0) ::close(static_cast<int>(read_end_));
    if (write_end_ >= 0) ::close(static_cast<int>(write_end_));
}

void SerialWake::signal() {
    signalled_.store(true, std::memory_order_release);
    // The byte stays in the pipe: every later wait ends at once as well.
    if (write_end_ >= 0) {
        const char c = 1;
        ssize_t ignored = ::write(static_cast<int>(write_end_), &c, 1);
        (void)ignored;
    }
}

namespace {

// Waits for the line or the wake: the line's poll events (0 when the time
// is up or the wake was signalled), or -1 when the wait failed. Without a
// pipe the wait still ends: at its time-out, where the caller looks at the
// wake again.
int wait_for_line(SerialPort p, const SerialWake& wake, std::int32_t timeout_ms) {
    if (wake.signalled()) return 0;
    pollfd fds[2] = {{fd_of(p), POLLIN, 0}, {static_cast<int>(wake.watched()), POLLIN, 0}};
    nfds_t count = wake.watched() >= 0 ? 2 : 1;
    int ready = ::poll(fds, count, timeout_ms < 0 ? 0 : timeout_ms);
    if (ready < 0) return errno == EINTR ? 0 : -1;
    return ready == 0 ? 0 : fds[0].revents;
}

}  // namespace

int serial_read_wait(SerialPort p, void* buf, int len, const SerialWake& wake,
                     std::int32_t timeout_ms) {
    int n = serial_read(p, buf, len);
    if (n != 0) return n;
    int events = wait_for_line(p, wake, timeout_ms);
    if (events <= 0) return events;
    // Readable, or hung up: the read tells which. A line in error with
    // nothing to read is a failed one, or the wait would spin on it.
    n = serial_read(p, buf, len);
    if (n == 0 && (events & (POLLERR | POLLHUP | POLLNVAL)) != 0) return -1;
    return n;
}

int serial_wait(SerialPort p, const SerialWake& wake, std::int32_t timeout_ms) {
    int events = wait_for_line(p, wake, timeout_ms);
    return events <= 0 ? events : 1;
}

int serial_write(SerialPort p, const void* data, int len) {
    auto bytes = static_cast<const char*>(data);
    int done = 0;
    while (done < len) {
        ssize_t n = ::write(fd_of(p), bytes + done, static_cast<size_t>(len - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The output queue is full: wait for room, but not for ever. A
            // line without flow control drains on its own; only a far end
            // that stopped reading (a pseudo-terminal) keeps it full.
            pollfd w{fd_of(p), POLLOUT, 0};
            int ready = ::poll(&w, 1, kStalledWriteMs);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0 || (w.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return -1;
            continue;
        }
        return -1;
    }
    return len;
}

void serial_close(SerialPort p) {
    if (p == kNoSerialPort) return;
    // The exclusive mode belongs to the terminal, not to this descriptor:
    // give it up, or the next session could not open the port.
    ::ioctl(fd_of(p), TIOCNXCL);
    ::close(fd_of(p));
}

int serial_wait_readable(SerialPort p, std::int32_t timeout_ms) {
    pollfd r{fd_of(p), POLLIN, 0};
    int n;
    do {
        n = ::poll(&r, 1, timeout_ms < 0 ? -1 : timeout_ms);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : (n == 0 ? 0 : 1);
}

bool open_pty(SerialPort* master, SerialPort* device_end, std::string* device_path) {
    int m = -1;
    int s = -1;
    termios raw{};
    ::cfmakeraw(&raw);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (::openpty(&m, &s, nullptr, &raw, nullptr) != 0) return false;
    char* name = ::ttyname(s);
    if (name == nullptr) {
        ::close(m);
        ::close(s);
        return false;
    }
    *device_path = name;
    ::fcntl(m, F_SETFD, FD_CLOEXEC);
    ::fcntl(s, F_SETFD, FD_CLOEXEC);
    ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK);
    *master = m;
    *device_end = s;
    return true;
}

}  // namespace port
