// The controller's side of the block protocol of LOAD and SAVE on a serial
// line. Each request is a whole exchange: ENQ, ACK, the request frame, ACK
// (or NAK, and the frame once more), EOT; then the host's ENQ, ACK, its reply
// frame, ACK (or NAK), EOT.
//
//   frame  STX cmd n_hi n_lo ~n_hi ~n_lo data[n] check
//          check: the bitwise NOT of the 8-bit sum of the data bytes
//
// The interface is FileDialogue's, so that LOAD and SAVE run the same steps
// on either line: 'C' replies carry the file's text (decoded when the
// transfer is compressed) and SUB at its end; 'D' takes one line of text,
// sent with others in blocks of up to 1016 bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "sim/file_dialogue.h"

namespace Zocc {
class LzssState;
}

namespace qorsim {

class Terminal;

class BlockDialogue {
  public:
    using Reply = FileDialogue::Reply;
    using Wait = FileDialogue::Wait;

    BlockDialogue(Terminal& terminal, int reply_timeout_ms);
    ~BlockDialogue();
    BlockDialogue(const BlockDialogue&) = delete;
    BlockDialogue& operator=(const BlockDialogue&) = delete;

    // Runs the request at once (after the terminal's pending output); its
    // reply is kept for await. False once the line is gone or the exchange
    // failed.
    bool request(char code, std::string_view data = {});
    Wait await(char code, Reply& reply);
    void poll() {}
    int failed_writes() const { return failed_writes_; }

  private:
    // One request frame and its reply frame; false when the exchange broke.
    bool exchange(char code, const std::string& data, std::string* reply_data);
    bool send_frame(char code, const std::string& data, bool bad_check, bool bad_complement);
    int read_byte();
    // Waits for one of the bytes in wanted; other bytes are skipped.
    int expect(std::string_view wanted);
    bool read_reply_frame(char code, std::string* data, bool* good);
    // Sends a 'D' request for bytes (split to fit the frames).
    bool write_bytes(std::uint8_t flags, std::string_view bytes);
    bool strikes(std::initializer_list<int> faults) const;
    void go_silent();

    Terminal& terminal_;
    const int reply_timeout_ms_;
    const bool compressed_;
    std::unique_ptr<Zocc::LzssState> lzss_;
    int index_ = 0;  // of the current request within the transfer
    bool silent_ = false;
    bool ok_ = true;
    std::string pending_;  // file bytes not yet sent in a 'D'
    Reply last_;
    Wait last_wait_ = Wait::kClosed;
    int failed_writes_ = 0;
};

}  // namespace qorsim
