// Two sessions whose line functions meet: each, at its first line, waits
// until the other's command is inside its line function too, and then acts
// on the other session, for the tests of a host function that calls across
// sessions.
#pragma once

#include <atomic>
#include <chrono>

#include "support/login_peer.h"

namespace lumo_test {

class CrossedSessions {
  public:
    // Starts a meeting of the two sessions.
    void begin(void* first, void* second) {
        handles_[0] = first;
        handles_[1] = second;
        inside_ = 0;
        for (auto& met : met_) met = false;
    }
    void* handle(int index) const { return handles_[index]; }
    void* other(int index) const { return handles_[1 - index]; }

    // For the line function of own_handle's session: at its first line, waits
    // (within a bound) for the other's and returns the session's index (0 or
    // 1); at any later line, -1.
    int meet(void* own_handle) {
        const int own = own_handle == handles_[0] ? 0 : 1;
        if (met_[own].exchange(true)) return -1;
        ++inside_;
        LoginPeer::wait_for([this] { return inside_.load() == 2; }, std::chrono::seconds(10));
        return own;
    }

  private:
    void* handles_[2] = {};
    std::atomic<int> inside_{0};
    std::atomic<bool> met_[2] = {false, false};
};

}  // namespace lumo_test
