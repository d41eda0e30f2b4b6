/*
 * Wraps the system's socket calls: descriptors are widened to Socket, and failures come back as
 * kNoSocket, -1 or false. Sockets are in blocking mode between calls; connect_with_timeout makes
 * its socket non-blocking for a moment, while send_at_once and send_within ask for it per call
 * with MSG_DONTWAIT. The send, receive, accept and poll loops start again when a signal interrupts
 * them.
 */
#include "port/net.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>

namespace port {

namespace {

sockaddr_in make_addr(const std::uint8_t addr[4], std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // Only the port needs converting, as addr already holds its bytes in network order: port 80 is
    // stored as the bytes 0 and 80.
    sa.sin_port = htons(port);
    std::memcpy(&sa.sin_addr, addr, 4);
    return sa;
}

void set_blocking(int fd, bool blocking) {
    // The flags are read first so that the other status flags survive the change.
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return;
    fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

}  // namespace

// Sends pass MSG_NOSIGNAL, so a vanished peer is a failed send and never a
// signal: nothing to start here, and the host's signal handling is left alone.
bool net_startup(int, int) {
    return true;
}

void net_cleanup() {}

Socket tcp_socket() {
    // Close-on-exec keeps the socket out of programs this process starts.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    return fd < 0 ? kNoSocket : fd;
}

bool set_nodelay(Socket s, bool on) {
    int v = on ? 1 : 0;
    return setsockopt(static_cast<int>(s), IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) == 0;
}

bool enable_quick_ack(Socket s) {
    int v = 1;
    return setsockopt(static_cast<int>(s), IPPROTO_TCP, TCP_QUICKACK, &v, sizeof v) == 0;
}

// The kernel leaves quick acknowledgement mode on its own (it does not stay
// set), so it is asked for again after every read.
void rearm_quick_ack(Socket s) {
    enable_quick_ack(s);
}

bool set_send_timeout(Socket s, std::int32_t timeout_ms) {
    // A zero timeval would mean no time-out at all, so the bound is at least 1 ms. For 1500 ms the
    // fields become 1 s and 500000 us.
    if (timeout_ms < 1) timeout_ms = 1;
    timeval tv{};
    tv.tv_sec = timeout_ms / 1000;
    tv.tv_usec = (timeout_ms % 1000) * 1000;
    return setsockopt(static_cast<int>(s), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

int connect_with_timeout(Socket s, const std::uint8_t addr[4], std::uint16_t port,
                         std::int32_t timeout_ms) {
    int fd = static_cast<int>(s);
    sockaddr_in sa = make_addr(addr, port);
    set_blocking(fd, false);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    bool ok = rc == 0;
    if (!ok && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int n;
        do {
            n = ::poll(&p, 1, timeout_ms > 0 ? timeout_ms : 0);
        } while (n < 0 && errno == EINTR);
        if (n == 1) {
            int err = 0;
            socklen_t len = sizeof err;
            // The socket turns writable when the connect has failed as well; SO_ERROR holds the
            // outcome, 0 for a connection that stands.
            ok = getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        }
    }
    // Blocking mode comes back after a failure too; recv_some and send_some rely on it to wait.
    set_blocking(fd, true);
    return ok ? 0 : -1;
}

int send_some(Socket s, const void* data, int len) {
    ssize_t n;
    do {
        n = ::send(static_cast<int>(s), data, static_cast<size_t>(len), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int>(n);
}

int send_at_once(Socket s, const void* data, int len) {
    ssize_t n;
    do {
        n = ::send(static_cast<int>(s), data, static_cast<size_t>(len),
                   MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    // A full send buffer is no failure: 0 means no room now, -1 a real error.
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    return static_cast<int>(n);
}

// Without waiting, then in waits for room that together stay within the
// bound; the socket's own send time-out is never touched.
int send_within(Socket s, const void* data, int len, std::int32_t timeout_ms) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(timeout_ms < 1 ? 1 : timeout_ms);
    auto bytes = static_cast<const char*>(data);
    int done = 0;
    while (done < len) {
        ssize_t n = ::send(static_cast<int>(s), bytes + done, static_cast<size_t>(len - done),
                           MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
        // Rounded up: with 0.4 ms left poll waits 1 ms, where rounding down would give 0 and end
        // the loop before the deadline.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{static_cast<int>(s), POLLOUT, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) break;
        // Room, an error or a hang-up: the next send tells which.
    }
    return done;
}

int recv_some(Socket s, void* buf, int len) {
    ssize_t n;
    do {
        n = ::recv(static_cast<int>(s), buf, static_cast<size_t>(len), 0);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int>(n);
}

bool send_all(Socket s, const void* data, std::size_t len) {
    auto p = static_cast<const char*>(data);
    while (len > 0) {
        // send_some takes an int, so one call is capped at 1 GiB; 3 GiB takes at least three
        // rounds.
        int n = send_some(s, p, len > (1u << 30) ? (1 << 30) : static_cast<int>(len));
        if (n <= 0) return false;
        p += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

bool shutdown_both(Socket s) {
    ::shutdown(static_cast<int>(s), SHUT_RDWR);
    // The descriptor is still open here, so the caller still has to call close_socket.
    return true;
}

void close_socket(Socket s) {
    ::close(static_cast<int>(s));
}

int pending_bytes(Socket s) {
    int n = 0;
    return ioctl(static_cast<int>(s), FIONREAD, &n) == 0 ? n : -1;
}

int wait_readable(Socket s, std::int32_t timeout_ms) {
    pollfd p{static_cast<int>(s), POLLIN, 0};
    int n;
    do {
        n = ::poll(&p, 1, timeout_ms < 0 ? -1 : timeout_ms);
    } while (n < 0 && errno == EINTR);
    // An error or hang-up on s also makes poll return 1; the next recv_some tells which it was.
    return n < 0 ? -1 : (n == 0 ? 0 : 1);
}

Socket tcp_listen(const std::uint8_t addr[4], std::uint16_t port, std::uint16_t* bound_port,
                  int backlog) {
    // The system cuts a longer queue to the longest it allows (the
    // net.core.somaxconn setting on Linux).
    if (backlog < 0) backlog = INT_MAX;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return kNoSocket;
    int one = 1;
    // Lets a restarted listener bind its port again while old connections on it linger in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa = make_addr(addr, port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(fd, backlog) != 0) {
        ::close(fd);
        return kNoSocket;
    }
    if (bound_port != nullptr) {
        socklen_t len = sizeof sa;
        // Overwrites sa with the address really bound, so after a request for port 0 it holds the
        // port the system picked.
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
        *bound_port = ntohs(sa.sin_port);
    }
    return fd;
}

Socket tcp_accept(Socket listener) {
    int fd;
    do {
        // An accepted socket does not inherit close-on-exec from the listener, so it is asked for
        // again.
        fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? kNoSocket : fd;
}

bool stream_pair(Socket pair[2]) {
    int fds[2];
    // These are local sockets, not TCP, so set_nodelay and enable_quick_ack return false on them.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    pair[0] = fds[0];
    pair[1] = fds[1];
    return true;
}

}  // namespace port
