#include "comm/term_transfer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "comm/control_bytes.h"
#include "comm/rcc_svld.h"
#include "comm/results.h"
#include "comm/transfer_context.h"

namespace Zocc {

namespace {

constexpr std::size_t kBlockSize = 2910;
constexpr std::int32_t kQuietStep = 250;
// How often a line waiting without its end is looked at: a question of the
// answer tables that two looks find unchanged has been quiet for 25 to 50 ms,
// and is answered then (a controller that asks waits for the answer).
constexpr std::int32_t kQuestionLook = 25;
constexpr std::int32_t kTimedOut = to_int(TransferResult::kTimedOut);

std::string status_reply(char code, std::int32_t status, const std::string& data = "") {
    char head[16];
    std::snprintf(head, sizeof head, "%c%c%5d", kStx, code, static_cast<int>(status));
    return head + data + kEtb;
}

bool is_prompt(const std::string& line) {
    return line.compare(0, 1, ">") == 0 || line.compare(0, 2, "\x07>") == 0 ||
           line.compare(0, 3, "\x10\x07>") == 0;
}

bool is_file_request(const std::string& line) {
    return line.size() >= 3 && line[0] == kEnq && line[1] == kStx && line[2] >= 'A' &&
           line[2] <= 'F';
}

std::int32_t open_for_reading(TransferContext& s, std::string* reply) {
    std::int32_t size = 0;
    std::int32_t status = s.file().open_for_read(&size);
    if (status == 0) s.set_total(size);
    *reply = status_reply('A', status);
    return status;
}

std::int32_t open_for_writing(TransferContext& s, std::string* reply) {
    std::int32_t status = s.file().open_for_write();
    *reply = status_reply('B', status);
    return status;
}

std::int32_t read_block(TransferContext& s, std::string* reply) {
    char block[kBlockSize];
    std::size_t n = 0;
    if (s.file().read(block, sizeof block, &n) != 0 || std::memchr(block, 0, n) != nullptr) {
        // A block the reply cannot carry whole is refused, never cut short.
        *reply = status_reply('C', -3);
        return -3;
    }
    std::string data = n == 0 ? std::string(1, kSub) : std::string(block, n);
    s.progress(s.file().position(), s.total());
    *reply = status_reply('C', 0, data);
    return 0;
}

// A 'D' that cannot be written whole fails the file it was meant for: the
// new file never takes the target's place.
std::int32_t refuse_write(TransferContext& s, std::string* reply) {
    s.file().fail_write();
    *reply = status_reply('D', -3);
    return -3;
}

std::int32_t write_line(TransferContext& s, const std::string& request, std::string* reply) {
    reply->clear();
    bool whole = request.size() >= 4 && request.back() == kEtb;
    if (!s.file().is_writing() || !whole) return refuse_write(s, reply);
    std::string_view data(request.data() + 3, request.size() - 4);
    // Every byte of the line is kept, a lone CR included; only the line's
    // own end, if it brought one, is replaced by the CR LF written after it.
    if (data.ends_with("\r\n")) {
        data.remove_suffix(2);
    } else if (data.ends_with('\n')) {
        data.remove_suffix(1);
    }
    // The end mark is a SUB alone; a line that only begins with one is text.
    if (data == std::string_view(&kSub, 1)) {
        s.file().mark_end();
        return 0;
    }
    // A zero byte would make a file that no load takes back.
    if (data.find('\0') != std::string_view::npos) return refuse_write(s, reply);
    if (s.file().write(data.data(), data.size()) != 0 || s.file().write("\r\n", 2) != 0)
        return refuse_write(s, reply);
    s.progress(s.file().position(), -1);
    return 0;
}

std::int32_t close_file(TransferContext& s, std::string* reply) {
    std::int32_t status = s.file().close();
    *reply = status_reply('E', status);
    return status;
}

// One file request ('A' to 'F'): fills reply (empty for a 'D' that
// succeeded) and returns the status 0 or -3.
std::int32_t serve_file_request(TransferContext& transfer, const std::string& request,
                                std::string* reply) {
    switch (request[2]) {
        case 'A':
            return open_for_reading(transfer, reply);
        case 'B':
            return open_for_writing(transfer, reply);
        case 'C':
            return read_block(transfer, reply);
        case 'D':
            return write_line(transfer, request, reply);
        case 'E':
            return close_file(transfer, reply);
        default:
            *reply = status_reply('F', 0);
            return 0;
    }
}

// A file request that arrives in pieces: a frame runs from ENQ STX to its
// ETB however long it is, up to kFrameMax bytes; what lies beyond is
// dropped and the request refused when its end comes.
class FrameAssembly {
  public:
    static constexpr std::size_t kFrameMax = 1 << 20;

