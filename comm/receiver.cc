// The receiver thread: reads the channel and stores the bytes as lines in the
// receive buffer.
//
// It reads in bulk: each recv asks for what is waiting, up to kReadMax and
// never more than the ring can surely take, and the bytes then pass one at a
// time through the per-byte rules below. A read per byte costs a system call
// per byte (and under Wine a round trip to its server), which bounded the
// throughput of every session; bulk reads keep every rule, since no byte is
// taken from the channel that the ring could not store. The lines one read
// completes are handed over together, so a reader wakes once per batch.
#include "comm/receiver.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "comm/control_bytes.h"

namespace Zocc {

namespace {

constexpr std::uint32_t kReadMax = 64 * 1024;
// How long the thread waits on a quiet channel before it looks again whether
// the session is closing. A close shuts the channel, which ends the wait, so
// this is only a bound; it is long because every idle session's thread wakes
// once per slice (5,000 sessions at 500 ms: 10,000 wake-ups a second).
constexpr std::int32_t kParkSliceMs = 5000;
// The longest a waiting reader reads before it looks again whether the
// session is closing.
constexpr std::int32_t kReaderSliceMs = 1000;
// The thread's stack reserve: far more than its deepest stack needs, and
// small enough that a 32-bit host keeps its address space for many sessions.
constexpr std::size_t kStackBytes = 128 * 1024 * port::kStackScale;

}  // namespace

Receiver::Receiver(ByteSource source, SharedChannel shared, RecvBuffer& ring, SessionLog& log)
    : source_(std::move(source)),
      channel_(std::move(shared)),
      ring_(ring),
      log_(log),
      token_(channel_.mute_wait),
      buf_(new std::uint8_t[kReadMax]) {}

void Receiver::start(bool shared) {
    shared_ = shared;
    if (shared_) ring_.set_filler(this);
    stopped_ = false;  // alive from the start, not only once scheduled
    thread_ = port::Thread(kStackBytes, [this] { run(); });
}

void Receiver::run() {
    stopped_ = false;
    if (shared_) {
        read_shared();
    } else {
        read_blocking();
    }
    // Nothing more can arrive: no reader waits for it any longer.
    ring_.mark_ended();
    stopped_ = true;
    link_changed();
}

void Receiver::join() {
    stopping_ = true;
    token_.stop();
    if (thread_.joinable()) thread_.join();
}

void Receiver::LineState::restart() {
    eol_char = kLf;
    line_len = 0;
    since_break = 0;
    piece_len = 0;
    after_enq = false;
}

void Receiver::LineState::add_ordinary(std::uint32_t n) {
    // A piece as long as a reader takes is handed over at once: a long line
    // without end need not wait for a reader's time-out.
    line_len += n;
    since_break += n;
    piece_len += n;
    if (piece_len == RecvBuffer::kLineMax) {
        piece_len = 0;
        ++completed;
    }
}

void Receiver::end_channel() {
    // Before the first prompt the link was never up, so it is not lost.
    if (prompt_seen_) link_state_ = static_cast<std::int32_t>(LinkState::kLost);
    channel_ended_ = true;
    ring_.mark_ended();
    link_changed();
}

void Receiver::link_changed() {
    { port::LockGuard<port::Mutex> lock(link_lock_); }
    link_cv_.notify_all();
}

void Receiver::wait_for_link(std::chrono::steady_clock::time_point deadline) {
    port::LockGuard<port::Mutex> lock(link_lock_);
    while (link_state_ == static_cast<std::int32_t>(LinkState::kNoPrompt) && !channel_ended_ &&
           !stopped_) {
        if (link_cv_.wait_until(link_lock_, deadline) == std::cv_status::timeout) return;
    }
}

// No byte is dropped: while the ring is full the channel is not read, and a
// read takes no more bytes than the ring has cells for (a byte needs two
// cells at most, and only when it is a held-back ENQ). While waiting for the
// first prompt nothing is stored, so a read may take a whole buffer.
std::uint32_t Receiver::read_size() {
    if (!prompt_seen_) return kReadMax;
    if (!ring_.has_room()) return 0;
    return std::clamp<std::uint32_t>(ring_.free_cells() / 2, 1, kReadMax);
}

void Receiver::read_blocking() {
    for (;;) {
        if (!wait_for_room()) return;
        std::uint32_t len = read_size();
        std::int32_t n = source_(buf_.get(), static_cast<std::int32_t>(len));
        if (n <= 0) {
            end_channel();
            return;
        }
        if (!store_read(buf_.get(), n)) return;
    }
}

void Receiver::read_shared() {
    while (!stopping_ && !channel_ended_) {
        if (!token_.await_turn()) return;
        // The full ring is not read; the reader makes room (the thread has
        // handed over everything it completed).
        if (prompt_seen_ && ring_.full()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        // Waiting without the token: a reader that comes meanwhile takes it
        // at once and reads the channel itself.
        if (channel_.wait(kParkSliceMs) == 0) continue;
        if (!token_.try_take_for_receiver()) continue;
        bool alive = !channel_ended_ && read_once(0);
        token_.give_back_by_receiver();
        if (!alive) return;
    }
}

bool Receiver::read_once(std::int32_t wait_ms) {
    std::uint32_t len = read_size();
    if (len == 0) return true;
    std::int32_t n = channel_.read(buf_.get(), static_cast<std::int32_t>(len), wait_ms);
    if (n < 0) {
        end_channel();
        return false;
    }
    return n == 0 || store_read(buf_.get(), n);
}

bool Receiver::fill_until(std::chrono::steady_clock::time_point deadline) {
    if (stopped_) return false;
    CallerReadScope token(token_, calls_ > 0);
    while (!ring_.has_release() && !channel_ended_ && !stopping_) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) break;
        // A full ring holds lines the reader has not taken: nothing to read.
        if (prompt_seen_ && !ring_.has_room()) return false;
        if (!read_once(static_cast<std::int32_t>(std::min<std::int64_t>(left, kReaderSliceMs))))
            break;
    }
    return true;
}

