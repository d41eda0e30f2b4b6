// A thread whose stack reserve is chosen by its starter.
//
// A process may run a thread per session for many sessions, and in a 32-bit
// process the executable's default stack reserve (1 to 2 MiB of address space
// per thread) exhausts the address space long before the memory runs out. A
// thread that needs little stack says so here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace port {

// The sanitizers' instrumented frames are several times larger than plain
// ones, and their runtimes run on the thread's stack too.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LUMO_PORT_SANITIZED_STACKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define LUMO_PORT_SANITIZED_STACKS 1
#endif
#endif
#ifdef LUMO_PORT_SANITIZED_STACKS
inline constexpr std::size_t kStackScale = 4;
#else
inline constexpr std::size_t kStackScale = 1;
#endif

// Owns one thread as std::thread does: movable, not copyable; the owner joins
// it, and destroying or overwriting a joinable Thread ends the process.
class Thread {
  public:
    Thread() noexcept = default;
    // Runs body on a new thread with stack_bytes of stack reserved (raised to
    // the system's minimum where it has one). Throws std::system_error when
    // the system cannot start it; an exception out of body ends the process.
    Thread(std::size_t stack_bytes, std::function<void()> body);
    ~Thread();
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    bool joinable() const noexcept { return joinable_; }
    // Waits for the thread to end; it must be joinable and not the caller.
    void join();

  private:
    std::uintptr_t handle_ = 0;  // the platform's handle of the thread
    bool joinable_ = false;
};

}  // namespace port
