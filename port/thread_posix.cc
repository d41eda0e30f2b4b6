#include "port/thread.h"

#include <dlfcn.h>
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

// glibc takes the thread's static TLS (and a guard page) out of the stack
// size it is given: a process with much of it (the thread sanitizer's runtime
// keeps most of a MiB there) would be left with no stack, or refused. Its
// private answer to how much that is, where it has one.
std::size_t taken_from_stack(const pthread_attr_t* attr) {
    using MinStack = std::size_t (*)(const pthread_attr_t*);
    static const auto min_stack =
        reinterpret_cast<MinStack>(dlsym(RTLD_DEFAULT, "__pthread_get_minstack"));
    return min_stack != nullptr ? min_stack(attr) : static_cast<std::size_t>(PTHREAD_STACK_MIN);
}

}  // namespace

Thread::Thread(std::size_t stack_bytes, std::function<void()> body) {
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) throw std::system_error(rc, std::generic_category());
    rc = pthread_attr_setstacksize(&attr, stack_bytes + taken_from_stack(&attr));
    pthread_t thread;
    if (rc == 0) rc = pthread_create(&thread, &attr, thread_start, owned.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) throw std::system_error(rc, std::generic_category());
    owned.release();  // the thread's now
    handle_ = static_cast<std::uintptr_t>(thread);
    joinable_ = true;
}

void Thread::join() {
    if (!joinable_) throw std::system_error(std::make_error_code(std::errc::invalid_argument));
    int rc = pthread_join(static_cast<pthread_t>(handle_), nullptr);
    if (rc != 0) throw std::system_error(rc, std::generic_category());
    handle_ = 0;
    joinable_ = false;
}

}  // namespace port
