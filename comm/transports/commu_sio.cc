#include "comm/transports/commu_sio.h"

#include "comm/blk_transfer.h"
#include "comm/transports/com_descriptor.h"

namespace Zocc {

const char* const com_names[10] = {"COM1", "COM1", "COM2", "COM3", "COM4",
                                   "COM5", "COM6", "COM7", "COM8", "COM9"};

namespace {

// A bound on each wait for the first byte: the wake ends a wait at the
// close, this only puts a limit on a wait that missed it.
constexpr std::int32_t kReadWaitMs = 2000;

// Sets raw mode for the length of a transfer, on every way out.
class RawModeBracket {
  public:
    explicit RawModeBracket(TransferContext& transfer) : transfer_(transfer) {
        transfer_.set_raw_mode(true);
    }
    ~RawModeBracket() { transfer_.set_raw_mode(false); }
    RawModeBracket(const RawModeBracket&) = delete;
    RawModeBracket& operator=(const RawModeBracket&) = delete;

  private:
    TransferContext& transfer_;
};

}  // namespace

CCommuSio::CCommuSio(const char* commu_port, CCommu* owner) : CCommuImpl(commu_port, owner) {
    const ComDescriptor d = parse_com_descriptor(commu_port);
    com_number = d.com_number;
    baud = d.baud;
    parity = d.parity;
    data = d.data;
    stop = d.stop;
    device_ = port::serial_device_path(com_names[static_cast<std::uint32_t>(com_number) % 10]);
    if (!d.device_key.empty() && port::serial_honours_device_key()) device_ = d.device_key;
    comm = port::serial_open(device_);
}

CCommuSio::~CCommuSio() {
    // The receiver is stopped and joined before the port is closed: a closed
    // handle could be reused by another session's new port at once.
    closing_ = true;
    wake_.signal();
    join_receiver();
    if (comm != port::kNoSerialPort) {
        port::serial_close(comm);
        comm = port::kNoSerialPort;
    }
}

bool CCommuSio::settings_allowed() const {
    return (baud == 9600 || baud == 19200 || baud == 38400) && (stop == 1 || stop == 2) &&
           (data == 7 || data == 8) && (parity == 'N' || parity == 'E' || parity == 'O');
}

std::int32_t CCommuSio::connect() {
    if (comm == port::kNoSerialPort) return -1;
    if (!settings_allowed()) return -1;
    port::SerialSettings settings;
    settings.baud = baud;
    settings.parity = parity;
    settings.data = data;
    settings.stop = stop;
    if (!port::serial_configure(comm, settings)) return -1;
    send("\n\n\n\n", 4);
    start_receiver();
    return 0;
}

std::int32_t CCommuSio::send(const void* bytes, std::int32_t len) {
    if (closing_ || comm == port::kNoSerialPort) return -1;
    return port::serial_write(comm, bytes, len);
}

std::int32_t CCommuSio::recv(void* buf, std::int32_t len) {
    for (;;) {
        if (closing_ || comm == port::kNoSerialPort) return -1;
        int n = port::serial_read_wait(comm, buf, len, wake_, kReadWaitMs);
        if (n != 0) return n > 0 ? n : -1;
    }
}

void CCommuSio::shut_channel() noexcept {
    closing_ = true;
    wake_.signal();
}

std::int32_t CCommuSio::save(const char* file, const char* programs, const char* qualifier) {
    RawModeBracket raw(transfer_context());
    return CCommuImpl::save(file, programs, qualifier);
}

std::int32_t CCommuSio::load(const char* file, const char* qualifier) {
    RawModeBracket raw(transfer_context());
    return CCommuImpl::load(file, qualifier);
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
