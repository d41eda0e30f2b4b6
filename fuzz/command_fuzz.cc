// The command engine against a controller that echoes each command line,
// prints its output and shows its prompt, all made of the input's
// decisions: commands, echoes and output lines of any length up to 64 KiB
// (a 4,096-byte echo or a line of three pieces is one decision away), a '>'
// anywhere but at a line's start, lines left over from before the echo, a
// line with a control byte, a prompt that never comes, the stream in pieces
// of any lengths. The promises checked:
//
//  - the result holds the controller's output lines in order and complete:
//    nothing from before the echo, nothing after the prompt, no line added;
//    with a line callback, the lines handed over make up the same text;
//  - the result code is the one the dialogue calls for: 0 at the prompt or
//    at a control byte, -1 or -2 when the prompt never comes, -1 without
//    an echo;
//  - a drain afterwards hands over exactly what followed the prompt;
//  - every wait ends within its time-out: once the controller has fallen
//    silent with the line still open, the command returns within two
//    time-outs (the wait that hands over an unfinished last line, then the
//    one that ends the command) plus a slack of kWaitSlack; once the line has
//    ended, within the slack.
//
// Input: flags (bit 0: line callback; bit 1: two command lines; bit 2: the
// last prompt never comes; bit 3: no echo; bit 4: drain afterwards; bit 5:
// the line stays open and silent after the script), the piece lengths up to
// a NUL, then the decisions of each command line.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comm/commu.h"
#include "comm/control_bytes.h"
#include "fuzz/check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/scripted_peer.h"
#include "fuzz/text_maker.h"

namespace {

using lumo_fuzz::check;
using namespace Zocc;

constexpr std::size_t kSegmentMax = 400 * 1024;  // well inside the receive ring
constexpr std::int32_t kTimeoutMs = 20;
// What a wait may take beyond its time-out on a busy machine under the
// sanitizers: scheduling, not the library.
constexpr auto kWaitSlack = std::chrono::milliseconds(1000);

constexpr std::string_view kCommandAlphabet = "abcdefghijklmnopqrstuvwxyz \"*+0123456789";
constexpr std::string_view kOutputAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789.,";
constexpr std::string_view kLeftOverAlphabet = "#$%&0123456789";
constexpr std::string_view kControls = "\x10\x07\x12\x14\x16\x19";
const std::vector<std::string_view> kNoPhrases;

std::string blanked(std::string text) {
    for (char& c : text) {
        if (kControls.find(c) != std::string_view::npos) c = ' ';
    }
    return text;
}

class Host : public CCommu {
  public:
    Host() : CCommu(nullptr) {}
    bool on_line(const std::string& line, std::string*) override {
        lines += line;
        return true;
    }
    std::string lines;
};

// The controller of the script; with silent_after set, once the script is
// over the line stays open and quiet until the session shuts it, instead of
// ending. Records when the script ran out.
class Controller : public lumo_fuzz::ScriptedPeer {
  public:
    Controller(CCommu* host, std::vector<std::string> segments, std::string splits,
               bool silent_after)
        : ScriptedPeer(host, std::move(segments), std::move(splits)), silent_after_(silent_after) {}
    ~Controller() override {
        shut_channel();
        join_receiver();
    }
    std::int32_t recv(void* buf, std::int32_t len) override {
        std::int32_t n = ScriptedPeer::recv(buf, len);
        if (n > 0) return n;
        std::unique_lock<std::mutex> lock(mutex_);
        if (!ran_out_) ran_out_at_ = std::chrono::steady_clock::now();
        ran_out_ = true;
        if (silent_after_) shut_cv_.wait(lock, [&] { return shut_; });
        return n;
    }
    void shut_channel() noexcept override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            shut_ = true;
        }
        shut_cv_.notify_all();
        ScriptedPeer::shut_channel();
    }
    // When the script ran out; the time point's maximum while it has not.
    std::chrono::steady_clock::time_point ran_out_at() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ran_out_ ? ran_out_at_ : std::chrono::steady_clock::time_point::max();
    }

  private:
    const bool silent_after_;
    std::mutex mutex_;
    std::condition_variable shut_cv_;
    bool shut_ = false;
    bool ran_out_ = false;
    std::chrono::steady_clock::time_point ran_out_at_;
};

// One command line and the controller's answer to it.
struct Turn {
    std::string command;
    std::string segment;    // what the controller sends once the line went out
    std::string collected;  // the response text it makes without callback
    std::string handed;     // what a line callback gets, control bytes blanked
    bool control = false;   // a line with a control byte ends the response
    bool prompt = true;
    std::string after_prompt;
};

std::string output_line(lumo_fuzz::TextMaker& make) {
    std::string text = make.fill(make.length(), kOutputAlphabet);
    text.insert(0, 1, 'O');  // never the prompt
    make.sprinkle(&text, ">", kNoPhrases, 1);
    return text + "\r\n";
}

