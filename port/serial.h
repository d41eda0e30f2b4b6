// Serial ports, and pseudo-terminals that stand in for them.
//
// A port is opened exclusively and programmed once; afterwards a reader
// waits on the port itself for the first byte (bounded, and cut short by a
// SerialWake), and writes are synchronous.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace port {

using SerialPort = std::intptr_t;
constexpr SerialPort kNoSerialPort = -1;

// The line settings of a port; the transport checks them before use.
struct SerialSettings {
    std::int32_t baud = 9600;
    char parity = 'N';  // 'N', 'E' or 'O'
    std::int32_t data = 8;
    std::int32_t stop = 1;
};

// The system device behind a port name "COM1" ... "COM9": the name itself on
// Windows, /dev/ttyS0 ... /dev/ttyS8 elsewhere.
std::string serial_device_path(const std::string& com_name);

// Whether a descriptor may name the device to open (device=PATH): where
// adapters have names of their own (/dev/ttyUSB0, a pseudo-terminal) it may;
// on Windows the COM names reach every port and the key is ignored.
bool serial_honours_device_key();

// Opens an existing device for reading and writing, shared with no other
// session or program. kNoSerialPort when it is absent or already held.
SerialPort serial_open(const std::string& device);
// Programs the line: the settings, no flow control of either kind, DTR and
// RTS held inactive, the receive event selected, and reads that return with
// the first bytes or, on a quiet line, after at most kSerialReadSliceMs.
// False when the system rejects the settings.
bool serial_configure(SerialPort p, const SerialSettings& settings);

// The longest a single read of a programmed port waits on a quiet line where
// the system offers no other way to end the wait (Windows); elsewhere a read
// does not wait at all.
constexpr std::uint32_t kSerialReadSliceMs = 20;

// Ends the waits of serial_read_wait from another thread: the close of a
// session. Once signalled it stays signalled.
class SerialWake {
  public:
    SerialWake();
    ~SerialWake();
    SerialWake(const SerialWake&) = delete;
    SerialWake& operator=(const SerialWake&) = delete;

    void signal();
    bool signalled() const { return signalled_.load(std::memory_order_acquire); }
    // The descriptor a wait watches, where the system has one (-1 elsewhere).
    std::intptr_t watched() const { return read_end_; }

  private:
    std::atomic<bool> signalled_{false};
    std::intptr_t read_end_ = -1;
    std::intptr_t write_end_ = -1;
};

// Reads what is waiting, up to len: the count (0 when nothing waits), or -1
// when the read failed (the device is gone). On Windows a quiet line holds
// the read up to kSerialReadSliceMs.
int serial_read(SerialPort p, void* buf, int len);
// Waits until bytes arrive, wake is signalled or timeout_ms (at least 0) has
// passed, and reads what is waiting, up to len: the count; 0 when nothing
// came (the time is up or wake was signalled); -1 when the read failed. A
// signalled wake ends the wait at once where the system can watch it, and
// within kSerialReadSliceMs elsewhere.
int serial_read_wait(SerialPort p, void* buf, int len, const SerialWake& wake,
                     std::int32_t timeout_ms);
// Waits like serial_read_wait without reading: 1 when bytes wait or the line
// is in error (the read tells which), 0 when nothing came (the time is up or
// wake was signalled), -1 when the wait failed.
int serial_wait(SerialPort p, const SerialWake& wake, std::int32_t timeout_ms);
// Writes all of data: len, or -1 on failure.
int serial_write(SerialPort p, const void* data, int len);
void serial_close(SerialPort p);

// Waits until p has something to read (or has failed). 1 ready, 0 time-out,
// -1 error. For the simulator and the tests, which play the far end.
int serial_wait_readable(SerialPort p, std::int32_t timeout_ms);

// A pseudo-terminal: the far end (master) and the device end, already in raw
// mode, whose path a session opens. The device end is kept open by the caller
// so that the line stays up while no session holds it. False where the
// system has no pseudo-terminals.
bool open_pty(SerialPort* master, SerialPort* device_end, std::string* device_path);

}  // namespace port
