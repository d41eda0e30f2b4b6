#include "port/readable_watch.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace port {

// select cannot be told to drop a socket it is waiting on: a waiter inside
// it is woken by the bytes a muted watch's caller reads, and then sleeps on
// a condition until the watch is unmuted.
struct ReadableWatch::Impl {
    Socket socket = kNoSocket;
    std::mutex lock;
    std::condition_variable unmuted;
    bool muted = false;
};

ReadableWatch::ReadableWatch(Socket s) : impl_(new Impl) {
    impl_->socket = s;
}

ReadableWatch::~ReadableWatch() = default;

int ReadableWatch::wait(std::int32_t timeout_ms) {
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(impl_->lock);
            while (impl_->muted) {
                if (timeout_ms < 0) {
                    impl_->unmuted.wait(guard);
                } else if (impl_->unmuted.wait_until(guard, deadline) == std::cv_status::timeout) {
                    if (impl_->muted) return 0;
                }
            }
        }
        std::int32_t left = -1;
        if (timeout_ms >= 0) {
            auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            left = ms > 0 ? static_cast<std::int32_t>(ms) : 0;
        }
        int ready = wait_readable(impl_->socket, left);
        if (ready != 1) return ready;
        std::lock_guard<std::mutex> guard(impl_->lock);
        if (!impl_->muted) return 1;
    }
}

void ReadableWatch::mute(bool muted) {
    {
        std::lock_guard<std::mutex> guard(impl_->lock);
        impl_->muted = muted;
    }
    if (!muted) impl_->unmuted.notify_all();
}

}  // namespace port