Turn make_turn(lumo_fuzz::FuzzInput& input, lumo_fuzz::TextMaker& make, bool first, bool last,
               std::uint8_t flags) {
    Turn t;
    std::size_t length = make.length();
    if (length > 0) t.command = "c" + make.fill(length - 1, kCommandAlphabet);
    make.sprinkle(&t.command, ">", kNoPhrases, 1);

    const std::uint8_t shape = input.byte();
    if (first) {
        // Lines left over from an earlier dialogue, before the echo.
        for (int n = shape % 3; n > 0; --n)
            t.segment += "#" + make.fill(make.length(), kLeftOverAlphabet) + "\r\n";
    }
    if (!(first && (flags & 8))) {
        t.segment += t.command + "\r\n";
        if (!first) {
            // Only the first line's echo is looked for; later ones are output.
            t.collected += t.command + "\r\n";
            t.handed += t.command + "\r\n";
        }
    }
    for (int n = (shape >> 2) % 4; n > 0 && t.segment.size() < kSegmentMax; --n) {
        std::string line = output_line(make);
        t.segment += line;
        t.collected += line;
        t.handed += line;
    }
    if (shape & 0x40) {
        std::string line = "Q" + make.fill(input.byte() % 40, kOutputAlphabet);
        line.insert(1 + input.byte() % line.size(), 1, kControls[input.byte() % kControls.size()]);
        line += "x\r\n";
        t.segment += line;
        t.handed += blanked(line);
        t.control = true;
    }
    t.prompt = !(last && (flags & 4));
    if (t.prompt) {
        t.segment += ">";
        t.after_prompt = " ";
        if (shape & 0x80) t.after_prompt += output_line(make);
        t.segment += t.after_prompt;
    } else if (shape & 0x80) {
        // An unfinished last line: handed over when the wait runs out.
        std::string line = output_line(make);
        line.resize(line.size() - 2);
        t.segment += line;
        if (!t.control) t.collected += line;
        t.handed += line;
    }
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64 * 1024) return 0;
    lumo_fuzz::FuzzInput input(data, size);
    const auto [flags, splits] = lumo_fuzz::read_peer_head(input);
    const bool callback = (flags & 1) != 0;
    const int lines = (flags & 2) && !(flags & 8) ? 2 : 1;
    lumo_fuzz::TextMaker make(&input);

    std::vector<Turn> turns;
    std::vector<std::string> segments = {"> "};
    std::string command;
    for (int i = 0; i < lines; ++i) {
        turns.push_back(make_turn(input, make, i == 0, i == lines - 1, flags));
        segments.push_back(turns.back().segment);
        if (i > 0) command += '\n';
        command += turns.back().command;
    }

    Host host;
    const bool silent_after = (flags & 32) != 0;
    Controller peer(&host, segments, splits, silent_after);
    peer.connect();
    peer.wait_for_first_segment();
    std::string response;
    const std::int32_t result = peer.command(command.c_str(), &response, kTimeoutMs, callback);
    const auto returned = std::chrono::steady_clock::now();
    const auto ran_out = peer.ran_out_at();
    if (ran_out != std::chrono::steady_clock::time_point::max() && returned > ran_out) {
        const auto bound =
            silent_after ? 2 * std::chrono::milliseconds(kTimeoutMs) + kWaitSlack : kWaitSlack;
        check(returned - ran_out <= bound);
    }

    std::string collected;
    std::string handed;
    for (const Turn& t : turns) {
        collected += t.collected;
        handed += t.handed;
    }
    if (lumo_fuzz::tracing()) {
        std::fprintf(stderr, "result %d, %s, %d line(s)\n", result,
                     callback ? "callback" : "collect", lines);
        for (const Turn& t : turns)
            std::fprintf(
                stderr, "command %zu bytes, segment %zu, expected %zu, control %d, prompt %d\n",
                t.command.size(), t.segment.size(), t.collected.size(), t.control, t.prompt);
        std::fprintf(stderr, "response %zu bytes, handed %zu bytes\n", response.size(),
                     host.lines.size());
        std::fprintf(stderr, "response: %s\n", response.substr(0, 300).c_str());
        std::fprintf(stderr, "expected: %s\n", collected.substr(0, 300).c_str());
    }
    const Turn& last = turns.back();
    const bool no_echo = (flags & 8) != 0;
    if (no_echo) {
        check(result == -1 && response.empty() && host.lines.empty());
    } else if (callback) {
        check(response.empty());
        check(blanked(host.lines) == handed);
        check(result == (last.prompt ? 0 : -1));
    } else {
        check(response == collected);
        const bool ends = last.prompt || last.control;
        check(result == (ends ? 0 : response.empty() ? -1 : -2));
    }

    if ((flags & 16) && !no_echo && !callback && last.prompt && !last.control) {
        peer.command(nullptr, &response, 0, false);
        check(response == last.after_prompt);
    }
    return 0;
}
