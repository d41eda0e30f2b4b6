/*
 * Tries a TCP connection and puts the outcome into words. tcp_probe resolves the name to IPv4,
 * sets a deadline and leaves the attempt to connect_one, which returns 0 or an errno value.
 * Resolver errors have numbers of their own, so they go through gai_strerror, except EAI_SYSTEM,
 * which means that errno holds the reason.
 */
#include "port/tcp_probe.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace port {

namespace {

// Connects one socket to one address within the time left; 0 or an errno.
int connect_one(const addrinfo* ai, std::chrono::steady_clock::time_point deadline) {
    // Non-blocking, so connect returns at once with EINPROGRESS and poll can limit the wait.
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) return errno;
    int error = 0;
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            // Stands as the result if time runs out; a finished attempt overwrites it below.
            error = ETIMEDOUT;
            for (;;) {
                // Worked out afresh on each pass, so a poll interrupted by a signal resumes with
                // only the time that remains.
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                deadline - std::chrono::steady_clock::now())
                                .count();
                if (left <= 0) break;
                pollfd p{fd, POLLOUT, 0};
                int ready = poll(&p, 1, static_cast<int>(left));
                if (ready < 0 && errno == EINTR) continue;
                if (ready > 0) {
                    // POLLOUT tells only that the attempt is over. SO_ERROR tells how it ended: 0
                    // when connected, otherwise an errno such as ECONNREFUSED.
                    socklen_t len = sizeof error;
                    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
                }
                break;
            }
        }
    }
    close(fd);
    return error;
}

}  // namespace

std::string tcp_probe(const std::string& host, std::uint16_t port, int timeout_ms) {
    addrinfo hints{};
    hints.ai_family = AF_INET;  // the controller is reached over IPv4 only
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0) return rc == EAI_SYSTEM ? strerror(errno) : gai_strerror(rc);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int error = connect_one(found, deadline);
    freeaddrinfo(found);
    return error == 0 ? std::string() : std::string(strerror(error));
}

}  // namespace port
