// The TCP transport: the controller's text terminal over a TCP connection,
// with its login.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "comm/rcc_commu.h"
#include "comm/transports/tcp_descriptor.h"
#include "port/mutex.h"
#include "port/net.h"
#include "port/readable_watch.h"

namespace Zocc {

class CCommuTcp : public CCommuImpl {
  public:
    // Touches no network; descriptor_text is the text descriptor was read from.
    CCommuTcp(const char* descriptor_text, const TcpDescriptor& descriptor,
              SessionCallbacks* session_owner);
    ~CCommuTcp() override;

    std::int32_t transfer(bool save) override;
    // 0 connected and the prompt seen; -1 no connection; -2 no prompt in time.
    // A shut channel ends it at its next step with -1.
    std::int32_t connect() override;
    std::int32_t send(const void* data, std::int32_t len) override;
    bool send_whole_within(const void* data, std::int32_t len, std::int32_t ms) override;
    std::int32_t recv(void* buf, std::int32_t len) override;
    bool waits_without_reading() const override { return true; }
    std::int32_t wait_readable(std::int32_t ms) override;
    std::int32_t recv_within(void* buf, std::int32_t len, std::int32_t ms) override;
    void mute_receiver_wait(bool muted) override;
    std::int32_t send_at_once(const void* data, std::int32_t len) override;
    void shut_channel() noexcept override;

  private:
    // Waits up to ms (paced: as the platform paces polls) unless the channel
    // is shut first; true when it was.
    bool shut_within(int ms, bool paced = true);
    // The login wait: 0 the prompt came in time, -2 it did not, -1 shut.
    std::int32_t await_prompt(std::int32_t conn_timeout);

    const TcpDescriptor descriptor_;

    // Set by connect while shut_channel may look at it from another thread.
    std::atomic<port::Socket> sock{port::kNoSocket};
    // The receiver thread's wait on sock; made before the receiver starts,
    // destroyed after it has ended.
    std::unique_ptr<port::ReadableWatch> receiver_watch_;
    // Taken around setting shut_ and the wait for it, so that a shut between
    // the waiter's look at shut_ and its sleep is not missed.
    port::Mutex shut_lock_;
    port::CondVar shut_cv_;
    std::atomic<bool> shut_{false};
    std::atomic<int> sends_in_progress_{0};
    // The platform had to close the handle to end a waiting call (see
    // port::shutdown_both); it must not be closed again.
    std::atomic<bool> handle_closed_{false};
};

}  // namespace Zocc
