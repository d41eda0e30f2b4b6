// What a thread's owner does alike on every system: the platform sides
// start and join it.
#include "port/thread.h"

#include <exception>
#include <utility>

namespace port {

Thread::~Thread() {
    if (joinable_) std::terminate();
}

Thread::Thread(Thread&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)), joinable_(std::exchange(other.joinable_, false)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
    if (joinable_) std::terminate();
    handle_ = std::exchange(other.handle_, 0);
    joinable_ = std::exchange(other.joinable_, false);
    return *this;
}

}  // namespace port
