// The lock of one session's calls. A call holds it from its start to its
// end, so that a second call on the same handle waits for the first instead
// of racing it over the session's buffers and host functions. It knows the
// thread that holds it: a call that a host function of the running call
// makes on the same session is told apart from another thread's call.
#pragma once

#include <atomic>
#include <thread>

#include "port/mutex.h"
#include "port/thread_annotations.h"

class CallLock {
  public:
    enum class Taken {
        kTaken,     // held by this thread until release
        kHeldHere,  // this thread holds it already: a call from a host function
        kClosed,    // the session is closing: nothing is held
        // The holder waits, through a chain of calls, for a call lock this
        // thread holds (host functions of two sessions calling each other's
        // session): waiting would never end, so nothing is held.
        kCircle,
    };

    CallLock() = default;
    CallLock(const CallLock&) = delete;
    CallLock& operator=(const CallLock&) = delete;

    // Waits until no other thread holds the lock and takes it, unless this
    // thread holds it already, the wait would close a circle, or the session
    // closes first.
    Taken take();
    // Gives up a lock that take returned kTaken for.
    void release();
    // The session is closing: every wait ends, every later take fails.
    void close();

    // The thread holding the lock, none while free; read without the lock
    // by the search for circles of waits.
    std::thread::id holder() const noexcept { return holder_.load(); }

  private:
    port::Mutex mutex_;
    port::CondVar freed_;
    // None while free. Changed only under mutex_, so that a waiter's look
    // and its sleep see one state; read without it by the circle search.
    std::atomic<std::thread::id> holder_{};
    bool closed_ GUARDED_BY(mutex_) = false;
};
