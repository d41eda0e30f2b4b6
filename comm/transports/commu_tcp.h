// The TCP transport: the controller's text terminal over a TCP connection,
// with its login.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "comm/rcc_commu.h"
#include "port/net.h"

namespace Zocc {

class CCommuTcp : public CCommuImpl {
  public:
    // Parses "TCP host [port [connTimeout [isNodelay]]]"; throws the bare
    // text "bad commu_port" when the first word is not TCP. Touches no network.
    CCommuTcp(const char* commu_port, CCommu* owner);
    ~CCommuTcp() override;

    std::int32_t transfer(bool save) override;
    // 0 connected and the prompt seen; -1 no connection; -2 no prompt in time.
    // A shut channel ends it at its next step with -1.
    std::int32_t connect() override;
    std::int32_t send(const void* data, std::int32_t len) override;
    std::int32_t recv(void* buf, std::int32_t len) override;
    void shut_channel() noexcept override;

    std::string hostName;
    std::uint32_t port = 23;
    std::int32_t connTimeout = 10000;
    std::int32_t isNodelay = 0;

  private:
    // Waits up to ms unless the channel is shut first; true when it was.
    bool shut_within(int ms);

    // Set by connect while shut_channel may look at it from another thread.
    std::atomic<port::Socket> sock{port::kNoSocket};
    std::mutex shut_lock_;
    std::condition_variable shut_cv_;
    std::atomic<bool> shut_{false};
    std::atomic<int> sends_in_progress_{0};
    // The platform had to close the handle to end a waiting call (see
    // port::shutdown_both); it must not be closed again.
    std::atomic<bool> handle_closed_{false};
};

// The four-numbers form of an IPv4 address: signed decimals separated by any
// one non-blank character, each contributing its low eight bits.
bool parse_four_numbers(const std::string& text, std::uint8_t addr[4]);

}  // namespace Zocc
