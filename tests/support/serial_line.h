// A serial line for the tests: a session opens one end through its COM
// descriptor, the test (or the simulator) plays the controller on the other.
//
// Natively the line is a new pseudo-terminal, its device end named by
// "device=PATH". Under Wine, scripts/wine-run maps a port COMn of the test
// prefix to a pseudo-terminal and names it in LUMO_TEST_SERIAL ("n port"):
// the session opens "COMn" and the test reaches the far end through a
// loopback connection that the script pumps to the pseudo-terminal.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "port/net.h"
#include "sim/serial_line.h"

namespace lumo_test {

// Under Wine a COM port is a pseudo-terminal seen through Wine's serial
// layer, which neither keeps the port exclusive nor fails a read once the
// far end has gone; a Windows host's own ports do both.
#ifdef _WIN32
constexpr bool kSerialLineIsWine = true;
#else
constexpr bool kSerialLineIsWine = false;
#endif

class TestSerialLine {
  public:
    TestSerialLine() {
        if ((pty_ = qorsim::SerialLine::open_pty())) {
            channel_ = pty_->take_channel();
            device_ = "device=" + pty_->path();
            return;
        }
        const char* mapped = std::getenv("LUMO_TEST_SERIAL");
        int com = 0;
        int tcp_port = 0;
        if (mapped == nullptr || !(std::istringstream(mapped) >> com >> tcp_port)) return;
        static const std::uint8_t kLoopback[4] = {127, 0, 0, 1};
        port::Socket s = port::tcp_socket();
        if (s != port::kNoSocket &&
            port::connect_with_timeout(s, kLoopback, static_cast<std::uint16_t>(tcp_port), 5000) ==
                0) {
            channel_ = s;
            com_ = "COM" + std::to_string(com);
        } else if (s != port::kNoSocket) {
            port::close_socket(s);
        }
    }
    ~TestSerialLine() {
        hang_up();
        pty_.reset();
    }
    TestSerialLine(const TestSerialLine&) = delete;
    TestSerialLine& operator=(const TestSerialLine&) = delete;

    bool ok() const { return channel_ != port::kNoSocket; }
    std::string descriptor(const std::string& settings = "") const {
        std::string d = com_;
        if (!settings.empty()) d += " " + settings;
        if (!device_.empty()) d += " " + device_;
        return d;
    }
    // Hands the controller's end to the simulator (Simulator::attach_serial).
    port::Socket take_channel() {
        port::Socket s = channel_;
        channel_ = port::kNoSocket;
        return s;
    }

    // The controller's bytes.
    void feed(const std::string& bytes) {
        if (channel_ != port::kNoSocket) port::send_all(channel_, bytes.data(), bytes.size());
    }
    // What the session sent: exactly max bytes, or fewer when wait_ms passed
    // without more.
    std::string sent(std::size_t max, int wait_ms = 5000) {
        std::string out;
        char buf[4096];
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        while (out.size() < max && channel_ != port::kNoSocket) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (port::wait_readable(
                    channel_, static_cast<std::int32_t>(left.count() > 0 ? left.count() : 0)) != 1)
                break;
            int n = port::recv_some(channel_, buf,
                                    static_cast<int>(std::min(sizeof buf, max - out.size())));
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
    // What the session sent up to and including the first `end`.
    std::string sent_through(char end, int wait_ms = 5000) {
        std::string out;
        while (out.empty() || out.back() != end) {
            std::string c = sent(1, wait_ms);
            if (c.empty()) break;
            out += c;
        }
        return out;
    }
    // The far end goes away: the session's reads fail.
    void hang_up() {
        if (channel_ == port::kNoSocket) return;
        port::shutdown_both(channel_);
        port::close_socket(channel_);
        channel_ = port::kNoSocket;
    }

  private:
    std::unique_ptr<qorsim::SerialLine> pty_;
    port::Socket channel_ = port::kNoSocket;
    std::string com_ = "COM1";
    std::string device_;
};

}  // namespace lumo_test
