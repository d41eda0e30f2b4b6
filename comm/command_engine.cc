// The command engine: sends a command line by line and collects the
// controller's response up to its prompt.
#include "comm/command_engine.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "comm/control_bytes.h"
#include "comm/receiver.h"

namespace Zocc {

namespace {

// The controller's prompt is ">" and a blank; the blank can reach the ring
// after pending input was discarded and then leads the echo, so leading
// blanks do not take part in recognising it.
std::string_view without_leading_blanks(std::string_view s) {
    std::size_t i = s.find_first_not_of(' ');
    return i == std::string_view::npos ? std::string_view() : s.substr(i);
}

bool is_echo_of(const std::string& received, const std::string& command_line) {
    std::string_view echo(received);
    echo = echo.substr(0, echo.find_first_of("\r\n"));
    return without_leading_blanks(echo) == without_leading_blanks(command_line);
}

std::vector<std::string> split_lines(const char* text) {
    std::vector<std::string> lines;
    const char* start = text;
    for (const char* p = text;; ++p) {
        if (*p == '\n' || *p == '\0') {
            lines.emplace_back(start, p);
            if (*p == '\0') break;
            start = p + 1;
        }
    }
    return lines;
}

}  // namespace

CommandEngine::CommandEngine(RecvBuffer& ring, const Receiver& receiver, ByteSink sink,
                             SessionCallbacks* owner)
    : ring_(ring), receiver_(receiver), send_(std::move(sink)), owner_(owner) {}

void CommandEngine::discard_pending() {
    std::string line;
    bool timeouted = false;
    for (;;) {
        line.clear();
        if (ring_.get(&line, 0, &timeouted) <= 0) break;
    }
    ring_.start_afresh();
}

void CommandEngine::drain(std::string* response, bool use_callback) {
    std::string local;
    std::string& text = use_callback ? local : *response;
    std::uint8_t buf[RecvBuffer::kLineMax];
    // Only what the ring holds now: a controller that floods the line must
    // not keep a closing session here.
    std::int64_t budget = ring_.size();
    while (budget > 0) {
        ring_.try_take_release();
        if (ring_.empty()) break;
        std::int32_t n = ring_.take_line(buf, RecvBuffer::kLineMax);
        if (n <= 0) break;
        budget -= n;
        const void* nul = std::memchr(buf, 0, static_cast<std::size_t>(n));
        std::size_t len = nul != nullptr ? static_cast<const std::uint8_t*>(nul) - buf
                                         : static_cast<std::size_t>(n);
        text.append(reinterpret_cast<const char*>(buf), len);
    }
    if (use_callback) {
        std::string reply;
        owner_->on_line(local, &reply);
    }
}

// The state of one command call, kept over its command lines.
struct CommandEngine::CommandRun {
    std::string* response;
    std::int32_t tmo;
    bool use_callback;
    std::size_t max_kept;
    Deadline deadline;
    // Only the echo of the first command line is looked for; later echoes
    // are output like any other.
    bool echo_pending = true;
    bool collected = false;  // some response text arrived, kept or not
    // The controller shows its prompt as ">" and a blank. The blank can reach
    // the ring only after the pending input was discarded for the next
    // command line; it belongs to the prompt, not to the line it then leads.
    bool prompt_blank_due = false;
    // Where the piece last read stands in its line: a line longer than a
    // read arrives in pieces, and only a line's first piece can be the
    // prompt.
    bool piece_starts_line = true;
    bool piece_ends_line = true;
};

CommandResult CommandEngine::execute(const char* command, std::string* response, std::int32_t tmo,
                                     bool use_callback, std::size_t max_kept, Deadline deadline) {
    port::LockGuard<port::RecursiveMutex> guard(mutex_);
    response->clear();
    if (command == nullptr) {
        drain(response, use_callback);
        return CommandResult::kOk;
    }

    CommandRun run{response, tmo, use_callback, max_kept, deadline};
    for (const std::string& command_line : split_lines(command)) {
        discard_pending();
        send_command_line(command_line);
        if (tmo == 0 || receiver_.raw_mode()) continue;
        LineEnd end = run.echo_pending ? wait_for_echo(command_line, &run) : LineEnd::kGoOn;
        if (end == LineEnd::kGoOn) end = read_response(&run);
        if (end == LineEnd::kTimedOut)
            return run.collected ? CommandResult::kPartial : CommandResult::kTimedOut;
    }
    return CommandResult::kOk;
}

void CommandEngine::send_command_line(const std::string& command_line) {
    // The line and its LF in one send: sent apart, the one-byte second send
    // waits for the peer's delayed acknowledgement of the first wherever
    // small sends are coalesced.
    std::string wire = command_line + '\n';
    send_(wire.data(), static_cast<std::int32_t>(wire.size()));
}

bool CommandEngine::next_line(CommandRun* run, std::string* line) {
    for (;;) {
        std::int32_t wait = run->tmo;
        if (run->deadline != Deadline::max()) {
            // A controller that keeps sending, but never what ends the
            // command, is held to the command's overall bound.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(
                            run->deadline - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0) return false;
            std::int32_t each = wait < 0 ? 60000 : wait;
            wait = static_cast<std::int32_t>(std::min<std::int64_t>(each, left));
        }
        bool timeouted = false;
        bool starts_line = ring_.at_line_start();
        if (ring_.get(line, wait, &timeouted, &run->piece_ends_line) >= 0) {
            run->piece_starts_line = starts_line;
            break;
        }
        if (timeouted) return false;
        // A release left over from an earlier read: read again.
    }
    if (run->prompt_blank_due) {
        run->prompt_blank_due = false;
        if (line->compare(0, 1, " ") == 0) line->erase(0, 1);
    }
    return true;
}

