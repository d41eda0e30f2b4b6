// Keeps watch beside a running load or save: a Ctrl-C closes the session
// from this thread, which makes the library end the transfer at once (the
// person's file untouched, a save's target kept as it was), and the
// progress bar is redrawn now and then so that a transfer that reports no
// progress still shows that time passes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace lumo_tool {

class Connection;
class Progress;

class TransferWatch {
  public:
    // Watches until destroyed; Ctrl-C must already be caught.
    TransferWatch(Connection& connection, Progress& progress);
    ~TransferWatch();

    TransferWatch(const TransferWatch&) = delete;
    TransferWatch& operator=(const TransferWatch&) = delete;

    // Whether a Ctrl-C closed the session.
    bool interrupted() const { return interrupted_; }

  private:
    void watch(std::stop_token stop);

    Connection& connection_;
    Progress& progress_;
    std::atomic<bool> interrupted_{false};
    std::mutex lock_;
    std::condition_variable_any wake_;
    std::jthread thread_;  // last: it starts once the rest is ready
};

}  // namespace lumo_tool
