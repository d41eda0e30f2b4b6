// A serial line for the simulator: a pseudo-terminal it creates (whose
// device end a host opens) or a serial device it opens. The line is pumped
// into a stream socket, so that a terminal runs on it as on a TCP
// connection (Simulator::attach_serial).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "port/net.h"
#include "port/serial.h"

namespace qorsim {

class SerialLine {
  public:
    // A new pseudo-terminal; null where the system has none.
    static std::unique_ptr<SerialLine> open_pty();
    // An existing device, programmed with settings; null when it cannot be
    // opened or programmed.
    static std::unique_ptr<SerialLine> open_device(const std::string& path,
                                                   const port::SerialSettings& settings);
    // Stops the pump and closes the line.
    ~SerialLine();
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    // The device a host opens: the pseudo-terminal's device end, or the path
    // given.
    const std::string& path() const { return path_; }
    // The controller's end of the line, handed over once. When it is shut
    // down the line goes away: a pseudo-terminal's device end sees a
    // hang-up.
    port::Socket take_channel();

    // Bytes that crossed the line so far, each way.
    std::uint64_t bytes_from_host() const { return from_host_; }
    std::uint64_t bytes_to_host() const { return to_host_; }

  private:
    SerialLine(port::SerialPort line, port::SerialPort device_end, std::string path);
    bool start();
    void from_line();
    void to_line();

    std::mutex line_mutex_;  // the writer against the close
    port::SerialPort line_;
    port::SerialPort device_end_;  // kept open so that the line stays up
    std::string path_;
    port::Socket pair_[2] = {port::kNoSocket, port::kNoSocket};
    bool channel_taken_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> from_host_{0};
    std::atomic<std::uint64_t> to_host_{0};
    std::thread from_line_;
    std::thread to_line_;
};

}  // namespace qorsim
