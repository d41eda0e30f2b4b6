// The receiver: reads the channel and stores the bytes as lines in the
// receive buffer, by the rules of the terminal.
//
// On a channel that can be waited on without reading (the TCP and serial
// transports), a reader that waits for a line reads the channel itself on
// its own thread, and the receiver thread reads only while no reader waits:
// whoever holds the reader token reads and carries on the same line state.
// Elsewhere the thread alone reads, with blocking reads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "comm/byte_channel.h"
#include "comm/control_bytes.h"
#include "comm/reader_token.h"
#include "comm/recv_buffer.h"
#include "comm/session_log.h"
#include "port/mutex.h"
#include "port/thread.h"

namespace Zocc {

class Receiver : private RingFiller {
  public:
    // What the receiver has seen of the controller's first prompt.
    enum class LinkState : std::int32_t { kNoPrompt = 0, kPromptSeen = 1, kLost = 3 };

    // Writes into ring and log; reads through source (blocking), or through
    // shared when started shared. All must stay valid until join has
    // returned.
    Receiver(ByteSource source, SharedChannel shared, RecvBuffer& ring, SessionLog& log);
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { join(); }

    // Starts the thread; the channel must be open. shared: a waiting reader
    // of the ring reads the channel itself, through the shared channel.
    void start(bool shared);
    // Waits for the thread to end; the channel must have been made to fail
    // first (a thread waiting for room in the ring ends by itself).
    void join();
    // True before the thread starts and once it has ended.
    bool ended() const noexcept { return stopped_; }
    std::int32_t link_state() const noexcept { return link_state_; }
    // Waits until the controller's first prompt has been seen, the channel
    // has ended or the deadline has passed, whichever comes first.
    void wait_for_link(std::chrono::steady_clock::time_point deadline);

    // Marks a call on the caller's thread for its length (calls nest). From
    // its start the call keeps the channel, since it sends and then reads at
    // once: the receiver thread's wait stays muted until the call has to
    // wait for a send, hands something to the host, works on the host's
    // file, or ends; each of those hands the channel back first
    // (hand_back_channel), so the receiver thread reads meanwhile.
    class Call {
      public:
        explicit Call(Receiver& receiver) : receiver_(receiver) {
            ++receiver_.calls_;
            receiver_.token_.keep_channel();
        }
        ~Call() {
            --receiver_.calls_;
            receiver_.hand_back_channel();
        }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

      private:
        Receiver& receiver_;
    };
    void hand_back_channel() { token_.hand_back_channel(); }

    // In raw mode (a serial transfer) every byte is a line of its own.
    void set_raw_mode(bool on) noexcept { raw_mode_ = on ? 1 : 0; }
    bool raw_mode() const noexcept { return raw_mode_ != 0; }

  private:
    // The state of the line being received, across reads and readers.
    struct LineState {
        std::uint8_t eol_char = kLf;
        int unput_c = -1;
        std::uint32_t line_len = 0;
        std::uint32_t since_break = 0;
        std::uint32_t piece_len = 0;  // bytes of the current line not yet handed over
        std::uint32_t completed = 0;  // lines stored and not yet handed over
        bool after_enq = false;       // the byte before was an ENQ
        bool after_raw = false;       // the byte before came in raw mode
        bool logging = false;         // a log was open when the read came in
        std::string log;              // what the read brings to the log

        void add_ordinary(std::uint32_t n);
        // What follows begins a line of its own: a frame still open ends.
        void restart();
    };

    void run();
    // The thread alone reads, blocking, until the channel fails or the
    // session closes.
    void read_blocking();
    // The thread reads while no reader waits, holding the token for one
    // read that does not wait.
    void read_shared();
    // For the token's holder: one read, waiting up to wait_ms, stored and
    // handed over; false once the channel has ended or the session closes.
    bool read_once(std::int32_t wait_ms);
    bool fill_until(std::chrono::steady_clock::time_point deadline) override;
    // The channel has ended: nothing more can arrive.
    void end_channel();
    // Wakes a wait_for_link: the link state or the thread's life changed.
    void link_changed();
    // How many bytes the next read may take; 0 while the ring is full.
    std::uint32_t read_size();
    // Stores the bytes of one read and hands them over; false when the
    // session is closing while the ring is full.
    bool store_read(const std::uint8_t* bytes, std::int32_t n);
    // Stores one received byte by the line rules; false when the session is
    // closing while the ring is full.
    bool store_byte(std::uint8_t c);
    std::uint32_t store_run(const std::uint8_t* bytes, std::uint32_t n);
    bool wait_for_room();
    void hand_over();

    const ByteSource source_;
    const SharedChannel channel_;
    RecvBuffer& ring_;
    SessionLog& log_;
    port::Thread thread_;
    ReaderToken token_;
    bool shared_ = false;  // set before the thread starts
    std::atomic<std::int32_t> calls_{0};
    std::atomic<bool> stopped_{true};
    std::atomic<bool> stopping_{false};       // set by join; ends a wait for room
    std::atomic<bool> channel_ended_{false};  // a read found the channel ended
    std::atomic<std::int32_t> raw_mode_{0};
    std::atomic<std::int32_t> link_state_{0};
    // Taken around a change that wait_for_link waits for and around its
    // look at it, so that a change between the look and the sleep is not
    // missed.
    port::Mutex link_lock_;
    port::CondVar link_cv_;
    // Whether received text goes to the log: not from an ENQ to the end of
    // its line, so that file requests stay out of it.
    std::atomic<bool> log_echo_{false};

    // The token holder's: the read buffer, the search for the first prompt,
    // and the line state.
    std::unique_ptr<std::uint8_t[]> buf_;
    // Also looked at by the thread without the token, as a hint only.
    std::atomic<bool> prompt_seen_{false};
    int column_ = 0;
    LineState line_;
};

}  // namespace Zocc
