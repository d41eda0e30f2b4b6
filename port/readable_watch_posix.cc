#include "port/readable_watch.h"

#include <errno.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <unistd.h>

namespace port {

// The socket sits alone in an epoll set. Muting takes it out, so a thread
// inside epoll_wait is not woken by what arrives meanwhile; unmuting puts it
// back, which wakes the waiter at once if bytes are waiting. Without an epoll
// set the watch polls the socket and muting does nothing.
//
// The set costs a descriptor. A process near its open-file limit would have
// to give up sessions for them, so a socket numbered in the upper three
// quarters of the limit goes without (numbers are given lowest first: the
// number tells how many are open).
struct ReadableWatch::Impl {
    int fd = -1;
    int epoll_fd = -1;

    bool watch(bool on) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        return ::epoll_ctl(epoll_fd, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, fd, &ev) == 0;
    }
};

namespace {

bool descriptors_to_spare(int fd) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    return limit.rlim_cur == RLIM_INFINITY || static_cast<rlim_t>(fd) < limit.rlim_cur / 4;
}

}  // namespace

ReadableWatch::ReadableWatch(Socket s) : impl_(new Impl) {
    impl_->fd = static_cast<int>(s);
    if (!descriptors_to_spare(impl_->fd)) return;
    impl_->epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (impl_->epoll_fd >= 0 && !impl_->watch(true)) {
        ::close(impl_->epoll_fd);
        impl_->epoll_fd = -1;
    }
}

ReadableWatch::~ReadableWatch() {
    if (impl_->epoll_fd >= 0) ::close(impl_->epoll_fd);
}

int ReadableWatch::wait(std::int32_t timeout_ms) {
    int ms = timeout_ms < 0 ? -1 : timeout_ms;
    int n;
    if (impl_->epoll_fd < 0) {
        pollfd p{impl_->fd, POLLIN, 0};
        do {
            n = ::poll(&p, 1, ms);
        } while (n < 0 && errno == EINTR);
    } else {
        epoll_event ev{};
        n = ::epoll_wait(impl_->epoll_fd, &ev, 1, ms);
        // A signal ends the wait early, as the time running out would.
        if (n < 0 && errno == EINTR) return 0;
    }
    return n < 0 ? -1 : (n == 0 ? 0 : 1);
}

void ReadableWatch::mute(bool muted) {
    if (impl_->epoll_fd >= 0) impl_->watch(!muted);
}

}  // namespace port