    bool active() const { return active_; }
    void start() {
        active_ = true;
        too_long_ = false;
        bytes_.clear();
    }
    void add(const std::uint8_t* piece, std::size_t n) {
        if (too_long_) return;
        if (bytes_.size() + n > kFrameMax) {
            too_long_ = true;
            bytes_.resize(3);  // the request code is kept for the refusal
            return;
        }
        bytes_.append(reinterpret_cast<const char*>(piece), n);
    }
    void finish() { active_ = false; }
    bool too_long() const { return too_long_; }
    const std::string& bytes() const { return bytes_; }

  private:
    bool active_ = false;
    bool too_long_ = false;
    std::string bytes_;
};

// Whether a piece that begins a line opens a file request. A piece cut off
// after ENQ STX may still be one: its code is looked at once it is whole.
bool opens_frame(const std::uint8_t* piece, std::size_t n) {
    if (n < 2 || piece[0] != kEnq || piece[1] != kStx) return false;
    return n == 2 || (piece[2] >= 'A' && piece[2] <= 'F');
}

// Where in a piece a file request opens, given how many bytes of its line
// came before it, or -1. A request may follow one stray byte (a lone CR, a
// blank), which the receiver leaves in the request's line.
int frame_start(const std::uint8_t* piece, std::size_t n, std::size_t line_offset) {
    for (std::size_t at = 0; at < n && line_offset + at <= 1; ++at) {
        if (opens_frame(piece + at, n - at)) return static_cast<int>(at);
    }
    return -1;
}

// Looks through the text of a line, piece by piece, for a write request
// that the dialogue could not serve.
class UnservedWriteWatch {
  public:
    void start_line() { last_ = {0, 0}; }
    // Whether the bytes, after those of the line seen before, hold ENQ STX 'D'.
    bool meets(const std::uint8_t* bytes, std::size_t n) {
        bool met = false;
        for (std::size_t i = 0; i < n; ++i) {
            met = met || (last_[0] == kEnq && last_[1] == kStx && bytes[i] == 'D');
            last_ = {last_[1], bytes[i]};
        }
        return met;
    }

  private:
    std::array<std::uint8_t, 2> last_{0, 0};
};

// Serves a whole frame; false when it is no file request after all.
bool serve_frame(TransferContext& transfer, const FrameAssembly& frame, std::int32_t* result,
                 std::string* reply) {
    const std::string& request = frame.bytes();
    if (!is_file_request(request)) return false;
    if (frame.too_long()) {
        if (request[2] == 'D') transfer.file().fail_write();
        *reply = status_reply(request[2], -3);
        *result = -3;
        return true;
    }
    *result = serve_file_request(transfer, request, reply);
    return true;
}

// The next piece of the dialogue, as a read that waits up to kQuietStep
// gives it; but a line without its end that ends with a question of the
// answer table is taken once two looks found it unchanged.
std::int32_t next_piece(TransferContext& transfer, bool save, std::uint8_t* piece, bool* timeouted,
                        bool* ended) {
    using Clock = std::chrono::steady_clock;
    RecvBuffer& ring = transfer.ring();
    const auto step_end = Clock::now() + std::chrono::milliseconds(kQuietStep);
    std::uint8_t text[RecvBuffer::kLineMax];
    std::uint32_t asked = 0;  // the length of the question seen at the last look
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(step_end - Clock::now());
        // Once the channel has ended no wait lasts: nothing is looked at twice.
        if (left.count() <= kQuestionLook || ring.ended()) {
            auto wait = static_cast<std::int32_t>(std::max<std::int64_t>(left.count(), 1));
            return ring.get(piece, RecvBuffer::kLineMax, wait, timeouted, ended);
        }
        // Waits for a line without taking anything.
        bool quiet = false;
        ring.get(piece, 0, kQuestionLook, &quiet);
        if (!quiet) {
            return ring.get(piece, RecvBuffer::kLineMax, static_cast<std::int32_t>(left.count()),
                            timeouted, ended);
        }
        std::uint32_t n = ring.peek_unfinished(text, sizeof text);
        bool question = n > 0 && transfer.ends_with_table_question(
                                     std::string(reinterpret_cast<const char*>(text), n), save);
        // Taken as a read that has waited its time would take it (a frame
        // still arriving stays where it is).
        if (question && n == asked)
            return ring.get(piece, RecvBuffer::kLineMax, 1, timeouted, ended);
        asked = question ? n : 0;
    }
}

}  // namespace