bool Receiver::store_read(const std::uint8_t* bytes, std::int32_t n) {
    // Everything before the controller's first prompt (greeting, login
    // question, the echo of the login name) is dropped; what follows the
    // prompt in the same read belongs to the line phase.
    std::int32_t at = 0;
    if (!prompt_seen_) {
        for (; at < n && !prompt_seen_; ++at) {
            std::uint8_t c = bytes[at];
            if (c == kLf || c == kDle) {
                column_ = 0;
            } else if (c == kPrompt && column_ == 0) {
                prompt_seen_ = true;
            } else {
                ++column_;
            }
        }
        if (!prompt_seen_) return true;
        link_state_ = static_cast<std::int32_t>(LinkState::kPromptSeen);
        log_echo_ = true;
        link_changed();
    }

    // A new command threw away what was pending: its echo starts a line,
    // even where a failed dialogue left a request frame without its ETB.
    if (ring_.take_fresh_line()) {
        if (line_.eol_char == kEtb) log_echo_ = true;
        line_.restart();
    }
    line_.logging = log_.present();
    while (at < n) {
        std::uint32_t run = store_run(bytes + at, static_cast<std::uint32_t>(n - at));
        if (run > 0) {
            at += static_cast<std::int32_t>(run);
            continue;
        }
        if (!store_byte(bytes[at])) return false;
        ++at;
    }
    hand_over();
    return true;
}

namespace {

// Bytes that may take part in a rule of the line phase; everything else is
// stored as an ordinary cell of the current line.
struct SpecialBytes {
    bool table[256] = {};
    constexpr SpecialBytes() {
        for (std::uint8_t c : {kStx, kEnq, kLf, kCr, kDle, kEtb, kPrompt}) table[c] = true;
    }
};
constexpr SpecialBytes kSpecial;

}  // namespace

