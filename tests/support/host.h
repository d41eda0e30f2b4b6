// The host's side of a terminal connection for the simulator's tests: a real
// loopback socket, read with bounded waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "port/net.h"

namespace qorsim_test {

using namespace std::chrono_literals;

// Generous bound for anything that should happen at once.
constexpr std::chrono::milliseconds kWait = 10s;

inline const std::string kOpener("\xFF\xFA\x18\xF0\x0A", 5);

class Host {
  public:
    explicit Host(std::uint16_t port) {
        static const std::uint8_t kLoopback[4] = {127, 0, 0, 1};
        socket_ = port::tcp_socket();
        if (socket_ != port::kNoSocket &&
            port::connect_with_timeout(socket_, kLoopback, port, 5000) != 0) {
            port::close_socket(socket_);
            socket_ = port::kNoSocket;
        }
    }
    ~Host() {
        if (socket_ != port::kNoSocket) port::close_socket(socket_);
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    bool connected() const { return socket_ != port::kNoSocket; }

    bool send(std::string_view bytes) {
        return port::send_all(socket_, bytes.data(), bytes.size());
    }

    // Everything received up to and including the first occurrence of
    // needle; the rest stays for the next read. Nothing on time-out or end.
    std::optional<std::string> read_until(std::string_view needle,
                                          std::chrono::milliseconds timeout = kWait) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        compact();
        for (;;) {
            std::size_t at = buffer_.find(needle);
            if (at != std::string::npos) {
                std::string out = buffer_.substr(0, at + needle.size());
                buffer_.erase(0, at + needle.size());
                return out;
            }
            if (!fill(deadline)) return std::nullopt;
        }
    }

    // Logs in as the library does: the opener, the name, CR LF; returns what
    // the controller printed up to its first prompt.
    std::optional<std::string> login(std::string_view name = "tuvim") {
        send(kOpener);
        send(std::string(name) + "\r\n");
        return read_until("\n> ");
    }

    // One command line and its whole answer up to the next prompt.
    std::optional<std::string> command(std::string_view line) {
        send(std::string(line) + "\n");
        return read_until("\r\n> ");
    }

    // Reads until the controller closes; everything not read before. Nothing
    // when the connection is still open at the time-out.
    std::optional<std::string> read_to_end(std::chrono::milliseconds timeout = kWait) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!ended_) {
            if (!fill(deadline) && !ended_) return std::nullopt;
        }
        compact();
        return std::exchange(buffer_, std::string());
    }

    // The next byte, or -1 on time-out or end.
    int next_byte(std::chrono::milliseconds timeout = kWait) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (pos_ >= buffer_.size()) {
            if (!fill(deadline)) return -1;
        }
        return static_cast<unsigned char>(buffer_[pos_++]);
    }

    std::string pending() const { return buffer_.substr(pos_); }

  private:
    // Drops what next_byte has taken.
    void compact() {
        buffer_.erase(0, pos_);
        pos_ = 0;
    }

    bool fill(std::chrono::steady_clock::time_point deadline) {
        if (ended_) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (port::wait_readable(socket_, static_cast<std::int32_t>(left.count())) != 1)
            return false;
        char buf[65536];
        int n = port::recv_some(socket_, buf, sizeof buf);
        if (n <= 0) {
            ended_ = true;
            return false;
        }
        if (pos_ == buffer_.size()) compact();
        buffer_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    port::Socket socket_ = port::kNoSocket;
    std::string buffer_;
    std::size_t pos_ = 0;  // next_byte's place in buffer_
    bool ended_ = false;
};

}  // namespace qorsim_test
