// A transport over one end of a socket pair; the test plays the controller on
// the other end, byte for byte.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "comm/commu.h"
#include "comm/rcc_commu.h"
#include "comm/term_transfer.h"
#include "port/net.h"
#include "port/readable_watch.h"

namespace lumo_test {

class SocketTransport : public Zocc::CCommuImpl {
  public:
    // caller_reads: a reader waiting for a line reads the channel itself, as
    // over the TCP and serial transports, and the receiver thread waits as
    // over TCP; otherwise the receiver thread alone reads, with blocking
    // reads.
    explicit SocketTransport(Zocc::CCommu* session_owner, bool caller_reads = false)
        : CCommuImpl(nullptr, session_owner), caller_reads_(caller_reads) {
        port::stream_pair(pair_);
        watch_ = std::make_unique<port::ReadableWatch>(pair_[0]);
    }
    ~SocketTransport() override {
        close_channel();
        if (pair_[1] != port::kNoSocket) port::close_socket(pair_[1]);
    }
    // Ends the session's side and its receiver; a subclass that overrides
    // recv calls it in its own destructor, before its part is gone.
    void close_channel() {
        if (pair_[0] == port::kNoSocket) return;
        bool still_open = port::shutdown_both(pair_[0]);
        join_receiver();
        watch_.reset();
        if (still_open) port::close_socket(pair_[0]);
        pair_[0] = port::kNoSocket;
    }

    std::int32_t connect() override {
        start_receiver();
        return 0;
    }
    std::int32_t transfer(bool save) override {
        return Zocc::term_transfer(transfer_context(), save);
    }
    std::int32_t send(const void* data, std::int32_t len) override {
        return port::send_some(pair_[0], data, len);
    }
    std::int32_t send_at_once(const void* data, std::int32_t len) override {
        return port::send_at_once(pair_[0], data, len);
    }
    std::int32_t recv(void* buf, std::int32_t len) override {
        return port::recv_some(pair_[0], buf, len);
    }
    bool waits_without_reading() const override { return caller_reads_; }
    std::int32_t wait_readable(std::int32_t ms) override { return watch_->wait(ms); }
    void mute_receiver_wait(bool muted) override { watch_->mute(muted); }
    // Through recv, so that what a subclass does to reads applies to both.
    std::int32_t recv_within(void* buf, std::int32_t len, std::int32_t ms) override {
        int ready = port::wait_readable(pair_[0], ms);
        if (ready == 0) return 0;
        std::int32_t n = ready > 0 ? recv(buf, len) : -1;
        return n > 0 ? n : -1;
    }

    // The controller's side.
    void feed(const std::string& bytes) { port::send_all(pair_[1], bytes.data(), bytes.size()); }
    // Opens the session as a controller would: its first prompt.
    void show_first_prompt() {
        feed(">");
        wait_until([&] { return link_state() == 1; });
    }
    // Everything the session sent within the wait, up to max bytes.
    std::string sent(std::size_t max, int wait_ms = 2000) {
        std::string out;
        char buf[4096];
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        while (out.size() < max) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || port::wait_readable(pair_[1], left.count()) != 1) break;
            int n = port::recv_some(pair_[1], buf,
                                    static_cast<int>(std::min(sizeof buf, max - out.size())));
            if (n <= 0) break;
            out.append(buf, n);
        }
        return out;
    }
    // Ends the controller's side both ways without closing it: a feed blocked
    // on another thread returns.
    void stop_feeding() { port::shutdown_both(pair_[1]); }
    // Bytes the controller sent that the session has not read yet.
    int queued() const { return port::pending_bytes(pair_[0]); }
    void hang_up() {
        port::close_socket(pair_[1]);
        pair_[1] = port::kNoSocket;
    }

    template <typename Condition>
    static bool wait_until(Condition condition, int wait_ms = 5000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    using CCommuImpl::log_text;

  private:
    const bool caller_reads_;
    port::Socket pair_[2] = {port::kNoSocket, port::kNoSocket};
    std::unique_ptr<port::ReadableWatch> watch_;
};

// Lets the controller's thread of a test go and joins it, however the test
// ends: a feed blocked on a session that stopped reading returns.
struct ControllerJoiner {
    std::thread& thread;
    SocketTransport& session;
    ~ControllerJoiner() {
        session.stop_feeding();
        if (thread.joinable()) thread.join();
    }
};

// An owner whose callbacks the test scripts; on its own it is a session
// without transport.
class ScriptedOwner : public Zocc::CCommu {
  public:
    ScriptedOwner() : Zocc::CCommu(nullptr) {}
    std::function<bool(const std::string&, std::string*)> line_handler;
    std::function<bool(const std::string&, std::string*)> question_handler;
    std::vector<std::pair<std::int32_t, std::int32_t>> progress;
    std::function<void(std::int32_t, std::int32_t)> progress_handler;
    // As a host without a progress function: reports still come, but take
    // no hand-back.
    bool listens_to_progress = true;

    bool on_line(const std::string& line, std::string* reply) override {
        return line_handler ? line_handler(line, reply) : false;
    }
    bool on_question(const std::string& q, std::string* answer) override {
        return question_handler ? question_handler(q, answer) : false;
    }
    void on_progress(std::int32_t done, std::int32_t total) override {
        progress.emplace_back(done, total);
        if (progress_handler) progress_handler(done, total);
    }
    bool wants_progress() const override { return listens_to_progress; }
};

}  // namespace lumo_test
