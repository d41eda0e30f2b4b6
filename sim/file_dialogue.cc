/*
 * Sends framed requests to the host through a terminal and parses the host's reply frames from the
 * same connection, byte by byte. The parser's state lives in members, so a reply may arrive split
 * over several reads. Completed replies wait in a queue until a wait looks at them, except those
 * to 'D', which at most raise a failure count.
 */
#include "sim/file_dialogue.h"

#include <charconv>
#include <chrono>
#include <utility>

#include "comm/control_bytes.h"
#include "sim/terminal.h"

namespace qorsim {

namespace {

using Zocc::kEnq;
using Zocc::kEtb;
using Zocc::kStx;

constexpr std::size_t kStatusWidth = 5;

// "%5d" as the host formats it; anything else is a failure.
int parse_status(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    int status = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), status);
    // Only leading blanks are skipped: "   12" gives 12, but "12   " gives -1 because of the
    // blanks left over.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return -1;
    return status;
}

}  // namespace

bool FileDialogue::request(char code, std::string_view data) {
    std::string frame{kEnq, kStx, code};
    frame.append(data);
    frame += kEtb;
    return terminal_.write(frame);
}

FileDialogue::Wait FileDialogue::await(char code, Reply& reply) {
    if (!terminal_.flush()) return Wait::kClosed;
    using Clock = std::chrono::steady_clock;
    // The deadline is set once, so partial frames and replies to other codes do not prolong the
    // wait.
    auto deadline = Clock::now() + std::chrono::milliseconds(reply_timeout_ms_);
    for (;;) {
        // The queue is emptied before the clock is read, so a reply that came with the last input
        // still counts. Replies to other codes are dropped here.
        while (!replies_.empty()) {
            Reply next = std::move(replies_.front());
            replies_.pop_front();
            if (next.code == code) {
                reply = std::move(next);
                return Wait::kReply;
            }
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return Wait::kTimedOut;
        int got = take_input(static_cast<int>(left.count()));
        if (got == Connection::kClosed) return Wait::kClosed;
        if (got == Connection::kTimedOut) return Wait::kTimedOut;
    }
}

void FileDialogue::poll() {
    while (take_input(0) >= 0) {
    }
}

int FileDialogue::take_input(int timeout_ms) {
    // Up to the end of the next frame at most: what follows stays queued for
    // the terminal.
    chunk_.clear();
    int got = terminal_.connection().read_through(kEtb, chunk_, timeout_ms);
    if (got < 0) return got;
    for (char c : chunk_) {
        // The exchange leaves parsed_ empty for the next frame, whose data is built by appending.
        if (take(c)) file(std::exchange(parsed_, Reply{}));
    }
    return got;
}

void FileDialogue::file(Reply reply) {
    if (reply.code == 'D') {
        if (reply.status != 0) ++failed_writes_;
        return;
    }
    replies_.push_back(std::move(reply));
}

bool FileDialogue::take(char c) {
    switch (state_) {
        case State::kOutside:
            if (c == kStx) state_ = State::kCode;
            return false;
        case State::kCode:
            parsed_.code = c;
            status_.clear();
            state_ = State::kStatus;
            return false;
        case State::kStatus:
            if (c == kEtb) break;  // a reply cut short: its status is what came
            status_ += c;
            // After five status characters the rest up to ETB is data: "C    0abc" gives status 0
            // and data "abc".
            if (status_.size() == kStatusWidth) state_ = State::kData;
            return false;
        case State::kData:
            if (c != kEtb) {
                parsed_.data += c;
                return false;
            }
            break;
    }
    parsed_.status = parse_status(status_);
    state_ = State::kOutside;
    return true;
}

}  // namespace qorsim
