#include "comm/reader_token.h"

namespace Zocc {

void ReaderToken::take_for_caller() {
    port::LockGuard<port::Mutex> guard(lock_);
    if (callers_++ == 0 && callers_present_) callers_present_(true);
    while (held_) {
        ++callers_asleep_;
        changed_.wait(lock_);
        --callers_asleep_;
    }
    held_ = true;
}

void ReaderToken::give_back_by_caller() {
    bool wake = false;
    {
        port::LockGuard<port::Mutex> guard(lock_);
        held_ = false;
        if (--callers_ == 0 && callers_present_) callers_present_(false);
        // Another caller waits, or the receiver is parked until now.
        wake = callers_asleep_ > 0 || (callers_ == 0 && receiver_asleep_);
    }
    if (wake) changed_.notify_all();
}

bool ReaderToken::await_turn() {
    port::LockGuard<port::Mutex> guard(lock_);
    while (!stopped_ && (held_ || callers_ > 0)) {
        receiver_asleep_ = true;
        changed_.wait(lock_);
    }
    receiver_asleep_ = false;
    return !stopped_;
}

bool ReaderToken::try_take_for_receiver() {
    port::LockGuard<port::Mutex> guard(lock_);
    if (held_ || callers_ > 0) return false;
    held_ = true;
    return true;
}

void ReaderToken::give_back_by_receiver() {
    bool wake = false;
    {
        port::LockGuard<port::Mutex> guard(lock_);
        held_ = false;
        wake = callers_asleep_ > 0;
    }
    if (wake) changed_.notify_all();
}

void ReaderToken::stop() {
    {
        port::LockGuard<port::Mutex> guard(lock_);
        stopped_ = true;
    }
    changed_.notify_all();
}

}  // namespace Zocc
