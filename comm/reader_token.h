// The right to read a session's channel, handed between the receiver thread
// and a caller that waits for the controller.
//
// Only the holder reads the channel and touches the receiver's line state,
// so one reader at a time holds by construction. A caller that wants the
// token has it before the receiver's next read: the receiver holds it only
// for one read that does not wait, and parks while a caller holds or wants
// it. Handing it over costs no system call unless the other side sleeps.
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
    // callers_present is called with true when a caller comes for the
    // token while none holds or wants it, and with false when the last one
    // has given it back (under the token's lock, so the calls alternate):
    // meanwhile the receiver's wait need not watch the channel.
    explicit ReaderToken(std::function<void(bool)> callers_present = {})
        : callers_present_(std::move(callers_present)) {}
    ReaderToken(const ReaderToken&) = delete;
    ReaderToken& operator=(const ReaderToken&) = delete;

    // The caller's side. take waits at most for the receiver's read in
    // progress to end.
    void take_for_caller() EXCLUDES(lock_);
    void give_back_by_caller() EXCLUDES(lock_);

    // The receiver's side. await_turn parks while a caller holds or wants the
    // token; false once stop has been called. try_take fails while a caller
    // holds or wants it.
    bool await_turn() EXCLUDES(lock_);
    bool try_take_for_receiver() EXCLUDES(lock_);
    void give_back_by_receiver() EXCLUDES(lock_);

    // Ends every wait of the receiver's side, now and later.
    void stop() EXCLUDES(lock_);

  private:
    const std::function<void(bool)> callers_present_;
    port::Mutex lock_;
    port::CondVar changed_;
    bool held_ GUARDED_BY(lock_) = false;
    std::int32_t callers_ GUARDED_BY(lock_) = 0;  // holding it or waiting for it
    std::int32_t callers_asleep_ GUARDED_BY(lock_) = 0;
    bool receiver_asleep_ GUARDED_BY(lock_) = false;
    bool stopped_ GUARDED_BY(lock_) = false;
};

// Holds the token for a caller for a scope.
class CallerReadScope {
  public:
    explicit CallerReadScope(ReaderToken& token) : token_(token) { token_.take_for_caller(); }
    ~CallerReadScope() { token_.give_back_by_caller(); }
    CallerReadScope(const CallerReadScope&) = delete;
    CallerReadScope& operator=(const CallerReadScope&) = delete;

  private:
    ReaderToken& token_;
};

}  // namespace Zocc
