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
