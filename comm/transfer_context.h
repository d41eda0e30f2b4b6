// What a transfer dialogue works with: the host file and its name, the
// total for progress, the time-out, the receive buffer and the channel, raw
// mode, and the answer of a line (the host first, then the answer table).
// The dialogues get this instead of the whole session.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "comm/byte_channel.h"
#include "comm/msg_tables.h"
#include "comm/receiver.h"
#include "comm/recv_buffer.h"
#include "comm/session_callbacks.h"
#include "comm/transfer_file.h"

namespace Zocc {

class TransferContext {
  public:
    // Reads the answer tables; ring, receiver and send belong to the session.
    TransferContext(RecvBuffer& ring, Receiver& receiver, ByteSink sink, SessionCallbacks* owner);
    TransferContext(const TransferContext&) = delete;
    TransferContext& operator=(const TransferContext&) = delete;

    // The host's file and its name, set by the driver for one transfer. Work
    // on the disk may take long: the file hands the channel back to the
    // receiver thread before it touches the disk, so that the thread reads
    // meanwhile; a block served from what was read ahead keeps it.
    TransferFile& file() { return file_; }
    const std::string& name() const { return name_; }
    void set_name(const std::string& name) { name_ = name; }
    // The load's file size, or -1 for a save: the total of progress reports.
    std::int32_t total() const { return total_; }
    void set_total(std::int32_t total) { total_ = total; }
    // How long the controller may stay quiet.
    std::int32_t timeout() const { return timeout_; }
    void set_timeout(std::int32_t ms) { timeout_ = ms; }

    RecvBuffer& ring() { return ring_; }
    std::int32_t send(const void* data, std::int32_t len) const { return send_(data, len); }
    // Once the receiver has ended, or a read has found the channel ended,
    // nothing more can arrive (a waiting reader may find the end before the
    // receiver thread has ended).
    bool receiver_ended() const noexcept { return receiver_.ended() || ring_.ended(); }
    void set_raw_mode(bool on) noexcept { receiver_.set_raw_mode(on); }
    // Whether the channel's dialogue reads a byte per line (the serial block
    // protocol): the driver then runs the command and the dialogue in raw
    // mode. Set once by the transport.
    bool byte_per_line() const noexcept { return byte_per_line_; }
    void set_byte_per_line(bool on) noexcept { byte_per_line_ = on; }

    // Answers a line of a transfer: the host first, then the answer table of
    // a save or a load. False when neither has an answer.
    bool svld_interactive(const std::string& line, bool save, std::string* resp) const;
    // Whether text ends with a question of the answer table of a save or a
    // load, followed by blanks at most.
    bool ends_with_table_question(const std::string& text, bool save) const;
    // Tells the host how far the transfer has come.
    void progress(std::int32_t done, std::int32_t total) const;

  private:
    RecvBuffer& ring_;
    Receiver& receiver_;
    const ByteSink send_;
    SessionCallbacks* const owner_;
    std::vector<MsgResp> save_msgs_;
    std::vector<MsgResp> load_msgs_;
    TransferFile file_;
    std::string name_;
    std::int32_t total_ = 0;
    std::int32_t timeout_ = 5000;
    bool byte_per_line_ = false;
};

}  // namespace Zocc
