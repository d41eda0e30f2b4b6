/*
 * Pumps bytes between a serial line and one end of a stream socket pair, whose other end is handed
 * out once for a terminal to run on. One thread carries each direction, and the two stop each
 * other: the end of either sets stopping_, and from_line() then shuts the pair down and closes the
 * line. The factories return an object only after start() has succeeded.
 */
#include "sim/serial_line.h"

namespace qorsim {

namespace {

// How often the pump looks whether it is to stop while the line is quiet.
constexpr int kPollMs = 20;

}  // namespace

std::unique_ptr<SerialLine> SerialLine::open_pty() {
    port::SerialPort master = port::kNoSerialPort;
    port::SerialPort device_end = port::kNoSerialPort;
    std::string path;
    if (!port::open_pty(&master, &device_end, &path)) return nullptr;
    std::unique_ptr<SerialLine> line(new SerialLine(master, device_end, path));
    // On failure the unique_ptr destroys the line, and the destructor closes what was opened.
    if (!line->start()) return nullptr;
    return line;
}

std::unique_ptr<SerialLine> SerialLine::open_device(const std::string& path,
                                                    const port::SerialSettings& settings) {
    port::SerialPort device = port::serial_open(path);
    if (device == port::kNoSerialPort) return nullptr;
    std::unique_ptr<SerialLine> line(new SerialLine(device, port::kNoSerialPort, path));
    if (!port::serial_configure(device, settings) || !line->start()) return nullptr;
    return line;
}

SerialLine::SerialLine(port::SerialPort line, port::SerialPort device_end, std::string path)
    : line_(line), device_end_(device_end), path_(std::move(path)) {}

SerialLine::~SerialLine() {
    stopping_ = true;
    // Shutting the pair down wakes to_line() out of its blocking receive; from_line() sees
    // stopping_ after at most one quiet poll of 20 ms.
    if (pair_[0] != port::kNoSocket) port::shutdown_both(pair_[0]);
    if (to_line_.joinable()) to_line_.join();
    if (from_line_.joinable()) from_line_.join();
    // Still open only when start() failed, as from_line() closes the line itself.
    if (line_ != port::kNoSerialPort) port::serial_close(line_);
    port::serial_close(device_end_);
    for (port::Socket s : pair_) {
        if (s != port::kNoSocket) port::close_socket(s);
    }
}

bool SerialLine::start() {
    if (!port::stream_pair(pair_)) return false;
    from_line_ = std::thread([this] { from_line(); });
    to_line_ = std::thread([this] { to_line(); });
    return true;
}

port::Socket SerialLine::take_channel() {
    if (channel_taken_) return port::kNoSocket;
    channel_taken_ = true;
    // Ownership moves to the caller: with the slot cleared, the destructor no longer closes this
    // socket.
    port::Socket channel = pair_[1];
    pair_[1] = port::kNoSocket;
    return channel;
}

void SerialLine::from_line() {
    char buf[4096];
    while (!stopping_) {
        int ready = port::serial_wait_readable(line_, kPollMs);
        if (ready < 0) break;
        if (ready == 0) continue;
        int n = port::serial_read(line_, buf, sizeof buf);
        if (n < 0) break;
        from_host_ += static_cast<std::uint64_t>(n);
        // A read of 0 bytes is not an end; the loop just polls again.
        if (n > 0 && !port::send_all(pair_[0], buf, static_cast<std::size_t>(n))) break;
    }
    stopping_ = true;
    port::shutdown_both(pair_[0]);
    // This thread is the line's only reader: closing it here hangs the line
    // up as soon as the controller's end went away.
    std::lock_guard<std::mutex> lock(line_mutex_);
    port::serial_close(line_);
    line_ = port::kNoSerialPort;
}

void SerialLine::to_line() {
    char buf[4096];
    for (;;) {
        int n = port::recv_some(pair_[0], buf, sizeof buf);
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(line_mutex_);
        if (line_ == port::kNoSerialPort || port::serial_write(line_, buf, n) < 0) break;
        to_host_ += static_cast<std::uint64_t>(n);
    }
    stopping_ = true;
}

}  // namespace qorsim
