// The right to read a session's channel, handed between the receiver thread
// and a caller that waits for the controller.
//
// Only the holder reads the channel and touches the receiver's line state,
// so one reader at a time holds by construction. A caller that wants the
// token has it before the receiver's next read: the receiver holds it only
// for one read that does not wait, and parks while a caller holds or wants
// it. Handing it over costs no system call unless the other side sleeps.
//
// While a caller reads, the receiver's wait is muted, so that the bytes the
// caller waits for do not wake the receiver thread too. A caller that will
// read again at once may keep the wait muted when it gives the token back;
// it hands the channel back before it does anything that may take long.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

#include "port/mutex.h"
#include "port/thread_annotations.h"

namespace Zocc {

class ReaderToken {
  public:
    // mute_wait(true) is called when a caller takes the token while the
    // receiver's wait watches the channel, mute_wait(false) when the channel
    // is handed back to it; under the token's lock, so the calls alternate.
    explicit ReaderToken(std::function<void(bool)> mute_wait = {})
        : mute_wait_(std::move(mute_wait)) {}
    ReaderToken(const ReaderToken&) = delete;
    ReaderToken& operator=(const ReaderToken&) = delete;

    // The caller's side. take waits at most for the receiver's read in
    // progress to end.
    void take_for_caller() EXCLUDES(lock_);
    // keep_channel: the receiver's wait stays muted until hand_back_channel.
    void give_back_by_caller(bool keep_channel) EXCLUDES(lock_);
    // Mutes the receiver's wait for a caller that is about to send and then
    // read, so that the reply cannot wake the receiver thread before the
    // caller takes the token; kept until hand_back_channel.
    void keep_channel() EXCLUDES(lock_);
    // Unmutes the receiver's wait a caller kept muted, unless a caller holds
    // or wants the token. Costs nothing when none was kept.
    void hand_back_channel() EXCLUDES(lock_);

    // The receiver's side. await_turn parks while a caller holds or wants the
    // token; false once stop has been called. try_take fails while a caller
    // holds or wants it.
    bool await_turn() EXCLUDES(lock_);
    bool try_take_for_receiver() EXCLUDES(lock_);
    void give_back_by_receiver() EXCLUDES(lock_);

    // Ends every wait of the receiver's side, now and later.
    void stop() EXCLUDES(lock_);

  private:
    void mute_if_watching() REQUIRES(lock_);
    void unmute_if_free() REQUIRES(lock_);

    const std::function<void(bool)> mute_wait_;
    port::Mutex lock_;
    port::CondVar changed_;
    bool held_ GUARDED_BY(lock_) = false;
    std::int32_t callers_ GUARDED_BY(lock_) = 0;  // holding it or waiting for it
    std::int32_t callers_asleep_ GUARDED_BY(lock_) = 0;
    bool receiver_asleep_ GUARDED_BY(lock_) = false;
    bool stopped_ GUARDED_BY(lock_) = false;
    // Changed under the lock; hand_back_channel looks at it without the lock
    // first, so that a call that kept nothing pays nothing.
    std::atomic<bool> wait_muted_{false};
};

// Holds the token for a caller for a scope.
class CallerReadScope {
  public:
    CallerReadScope(ReaderToken& token, bool keep_channel)
        : token_(token), keep_channel_(keep_channel) {
        token_.take_for_caller();
    }
    ~CallerReadScope() { token_.give_back_by_caller(keep_channel_); }
    CallerReadScope(const CallerReadScope&) = delete;
    CallerReadScope& operator=(const CallerReadScope&) = delete;

  private:
    ReaderToken& token_;
    const bool keep_channel_;
};

}  // namespace Zocc
