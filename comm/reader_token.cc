/*
 * Arbitrates the token with a flag and counts changed under one lock, and one condition variable
 * on which both sides sleep. A caller registers before it waits, and a non-zero count turns the
 * receiver away even while the token is free. The receiver first parks in await_turn, which takes
 * nothing, then tries to take the token.
 */
#include "comm/reader_token.h"

namespace Zocc {

void ReaderToken::take_for_caller() {
    port::LockGuard<port::Mutex> guard(lock_);
    // Counted before the wait, so the receiver cannot retake the token before this caller wakes.
    ++callers_;
    mute_if_watching();
    while (held_) {
        ++callers_asleep_;
        changed_.wait(lock_);
        --callers_asleep_;
    }
    held_ = true;
}

void ReaderToken::give_back_by_caller(bool keep_channel) {
    bool wake = false;
    {
        port::LockGuard<port::Mutex> guard(lock_);
        held_ = false;
        --callers_;
        // Needs callers_ already lowered: of two callers, the first to leave finds 1 and the wait
        // stays muted.
        if (!keep_channel) unmute_if_free();
        // Another caller waits, or the receiver is parked until now.
        wake = callers_asleep_ > 0 || (callers_ == 0 && receiver_asleep_);
    }
    if (wake) changed_.notify_all();
}

void ReaderToken::keep_channel() {
    port::LockGuard<port::Mutex> guard(lock_);
    mute_if_watching();
}

void ReaderToken::hand_back_channel() {
    if (!wait_muted_.load(std::memory_order_acquire)) return;
    port::LockGuard<port::Mutex> guard(lock_);
    unmute_if_free();
}

void ReaderToken::mute_if_watching() {
    if (wait_muted_) return;
    if (mute_wait_) mute_wait_(true);
    wait_muted_ = true;
}

void ReaderToken::unmute_if_free() {
    if (callers_ > 0 || !wait_muted_) return;
    if (mute_wait_) mute_wait_(false);
    wait_muted_ = false;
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
    // Checked afresh, since a caller may have come after await_turn returned.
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
        // Set under the lock, so await_turn cannot miss the wake-up between its test and its
        // sleep.
        stopped_ = true;
    }
    changed_.notify_all();
}

}  // namespace Zocc
