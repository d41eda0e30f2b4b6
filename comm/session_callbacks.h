// What the command engine and the transfers call back into: the session's
// owner, which passes the calls on to the host.
#pragma once

#include <cstdint>
#include <string>

namespace Zocc {

class SessionCallbacks {
  public:
    // A transfer's progress: done of total bytes (-1 when the total is not
    // known; done -1 for the last notice).
    virtual void on_progress(std::int32_t done, std::int32_t total) = 0;
    // Whether on_progress reaches a function of the host, which may take
    // long: only then is the channel handed back to the receiver first. An
    // owner that knows nobody listens says so and saves a hand-back per
    // block of a transfer; on_progress is called all the same.
    virtual bool wants_progress() const { return true; }
    // A question of the controller during a transfer; true with the answer
    // when the host gives one.
    virtual bool on_question(const std::string& question, std::string* answer) = 0;
    // A line of a command's response in callback mode; false ends the
    // command line. A reply, if any, is sent to the controller.
    virtual bool on_line(const std::string& line, std::string* reply) = 0;

  protected:
    ~SessionCallbacks() = default;
};

}  // namespace Zocc
