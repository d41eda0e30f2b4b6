// Locks the analysis can follow. The standard library's mutexes carry no
// thread-safety annotations in libstdc++, so the library's own locks are
// these thin wrappers; each costs nothing over the standard type it holds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "port/thread_annotations.h"

namespace port {

class CAPABILITY("mutex") Mutex {
  public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { m_.lock(); }
    void unlock() RELEASE() { m_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }
    // For a condition variable's wait, which needs the standard type.
    std::mutex& native() { return m_; }

  private:
    std::mutex m_;
};

// A mutex the same thread may take again (the session's command mutex; the
// boundary's call lock, not this, keeps a host function out of its own
// session).
class CAPABILITY("mutex") RecursiveMutex {
  public:
    RecursiveMutex() = default;
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    void lock() ACQUIRE() { m_.lock(); }
    void unlock() RELEASE() { m_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }

  private:
    std::recursive_mutex m_;
};

class CAPABILITY("shared mutex") SharedMutex {
  public:
    SharedMutex() = default;
    SharedMutex(const SharedMutex&) = delete;
    SharedMutex& operator=(const SharedMutex&) = delete;

    void lock() ACQUIRE() { m_.lock(); }
    void unlock() RELEASE() { m_.unlock(); }
    void lock_shared() ACQUIRE_SHARED() { m_.lock_shared(); }
    void unlock_shared() RELEASE_SHARED() { m_.unlock_shared(); }

  private:
    std::shared_mutex m_;
};

// Holds a lock for a scope, as std::lock_guard, in a form the analysis sees.
template <typename M>
class SCOPED_CAPABILITY LockGuard {
  public:
    explicit LockGuard(M& m) ACQUIRE(m) : m_(m) { m_.lock(); }
    ~LockGuard() RELEASE() { m_.unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

  private:
    M& m_;
};

// A condition variable for a Mutex, which a wait requires held and holds
// again when it returns (it is released while the thread sleeps). Callers
// test their condition in a loop around wait, under the mutex.
class CondVar {
  public:
    CondVar() = default;
    CondVar(const CondVar&) = delete;
    CondVar& operator=(const CondVar&) = delete;

    void wait(Mutex& mu) REQUIRES(mu) {
        std::unique_lock<std::mutex> lock(mu.native(), std::adopt_lock);
        cv_.wait(lock);
        lock.release();  // held again, as on entry
    }
    // As wait, ending by the deadline at the latest: std::cv_status::timeout
    // once it has passed.
    template <typename Clock, typename Duration>
    std::cv_status wait_until(Mutex& mu, const std::chrono::time_point<Clock, Duration>& deadline)
        REQUIRES(mu) {
        std::unique_lock<std::mutex> lock(mu.native(), std::adopt_lock);
        std::cv_status status = cv_.wait_until(lock, deadline);
        lock.release();  // held again, as on entry
        return status;
    }
    void notify_all() { cv_.notify_all(); }

  private:
    std::condition_variable cv_;
};

// Holds a shared mutex in shared mode for a scope.
class SCOPED_CAPABILITY SharedLockGuard {
  public:
    explicit SharedLockGuard(SharedMutex& m) ACQUIRE_SHARED(m) : m_(m) { m_.lock_shared(); }
    ~SharedLockGuard() RELEASE() { m_.unlock_shared(); }
    SharedLockGuard(const SharedLockGuard&) = delete;
    SharedLockGuard& operator=(const SharedLockGuard&) = delete;

  private:
    SharedMutex& m_;
};

}  // namespace port
