// One accepted TCP connection: its socket and the one thread that runs the
// terminal on it. That thread also receives: whenever the terminal waits for
// input or pauses, it reads the socket, recording and queueing every byte, so
// a round trip costs the simulator a single wake-up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "port/net.h"

namespace qorsim {

class Connection {
  public:
    using Clock = std::chrono::steady_clock;

    // Results of read_byte besides a byte value 0..255.
    static constexpr int kTimedOut = -1;
    static constexpr int kClosed = -2;

    // Takes ownership of socket. With record, every received byte is kept
    // for received(); without, consumed bytes are freed.
    Connection(std::size_t id, port::Socket socket, bool record);
    // Closes the connection and joins its thread.
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs body on a thread of its own; the connection is closed when body
    // returns, and then, last on that thread, ended is called.
    void start(std::function<void(Connection&)> body, std::function<void(Connection&)> ended = {});

    std::size_t id() const { return id_; }

    // The next received byte, waiting at most timeout_ms (negative: without
    // limit). For the body's thread only.
    int read_byte(int timeout_ms);
    // Appends to out the queued bytes up to and including the first `end`
    // (all of them when none is queued), waiting at most timeout_ms for the
    // first. Returns 1 when `end` was taken, 0 when it is still to come,
    // kTimedOut or kClosed. For the body's thread only.
    int read_through(char end, std::string& out, int timeout_ms);
    // Waits until input is queued, the connection closed or the time is up;
    // true when read_byte would return at once.
    bool wait_input(int timeout_ms);

    // Sends all of bytes in one write, in turn with other senders. False once
    // the connection is closed or broken.
    bool send(std::string_view bytes);
    // Sends bytes of the serial block protocol: a host in a transfer reads
    // them as frames, never as lines, so a SYN among them asks for nothing.
    bool send_block(std::string_view bytes);
    // Sleeps, unless the connection closes first; false when it closed.
    bool pause(int ms);
    // Shuts the socket down both ways: the peer sees the end, the thread
    // wakes up and finishes.
    void close();
    bool is_closed() const;
    // Waits for the thread; close() first, or the peer must end.
    void join();
    // True once the body returned.
    bool has_ended() const;
    // Whether received bytes are kept for received().
    bool records() const { return record_; }

    // Each line sent that holds SYN asks the host for a CR LF; the terminal
    // takes one such request per empty line it receives.
    bool take_syn_request();

    std::string received() const;
    bool wait_for_received(std::string_view bytes, std::size_t from, Clock::duration timeout) const;
    bool wait_for_end(Clock::duration timeout) const;
    // Waits until the body has taken every received byte and waits for more.
    bool wait_for_idle(Clock::duration timeout) const;

  private:
    // Waits up to timeout_ms (negative: without limit) for the socket and
    // queues what it received; false when nothing came in that time. For
    // the body's thread only.
    bool receive(int timeout_ms);
    void count_syn_lines(std::string_view bytes);

    const std::size_t id_;
    const port::Socket socket_;
    const bool record_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string input_;          // received bytes; consumed up to input_pos_
    std::size_t input_pos_ = 0;  // with record, input_ is everything received
    bool shut_down_ = false;     // closed by us
    bool socket_gone_ = false;   // the shutdown had to close the handle
    bool peer_ended_ = false;    // the peer closed, or the socket failed
    bool body_done_ = false;
    bool body_waiting_ = false;  // the body waits in wait_input
    std::size_t syn_requests_ = 0;

    std::mutex send_mutex_;     // one write at a time
    bool syn_in_line_ = false;  // guarded by send_mutex_

    std::mutex join_mutex_;  // join may be called from several threads
    std::thread body_;
};

}  // namespace qorsim
