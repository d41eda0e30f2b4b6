#include "comm/transports/commu_sio.h"

#include <algorithm>

#include "comm/blk_transfer.h"

namespace Zocc {

namespace {

// A bound on each wait for the first byte: the wake ends a wait at the
// close, this only puts a limit on a wait that missed it.
constexpr std::int32_t kReadWaitMs = 2000;

}  // namespace

CCommuSio::CCommuSio(const char* descriptor_text, const ComDescriptor& descriptor,
                     SessionCallbacks* session_owner)
    : CCommuImpl(descriptor_text, session_owner),
      settings_(descriptor),
      comm_(port::serial_open(com_device(descriptor))) {
    // The block protocol reads the controller's bytes one at a time.
    transfer_context().set_byte_per_line(true);
}

CCommuSio::~CCommuSio() {
    // The receiver is stopped and joined before the port is closed: a closed
    // handle could be reused by another session's new port at once.
    closing_ = true;
    wake_.signal();
    join_receiver();
    if (comm_ != port::kNoSerialPort) {
        port::serial_close(comm_);
        comm_ = port::kNoSerialPort;
    }
}

bool CCommuSio::settings_allowed() const {
    const ComDescriptor& d = settings_;
    return (d.baud == 9600 || d.baud == 19200 || d.baud == 38400) && (d.stop == 1 || d.stop == 2) &&
           (d.data == 7 || d.data == 8) && (d.parity == 'N' || d.parity == 'E' || d.parity == 'O');
}

std::int32_t CCommuSio::connect() {
    if (comm_ == port::kNoSerialPort) return -1;
    if (!settings_allowed()) return -1;
    port::SerialSettings settings;
    settings.baud = settings_.baud;
    settings.parity = settings_.parity;
    settings.data = settings_.data;
    settings.stop = settings_.stop;
    if (!port::serial_configure(comm_, settings)) return -1;
    send("\n\n\n\n", 4);
    start_receiver();
    return 0;
}

std::int32_t CCommuSio::send(const void* bytes, std::int32_t len) {
    if (closing_ || comm_ == port::kNoSerialPort) return -1;
    return port::serial_write(comm_, bytes, len);
}

std::int32_t CCommuSio::recv(void* buf, std::int32_t len) {
    for (;;) {
        if (closing_ || comm_ == port::kNoSerialPort) return -1;
        int n = port::serial_read_wait(comm_, buf, len, wake_, kReadWaitMs);
        if (n != 0) return n > 0 ? n : -1;
    }
}

std::int32_t CCommuSio::wait_readable(std::int32_t ms) {
    if (closing_ || comm_ == port::kNoSerialPort) return -1;
    return port::serial_wait(comm_, wake_, std::min(ms, kReadWaitMs));
}

std::int32_t CCommuSio::recv_within(void* buf, std::int32_t len, std::int32_t ms) {
    if (closing_ || comm_ == port::kNoSerialPort) return -1;
    int n = port::serial_read_wait(comm_, buf, len, wake_, std::min(ms, kReadWaitMs));
    if (n < 0 || closing_) return -1;
    return n;
}

void CCommuSio::shut_channel() noexcept {
    closing_ = true;
    wake_.signal();
}

std::int32_t CCommuSio::transfer(bool save) {
    // The receiver logs nothing of a transfer: the dialogue logs the text it
    // handles, without CR like the receiver (the log writes CR LF itself).
    return blk_transfer(transfer_context(), save, [this](const std::string& text) {
        std::string shown;
        for (char c : text) {
            if (c != '\r') shown += c;
        }
        log_text(shown);
    });
}

}  // namespace Zocc
