// The host's callbacks as the command engine and the transfers call them:
// the channel goes back to the receiver thread first, so that it reads
// while the host runs, however long that takes. A progress report that
// reaches no host function keeps the channel: the transfer reads again at
// once.
#pragma once

#include <cstdint>
#include <string>

#include "comm/receiver.h"
#include "comm/session_callbacks.h"

namespace Zocc {

class HandBackCallbacks final : public SessionCallbacks {
  public:
    HandBackCallbacks(Receiver& receiver, SessionCallbacks* host)
        : receiver_(receiver), host_(host) {}

    void on_progress(std::int32_t done, std::int32_t total) override {
        if (host_->wants_progress()) receiver_.hand_back_channel();
        host_->on_progress(done, total);
    }
    bool wants_progress() const override { return host_->wants_progress(); }
    bool on_question(const std::string& question, std::string* answer) override {
        receiver_.hand_back_channel();
        return host_->on_question(question, answer);
    }
    bool on_line(const std::string& line, std::string* reply) override {
        receiver_.hand_back_channel();
        return host_->on_line(line, reply);
    }

  private:
    Receiver& receiver_;
    SessionCallbacks* const host_;
};

}  // namespace Zocc
