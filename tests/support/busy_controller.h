// Controllers that never let the host's connect finish, and a connect on a
// thread of its own: for the tests of a connect's bound and of ending the
// connects in progress. The controllers log the host in (or not) and then
// keep its first command busy without ever answering it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "port/net.h"
#include "support/export_helpers.h"

namespace lumo_test {

enum class Busy {
    kNoPrompt,  // takes the login, never shows its prompt
    kTrickle,   // prompt, then one byte every 900 ms once the probe came
    kChatter,   // prompt, then a line every 500 ms that is never the echo
};

// One connection of a controller that never lets the host's connect finish.
// It gives up after a minute, so that a host without a bound fails the test
// instead of hanging it.
class BusyController {
  public:
    explicit BusyController(Busy busy) : busy_(busy) {
        const std::uint8_t loopback[4] = {127, 0, 0, 1};
        listener_ = port::tcp_listen(loopback, 0, &port_);
        thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
    }
    ~BusyController() {
        thread_.request_stop();
        thread_.join();
        port::close_socket(listener_);
    }

    std::string descriptor(int conn_timeout) const {
        return "TCP 127.0.0.1 " + std::to_string(port_) + " " + std::to_string(conn_timeout) + " 1";
    }
    // Waits until the host is where this controller holds it: after its
    // login line (no prompt) or after its probe.
    bool wait_until_holding(std::chrono::steady_clock::duration timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return holding_; });
    }

  private:
    void serve(std::stop_token stop) {
        port::Socket s = port::kNoSocket;
        while (!stop.stop_requested() && s == port::kNoSocket) {
            if (port::wait_readable(listener_, 100) == 1) s = port::tcp_accept(listener_);
        }
        if (s == port::kNoSocket) return;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::string received;
        bool prompted = false;
        auto next_send = std::chrono::steady_clock::now();
        while (!stop.stop_requested() && std::chrono::steady_clock::now() < give_up) {
            if (port::wait_readable(s, 50) == 1) {
                char buf[256];
                int n = port::recv_some(s, buf, sizeof buf);
                if (n <= 0) break;
                received.append(buf, static_cast<std::size_t>(n));
            }
            if (!prompted && received.find("\r\n") != std::string::npos) {
                prompted = true;
                if (busy_ == Busy::kNoPrompt) {
                    hold();
                } else {
                    port::send_all(s, "\r\n> ", 4);
                }
            }
            if (busy_ == Busy::kNoPrompt || received.find("type \"\"\n") == std::string::npos)
                continue;
            hold();
            if (std::chrono::steady_clock::now() < next_send) continue;
            if (busy_ == Busy::kTrickle) {
                port::send_all(s, "x", 1);
                next_send = std::chrono::steady_clock::now() + std::chrono::milliseconds(900);
            } else {
                port::send_all(s, "busy\r\n", 6);
                next_send = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
            }
        }
        port::close_socket(s);
    }

    void hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        holding_ = true;
        changed_.notify_all();
    }

    const Busy busy_;
    port::Socket listener_ = port::kNoSocket;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    std::jthread thread_;
};

// A connect on a thread of its own, with its result and how long it took.
struct Attempt {
    std::string descriptor;
    std::atomic<int> rc{1};
    std::atomic<bool> done{false};
    std::chrono::steady_clock::time_point ended;
    void* handle = nullptr;

    std::jthread start() {
        return std::jthread([this] {
            rc = LumoConnect(descriptor.c_str(), &handle);
            ended = std::chrono::steady_clock::now();
            done = true;
        });
    }
};

}  // namespace lumo_test
