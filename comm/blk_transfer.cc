#include "comm/blk_transfer.h"

#include <array>
#include <string>

#include "comm/blk_handlers.h"
#include "comm/block_frame.h"
#include "comm/control_bytes.h"
#include "comm/rcc_exception.h"
#include "comm/rcc_svld.h"
#include "comm/recv_buffer.h"
#include "comm/results.h"
#include "comm/transfer_context.h"

namespace Zocc {

namespace {

constexpr std::int32_t kCutOff = to_int(BlockResult::kCutOff);
constexpr std::int32_t kQuietIdle = to_int(BlockResult::kQuietIdle);
constexpr std::int32_t kQuietInFrame = to_int(BlockResult::kQuietInFrame);
constexpr std::int32_t kBadTwice = to_int(BlockResult::kBadTwice);
constexpr std::int32_t kRefusedTwice = to_int(BlockResult::kRefusedTwice);
constexpr std::int32_t kNoAckToEnq = to_int(BlockResult::kNoAckToEnq);
constexpr std::int32_t kNoAckToReply = to_int(BlockResult::kNoAckToReply);
constexpr std::int32_t kNakToEnq = to_int(BlockResult::kNakToEnq);

enum class State { kIdle, kWaitStx, kWaitEot, kWaitAck, kWaitReplyAck };

std::int32_t quiet_code(State state) {
    switch (state) {
        case State::kIdle:
            return kQuietIdle;
        case State::kWaitStx:
        case State::kWaitEot:
            return kQuietInFrame;
        case State::kWaitAck:
            return kNoAckToEnq;
        case State::kWaitReplyAck:
            return kNoAckToReply;
    }
    return kQuietIdle;
}

// One transfer's dialogue: the state machine, the text between blocks, the
// request in hand and the reply to it.
class BlockDialogue {
  public:
    BlockDialogue(TransferContext& transfer, bool save,
                  const std::function<void(const std::string&)>& log)
        : transfer_(transfer), save_(save), log_(log), ctx_(transfer) {}

    std::int32_t run();

  private:
    // The next byte; false after transfer_timeout without one.
    bool read_byte(std::uint8_t* c);
    void send_byte(std::uint8_t c) { transfer_.send(&c, 1); }
    // A byte no state names: gathered into text_line_.
    void text_byte(std::uint8_t c);
    // Hands the pending text over and ends the line.
    void process_line();
    // Hands the pending text over; the line goes on.
    void process_piece();
    // Whether a '>' now is the controller's prompt: only at a line's start.
    bool at_line_start() const { return text_line_.empty() && !in_line_; }
    // Reads a request frame after its STX. Returns 0 and sets next_ to the
    // state that follows, or a transfer result.
    std::int32_t read_frame();
    // After a refused frame: the controller may send it once more.
    std::int32_t refuse_frame();
    void run_request();
    void send_reply();

    TransferContext& transfer_;
    const bool save_;
    const std::function<void(const std::string&)>& log_;
    BlockContext ctx_;

    State next_ = State::kIdle;
    std::string text_line_;
    bool in_line_ = false;  // pieces of the current line were handed over
    std::int32_t count_ = 0;
    std::int32_t result_ = 0;
    bool substituted_ = false;
    int retries_ = 0;
    int attempts_ = 0;