std::int32_t term_transfer(TransferContext& transfer, bool save) {
    std::int32_t remaining = transfer.timeout();
    std::int32_t result = 0;
    std::int32_t count = 0;
    bool substituted = false;
    auto send = [&](const std::string& bytes) {
        if (!bytes.empty()) transfer.send(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    };
    // An ordinary line: offered to the host and the answer table.
    auto answer = [&](std::string* line) {
        if (!substituted) substituted = subst_file_name(line, transfer.name());
        std::string reply;
        if (transfer.svld_interactive(*line, save, &reply)) {
            ++count;
            send(reply);
        }
    };

    std::uint8_t piece[RecvBuffer::kLineMax];
    FrameAssembly frame;
    std::size_t line_offset = 0;  // bytes of the line read before this piece
    UnservedWriteWatch unserved;
    // Text that holds a write request means a line of the file went
    // unwritten: the save must not succeed.
    auto text = [&](const std::uint8_t* bytes, std::size_t len) {
        if (save && unserved.meets(bytes, len)) transfer.file().lose_line();
    };
    for (;;) {
        bool timeouted = false;
        bool ended = false;
        bool starts_line = transfer.ring().at_line_start();
        std::int32_t n = next_piece(transfer, save, piece, &timeouted, &ended);
        if (n < 0) {
            if (!timeouted) continue;  // a wake-up without a line
            std::string reply;
            if (transfer.svld_interactive(std::string(), save, &reply)) {
                send(reply);
                if (!transfer.receiver_ended()) continue;
                return kTimedOut;
            }
            // Once the receiver has stopped nothing more can arrive: the
            // transfer ends as its time-out would end it.
            if (transfer.receiver_ended()) return kTimedOut;
            // Compared before it is taken off, so that a time-out near the
            // most negative value cannot wrap round.
            if (remaining <= kQuietStep) return kTimedOut;
            remaining -= kQuietStep;
            continue;
        }
        remaining = transfer.timeout();
        auto len = static_cast<std::size_t>(n);

        if (starts_line) {
            line_offset = 0;
            unserved.start_line();
        }
        // Only a line's start can open a request (after one stray byte at
        // most) or be the prompt; the pieces of a request are never text
        // for the host.
        const std::uint8_t* bytes = piece;
        if (!frame.active()) {
            int at = frame_start(piece, len, line_offset);
            if (at > 0) {
                // The stray byte is text of its own.
                std::string stray;
                RecvBuffer::assign_text(&stray, piece, static_cast<std::size_t>(at), false);
                answer(&stray);
                bytes += at;
                len -= static_cast<std::size_t>(at);
            }
            if (at >= 0) frame.start();
        }
        line_offset += len;
        if (frame.active()) {
            frame.add(bytes, len);
            if (!ended) continue;
            frame.finish();
            std::string reply;
            if (serve_frame(transfer, frame, &result, &reply)) {
                send(reply);
                continue;
            }
            std::string line = frame.bytes();
            text(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
            answer(&line);
            continue;
        }

        std::string line;
        RecvBuffer::assign_text(&line, piece, len, ended);
        if (starts_line && is_prompt(line)) return result < 0 ? result : count;
        text(piece, len);
        answer(&line);
    }
}

}  // namespace Zocc
