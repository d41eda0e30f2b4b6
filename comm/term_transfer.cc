#include "comm/term_transfer.h"

#include <cstdio>
#include <cstring>

#include "comm/control_bytes.h"
#include "comm/rcc_commu.h"
#include "comm/rcc_svld.h"

namespace Zocc {

namespace {

constexpr std::size_t kBlockSize = 2910;
constexpr std::int32_t kQuietStep = 250;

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

std::int32_t open_for_reading(CCommuImpl& s, std::string* reply) {
    std::int32_t size = 0;
    std::int32_t status = s.xfer_file.open_for_read(&size);
    if (status == 0) s.xfer_total = size;
    *reply = status_reply('A', status);
    return status;
}

std::int32_t open_for_writing(CCommuImpl& s, std::string* reply) {
    std::int32_t status = s.xfer_file.open_for_write();
    *reply = status_reply('B', status);
    return status;
}

std::int32_t read_block(CCommuImpl& s, std::string* reply) {
    char block[kBlockSize];
    std::size_t n = 0;
    if (s.xfer_file.read(block, sizeof block, &n) != 0 || std::memchr(block, 0, n) != nullptr) {
        // A block the reply cannot carry whole is refused, never cut short.
        *reply = status_reply('C', -3);
        return -3;
    }
    std::string data = n == 0 ? std::string(1, kSub) : std::string(block, n);
    s.owner->on_progress(s.xfer_file.position(), s.xfer_total);
    *reply = status_reply('C', 0, data);
    return 0;
}

std::int32_t write_line(CCommuImpl& s, const std::string& request, std::string* reply) {
    reply->clear();
    std::size_t etb = request.find(kEtb, 3);
    if (!s.xfer_file.is_writing() || etb == std::string::npos) {
        *reply = status_reply('D', -3);
        return -3;
    }
    if (request.size() > 3 && request[3] == kSub) return 0;
    std::size_t end = request.find_first_of("\r\n", 3);
    if (end == std::string::npos) end = request.size() - 1;
    // Binary file: the line end written is CR LF on every platform.
    std::string text = request.substr(3, end - 3) + "\r\n";
    if (s.xfer_file.write(text.data(), text.size()) != 0) {
        *reply = status_reply('D', -3);
        return -3;
    }
    s.owner->on_progress(s.xfer_file.position(), -1);
    return 0;
}

std::int32_t close_file(CCommuImpl& s, std::string* reply) {
    std::int32_t status = s.xfer_file.close();
    *reply = status_reply('E', status);
    return status;
}

// One file request ('A' to 'F'): fills reply (empty for a 'D' that
// succeeded) and returns the status 0 or -3.
std::int32_t serve_file_request(CCommuImpl& session, const std::string& request,
                                std::string* reply) {
    switch (request[2]) {
        case 'A':
            return open_for_reading(session, reply);
        case 'B':
            return open_for_writing(session, reply);
        case 'C':
            return read_block(session, reply);
        case 'D':
            return write_line(session, request, reply);
        case 'E':
            return close_file(session, reply);
        default:
            *reply = status_reply('F', 0);
            return 0;
    }
}

}  // namespace

std::int32_t term_transfer(CCommuImpl& session, bool save) {
    std::int32_t remaining = session.transfer_timeout;
    std::int32_t result = 0;
    std::int32_t count = 0;
    bool substituted = false;
    auto send = [&](const std::string& bytes) {
        if (!bytes.empty()) session.send(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    };

    for (;;) {
        std::string line;
        bool timeouted = false;
        if (session.rbuff.get(&line, kQuietStep, &timeouted) < 0) {
            if (!timeouted) continue;  // a wake-up without a line
            std::string reply;
            if (session.svld_interactive(std::string(), save, &reply)) {
                send(reply);
                if (session.owner->receiver_alive()) continue;
                return -1;
            }
            // Once the receiver has stopped nothing more can arrive: the
            // transfer ends as its time-out would end it.
            if (session.receiver_ended()) return -1;
            // Compared before it is taken off, so that a time-out near the
            // most negative value cannot wrap round.
            if (remaining <= kQuietStep) return -1;
            remaining -= kQuietStep;
            continue;
        }
        remaining = session.transfer_timeout;

        if (is_prompt(line)) return result < 0 ? result : count;
        if (is_file_request(line)) {
            std::string reply;
            result = serve_file_request(session, line, &reply);
            send(reply);
            continue;
        }
        if (!substituted) substituted = subst_file_name(&line, session.xfer_name);
        std::string reply;
        if (session.svld_interactive(line, save, &reply)) {
            ++count;
            send(reply);
        }
    }
}

}  // namespace Zocc
