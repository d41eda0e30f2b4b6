// The controller's side of the file-request dialogue of LOAD and SAVE: the
// controller asks for the host's file, the host replies.
//
//   request  ENQ STX code [data] ETB   code 'A' open to read, 'B' create,
//                                      'C' read a block, 'D' write a line
//                                      (data: the line, or SUB at the end),
//                                      'E' close, 'F' nothing
//   reply    STX code status [data] ETB   status: five characters, "%5d",
//                                      0 success; data only for 'C': a block
//                                      of the file, or SUB at its end
//
// A 'D' gets a reply only when the write failed. Bytes outside reply frames
// are ignored; a status that is not a number counts as a failure.
#pragma once

#include <deque>
#include <string>
#include <string_view>

namespace qorsim {

class Terminal;

class FileDialogue {
  public:
    struct Reply {
        char code = 0;
        int status = 0;
        std::string data;
    };
    enum class Wait { kReply, kTimedOut, kClosed };

    FileDialogue(Terminal& terminal, int reply_timeout_ms)
        : terminal_(terminal), reply_timeout_ms_(reply_timeout_ms) {}

    // Queues the request behind the terminal's output; it leaves at the next
    // flush (every wait flushes). False once the connection is gone.
    bool request(char code, std::string_view data = {});
    // Waits for the reply to the request code, at most the reply time-out.
    // Replies to 'D' that arrive first are counted as failed writes.
    Wait await(char code, Reply& reply);
    // Takes the replies that have arrived, without waiting.
    void poll();
    int failed_writes() const { return failed_writes_; }

  private:
    // Takes what has arrived, through the end of one frame at most, waiting
    // up to timeout_ms for the first byte; a Connection result.
    int take_input(int timeout_ms);
    // Feeds one received byte; true when it completed a reply in parsed_.
    bool take(char c);
    // A completed reply: a 'D' is a failed write, anything else is queued.
    void file(Reply reply);

    enum class State { kOutside, kCode, kStatus, kData };

    Terminal& terminal_;
    const int reply_timeout_ms_;
    State state_ = State::kOutside;
    std::string status_;
    Reply parsed_;
    std::deque<Reply> replies_;
    int failed_writes_ = 0;
    std::string chunk_;
};

}  // namespace qorsim
