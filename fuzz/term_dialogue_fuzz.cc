// A load or a save over the terminal, through the library's own drivers,
// against a controller that runs a well-formed dialogue made of the input's
// decisions: data lines and messages of any length up to 64 KiB (so that
// lines of several pieces are one decision away), control bytes and the
// answer tables' questions inside them, questions between the requests,
// the stream cut anywhere. The promises checked:
//
//  - a save succeeds only on the controller's word that the file is whole
//    (its close, or its end mark before its prompt) and then leaves exactly
//    the data bytes the controller sent (each line with CR LF); a save that
//    fails leaves the previous file byte for byte, and no temporary file in
//    either case; a write the library must refuse (a NUL in the data), a
//    second open while the file is written, and a file the controller
//    leaves without its word (a message, then its prompt) fail the save;
//  - a write request after one stray byte of its line is served;
//  - a load sends the host file's bytes exactly, every request answered in
//    order, and ends at the controller's prompt and not before it: a whole
//    dialogue succeeds, a cut one fails;
//  - nothing from inside a request frame reaches the host's question
//    function: every question it sees is a piece of a line the controller
//    printed outside the frames;
//  - the communication log, open through the dialogue, holds no byte of a
//    request frame's start (ENQ, STX).
//
// Input: flags (bit 0: a save; bit 1: the host answers questions that hold
// a "?"; bit 2: the stream is cut; bits 3 and 4: how a save's file ends;
// bit 5: a stray byte before some write requests; bit 6: a second open
// instead of a no-op request), the piece lengths up to a NUL, for a load
// the host file's lines, then the dialogue's items.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "comm/commu.h"
#include "comm/control_bytes.h"
#include "fuzz/check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/host_file.h"
#include "fuzz/save_outcome.h"
#include "fuzz/scripted_peer.h"
#include "fuzz/text_maker.h"

namespace {

using lumo_fuzz::check;
using namespace Zocc;

constexpr std::size_t kOutputMax = 400 * 1024;  // well inside the receive ring
constexpr std::size_t kBlock = 2910;            // a read reply's data

// Program text and the controller's messages are drawn from alphabets that
// share no letter, so a piece of a frame shows where it went.
constexpr std::string_view kDataAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789 .=(),;:+-*/\"'\t";
constexpr std::string_view kMessageAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ !%";
// Bytes a program line may hold besides its text; the load's host file
// lines take the same (they become the read replies' data).
constexpr std::string_view kDataExtras = "\x10\x05\x07\x16\x12\x14\x19\x1a>\r\x80\xff\x7f";
constexpr std::string_view kMessageExtras = "\x07\x16\x12\x14\x19>?\x80";
const std::vector<std::string_view> kPhrases = {
    "Confirm! (Press ENTER.)",
    "Are you sure ? (Yes:1, No:0)",
    "0:abort, 9:retry",
    "1:Delete program and abort",
    ">50% loaded",
    "(using.rcc)",
};

std::string frame(char code, const std::string& data = "") {
    return std::string{kEnq, kStx, code} + data + kEtb;
}

std::string reply(char code, const char* status, const std::string& data = "") {
    return std::string{kStx, code} + status + data + kEtb;
}

// The frames STX ... ETB among what the library sent.
std::vector<std::string> sent_frames(const std::string& sent) {
    std::vector<std::string> frames;
    for (std::size_t at = sent.find(kStx); at != std::string::npos; at = sent.find(kStx, at + 1)) {
        std::size_t end = sent.find(kEtb, at);
        if (end == std::string::npos) {
            frames.push_back(sent.substr(at));
            break;
        }
        frames.push_back(sent.substr(at, end + 1 - at));
        at = end;
    }
    return frames;
}

std::string blanked(std::string text) {
    for (char& c : text) {
        if (c == kDle || c == kBel || c == kDc2 || c == kDc4 || c == kSyn || c == kEm) c = ' ';
    }
    return text;
}

class Host : public CCommu {
  public:
    explicit Host(bool answers) : CCommu(nullptr), answers_(answers) {}
    bool on_question(const std::string& question, std::string* answer) override {
        if (!question.empty()) questions.push_back(question);
        if (!answers_ || question.find('?') == std::string::npos) return false;
        *answer = "1\r\n";
        return true;
    }
    std::vector<std::string> questions;

