// A pseudo-terminal for the serial tests: the session opens its device end
// through "COM1 device=PATH", the test plays the controller on the far end.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "port/serial.h"

namespace lumo_test {

class PtyLine {
  public:
    PtyLine() {
        if (!port::open_pty(&master_, &device_end_, &path_)) ADD_FAILURE() << "no pseudo-terminal";
    }
    ~PtyLine() {
        hang_up();
        port::serial_close(device_end_);
    }
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    bool ok() const { return master_ != port::kNoSerialPort || hung_up_; }
    const std::string& path() const { return path_; }
    std::string descriptor(const std::string& settings = "") const {
        return "COM1 " + settings + (settings.empty() ? "" : " ") + "device=" + path_;
    }

    // The controller's bytes.
    void feed(const std::string& bytes) {
        if (master_ != port::kNoSerialPort)
            port::serial_write(master_, bytes.data(), static_cast<int>(bytes.size()));
    }
    // What the session sent: exactly max bytes, or fewer when wait_ms passed
    // without more.
    std::string sent(std::size_t max, int wait_ms = 5000) {
        std::string out;
        char buf[4096];
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        while (out.size() < max && master_ != port::kNoSerialPort) {
            int n = port::serial_read(master_, buf,
                                      static_cast<int>(std::min(sizeof buf, max - out.size())));
            if (n > 0) {
                out.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (n < 0 || left.count() <= 0) break;
            port::serial_wait_readable(master_, static_cast<std::int32_t>(left.count()));
        }
        return out;
    }
    // Reads what the session sent up to and including the first `end`.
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
        if (master_ == port::kNoSerialPort) return;
        port::serial_close(master_);
        master_ = port::kNoSerialPort;
        hung_up_ = true;
    }

  private:
    port::SerialPort master_ = port::kNoSerialPort;
    port::SerialPort device_end_ = port::kNoSerialPort;
    std::string path_;
    bool hung_up_ = false;
};

}  // namespace lumo_test