    std::uint8_t command_ = 0;
    std::uint32_t size_ = 0;
    std::array<std::uint8_t, kBlockDataMax> data_{};
    std::array<std::uint8_t, kBlockHeaderSize + kBlockReplyMax + 1> reply_{};
    std::uint32_t reply_size_ = 0;
};

bool BlockDialogue::read_byte(std::uint8_t* c) {
    for (;;) {
        bool timeouted = false;
        std::int32_t tmo = transfer_.timeout();
        std::int32_t n = transfer_.ring().get(c, 1, tmo, &timeouted);
        if (n == 1) return true;
        // A time-out of 0 does not wait: nothing there is a time-out at once.
        if (timeouted || tmo == 0) return false;
        // A wake-up without a byte: wait again.
    }
}

void BlockDialogue::text_byte(std::uint8_t c) {
    if (c == 0) {
        process_line();
        return;
    }
    text_line_ += static_cast<char>(c);
    if (c == kLf) {
        process_line();
    } else if (text_line_.size() == RecvBuffer::kLineMax) {
        // A long line is handed over in pieces, as the terminal's lines are:
        // text without a line end never piles up.
        process_piece();
    }
}

void BlockDialogue::process_line() {
    process_piece();
    in_line_ = false;
}

void BlockDialogue::process_piece() {
    in_line_ = true;
    std::string line;
    line.swap(text_line_);
    if (!substituted_) substituted_ = subst_file_name(&line, transfer_.name());
    log_(line);
    std::string reply;
    if (transfer_.svld_interactive(line, save_, &reply)) {
        ++count_;
        transfer_.send(reply.data(), static_cast<std::int32_t>(reply.size()));
    }
}

std::int32_t BlockDialogue::refuse_frame() {
    send_byte(kNak);
    if (--retries_ > 0) {
        next_ = State::kWaitStx;
        return 0;
    }
    return kBadTwice;
}

std::int32_t BlockDialogue::read_frame() {
    std::uint8_t hi = 0;
    std::uint8_t lo = 0;
    std::uint8_t c = 0;
    if (!read_byte(&command_) || command_ >= 0x80) return kCutOff;
    if (!read_byte(&hi) || !read_byte(&lo)) return kCutOff;
    if (!read_byte(&c)) return kCutOff;
    if (c != static_cast<std::uint8_t>(~hi)) return refuse_frame();
    if (!read_byte(&c)) return kCutOff;
    if (c != static_cast<std::uint8_t>(~lo)) return refuse_frame();

    // A frame longer than the data area is read to its end and refused;
    // nothing beyond the area is stored.
    std::uint32_t n = std::uint32_t{hi} * 256 + lo;
    std::uint8_t sum = 0;
    for (std::uint32_t i = 0; i <= n; ++i) {
        if (!read_byte(&c)) return kCutOff;
        sum = static_cast<std::uint8_t>(sum + c);
        if (i < n && i < kBlockDataMax) data_[i] = c;
    }
    if (sum != 0xFF || n > kBlockDataMax) return refuse_frame();
    size_ = n;
    send_byte(kAck);
    next_ = State::kWaitEot;
    return 0;
}

void BlockDialogue::run_request() {
    BlockHandler handler = find_sio_handler(command_);
    if (handler == nullptr) throw rcc_exception("unknown block request");
    std::uint8_t* body = reply_.data() + kBlockHeaderSize;
    std::uint32_t n = handler(ctx_, data_.data(), size_, body, &result_);
    std::uint8_t sum = 0;
    for (std::uint32_t i = 0; i < n; ++i) sum = static_cast<std::uint8_t>(sum + body[i]);
    reply_[0] = kStx;
    reply_[1] = command_;
    reply_[2] = static_cast<std::uint8_t>(n >> 8);
    reply_[3] = static_cast<std::uint8_t>(n);
    reply_[4] = static_cast<std::uint8_t>(~reply_[2]);
    reply_[5] = static_cast<std::uint8_t>(~reply_[3]);
    body[n] = static_cast<std::uint8_t>(~sum);
    reply_size_ = n;
}

void BlockDialogue::send_reply() {
    // Three writes: the header, the data, the check byte.
    transfer_.send(reply_.data(), 6);
    if (reply_size_ > 0)
        transfer_.send(reply_.data() + kBlockHeaderSize, static_cast<std::int32_t>(reply_size_));
    transfer_.send(reply_.data() + kBlockHeaderSize + reply_size_, 1);
}

std::int32_t BlockDialogue::run() {
    State state = State::kIdle;
    for (;;) {
        std::uint8_t c = 0;
        if (!read_byte(&c)) {
            if (text_line_.empty()) return quiet_code(state);
            // A question without line end is answered after a quiet interval.
            process_line();
            continue;
        }
        if (c == kPrompt && at_line_start()) {
            log_(">");
            return result_ < 0 ? result_ : count_;
        }
        switch (state) {
            case State::kIdle:
                if (c != kEnq) break;
                send_byte(kAck);
                retries_ = 2;
                state = State::kWaitStx;
                continue;
            case State::kWaitStx:
                if (c != kStx) break;
                if (std::int32_t failed = read_frame(); failed != 0) return failed;
                state = next_;
                continue;
            case State::kWaitEot:
                if (c != kEot) break;
                run_request();
                send_byte(kEnq);
                state = State::kWaitAck;
                continue;
            case State::kWaitAck:
                if (c == kNak) return kNakToEnq;
                if (c != kAck) break;
                attempts_ = 2;
                send_reply();
                state = State::kWaitReplyAck;
                continue;
            case State::kWaitReplyAck:
                if (c == kAck) {
                    send_byte(kEot);
                    state = State::kIdle;
                    continue;
                }
                if (c != kNak) break;
                if (--attempts_ <= 0) return kRefusedTwice;
                send_reply();
                continue;
        }
        text_byte(c);
    }
}

}  // namespace

std::int32_t blk_transfer(TransferContext& transfer, bool save,
                          const std::function<void(const std::string&)>& log) {
    BlockDialogue dialogue(transfer, save, log);
    return dialogue.run();
}

}  // namespace Zocc
