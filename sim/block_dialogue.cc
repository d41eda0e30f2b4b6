/*
 * Plays the asking side of a framed file transfer with a host, and can break it on purpose at one
 * chosen exchange. request builds the data and calls exchange, which runs the handshake, sends the
 * frame and checks the reply; await then hands over the stored outcome. Text for 'D' gathers in
 * pending_ first, so many requests may share one block. ok_ and silent_ are latches: once an
 * exchange fails or the line goes silent, later exchanges fail at once.
 */
#include "sim/block_dialogue.h"

#include "comm/control_bytes.h"
#include "comm/lzss.h"
#include "sim/terminal.h"

namespace qorsim {

namespace {

using Zocc::kAck;
using Zocc::kEnq;
using Zocc::kEot;
using Zocc::kNak;
using Zocc::kStx;
using Zocc::kSub;

constexpr std::uint8_t kCompressed = 0x08;
constexpr std::size_t kFrameDataMax = 1024;
constexpr std::size_t kLongFrame = 1500;
// The most file bytes one 'D' request carries: the frame's data area less
// the request header and the byte count.
constexpr std::size_t kBlockMax = kFrameDataMax - 8;

// High byte first; each cast keeps the low eight bits. 1016 is 0x3F8 and gives 00 00 03 F8.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// Reads a signed 32-bit number, high byte first. Data too short to hold it gives -1, the same as
// four FF bytes, so a truncated reply counts as a failure wherever the status is compared with 0.
int status_at(const std::string& data, std::size_t at) {
    if (data.size() < at + 4) return -1;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(data[at + i]);
    return static_cast<int>(static_cast<std::int32_t>(v));
}

std::string header(std::uint8_t flags) {
    return std::string(1, static_cast<char>(flags)) + std::string(3, '\0');
}

}  // namespace

BlockDialogue::BlockDialogue(Terminal& terminal, int reply_timeout_ms)
    : terminal_(terminal),
      reply_timeout_ms_(reply_timeout_ms),
      compressed_(terminal.options().compressed_transfer),
      lzss_(std::make_unique<Zocc::LzssState>()) {
    Zocc::lzss_init(*lzss_);
}

// Defined here because the header only declares LzssState, and unique_ptr needs the complete type
// to delete it.
BlockDialogue::~BlockDialogue() = default;

bool BlockDialogue::strikes(std::initializer_list<int> faults) const {
    // index_ counts completed exchanges, not calls of request, and a failed exchange blocks the
    // rest. So the fault hits one exchange: with serial_fault_at 1 the first runs clean and the
    // second is struck.
    if (index_ != terminal_.options().serial_fault_at) return false;
    int fault = static_cast<int>(terminal_.options().serial_fault);
    for (int f : faults) {
        if (f == fault) return true;
    }
    return false;
}

void BlockDialogue::go_silent() {
    terminal_.flush();
    terminal_.mute();
    silent_ = true;
}

int BlockDialogue::read_byte() {
    return terminal_.connection().read_byte(reply_timeout_ms_);
}

// Returns the byte found, or the negative result of read_byte. The timeout is given to each read,
// so a skipped byte starts it anew.
int BlockDialogue::expect(std::string_view wanted) {
    for (;;) {
        int c = read_byte();
        if (c < 0) return c;
        if (wanted.find(static_cast<char>(c)) != std::string_view::npos) return c;
    }
}

bool BlockDialogue::send_frame(char code, const std::string& data, bool bad_check,
                               bool bad_complement) {
    auto n = static_cast<std::uint16_t>(data.size());
    // For 1024 data bytes n is 0x0400 and the length bytes are 04 00 FB FF.
    std::string frame{kStx,
                      code,
                      static_cast<char>(n >> 8),
                      static_cast<char>(n & 0xFF),
                      static_cast<char>(~(n >> 8)),
                      static_cast<char>(~n & 0xFF)};
    // One flipped bit makes ~n_hi disagree with n_hi, while the length, the data and the check
    // stay right.
    if (bad_complement) frame[4] = static_cast<char>(frame[4] ^ 0x01);
    std::uint8_t sum = 0;
    for (char c : data) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    frame += data;
    // A sum never equals its own complement, so the bare sum is a wrong check for any data.
    frame += static_cast<char>(bad_check ? sum : ~sum);
    return terminal_.connection().send_block(frame);
}

// False means that the bytes stopped coming. A frame that arrived damaged returns true with good
// false, so that exchange can answer NAK and read it once more.
bool BlockDialogue::read_reply_frame(char code, std::string* data, bool* good) {
    if (expect(std::string_view(&kStx, 1)) < 0) return false;
    int head[5];
    for (int& b : head) {
        b = read_byte();
        if (b < 0) return false;
    }
    std::size_t n = static_cast<std::size_t>(head[1]) * 256 + static_cast<std::size_t>(head[2]);
    data->clear();
    std::uint8_t sum = 0;
    // Runs to n inclusive: the check byte joins the sum but not the data. Data 01 02 sums to 03,
    // its check is FC, and the total is FF, as for every undamaged frame.
    for (std::size_t i = 0; i <= n; ++i) {
        int b = read_byte();
        if (b < 0) return false;
        sum = static_cast<std::uint8_t>(sum + b);
        if (i < n) *data += static_cast<char>(b);
    }
    *good = head[0] == static_cast<std::uint8_t>(code) && head[3] == (~head[1] & 0xFF) &&
            head[4] == (~head[2] & 0xFF) && sum == 0xFF;
    return true;
}

bool BlockDialogue::exchange(char code, const std::string& data, std::string* reply_data) {
    using F = SerialFault;
    auto fault = [&](F f) { return strikes({static_cast<int>(f)}); };
    if (!ok_ || silent_) return false;
    ok_ = false;  // until the exchange completes
    if (fault(F::kHangUp)) {
        terminal_.hang_up();
        return false;
    }
    Connection& line = terminal_.connection();
    std::string acks{kAck, kNak};
    if (!line.send_block(std::string(1, kEnq)) || expect(std::string_view(&kAck, 1)) < 0)
        return false;
    if (fault(F::kSilentBeforeFrame)) return go_silent(), false;

    if (fault(F::kLongFrame)) {
        // The host has to refuse this frame with NAK; the proper one then goes out below as a
        // first attempt. Data is at most 1024 bytes, so the subtraction cannot wrap.
        send_frame(code, data + std::string(kLongFrame - data.size(), '\0'), false, false);
        if (expect(acks) != kNak) return false;
    }
    // The frame goes out at most twice. kBadCheck spoils only the first copy, so the repeat can
    // succeed; kBadCheckTwice spoils both, and a second NAK ends the exchange.
    for (int attempt = 0;; ++attempt) {
        bool bad = attempt == 0 ? fault(F::kBadCheck) || fault(F::kBadCheckTwice)
                                : fault(F::kBadCheckTwice);
        bool bad_complement = attempt == 0 && fault(F::kBadComplement);
        send_frame(code, data, bad, bad_complement);
        int answer = expect(acks);
        if (answer == kAck) break;
        if (answer != kNak || attempt == 1) return false;
    }
    if (fault(F::kSilentBeforeEot)) return go_silent(), false;
    if (!line.send_block(std::string(1, kEot)) || expect(std::string_view(&kEnq, 1)) < 0)
        return false;
    if (fault(F::kSilentBeforeAck)) return go_silent(), false;
    if (fault(F::kNakEnq)) {
        line.send_block(std::string(1, kNak));
        return false;
    }
    line.send_block(std::string(1, kAck));
    for (int attempt = 0;; ++attempt) {
        bool good = false;
        if (!read_reply_frame(code, reply_data, &good)) return false;
        if (fault(F::kSilentAfterReply)) return go_silent(), false;
        // A sound reply can be refused on purpose: kNakReply turns down the first copy and takes
        // the second, kNakReplyTwice turns down both and so breaks the exchange.
        bool refuse = !good ||
                      (attempt == 0 && (fault(F::kNakReply) || fault(F::kNakReplyTwice))) ||
                      (attempt == 1 && fault(F::kNakReplyTwice));
        if (!refuse) break;
        line.send_block(std::string(1, kNak));
        if (attempt == 1) return false;
    }
    line.send_block(std::string(1, kAck));
    if (expect(std::string_view(&kEot, 1)) < 0) return false;
    ++index_;
    ok_ = true;
    return true;
}

// A status other than 0 is counted in failed_writes_ and the remaining pieces still go out; only a
// broken exchange returns false.
bool BlockDialogue::write_bytes(std::uint8_t flags, std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += kBlockMax) {
        std::string_view piece = bytes.substr(at, kBlockMax);
        std::string reply;
        std::string data = header(flags) + be32(static_cast<std::uint32_t>(piece.size()));
        data.append(piece);
        if (!exchange('D', data, &reply)) return false;
        if (status_at(reply, 0) != 0) ++failed_writes_;
    }
    return true;
}

