// A small controller on a loopback port for the tests that need one that
// misbehaves in ways the simulator does not: it takes the opener and the
// login line of each connection, shows the prompt, and then hands the
// connection to the test's handler on a thread of its own.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "port/net.h"

namespace lumo_test {

class LoginPeer {
  public:
    // Runs after the prompt with the connection and the login name. Once it
    // returns, the peer reads and drops everything until the session closes.
    using Handler = std::function<void(LoginPeer& peer, port::Socket s, const std::string& login)>;

    explicit LoginPeer(Handler handler) : handler_(std::move(handler)) {
        const std::uint8_t loopback[4] = {127, 0, 0, 1};
        listener_ = port::tcp_listen(loopback, 0, &port_);
        accepting_ = std::jthread([this] { accept_loop(); });
    }
    LoginPeer(const LoginPeer&) = delete;
    LoginPeer& operator=(const LoginPeer&) = delete;
    ~LoginPeer() {
        port::shutdown_both(listener_);
        accepting_.join();
        hang_up();             // a session the library failed to close must not keep us here
        connections_.clear();  // joins them
        port::close_socket(listener_);
    }

    std::uint16_t port() const { return port_; }
    // Shuts every open connection down; a handler waiting in wait_for_hang_up
    // returns.
    void hang_up() {
        std::lock_guard<std::mutex> lock(lock_);
        hung_up_ = true;
        for (port::Socket s : sockets_) port::shutdown_both(s);
        hung_up_changed_.notify_all();
    }
    // For a handler that stops reading: blocks until hang_up.
    void wait_for_hang_up() {
        std::unique_lock<std::mutex> lock(lock_);
        hung_up_changed_.wait(lock, [this] { return hung_up_; });
    }
    // Waits, within a bound, until condition holds.
    template <typename Condition, typename Duration>
    static bool wait_for(Condition condition, Duration bound) {
        auto deadline = std::chrono::steady_clock::now() + bound;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // Reads until text holds until; false when the session went away first.
    static bool read_until(port::Socket s, std::string* text, const char* until) {
        char buf[4096];
        while (text->find(until) == std::string::npos) {
            int n = port::recv_some(s, buf, sizeof buf);
            if (n <= 0) return false;
            text->append(buf, n);
        }
        return true;
    }

  private:
    void accept_loop() {
        for (;;) {
            port::Socket s = port::tcp_accept(listener_);
            if (s == port::kNoSocket) return;
            {
                std::lock_guard<std::mutex> lock(lock_);
                sockets_.push_back(s);
            }
            connections_.emplace_back([this, s] { serve(s); });
        }
    }
    void serve(port::Socket s) {
        std::string in;
        if (read_until(s, &in, "\r\n")) {
            // The opener is five bytes; the login name follows it.
            std::string login = in.substr(5, in.find("\r\n") - 5);
            port::send_all(s, "> ", 2);
            handler_(*this, s, login);
        }
        char buf[4096];
        while (port::recv_some(s, buf, sizeof buf) > 0) {
        }
        std::lock_guard<std::mutex> lock(lock_);
        sockets_.erase(std::find(sockets_.begin(), sockets_.end(), s));
        port::close_socket(s);
    }

    Handler handler_;
    port::Socket listener_ = port::kNoSocket;
    std::uint16_t port_ = 0;
    std::mutex lock_;
    std::condition_variable hung_up_changed_;
    bool hung_up_ = false;
    std::vector<port::Socket> sockets_;      // the connections still open
    std::vector<std::jthread> connections_;  // only the accepting thread adds to it
    std::jthread accepting_;
};

}  // namespace lumo_test
