/*
 * Plays the host's side of a LOAD or SAVE over a RawTerminal. load and save note the path and
 * start run, which splits the incoming bytes into frames and text; serve carries out each framed
 * request on file_ and answers through reply. Most trouble only sets failed_ while the dialogue
 * goes on, and run turns that into its result once the prompt arrives. A lost connection ends run
 * at once.
 */
#include "bench/file_dialogue.h"

#include <vector>

#include "comm/control_bytes.h"

namespace bench {

namespace {

using Zocc::kEnq;
using Zocc::kEtb;
using Zocc::kStx;
using Zocc::kSub;

// Most file bytes in one 'C' answer: a file of 6000 bytes goes out as 2910, 2910 and 180, then a
// lone SUB.
constexpr std::size_t kBlockSize = 2910;

}  // namespace

RawFileDialogue::RawFileDialogue(RawTerminal& terminal, int read_piece)
    : terminal_(terminal), read_piece_(read_piece) {}

RawFileDialogue::~RawFileDialogue() {
    if (file_ != nullptr) std::fclose(file_);
}

bool RawFileDialogue::load(const std::string& path) {
    path_ = path;
    return run("LOAD using.rcc\n");
}

bool RawFileDialogue::save(const std::string& path) {
    path_ = path;
    return run("SAVE using.rcc\n");
}

// Reads the controller's output: a frame runs from ENQ to ETB, anything else
// is text, and a ">" at the start of a text line is the prompt.
bool RawFileDialogue::run(const std::string& command) {
    failed_ = false;
    if (!terminal_.send(command)) return false;
    std::vector<char> buf(static_cast<std::size_t>(read_piece_));
    // Kept across reads, because a frame may arrive in several pieces, down to single bytes.
    std::string frame;
    bool in_frame = false;
    bool line_start = false;  // the echo of the command comes first
    for (;;) {
        int n = terminal_.read_some(buf.data(), read_piece_);
        if (n <= 0) return false;
        for (int i = 0; i < n; ++i) {
            char c = buf[static_cast<std::size_t>(i)];
            if (in_frame) {
                frame += c;
                if (c != kEtb) continue;
                serve(frame);
                in_frame = false;
                // A prompt may follow the ETB directly, with no line end between.
                line_start = true;
            } else if (c == kEnq) {
                frame.assign(1, c);
                in_frame = true;
            } else if (c == '>' && line_start) {
                // The prompt's blank and anything after it stay for later.
                terminal_.pending().insert(0, buf.data() + i + 1,
                                           static_cast<std::size_t>(n - i - 1));
                if (file_ != nullptr) {
                    std::fclose(file_);
                    file_ = nullptr;
                    failed_ = true;  // the controller never closed the file
                }
                return !failed_;
            } else {
                // A ">" further along a line, as in "a > b", is therefore plain text.
                line_start = c == '\n';
            }
        }
    }
}

void RawFileDialogue::serve(const std::string& request) {
    // The frame still holds its ENQ and STX, so the code is the third byte. A shorter frame falls
    // through to the default answer.
    char code = request.size() >= 3 ? request[2] : '?';
    switch (code) {
        case 'A':
        case 'B': {
            // A second open is refused; the open file stays in use.
            bool opened = false;
            if (file_ == nullptr) {
                // Binary modes keep the CR LF line ends as they are.
                file_ = std::fopen(path_.c_str(), code == 'A' ? "rb" : "wb");
                opened = file_ != nullptr;
            }
            reply(code, opened ? 0 : -3);
            break;
        }
        case 'C': {
            if (file_ == nullptr) {
                reply('C', -3);
                break;
            }
            char block[kBlockSize];
            std::size_t got = std::fread(block, 1, sizeof block, file_);
            // A short last block goes out as data; SUB follows only on the next request, when
            // nothing is left.
            reply('C', 0, got == 0 ? std::string(1, kSub) : std::string(block, got));
            break;
        }
        case 'D': {
            if (file_ == nullptr) {
                reply('D', -3);
                break;
            }
            // SUB in place of a line marks the end of the data: nothing is written, and 'E' closes
            // the file.
            if (request.size() > 3 && request[3] == kSub) break;
            std::size_t end = request.find_first_of("\r\n", 3);
            // Without a line end the data stops before the ETB: for "A" and ETB at positions 3 and
            // 4, end is 4 and the line is "A".
            if (end == std::string::npos) end = request.size() - 1;
            std::string line = request.substr(3, end - 3) + "\r\n";
            // 'D' gets no reply, so a failed write is only remembered for run's result.
            if (std::fwrite(line.data(), 1, line.size(), file_) != line.size()) failed_ = true;
            break;
        }
        case 'E':
            reply('E', file_ != nullptr && std::fclose(file_) == 0 ? 0 : -3);
            // Cleared even when fclose fails, as the stream may not be used again after it.
            file_ = nullptr;
            break;
        default:
            reply(code, 0);
            break;
    }
}

void RawFileDialogue::reply(char code, int status, const std::string& data) {
    if (status != 0) failed_ = true;
    char head[16];
    // The status is padded to five places, so 0 becomes four blanks and "0", and -3 three blanks
    // and "-3".
    std::snprintf(head, sizeof head, "%c%c%5d", kStx, code, status);
    if (!terminal_.send(head + data + kEtb)) failed_ = true;
}

}  // namespace bench
