// A wait for a socket to become readable that another thread can mute.
//
// The session's receiver thread waits here between calls; a call that reads
// the socket itself mutes the watch for as long as it reads, so that the
// bytes it is waiting for do not also wake the receiver thread. Where the
// platform can take a socket out of a wait that is in progress (epoll), a
// muted watch is not woken at all; elsewhere the waiter is woken once and
// then sleeps until the watch is unmuted.
#pragma once

#include <cstdint>
#include <memory>

#include "port/net.h"

namespace port {

class ReadableWatch {
  public:
    // s must stay open until the watch is destroyed.
    explicit ReadableWatch(Socket s);
    ~ReadableWatch();
    ReadableWatch(const ReadableWatch&) = delete;
    ReadableWatch& operator=(const ReadableWatch&) = delete;

    // For one thread at a time. Waits up to timeout_ms (< 0: no bound) for
    // the socket to be readable (data or its end): 1 readable, 0 the time is
    // up (also while muted), -1 the wait failed.
    int wait(std::int32_t timeout_ms);
    // From any thread; calls must alternate, muted first.
    void mute(bool muted);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace port
