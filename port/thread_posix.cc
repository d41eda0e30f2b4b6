#include "port/thread.h"

#include <pthread.h>

#include <limits.h>

#include <exception>
#include <memory>
#include <system_error>
#include <utility>

namespace port {

namespace {

static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t));

// noexcept: an exception out of the body ends the process, as with std::thread.
void* thread_start(void* arg) noexcept {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    (*body)();
    return nullptr;
}

}  // namespace

Thread::Thread(std::size_t stack_bytes, std::function<void()> body) {
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) throw std::system_error(rc, std::generic_category());
    const auto least = static_cast<std::size_t>(PTHREAD_STACK_MIN);
    if (stack_bytes < least) stack_bytes = least;
    rc = pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread;
    if (rc == 0) rc = pthread_create(&thread, &attr, thread_start, owned.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) throw std::system_error(rc, std::generic_category());
    owned.release();  // the thread's now
    handle_ = static_cast<std::uintptr_t>(thread);
    joinable_ = true;
}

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

void Thread::join() {
    if (!joinable_) throw std::system_error(std::make_error_code(std::errc::invalid_argument));
    int rc = pthread_join(static_cast<pthread_t>(handle_), nullptr);
    if (rc != 0) throw std::system_error(rc, std::generic_category());
    handle_ = 0;
    joinable_ = false;
}

}  // namespace port