bool BlockDialogue::request(char code, std::string_view data) {
    if (!terminal_.flush()) {
        last_wait_ = Wait::kClosed;
        return false;
    }
    std::uint8_t flags = compressed_ && (code == 'C' || code == 'D') ? kCompressed : 0;
    last_ = Reply{};
    last_.code = code;
    std::string reply;
    bool ok = true;
    if (code == 'D') {
        // Lines are gathered into blocks; the end mark sends what is left.
        bool end = data.size() == 1 && data[0] == kSub;
        if (!end) {
            std::string text = std::string(data) + "\r\n";
            if (compressed_) {
                Zocc::lzss_encode(*lzss_, text, false);
                pending_.append(lzss_->out.begin(), lzss_->out.end());
                lzss_->out.clear();
            } else {
                pending_ += text;
            }
        } else if (compressed_) {
            Zocc::lzss_encode(*lzss_, {}, true);
            pending_.append(lzss_->out.begin(), lzss_->out.end());
            lzss_->out.clear();
        }
        if (end || pending_.size() >= kBlockMax) {
            // Before the end only whole blocks leave. With 2500 bytes pending, 2032 go out as two
            // blocks and 468 wait for more text; at the end all of them go, the last block being
            // short.
            std::size_t n = end ? pending_.size() : pending_.size() - pending_.size() % kBlockMax;
            ok = write_bytes(flags, std::string_view(pending_).substr(0, n));
            pending_.erase(0, n);
        }
        if (ok && end) {
            // SUB travels in an exchange of its own, after the pending bytes, directly behind the
            // four header bytes and without a byte count.
            ok = exchange('D', header(flags) + kSub, &reply);
            if (ok && status_at(reply, 0) != 0) ++failed_writes_;
        }
        last_wait_ = ok ? Wait::kReply : Wait::kTimedOut;
        return ok;
    }
    ok = exchange(code, header(flags), &reply);
    if (!ok) {
        last_wait_ = terminal_.connection().is_closed() ? Wait::kClosed : Wait::kTimedOut;
        return false;
    }
    last_wait_ = Wait::kReply;
    switch (code) {
        case 'C': {
            last_.status = status_at(reply, 0);
            // The data follows the status and four more bytes, which are not read here. A reply
            // with nothing after them becomes SUB, the sign for the end of the file.
            std::string bytes = reply.size() > 8 ? reply.substr(8) : std::string();
            if (bytes.empty()) {
                last_.data = std::string(1, kSub);
            } else if (compressed_) {
                // The same LZSS state serves every block of the dialogue; only its output is
                // emptied, so last_.data holds the text of this block alone.
                lzss_->out.clear();
                Zocc::lzss_decode(*lzss_, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                  bytes.size());
                last_.data.assign(lzss_->out.begin(), lzss_->out.end());
            } else {
                last_.data = bytes;
            }
            break;
        }
        case 'E':
            last_.status = status_at(reply, 0);
            break;
        default:  // 'A', 'B', 'F': the name, then the status
            last_.status = status_at(reply, 12);
            break;
    }
    return true;
}

// Does not wait, since request has already run the exchange. reply is left untouched unless the
// last request got an answer and had the same code; asking again gives the same result.
BlockDialogue::Wait BlockDialogue::await(char code, Reply& reply) {
    if (last_wait_ == Wait::kReply && last_.code == code) reply = last_;
    return last_wait_;
}

}  // namespace qorsim
