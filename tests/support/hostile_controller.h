// A controller that misbehaves as a script says: one connection on a
// loopback port, played by a thread of the test. It logs the library in and
// answers the factory's probe like a controller, then the script takes over.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "port/net.h"

namespace lumo_test {

class HostileController {
  public:
    // The controller's side of the connection, for the script.
    class Line {
      public:
        explicit Line(port::Socket s, const std::atomic<bool>& stopping)
            : s_(s), stopping_(stopping) {}
        bool stopping() const { return stopping_; }
        bool send(const std::string& bytes) {
            return !stopping_ && port::send_all(s_, bytes.data(), bytes.size());
        }
        // Reads up to and including needle; false on close, stop or time-out.
        bool read_until(const std::string& needle, std::string* got = nullptr,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
            auto deadline = std::chrono::steady_clock::now() + timeout;
            for (;;) {
                std::size_t at = pending_.find(needle);
                if (at != std::string::npos) {
                    if (got != nullptr) *got = pending_.substr(0, at + needle.size());
                    pending_.erase(0, at + needle.size());
                    return true;
                }
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (stopping_ || left.count() <= 0) return false;
                int ready = port::wait_readable(s_, std::min<std::int64_t>(left.count(), 50));
                if (ready < 0) return false;
                if (ready == 0) continue;
                char buf[4096];
                int n = port::recv_some(s_, buf, sizeof buf);
                if (n <= 0) return false;
                pending_.append(buf, static_cast<std::size_t>(n));
            }
        }
        // Throws away what the library sent so far, without waiting.
        void discard_input() {
            pending_.clear();
            char buf[4096];
            while (port::wait_readable(s_, 0) == 1 && port::recv_some(s_, buf, sizeof buf) > 0) {
            }
        }
        // The login and the factory's probe, as a controller answers them.
        bool log_in() {
            return read_until("\r\n") && send("\r\n> ") && read_until("type \"\"\n") &&
                   send("type \"\"\r\n\r\n> ");
        }
        // Reads one command line and echoes it; the line without its LF.
        bool take_command(std::string* line) {
            std::string got;
            if (!read_until("\n", &got)) return false;
            got.pop_back();
            if (line != nullptr) *line = got;
            return send(got + "\r\n");
        }

      private:
        port::Socket s_;
        const std::atomic<bool>& stopping_;
        std::string pending_;
    };

    using Script = std::function<void(Line&)>;

    explicit HostileController(Script script) : script_(std::move(script)) {
        static const std::uint8_t kLoopback[4] = {127, 0, 0, 1};
        listener_ = port::tcp_listen(kLoopback, 0, &port_);
        thread_ = std::thread([this] { run(); });
    }
    ~HostileController() { stop(); }
    HostileController(const HostileController&) = delete;
    HostileController& operator=(const HostileController&) = delete;

    // Ends the script (its sends fail, its reads return false) and closes.
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ != port::kNoSocket) port::close_socket(listener_);
        listener_ = port::kNoSocket;
    }

    std::string descriptor(int conn_timeout = 2000) const {
        return "TCP 127.0.0.1 " + std::to_string(port_) + " " + std::to_string(conn_timeout) + " 1";
    }
    bool script_done() const { return done_; }

  private:
    void run() {
        port::Socket s = port::kNoSocket;
        while (!stopping_ && s == port::kNoSocket) {
            if (port::wait_readable(listener_, 50) == 1) s = port::tcp_accept(listener_);
        }
        if (s == port::kNoSocket) return;
        Line line(s, stopping_);
        script_(line);
        done_ = true;
        // Hold the connection open until the test ends or the library
        // closes it: a close is a fault of its own, which a script chooses
        // by returning early.
        char buf[4096];
        while (!stopping_) {
            int ready = port::wait_readable(s, 50);
            if (ready < 0 || (ready == 1 && port::recv_some(s, buf, sizeof buf) <= 0)) break;
        }
        port::shutdown_both(s);
        port::close_socket(s);
    }

    Script script_;
    port::Socket listener_ = port::kNoSocket;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace lumo_test
