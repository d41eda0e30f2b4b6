/*
 * Works the terminal over a plain socket. login comes first, since it creates the socket the other
 * methods use. Both read methods share pending_: read_through leaves there what came after its
 * mark, and read_some hands that out before it receives more, so the byte order holds when callers
 * mix the two.
 */
#include "bench/raw_terminal.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace bench {

namespace {
const char kOpener[] = {'\xFF', '\xFA', '\x18', '\xF0', '\x0A'};
const std::uint8_t kLoopback[4] = {127, 0, 0, 1};
constexpr int kConnectTimeoutMs = 3000;
constexpr int kReadPiece = 64 * 1024;
}  // namespace

RawTerminal::~RawTerminal() {
    if (sock_ != port::kNoSocket) {
        if (port::shutdown_both(sock_)) port::close_socket(sock_);
    }
}

bool RawTerminal::login(std::uint16_t port, bool quick_ack, int pause_ms) {
    sock_ = port::tcp_socket();
    if (sock_ == port::kNoSocket) return false;
    port::set_nodelay(sock_, true);
    quick_ack_ = quick_ack;
    if (quick_ack_) port::enable_quick_ack(sock_);
    if (port::connect_with_timeout(sock_, kLoopback, port, kConnectTimeoutMs) != 0) return false;
    // The array has no closing zero, so its length is passed along.
    if (!send(std::string_view(kOpener, sizeof kOpener))) return false;
    if (pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    return send("tuvim\r\n") && read_through("> ");
}

bool RawTerminal::send(std::string_view bytes) {
    return port::send_all(sock_, bytes.data(), bytes.size());
}

bool RawTerminal::read_through(std::string_view mark, std::string* got) {
    std::size_t searched = 0;
    for (;;) {
        std::size_t at = pending_.find(mark, searched);
        if (at != std::string::npos) {
            std::size_t end = at + mark.size();
            if (got != nullptr) got->assign(pending_, 0, end);
            pending_.erase(0, end);
            return true;
        }
        // A mark may straddle two reads, so the next search steps back by its length less one:
        // with 10 bytes held and a mark of 2, it resumes at 9.
        searched = pending_.size() >= mark.size() ? pending_.size() - mark.size() + 1 : 0;
        char buf[kReadPiece];
        int n = port::recv_some(sock_, buf, sizeof buf);
        if (n <= 0) return false;
        if (quick_ack_) port::rearm_quick_ack(sock_);
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

int RawTerminal::read_some(char* buf, int len) {
    if (!pending_.empty()) {
        // Returns held bytes alone, even if fewer than len, rather than wait on the socket for
        // more.
        int n = static_cast<int>(std::min<std::size_t>(pending_.size(), len));
        std::memcpy(buf, pending_.data(), static_cast<std::size_t>(n));
        pending_.erase(0, static_cast<std::size_t>(n));
        return n;
    }
    return port::recv_some(sock_, buf, len);
}

}  // namespace bench
