// Keeps watch beside a call on a session that may take long (a command, a
// load, a save): when the person presses Ctrl-C, it acts at once from its
// own thread (the signal handler only notes the key and wakes it). Only
// closing the session ends a call through the library from outside, so
// that is what the action usually does. It also ticks now and then, so that
// a progress bar shows time passing while the controller is quiet.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace lumo_tool {

class CallWatch {
  public:
    // Watches until destroyed; Ctrl-C must already be caught. on_interrupt
    // runs once, on the watcher's thread, at the first Ctrl-C; on_tick
    // (may be empty) about once a second.
    explicit CallWatch(std::function<void()> on_interrupt, std::function<void()> on_tick = {});
    ~CallWatch();

    CallWatch(const CallWatch&) = delete;
    CallWatch& operator=(const CallWatch&) = delete;

    // Whether a Ctrl-C came, and on_interrupt ran (or runs).
    bool interrupted() const { return interrupted_; }

  private:
    void watch();

    const std::function<void()> on_interrupt_;
    const std::function<void()> on_tick_;
    std::atomic<bool> interrupted_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;  // last: it starts once the rest is ready
};

}  // namespace lumo_tool
