// The receiver thread: reads the channel one byte at a time and stores the
// bytes as lines in the receive buffer.
#include <chrono>

#include "comm/rcc_commu.h"

namespace Zocc {

namespace {

constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kEnq = 0x05;
constexpr std::uint8_t kLf = 0x0A;
constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kDle = 0x10;
constexpr std::uint8_t kEtb = 0x17;
constexpr std::uint8_t kPrompt = '>';

}  // namespace

void CCommuImpl::start_receiver() {
    receiver_stopped = false;  // alive from the start, not only once scheduled
    receiver_thread = std::thread(&CCommuImpl::rcv_thread, this);
}

void CCommuImpl::rcv_thread(CCommuImpl* session) {
    session->receiver_stopped = false;
    session->rcv_threadBody();
    session->receiver_stopped = true;
}

void CCommuImpl::join_receiver() {
    stopping_ = true;
    if (receiver_thread.joinable()) receiver_thread.join();
}

int CCommuImpl::rcv_threadBody() {
    std::uint8_t c = 0;

    // Everything before the controller's first prompt (greeting, login
    // question, the echo of the login name) is dropped.
    int column = 0;
    for (;;) {
        if (recv(&c, 1) <= 0) return -1;
        if (c == kLf || c == kDle) {
            column = 0;
        } else if (c == kPrompt && column == 0) {
            break;
        } else {
            ++column;
        }
    }
    link_state = 1;
    log_echo = true;

    std::uint8_t eol_char = kLf;
    int unput_c = -1;
    std::uint32_t line_len = 0;
    std::uint32_t since_break = 0;
    for (;;) {
        // No byte is dropped: while the ring is full the channel is not read.
        while (rbuff.full()) {
            if (stopping_) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (unput_c >= 0) {
            rbuff.put(static_cast<std::uint16_t>(unput_c));
            unput_c = -1;
            since_break = 0;
            continue;
        }
        if (recv(&c, 1) <= 0) {
            link_state = 3;
            return -1;
        }

        bool store = true;
        bool log = true;
        if (c == kStx && raw_mode == 0) {
            eol_char = kEtb;
            log_echo = false;
            log = false;
        } else if (c == kEnq) {
            log_echo = false;
            log = false;
            if (since_break >= 2) {
                // A frame always starts a line of its own.
                unput_c = c;
                rbuff.put(RecvBuffer::kBreak);
                store = false;
            }
        }
        if (log && log_echo && c != kCr) log_char(static_cast<char>(c));

        bool line_done = true;
        if (!store) {
        } else if (raw_mode != 0) {
            rbuff.put(RecvBuffer::kLineEnd | c);
        } else if (c == eol_char) {
            rbuff.put(RecvBuffer::kLineEnd | c);
            log_echo = true;
            eol_char = kLf;
        } else if (c == kDle) {
            rbuff.put(RecvBuffer::kLineEnd | c);
        } else if (c == kPrompt && line_len == 0) {
            rbuff.put(RecvBuffer::kLineEnd | c);
        } else {
            rbuff.put(c);
            ++line_len;
            ++since_break;
            line_done = false;
        }
        if (line_done) {
            rbuff.release_line();
            line_len = 0;
            since_break = 0;
        }
    }
}

}  // namespace Zocc
