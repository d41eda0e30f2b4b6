#include "exports/call_lock.h"

CallLock::Taken CallLock::take() {
    const std::thread::id self = std::this_thread::get_id();
    port::LockGuard<port::Mutex> lock(mutex_);
    if (owner_ == self) return Taken::kHeldHere;
    while (!closed_ && owner_ != std::thread::id()) freed_.wait(mutex_);
    if (closed_) return Taken::kClosed;
    owner_ = self;
    return Taken::kTaken;
}

void CallLock::release() {
    port::LockGuard<port::Mutex> lock(mutex_);
    owner_ = std::thread::id();
    freed_.notify_all();
}

void CallLock::close() {
    port::LockGuard<port::Mutex> lock(mutex_);
    closed_ = true;
    freed_.notify_all();
}