CommandEngine::LineEnd CommandEngine::wait_for_echo(const std::string& command_line,
                                                    CommandRun* run) {
    // The echo of a long command arrives in pieces: it is judged once its
    // line is whole, so that none of its pieces is taken for output. A line
    // that grows past any echo of this command is not kept.
    const std::size_t longest_echo = command_line.size() + RecvBuffer::kLineMax;
    std::string line;
    std::string whole;
    bool too_long = false;
    for (;;) {
        if (!next_line(run, &line)) return LineEnd::kTimedOut;
        // Lines before the echo are left over from earlier dialogues: dropped.
        if (line.find(kSyn) != std::string::npos) send_("\r\n", 2);
        if (receiver_.raw_mode()) {
            if (is_echo_of(line, command_line)) run->echo_pending = false;
            return LineEnd::kDone;
        }
        if (!too_long) whole += line;
        if (whole.size() > longest_echo) {
            too_long = true;
            whole.clear();
        }
        if (!run->piece_ends_line) continue;
        if (!too_long && is_echo_of(whole, command_line)) run->echo_pending = false;
        if (!run->echo_pending) return LineEnd::kGoOn;
        whole.clear();
        too_long = false;
    }
}

CommandEngine::LineEnd CommandEngine::read_response(CommandRun* run) {
    std::string line;
    for (;;) {
        if (!next_line(run, &line)) return LineEnd::kTimedOut;
        bool go_on = run->use_callback ? hand_to_callback(&line, run) : collect_line(&line, run);
        if (!go_on || receiver_.raw_mode()) return LineEnd::kDone;
    }
}

bool CommandEngine::at_prompt(const std::string& line, CommandRun* run) {
    if (!run->piece_starts_line || line != ">") return false;
    run->prompt_blank_due = true;
    return true;
}

bool CommandEngine::hand_to_callback(std::string* line, CommandRun* run) {
    if (blank_control_bytes(line).syn) send_("\r\n", 2);
    if (at_prompt(*line, run)) return false;
    std::string reply;
    bool go_on = owner_->on_line(*line, &reply);
    if (!reply.empty()) send_(reply.data(), static_cast<std::int32_t>(reply.size()));
    return go_on;
}

bool CommandEngine::collect_line(std::string* line, CommandRun* run) {
    if (at_prompt(*line, run)) return false;
    ControlScan scan = blank_control_bytes(line);
    if (scan.syn) send_("\r\n", 2);
    // A line with a control byte ends the response and is not kept.
    if (scan.any) return false;
    if (!line->empty()) run->collected = true;
    std::string& response = *run->response;
    if (response.size() < run->max_kept) response.append(*line, 0, run->max_kept - response.size());
    return true;
}

}  // namespace Zocc
