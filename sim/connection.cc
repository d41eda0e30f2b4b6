/*
 * Runs a socket for one body thread while other threads may send, watch or close. The body's
 * thread moves bytes from the socket into input_ through receive and consumes them by advancing
 * input_pos_; watchers look at this state under mutex_ and are woken through changed_. close only
 * shuts the socket down and sets a flag that ends the body's waits, while the handle normally
 * lives until the destructor has joined the thread. Senders lock send_mutex_ first and mutex_
 * inside it, so the two must not be taken in the opposite order.
 */
#include "sim/connection.h"

#include <algorithm>
#include <utility>

#include "comm/control_bytes.h"

namespace qorsim {

namespace {

using Zocc::kDle;
using Zocc::kLf;
using Zocc::kSyn;

// Without recording, consumed input is dropped once this much piled up.
constexpr std::size_t kCompactAt = 64 * 1024;

// The longest single wait on the socket: a platform whose socket wait does
// not end at a local shutdown still sees close() within this time. Pauses
// are cut shorter, as they were before a close could end them at once.
constexpr int kWaitSliceMs = 1000;
constexpr int kPauseSliceMs = 100;

}  // namespace

Connection::Connection(std::size_t id, port::Socket socket, bool record)
    : id_(id), socket_(socket), record_(record) {}

// The order matters: close wakes the thread, join waits until it has stopped using the socket and
// the members, and only then may the handle go. This must not run on the body's own thread, which
// cannot join itself.
Connection::~Connection() {
    close();
    join();
    if (!socket_gone_) port::close_socket(socket_);
}

void Connection::join() {
    // Testing and joining form one step under the lock; a second caller waits here and then finds
    // nothing left to join.
    std::lock_guard<std::mutex> lock(join_mutex_);
    if (body_.joinable()) body_.join();
}

void Connection::start(std::function<void(Connection&)> body,
                       std::function<void(Connection&)> ended) {
    body_ = std::thread([this, body = std::move(body), ended = std::move(ended)] {
        body(*this);
        close();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            body_done_ = true;
            changed_.notify_all();
        }
        // Called without mutex_, so it may use the connection's locking methods. body_done_ is
        // already set, so wait_for_end can return while this still runs; only join covers it too.
        if (ended) ended(*this);
    });
}

bool Connection::receive(int timeout_ms) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (socket_gone_ || peer_ended_) return false;
    }
    // Waiting and reading happen without mutex_, so other threads can close or query meanwhile.
    // Only 0 counts as a timeout; other results go on to the read, which also finds the end of the
    // stream, and that returns true as well.
    if (port::wait_readable(socket_, timeout_ms) == 0) return false;
    char buf[16 * 1024];
    int n = port::recv_some(socket_, buf, sizeof buf);
    std::lock_guard<std::mutex> lock(mutex_);
    if (n <= 0) {
        peer_ended_ = true;
    } else {
        input_.append(buf, static_cast<std::size_t>(n));
    }
    changed_.notify_all();
    return true;
}

bool Connection::wait_input(int timeout_ms) {
    auto ready = [this] { return input_pos_ < input_.size() || peer_ended_ || shut_down_; };
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ready()) return true;
    }
    // A poll looks at the socket once and leaves body_waiting_ alone, so it does not make the body
    // look idle.
    if (timeout_ms == 0) {
        receive(0);
        std::lock_guard<std::mutex> lock(mutex_);
        return ready();
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        body_waiting_ = true;
        changed_.notify_all();
    }
    for (;;) {
        int wait = kWaitSliceMs;
        if (timeout_ms > 0) {
            // Rounded up, because a rest of 0.4 ms cut to 0 would make the loop spin until the
            // deadline. A timeout of 2500 ms with no input waits about 1000, 1000 and 500 ms.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            wait = static_cast<int>(std::clamp<long long>(left.count(), 0, kWaitSliceMs));
        }
        receive(wait);
        std::lock_guard<std::mutex> lock(mutex_);
        bool woken = ready();
        if (woken || (timeout_ms > 0 && Clock::now() >= deadline)) {
            body_waiting_ = false;
            return woken;
        }
    }
}

int Connection::read_byte(int timeout_ms) {
    if (!wait_input(timeout_ms)) return kTimedOut;
    std::lock_guard<std::mutex> lock(mutex_);
    // wait_input was true without input, so the connection has closed. Bytes queued before the
    // close are still handed out first.
    if (input_pos_ >= input_.size()) return kClosed;
    // Without the cast, byte 255 could come out as -1, which is kTimedOut.
    auto byte = static_cast<unsigned char>(input_[input_pos_++]);
    if (!record_ && input_pos_ >= kCompactAt) {
        input_.erase(0, input_pos_);
        input_pos_ = 0;
    }
    return byte;
}

