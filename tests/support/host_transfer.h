// The host's side of a LOAD or SAVE for the simulator's tests: serves the
// controller's file requests from memory, answers its questions from a
// table, and keeps what it saw, until the controller's prompt.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "comm/control_bytes.h"
#include "support/host.h"

namespace qorsim_test {

using Zocc::kEnq;
using Zocc::kEtb;
using Zocc::kStx;
using Zocc::kSub;
inline constexpr std::size_t kBlockSize = 2910;

struct HostFile {
    // Served to 'A' and 'C'.
    std::string content;
    // Written by 'D': each line and CR LF.
    std::string saved;
    // Replies -3 to this many open requests ('A' or 'B') first.
    int failing_opens = 0;
    // Replies -3 to every 'D' line.
    bool failing_writes = false;
    // Replies nothing to requests at all.
    bool mute = false;
    // Returns from serve once this many requests were handled (0: never).
    std::size_t stop_after = 0;
    // Question (the end of a text without line end) and the typed answer.
    std::vector<std::pair<std::string, std::string>> answers;

    // What the controller sent: each request as code and data, the lines of
    // text (with their line ends) and the questions it asked.
    std::vector<std::string> requests;
    std::vector<std::string> lines;
    std::vector<std::string> questions;

    // Plays the host up to the prompt "> " at the start of a line (or up to
    // stop_after requests); false when the connection ended or went quiet.
    bool serve(Host& host) {
        std::string text;
        for (;;) {
            int c = host.next_byte();
            if (c < 0) return false;
            if (c == kEnq) {
                if (!request(host)) return false;
                if (stop_after != 0 && requests.size() >= stop_after) return true;
                continue;
            }
            text += static_cast<char>(c);
            if (c == '\n') {
                lines.push_back(std::exchange(text, std::string()));
                continue;
            }
            if (text == "> ") return true;
            for (const auto& [question, answer] : answers) {
                if (text.size() >= question.size() &&
                    text.compare(text.size() - question.size(), question.size(), question) == 0) {
                    questions.push_back(std::exchange(text, std::string()));
                    host.send(answer);
                    break;
                }
            }
        }
    }

    // Codes of the requests, in order ("ACCE").
    std::string codes() const {
        std::string out;
        for (const std::string& r : requests) out += r[0];
        return out;
    }

  private:
    bool request(Host& host) {
        if (host.next_byte() != kStx) return false;
        std::string frame;
        for (int c = host.next_byte(); c != kEtb; c = host.next_byte()) {
            if (c < 0) return false;
            frame += static_cast<char>(c);
        }
        if (frame.empty()) return false;
        requests.push_back(frame);
        if (mute) return true;
        char code = frame[0];
        std::string data = frame.substr(1);
        switch (code) {
            case 'A':
            case 'B':
                if (open_ || failing_opens > 0) {
                    if (failing_opens > 0) --failing_opens;
                    return reply(host, code, -3);
                }
                open_ = true;
                read_pos_ = 0;
                if (code == 'B') saved.clear();
                return reply(host, code, 0);
            case 'C': {
                if (!open_) return reply(host, code, -3);
                std::string block = content.substr(read_pos_, kBlockSize);
                read_pos_ += block.size();
                return reply(host, code, 0, block.empty() ? std::string(1, kSub) : block);
            }
            case 'D':
                if (!open_ || failing_writes) return reply(host, code, -3);
                if (data != std::string(1, kSub)) saved += data + "\r\n";
                return true;
            case 'E':
                if (!open_) return reply(host, code, -3);
                open_ = false;
                return reply(host, code, 0);
            default:
                return reply(host, code, 0);
        }
    }

    static bool reply(Host& host, char code, int status, const std::string& data = {}) {
        char head[16];
        std::snprintf(head, sizeof head, "%c%c%5d", kStx, code, status);
        return host.send(head + data + std::string(1, kEtb));
    }

    bool open_ = false;
    std::size_t read_pos_ = 0;
};

}  // namespace qorsim_test