  private:
    bool answers_;
};

// The controller's side of one dialogue and what the library must do with it.
struct Script {
    std::string output;                // after the LOAD or SAVE command
    std::string outside;               // the text printed outside the frames, a 0x01 for each frame
    std::string saved;                 // a save: the file the data lines make
    bool must_fail = false;            // a save: a refused line, a second open, no word
    std::vector<std::string> replies;  // a load: every reply, in order
    std::size_t closed_at = 0;         // where the output ends the file ('E'), or npos
};

void add_message(lumo_fuzz::TextMaker& make, Script* script, bool with_line_end) {
    std::string text = make.fill(make.length(), kMessageAlphabet);
    // Never a prompt, never an ENQ: a message starts with a letter.
    text.insert(0, 1, 'M');
    make.sprinkle(&text, kMessageExtras, kPhrases, 1);
    if (with_line_end) text += "\r\n";
    // A frame splits a line from its third byte on only.
    if (!with_line_end && text.size() < 2) text += 'N';
    script->output += text;
    script->outside += text;
}

void add_text(Script* script, const std::string& text) {
    script->output += text;
    script->outside += text;
}

void add_frame(Script* script, const std::string& frame) {
    script->output += frame;
    script->outside += '\x01';
}

std::string data_line(lumo_fuzz::TextMaker& make) {
    std::string text = make.fill(make.length(), kDataAlphabet);
    make.sprinkle(&text, kDataExtras, kPhrases, 1);
    // A CR that ends the data would be the frame's own line end.
    if (!text.empty() && text.back() == '\r') text.back() = '.';
    if (!text.empty() && text.front() == kSub) text.front() = 's';
    return text;
}

// Options of a save's dialogue, from the flags.
struct SaveShape {
    lumo_fuzz::SaveEnding ending;
    bool stray_bytes;
    bool second_open;
};

Script save_script(lumo_fuzz::FuzzInput& input, lumo_fuzz::TextMaker& make,
                   const SaveShape& shape) {
    Script s;
    add_text(&s, "Saving...(using.rcc)\r\n");
    add_frame(&s, frame('B'));
    while (!input.empty() && s.output.size() < kOutputMax) {
        switch (input.byte() % 6) {
            case 0:
            case 1:
            case 2: {
                std::string text = data_line(make);
                // A lone CR, a blank or a letter that starts the request's
                // line (text of its own for the host).
                if (shape.stray_bytes && text.size() % 3 != 0)
                    add_text(&s, std::string(1, " \rQ"[text.size() % 3]));
                add_frame(&s, frame('D', text));
                s.saved += text + "\r\n";
                break;
            }
            case 3:
                add_message(make, &s, (input.byte() & 1) != 0);
                break;
            case 4: {
                std::string text = data_line(make);
                text.insert(text.size() / 2, 1, '\0');
                add_frame(&s, frame('D', text));
                s.must_fail = true;
                break;
            }
            default:
                add_frame(&s, frame(shape.second_open ? 'B' : 'F'));
                s.must_fail = s.must_fail || shape.second_open;
                break;
        }
    }
    s.closed_at = std::string::npos;
    switch (shape.ending) {
        case lumo_fuzz::SaveEnding::kClosed:
            add_frame(&s, frame('D', std::string(1, kSub)));
            add_frame(&s, frame('E'));
            s.closed_at = s.output.size();
            add_text(&s, "Save completed\r\n");
            break;
        case lumo_fuzz::SaveEnding::kEndMarkOnly:
            add_frame(&s, frame('D', std::string(1, kSub)));
            add_text(&s, "Save completed\r\n");
            break;
        case lumo_fuzz::SaveEnding::kBrokenOff:
            add_text(&s, "Aborted\r\n");
            s.must_fail = true;
            break;
    }
    return s;
}

Script load_script(lumo_fuzz::FuzzInput& input, lumo_fuzz::TextMaker& make,
                   const std::string& file) {
    Script s;
    add_text(&s, "Loading...(using.rcc)\r\n");
    add_frame(&s, frame('A'));
    s.replies.push_back(reply('A', "    0"));
    std::size_t position = 0;
    while (!input.empty() && s.output.size() < kOutputMax) {
        switch (input.byte() % 4) {
            case 0:
            case 1: {
                // A run of reads, as many as the input says.
                for (int n = 1 + input.byte() % 24; n > 0; --n) {
                    add_frame(&s, frame('C'));
                    std::string data = file.substr(std::min(position, file.size()), kBlock);
                    position += data.size();
                    s.replies.push_back(reply('C', "    0", data.empty() ? "\x1a" : data));
                }
                break;
            }
            case 2:
                add_message(make, &s, (input.byte() & 1) != 0);
                break;
            default:
                add_frame(&s, frame('F'));
                s.replies.push_back(reply('F', "    0"));
                break;
        }
    }
    add_frame(&s, frame('E'));
    s.replies.push_back(reply('E', "    0"));
    s.closed_at = s.output.size();
    add_text(&s, "Load completed\r\n");
    return s;
}

// Whether a question the host saw is a piece of the text printed outside the
// frames (control bytes blanked; the first placeholder holds the file name).
bool printed_outside(const std::string& question, const Script& script, const std::string& name) {
    const std::string seen = blanked(question);
    std::string text = blanked(script.outside);
    if (text.find(seen) != std::string::npos) return true;
    std::size_t at = text.find("(using.rcc)");
    return at != std::string::npos && text.replace(at + 1, 9, name).find(seen) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64 * 1024) return 0;
    lumo_fuzz::FuzzInput input(data, size);
    const auto [flags, splits] = lumo_fuzz::read_peer_head(input);
    const bool save = (flags & 1) != 0;
    const bool cut = (flags & 4) != 0;
    lumo_fuzz::TextMaker make(&input);

