// The serial transport: the controller's text terminal over a COM port.
// There is no login; file transfers run the block protocol.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "comm/rcc_commu.h"
#include "comm/transports/com_descriptor.h"
#include "port/serial.h"

namespace Zocc {

class CCommuSio : public CCommuImpl {
  public:
    // Opens the port the descriptor names; descriptor_text is the text it was
    // read from. Throws nothing of its own: a port that cannot be opened or
    // settings that are not allowed fail connect.
    CCommuSio(const char* descriptor_text, const ComDescriptor& descriptor,
              SessionCallbacks* session_owner);
    // Stops and joins the receiver, then closes the port.
    ~CCommuSio() override;

    std::int32_t transfer(bool save) override;
    // 0 programmed and the receiver running; -1 no port or bad settings.
    std::int32_t connect() override;
    std::int32_t send(const void* data, std::int32_t len) override;
    // Waits on the port until bytes arrive and returns them; -1 when the read
    // fails or the transport is closing (the close wakes a waiting read).
    std::int32_t recv(void* buf, std::int32_t len) override;
    bool waits_without_reading() const override { return true; }
    std::int32_t wait_readable(std::int32_t ms) override;
    std::int32_t recv_within(void* buf, std::int32_t len, std::int32_t ms) override;
    // Ends the receiver's wait and refuses further writes; the port stays
    // open until the destructor has joined the receiver.
    void shut_channel() noexcept override;

    // Whether the constructor could open the port.
    bool port_open() const { return comm_ != port::kNoSerialPort; }

  private:
    bool settings_allowed() const;

    const ComDescriptor settings_;
    port::SerialPort comm_ = port::kNoSerialPort;
    std::atomic<bool> closing_{false};  // refuses reads and writes from the close on
    port::SerialWake wake_;             // ends the receiver's wait at the close
};

}  // namespace Zocc
