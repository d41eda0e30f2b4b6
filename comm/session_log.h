// The session's communication log: the receiver writes to it while the
// caller may start or stop it.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "comm/comm_log.h"
#include "port/mutex.h"
#include "port/thread_annotations.h"

namespace Zocc {

class SessionLog {
  public:
    SessionLog() = default;
    SessionLog(const SessionLog&) = delete;
    SessionLog& operator=(const SessionLog&) = delete;
    ~SessionLog() { stop(); }

    // Opens (or reopens) the log at path; false when it cannot be opened,
    // which still leaves the log started (in its failed state).
    bool start(const char* path);
    // Closes the log; true when none was open.
    bool stop();
    // Writes received text, if a log is open.
    void write(const std::string& text);
    // Whether a log is started: the receiver gathers text only then.
    bool present() const noexcept { return present_.load(std::memory_order_acquire); }

  private:
    port::Mutex lock_;  // keeps the receiver's writes apart from start and stop
    std::unique_ptr<CommLog> stream_ GUARDED_BY(lock_);
    std::atomic<bool> present_{false};
};

}  // namespace Zocc