// The common case in one step: a run of ordinary bytes in line mode is
// stored exactly as store_byte would store them one by one. Returns how many
// bytes it took (0: the next byte needs the rules).
std::uint32_t Receiver::store_run(const std::uint8_t* bytes, std::uint32_t n) {
    LineState* line = &line_;
    if (raw_mode_ != 0 || line->unput_c >= 0 || line->after_raw) return 0;
    std::uint32_t limit = std::min(n, RecvBuffer::kLineMax - line->piece_len);
    std::uint32_t run = 0;
    if (line->eol_char == kEtb) {
        // Inside a frame no byte but its ETB takes part in a rule (an ENQ
        // STX there is data, and nothing of a frame is logged).
        const void* etb = std::memchr(bytes, kEtb, limit);
        run = etb != nullptr
                  ? static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(etb) - bytes)
                  : limit;
    } else {
        while (run < limit && !kSpecial.table[bytes[run]]) ++run;
    }
    if (run == 0 || !ring_.has_room(run)) return 0;
    ring_.put_bytes(bytes, run);
    if (line->logging && log_echo_) line->log.append(reinterpret_cast<const char*>(bytes), run);
    line->after_enq = false;
    line->add_ordinary(run);
    return run;
}

// Hands the completed lines to the reader and the read's text to the log,
// each in one step.
void Receiver::hand_over() {
    LineState* line = &line_;
    if (!line->log.empty()) {
        log_.write(line->log);
        line->log.clear();
    }
    ring_.release(line->completed);
    line->completed = 0;
}

// Waits while the ring is full, handing over first what is complete (the
// reader could not make room otherwise); false when the session is closing.
bool Receiver::wait_for_room() {
    if (ring_.has_room()) return true;
    hand_over();
    while (!ring_.has_room()) {
        if (stopping_) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool Receiver::store_byte(std::uint8_t c) {
    LineState* line = &line_;
    // A read is sized to fit the ring, but look again: a held-back ENQ takes
    // a second cell.
    if (!wait_for_room()) return false;

    bool store = true;
    bool log = true;
    // A serial transfer logs the text it handles itself; once it is over the
    // terminal's text is logged again, the next command's echo first.
    if (raw_mode_ != 0) {
        line->after_raw = true;
        log = false;
    } else if (line->after_raw) {
        line->after_raw = false;
        log_echo_ = true;
    }
    // Frames always begin with ENQ STX; any other STX is text a program
    // printed, and must not make the line wait for an ETB that never comes.
    bool frame_start = c == kStx && line->after_enq;
    line->after_enq = c == kEnq;
    // Inside a frame only its ETB ends the line: a DLE or an ENQ there is a
    // byte of the frame's data (a program line may hold either).
    bool in_frame = line->eol_char == kEtb && raw_mode_ == 0;
    if (frame_start && raw_mode_ == 0) {
        line->eol_char = kEtb;
        log_echo_ = false;
        log = false;
    } else if (c == kEnq) {
        log_echo_ = false;
        log = false;
        if (line->since_break >= 2 && !in_frame) {
            // A frame always starts a line of its own.
            line->unput_c = c;
            ring_.put(RecvBuffer::kBreak);
            store = false;
        }
    }
    if (log && line->logging && log_echo_ && c != kCr) line->log.push_back(static_cast<char>(c));

    bool line_done = true;
    if (!store) {
    } else if (raw_mode_ != 0) {
        ring_.put(RecvBuffer::kLineEnd | c);
    } else if (c == line->eol_char) {
        ring_.put(RecvBuffer::kLineEnd | c);
        log_echo_ = true;
        line->eol_char = kLf;
    } else if (c == kDle && !in_frame) {
        ring_.put(RecvBuffer::kLineEnd | c);
    } else if (c == kPrompt && line->line_len == 0) {
        ring_.put(RecvBuffer::kLineEnd | c);
    } else {
        ring_.put(c);
        line->add_ordinary(1);
        line_done = false;
    }
    if (line_done) {
        ++line->completed;
        line->line_len = 0;
        line->since_break = 0;
        line->piece_len = 0;
    }

    // The held-back ENQ is the first cell of the next line.
    if (line->unput_c >= 0) {
        if (!wait_for_room()) return false;
        ring_.put(static_cast<std::uint16_t>(line->unput_c));
        line->unput_c = -1;
        line->since_break = 0;
        line->piece_len = 1;
    }
    return true;
}

}  // namespace Zocc
