// The receiver: a thread per session that reads the channel and stores the
// bytes as lines in the receive buffer, by the rules of the terminal.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "comm/byte_channel.h"
#include "comm/recv_buffer.h"
#include "comm/session_log.h"

namespace Zocc {

class Receiver {
  public:
    // What the receiver has seen of the controller's first prompt.
    enum class LinkState : std::int32_t { kNoPrompt = 0, kPromptSeen = 1, kLost = 3 };

    // Writes into ring and log; reads through source, which must stay
    // valid until join has returned.
    Receiver(ByteSource source, RecvBuffer& ring, SessionLog& log);
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { join(); }

    // Starts the thread; the channel must be open.
    void start();
    // Waits for the thread to end; the channel must have been made to fail
    // first (a thread waiting for room in the ring ends by itself).
    void join();
    // True before the thread starts and once it has ended.
    bool ended() const noexcept { return stopped_; }
    std::int32_t link_state() const noexcept { return link_state_; }

    // In raw mode (a serial transfer) every byte is a line of its own.
    void set_raw_mode(bool on) noexcept { raw_mode_ = on ? 1 : 0; }
    bool raw_mode() const noexcept { return raw_mode_ != 0; }

  private:
    struct LineState;

    void run();
    // Reads until the channel fails or the session closes.
    void read_lines();
    // Stores one received byte by the line rules; false when the session is
    // closing while the ring is full.
    bool store_byte(std::uint8_t c, LineState* line);
    std::uint32_t store_run(const std::uint8_t* bytes, std::uint32_t n, LineState* line);
    bool wait_for_room(LineState* line);
    void hand_over(LineState* line);

    const ByteSource source_;
    RecvBuffer& ring_;
    SessionLog& log_;
    std::thread thread_;
    std::atomic<bool> stopped_{true};
    std::atomic<bool> stopping_{false};  // set by join; ends a wait for room
    std::atomic<std::int32_t> raw_mode_{0};
    std::atomic<std::int32_t> link_state_{0};
    // Whether received text goes to the log: not from an ENQ to the end of
    // its line, so that file requests stay out of it.
    std::atomic<bool> log_echo_{false};
};

}  // namespace Zocc