int Connection::read_through(char end, std::string& out, int timeout_ms) {
    if (!wait_input(timeout_ms)) return kTimedOut;
    std::lock_guard<std::mutex> lock(mutex_);
    if (input_pos_ >= input_.size()) return kClosed;
    // With "ab", LF, "cd" queued and LF as end, the first call appends "ab" and LF and returns 1,
    // the next appends "cd" and returns 0. The caller calls again with the same out for the rest
    // of the line.
    std::size_t at = input_.find(end, input_pos_);
    std::size_t stop = at == std::string::npos ? input_.size() : at + 1;
    out.append(input_, input_pos_, stop - input_pos_);
    input_pos_ = stop;
    if (!record_ && input_pos_ >= kCompactAt) {
        input_.erase(0, input_pos_);
        input_pos_ = 0;
    }
    return at == std::string::npos ? 0 : 1;
}

bool Connection::send(std::string_view bytes) {
    std::lock_guard<std::mutex> lock(send_mutex_);
    if (is_closed()) return false;
    // Counted before the write, so that the request is already there when the host's answer
    // arrives. mutex_ is free during the write, and close does not need send_mutex_, so a slow
    // write does not hold up either.
    count_syn_lines(bytes);
    return port::send_all(socket_, bytes.data(), bytes.size());
}

bool Connection::send_block(std::string_view bytes) {
    std::lock_guard<std::mutex> lock(send_mutex_);
    if (is_closed()) return false;
    return port::send_all(socket_, bytes.data(), bytes.size());
}

void Connection::count_syn_lines(std::string_view bytes) {
    // The host answers once per received line that holds a SYN, however many
    // it holds; LF and DLE end a line on the host's side.
    std::size_t requests = 0;
    // SYN SYN LF SYN makes two requests. syn_in_line_ outlasts the call, so a line sent in two
    // parts, each with a SYN, still counts once.
    for (char c : bytes) {
        if (c == kSyn && !syn_in_line_) {
            syn_in_line_ = true;
            ++requests;
        } else if (c == kLf || c == kDle) {
            syn_in_line_ = false;
        }
    }
    if (requests == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    syn_requests_ += requests;
}

bool Connection::take_syn_request() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (syn_requests_ == 0) return false;
    --syn_requests_;
    return true;
}

bool Connection::pause(int ms) {
    // Receives while it pauses, so that what the host sends meanwhile is
    // recorded as it arrives.
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (shut_down_) return false;
            if (peer_ended_ || socket_gone_) {
                // With the peer gone, receive would return at once and the loop would spin, so the
                // rest of the pause is slept here; only close cuts it short.
                changed_.wait_until(lock, deadline, [this] { return shut_down_; });
                return false;
            }
        }
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        receive(static_cast<int>(std::min<long long>(left.count(), kPauseSliceMs)));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return !shut_down_ && !peer_ended_;
}

void Connection::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the first call acts, since shutdown_both may have closed the handle and must not get it
    // again.
    if (shut_down_) return;
    shut_down_ = true;
    socket_gone_ = !port::shutdown_both(socket_);
    changed_.notify_all();
}

bool Connection::is_closed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shut_down_ || peer_ended_;
}

bool Connection::has_ended() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return body_done_;
}

std::string Connection::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return record_ ? input_ : std::string();
}

bool Connection::wait_for_received(std::string_view bytes, std::size_t from,
                                   Clock::duration timeout) const {
    // Without recording, consumed bytes are dropped and from would no longer be a fixed position
    // in the stream.
    if (!record_) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        return from <= input_.size() && input_.find(bytes, from) != std::string::npos;
    });
}

bool Connection::wait_for_end(Clock::duration timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return body_done_; });
}

bool Connection::wait_for_idle(Clock::duration timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // body_waiting_ alone is not enough: it stays set until the body wakes and sees the bytes that
    // were queued. socket_gone_ is tested before pending_bytes because the handle is closed by
    // then.
    return changed_.wait_for(lock, timeout, [this] {
        // Bytes still in the socket are on their way to the waiting body.
        return (body_waiting_ && input_pos_ == input_.size() &&
                (socket_gone_ || port::pending_bytes(socket_) <= 0)) ||
               body_done_;
    });
}

}  // namespace qorsim
