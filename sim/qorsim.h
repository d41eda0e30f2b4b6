// qorsim: a simulated robot controller that plays the controller's side of
// the Qor text terminal over TCP.
//
// A Simulator listens on one address, logs every connection in as the
// controller's terminal does and then runs Qor-like commands on it (see
// sim/commands.h for the command set). Programs loaded with LOAD and saved
// with SAVE live in one program memory shared by all its connections.
//
// For tests the simulator records every byte each connection received, can
// push raw bytes to a connection, and waits for such conditions with a bound.
// Connections are numbered 0, 1, 2, ... in the order they were accepted.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "port/net.h"
#include "sim/options.h"
#include "sim/program.h"

namespace qorsim {

class Controller;
class Connection;

class Simulator {
  public:
    using Millis = std::chrono::milliseconds;

    explicit Simulator(Options options = {});
    ~Simulator();  // stops
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Starts listening and accepting. False when the address cannot be bound
    // (or the simulator already runs).
    bool start();
    // Closes the listener and every connection and joins every thread; returns
    // promptly even while hosts are connected. Safe to call twice.
    void stop();
    bool running() const;
    // The bound port (the one picked when Options::port was 0); 0 before start.
    std::uint16_t port() const;

    // The switches, read by every connection before each step, so a change
    // reaches the open connections too. The listening address is not changed.
    Options options() const;
    void set_options(const Options& options);
    void update_options(const std::function<void(Options&)>& change);

    // Connections accepted since start, and those of them still open.
    std::size_t connection_count() const;
    std::size_t open_connection_count() const;
    bool wait_for_connections(std::size_t count, Millis timeout) const;

    // Every byte connection conn received so far (empty when Options::record
    // was off or conn is unknown).
    std::string received(std::size_t conn) const;
    // Waits until the bytes received by conn, from offset `from` on, contain
    // `bytes`. False on time-out or for an unknown connection.
    bool wait_for_received(std::size_t conn, std::string_view bytes, Millis timeout,
                           std::size_t from = 0) const;
    // Waits until the terminal of conn has taken every byte received so far
    // and waits for more input (or has ended): what was sent has been acted on.
    bool wait_for_idle(std::size_t conn, Millis timeout) const;
    // Waits until connection conn has ended (closed by either side).
    bool wait_for_close(std::size_t conn, Millis timeout) const;

    // Sends raw bytes to conn as if the controller had printed them, in one
    // write that does not interleave with the terminal's own output.
    bool push(std::size_t conn, std::string_view bytes);
    // Closes connection conn as the controller would (the host sees the end).
    void drop(std::size_t conn);

    // Runs a terminal on an already connected channel, the controller's end
    // of a serial line (see SerialLine): no login, and LOAD and SAVE speak
    // the block protocol. Needs no start(). Returns the connection number.
    std::size_t attach_serial(port::Socket channel);

    // Program memory.
    std::vector<Program> programs() const;
    std::optional<Program> program(std::string_view name) const;
    // Adds or replaces (by name) one program.
    void store_program(Program program);
    bool erase_program(std::string_view name);
    void clear_programs();
    // Adds the programs of a program text; returns the problems found, one
    // text each (empty when the whole text was good).
    std::vector<std::string> store_program_text(std::string_view text);
    // Adds the programs of every regular file in dir, in file-name order.
    // False when dir cannot be read; problems go to `problems` when given.
    bool store_program_dir(const std::string& dir, std::vector<std::string>* problems = nullptr);

  private:
    std::shared_ptr<Connection> find(std::size_t conn) const;
    void accept_loop();
    // A connection's last step on its own thread: without records it is
    // handed to the reaper, which frees it at once.
    void connection_ended(Connection& connection);
    void reap_loop();
    // Registers a connected channel and runs a terminal on it.
    std::size_t add_connection(port::Socket channel, bool serial);

    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace qorsim
