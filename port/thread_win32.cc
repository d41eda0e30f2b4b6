#include "port/thread.h"

#include <windows.h>

#include <process.h>

#include <exception>
#include <memory>
#include <system_error>
#include <utility>

namespace port {

namespace {

// noexcept: an exception out of the body ends the process, as with std::thread.
unsigned __stdcall thread_start(void* arg) noexcept {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    (*body)();
    return 0;
}

HANDLE native(std::uintptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

// The size is the stack's reserve, not its first commit: without the flag
// the reserve stays the executable's default (and so it does for a thread of
// the C++ library, whose size sets only the commit).
Thread::Thread(std::size_t stack_bytes, std::function<void()> body) {
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    std::uintptr_t handle =
        _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), thread_start, owned.get(),
                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (handle == 0) {
        // What std::thread says when it cannot start one.
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    owned.release();  // the thread's now
    handle_ = handle;
    joinable_ = true;
}

void Thread::join() {
    if (!joinable_ || GetThreadId(native(handle_)) == GetCurrentThreadId())
        throw std::system_error(std::make_error_code(std::errc::invalid_argument));
    WaitForSingleObject(native(handle_), INFINITE);
    CloseHandle(native(handle_));
    handle_ = 0;
    joinable_ = false;
}

}  // namespace port