    static const lumo_fuzz::HostFile host_file("lumo-fuzz-term-dialogue-");
    static const lumo_fuzz::HostFile log_file("lumo-fuzz-term-log-");
    log_file.write("");
    std::string file = lumo_fuzz::HostFile::kProgram;
    if (!save) {
        for (int lines = input.byte() % 6; lines > 0; --lines) {
            std::string text = data_line(make);
            std::replace(text.begin(), text.end(), '\r', '.');
            file += text + "\r\n";
        }
    }
    host_file.write(file);

    const SaveShape shape{lumo_fuzz::save_ending(flags >> 3), (flags & 0x20) != 0,
                          (flags & 0x40) != 0};
    Script script = save ? save_script(input, make, shape) : load_script(input, make, file);
    std::size_t cut_at = std::string::npos;
    if (cut) {
        cut_at = (input.byte() | (static_cast<std::size_t>(input.byte()) << 8) |
                  (static_cast<std::size_t>(input.byte()) << 16)) %
                 (script.output.size() + 1);
        script.output.resize(cut_at);
    } else {
        script.output += "> ";
    }

    Host host((flags & 2) != 0);
    lumo_fuzz::ScriptedPeer peer(&host, {"> ", script.output}, splits);
    peer.set_transfer_timeout(1);  // the whole dialogue is in the ring before a read
    peer.connect();
    peer.wait_for_first_segment();
    peer.start_log(log_file.path().c_str());
    const std::int32_t result = save ? peer.save(host_file.path().c_str(), nullptr, nullptr)
                                     : peer.load(host_file.path().c_str(), nullptr);
    if (lumo_fuzz::tracing()) {
        std::fprintf(stderr, "%s: result %d, %s, must fail %d, output %zu bytes\n",
                     save ? "save" : "load", result, cut ? "cut" : "whole", script.must_fail,
                     script.output.size());
        std::fprintf(stderr, "file now %zu bytes, expected %zu, previous %zu\n",
                     host_file.content().size(), save ? script.saved.size() : file.size(),
                     file.size());
        for (const std::string& question : host.questions)
            std::fprintf(stderr, "question: %zu bytes: %.60s\n", question.size(), question.c_str());
        for (const std::string& frame : sent_frames(peer.sent()))
            std::fprintf(stderr, "reply frame: %zu bytes: %.12s\n", frame.size(), frame.c_str());
        std::fprintf(stderr, "replies expected: %zu\n", script.replies.size());
        std::fprintf(stderr, "output: %s\n", script.output.substr(0, 400).c_str());
    }
    check(result >= 0 || result == -1 || result == -3);
    check(host_file.alone());

    if (save) {
        lumo_fuzz::check_save_outcome(
            result, host_file.content(), file, script.saved, cut, script.must_fail,
            script.closed_at != std::string::npos && cut_at >= script.closed_at);
    } else {
        check(host_file.content() == file);
        const std::vector<std::string> frames = sent_frames(peer.sent());
        check(frames.size() <= script.replies.size());
        check(std::equal(frames.begin(), frames.end(), script.replies.begin()));
        if (cut) {
            check(result < 0);
        } else {
            check(result >= 0);
            check(frames.size() == script.replies.size());
        }
    }
    for (const std::string& question : host.questions)
        check(printed_outside(question, script, host_file.path()));
    peer.stop_log();
    check(log_file.content().find_first_of("\x02\x05") == std::string::npos);
    return 0;
}
