#include "exports/call_lock.h"

#include <unordered_map>

namespace {

// The call lock each thread waits for, over every session. A thread about
// to wait records itself here and follows the chain from the lock's holder
// to the lock that holder waits for, and so on: a chain that leads back to
// it is a circle no wait ends. Recording and searching happen under one
// lock, so of two threads that close a circle the second finds it.
port::Mutex waits_lock;
std::unordered_map<std::thread::id, const CallLock*> waits GUARDED_BY(waits_lock);

// Records that self waits for lock; false (nothing recorded) when that
// wait would close a circle.
bool begin_wait(std::thread::id self, const CallLock* lock) {
    port::LockGuard<port::Mutex> guard(waits_lock);
    const CallLock* next = lock;
    // Each step moves to another waiting thread: a chain longer than their
    // number turns in a circle that does not pass this thread.
    for (std::size_t steps = 0; steps <= waits.size(); ++steps) {
        const std::thread::id holder = next->holder();
        if (holder == self) return false;
        auto it = waits.find(holder);
        if (it == waits.end()) break;
        next = it->second;
    }
    waits[self] = lock;
    return true;
}

void end_wait(std::thread::id self) {
    port::LockGuard<port::Mutex> guard(waits_lock);
    waits.erase(self);
}

}  // namespace

CallLock::Taken CallLock::take() {
    const std::thread::id self = std::this_thread::get_id();
    port::LockGuard<port::Mutex> lock(mutex_);
    if (holder_ == self) return Taken::kHeldHere;
    if (!closed_ && holder_ != std::thread::id()) {
        if (!begin_wait(self, this)) return Taken::kCircle;
        while (!closed_ && holder_ != std::thread::id()) freed_.wait(mutex_);
        end_wait(self);
    }
    if (closed_) return Taken::kClosed;
    holder_ = self;
    return Taken::kTaken;
}

void CallLock::release() {
    port::LockGuard<port::Mutex> lock(mutex_);
    holder_ = std::thread::id();
    freed_.notify_all();
}

void CallLock::close() {
    port::LockGuard<port::Mutex> lock(mutex_);
    closed_ = true;
    freed_.notify_all();
}
