// The session object of the communication library and its working object.
//
// CCommu is the public face of one connection to one controller; it holds a
// CCommuImpl, the base of every transport, which carries what all transports
// share: the session mutex, the receive buffer and receiver thread, the
// command engine, the communication log, transfer state and answer tables.
// A plain CCommuImpl is the transport-less controller: open, talking to
// nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "comm/comm_log.h"
#include "comm/connect_cancel.h"
#include "comm/msg_tables.h"
#include "comm/recv_buffer.h"
#include "comm/transfer_file.h"

namespace Zocc {

class CCommuImpl;

class CCommu {
  public:
    // Opens the session: null selects the transport-less controller. Throws
    // rcc_exception with the text the host is told: "can't login", "can't
    // connect TCP/IP", or a text that reaches the host as it stands ("bad
    // commu_port"); other exceptions from deeper down pass unchanged. A
    // connect cancelled through cancel (from another thread) fails as "can't
    // connect TCP/IP".
    explicit CCommu(const char* commu_port, ConnectCancel* cancel = nullptr);
    CCommu(const CCommu&) = delete;
    CCommu& operator=(const CCommu&) = delete;
    // Drains the receive buffer (waiting for a running command), then
    // releases the implementation, which closes the channel.
    virtual ~CCommu();

    // Callbacks of the command engine and the transfers; all on the thread
    // that runs the operation.
    virtual void on_progress(std::int32_t done, std::int32_t total);
    virtual bool on_question(const std::string& question, std::string* answer);
    virtual bool on_line(const std::string& line, std::string* reply);

    // Runs a command and copies at most size - 1 bytes of the response and a
    // NUL into result (also after a time-out with partial text).
    std::int32_t command(const char* command, char* result, std::uint32_t size, std::int32_t tmo);
    // Runs a command, in callback mode or not; the response is discarded.
    std::int32_t command(const char* command, std::int32_t tmo, bool use_callback);
    std::int32_t save(const char* file, const char* programs, const char* qualifier);
    std::int32_t load(const char* file, const char* qualifier);
    void set_transfer_timeout(std::int32_t ms);
    bool start_log(const char* path);
    bool stop_log();
    bool receiver_alive() const noexcept;
    // Makes the session's channel fail at once, from any thread: a send or a
    // wait of a call running elsewhere ends, and so does the receiver. The
    // session can then only be closed.
    void shut_channel() noexcept;

  private:
    CCommuImpl& checked_impl() const;

    boost::shared_ptr<CCommuImpl> impl;
};

class CCommuImpl {
  public:
    CCommuImpl(const char* commu_port, CCommu* owner);
    CCommuImpl(const CCommuImpl&) = delete;
    CCommuImpl& operator=(const CCommuImpl&) = delete;
    virtual ~CCommuImpl();

    // The command engine. A null command drains the receive buffer. Returns
    // 0, -1 (time-out, nothing collected) or -2 (time-out after some text).
    virtual std::int32_t command(const char* command, std::string* response, std::int32_t tmo,
                                 bool use_callback);
    // The engine keeping at most max_kept bytes of the response (it still
    // reads on to the prompt): a caller that takes only part of a response
    // need not hold all a controller can print. A deadline bounds the
    // whole command besides each wait: past it the command times out.
    using Deadline = std::chrono::steady_clock::time_point;
    std::int32_t command(const char* command, std::string* response, std::int32_t tmo,
                         bool use_callback, std::size_t max_kept,
                         Deadline deadline = Deadline::max());
    virtual std::int32_t save(const char* file, const char* programs, const char* qualifier);
    virtual std::int32_t load(const char* file, const char* qualifier);
    virtual std::int32_t transfer(bool save);
    virtual std::int32_t connect();
    virtual std::int32_t send(const void* data, std::int32_t len);
    virtual std::int32_t recv(void* buf, std::int32_t len);
    // Fails the channel in both directions, so that a blocked send or recv
    // returns; safe to call from any thread while the session is in use.
    virtual void shut_channel() noexcept;

    bool start_log(const char* path);
    bool stop_log();
    // True before the receiver starts and once it has ended.
    bool receiver_ended() const noexcept { return receiver_stopped_; }
    // Answers a line of a transfer: the host first, then the answer table.
    bool svld_interactive(const std::string& line, bool save, std::string* resp);

    // What the transfer drivers, the session's owner and the transports read
    // and set from outside the engine and the receiver.
    const std::string commu_port;
    CCommu* const owner;
    RecvBuffer rbuff;  // filled by the receiver; read by the engine and the transfers
    std::atomic<std::int32_t> raw_mode{0};    // non-zero in a serial transfer: a byte per line
    std::atomic<std::int32_t> link_state{0};  // 0 no prompt yet, 1 prompt seen, 3 link lost
    TransferFile xfer_file;
    std::string xfer_name;
    std::int32_t xfer_total = 0;
    std::int32_t transfer_timeout = 5000;

  protected:
    // Starts rcv_thread on this session; called by a transport's connect once
    // its channel is open.
    void start_receiver();
    // Waits for the receiver thread to end; the transport must have made its
    // channel fail first.
    void join_receiver();
    // Writes received text into the communication log, if one is open.
    void log_text(const std::string& text);

  private:
    static void rcv_thread(CCommuImpl* session);
    int rcv_threadBody();
    struct LineState;
    // Stores one received byte by the line rules; false when the session is
    // closing while the ring is full.
    bool store_byte(std::uint8_t c, LineState* line);
    std::uint32_t store_run(const std::uint8_t* bytes, std::uint32_t n, LineState* line);
    bool wait_for_room(LineState* line);
    void hand_over(LineState* line);

    // The command engine's steps. Each wait of a command line ends in one
    // of these: on to the next step, the command line done (prompt, control
    // byte, the callback's end, raw mode), or a time-out, which ends the
    // whole command.
    struct CommandRun;
    enum class LineEnd { kGoOn, kDone, kTimedOut };
    void discard_pending();
    void send_command_line(const std::string& command_line);
    // The next line from the ring within the command's time-out; false when
    // it ran out.
    bool next_line(CommandRun* run, std::string* line);
    LineEnd wait_for_echo(const std::string& command_line, CommandRun* run);
    LineEnd read_response(CommandRun* run);
    // A line handed to the callback or collected; false when the command
    // line is done.
    bool hand_to_callback(std::string* line, CommandRun* run);
    bool collect_line(std::string* line, CommandRun* run);
    static bool at_prompt(const std::string& line, CommandRun* run);
    void drain(std::string* response, bool use_callback);

    std::recursive_mutex mutex;  // held by command for its whole run
    std::thread receiver_thread;
    // Whether the receiver copies received text into the log: not from an
    // ENQ to the end of its line, so that file requests stay out of it.
    std::atomic<bool> log_echo{false};
    std::vector<MsgResp> save_msgs;
    std::vector<MsgResp> load_msgs;
    std::atomic<bool> receiver_stopped_{true};
    std::atomic<bool> stopping_{false};  // set by join_receiver; ends a receiver waiting for room
    std::mutex log_lock_;                // keeps the receiver's writes apart from start/stop
    std::atomic<bool> log_present_{false};
    std::unique_ptr<CommLog> log_stream;
};

}  // namespace Zocc
