// The session's working object: CCommuImpl, the base of every transport.
//
// It puts together what all transports share, each part a class of its own:
// the receive buffer, the receiver and its thread, the command engine with
// the session mutex, the communication log, and the transfer context with
// the answer tables. Its owner, the session object (CCommu, comm/commu.h),
// is reached only through the callbacks it implements. A plain CCommuImpl is
// the transport-less controller: open, talking to nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "comm/command_engine.h"
#include "comm/hand_back_callbacks.h"
#include "comm/receiver.h"
#include "comm/recv_buffer.h"
#include "comm/session_callbacks.h"
#include "comm/session_log.h"
#include "comm/transfer_context.h"

namespace Zocc {

class CCommuImpl {
  public:
    // session_owner is the session object that owns this one (null for
    // none): the host's callbacks go to it.
    CCommuImpl(const char* descriptor, SessionCallbacks* session_owner);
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
    using Deadline = CommandEngine::Deadline;
    std::int32_t command(const char* command, std::string* response, std::int32_t tmo,
                         bool use_callback, std::size_t max_kept,
                         Deadline deadline = Deadline::max());
    virtual std::int32_t save(const char* file, const char* programs, const char* qualifier);
    virtual std::int32_t load(const char* file, const char* qualifier);
    virtual std::int32_t transfer(bool save);
    virtual std::int32_t connect();
    virtual std::int32_t send(const void* data, std::int32_t len);
    virtual std::int32_t recv(void* buf, std::int32_t len);
    // A channel that can be waited on without reading lets a call that waits
    // for the controller read it on the caller's thread (the receiver thread
    // then reads only while no call waits). Such a transport says so and
    // offers both: wait_readable waits up to ms for something to read (1
    // readable or ended, 0 not yet, -1 failed); recv_within reads what
    // arrives within ms (0: only what waits): the count, 0 nothing, -1 ended.
    virtual bool waits_without_reading() const { return false; }
    virtual std::int32_t wait_readable(std::int32_t ms);
    virtual std::int32_t recv_within(void* buf, std::int32_t len, std::int32_t ms);
    // Muted while a call reads the channel (calls alternate, muted first):
    // wait_readable may then wait without being woken by what arrives.
    virtual void mute_receiver_wait(bool muted);
    // Sends what the channel takes without waiting: the count (0 when it
    // would wait, or where the transport cannot tell), negative on failure.
    virtual std::int32_t send_at_once(const void* data, std::int32_t len);
    // Sends all of data, waiting at most ms for the controller to take it;
    // false when it could not (the bound ran out or the channel failed): the
    // transport has then shut its channel, since nothing may follow a frame
    // cut off. The base sends once and does not judge the result.
    virtual bool send_whole_within(const void* data, std::int32_t len, std::int32_t ms);
    // Fails the channel in both directions, so that a blocked send or recv
    // returns; safe to call from any thread while the session is in use.
    virtual void shut_channel() noexcept;

    bool start_log(const char* path) { return log_.start(path); }
    bool stop_log() { return log_.stop(); }
    // True before the receiver starts and once it has ended.
    bool receiver_ended() const noexcept { return receiver_.ended(); }
    // 0 no prompt yet, 1 the controller's first prompt seen, 3 link lost.
    std::int32_t link_state() const noexcept { return receiver_.link_state(); }
    void set_transfer_timeout(std::int32_t ms) { transfer_.set_timeout(ms); }

    // Filled by the receiver; read by the engine and the transfers.
    RecvBuffer& recv_buffer() { return rbuff_; }
    // What the transfer dialogues are given.
    TransferContext& transfer_context() { return transfer_; }

    const std::string commu_port;
    SessionCallbacks* const owner;

  protected:
    // Starts the receiver on this session's recv; called by a transport's
    // connect once its channel is open.
    void start_receiver() { receiver_.start(waits_without_reading()); }
    // Waits for the receiver thread to end; the transport must have made its
    // channel fail first.
    void join_receiver() { receiver_.join(); }
    // Waits until the controller's first prompt has been seen, the receiver
    // has found the channel ended or the deadline has passed.
    void wait_for_link(std::chrono::steady_clock::time_point deadline) {
        receiver_.wait_for_link(deadline);
    }
    // Writes received text into the communication log, if one is open.
    void log_text(const std::string& text) { log_.write(text); }

  private:
    // A send of a call (the engine's and the dialogues').
    std::int32_t send_from_call(const void* data, std::int32_t len);
    // How long a send of the running call may wait for the controller to
    // read: the longest the call itself would wait for the controller, and
    // never less than a few seconds.
    std::int32_t send_bound_ms() const;
    // Starts a call whose waits for a line last tmo (0: it does not wait).
    void begin_call(std::int32_t tmo);

    // In the order they depend on each other: the receiver writes into the
    // ring and the log, so it ends before either goes.
    RecvBuffer rbuff_;
    SessionLog log_;
    Receiver receiver_;
    HandBackCallbacks host_calls_;
    CommandEngine engine_;
    TransferContext transfer_;
    // Of the running call; std::atomic since a host that overlaps calls on
    // one session must not make them a data race.
    std::atomic<std::int32_t> call_tmo_{0};
    // A send of the running call was cut short: the call fails.
    std::atomic<bool> send_cut_short_{false};
};

}  // namespace Zocc
