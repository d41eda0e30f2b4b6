// The controller's terminal on one connection: the login, then the command
// loop (read a line, echo it, run it, show the prompt), with the switches of
// Options applied. Commands print through it and ask their questions with it.
#pragma once

#include <string>
#include <string_view>

#include "sim/connection.h"
#include "sim/controller.h"
#include "sim/options.h"

namespace qorsim {

class Terminal {
  public:
    enum class Input { kLine, kTimedOut, kClosed };

    // On a serial line there is no login, and LOAD and SAVE speak the block
    // protocol.
    Terminal(Connection& connection, Controller& controller, bool serial_line = false);

    // Serves the connection until it closes.
    void run();

    // The switches as they stood when the current command began.
    const Options& options() const { return options_; }
    Controller& controller() { return controller_; }
    bool serial_line() const { return serial_line_; }
    Connection& connection() { return connection_; }

    // Output goes through a buffer that flushes before every wait for input
    // and every pause. False once the connection is gone.
    bool write(std::string_view bytes);
    bool flush();
    // One output line and CR LF, after the line pause, with the switches of
    // the current command applied.
    bool print_line(std::string_view text);
    // Prints the error line of number (with detail) and makes it the error.
    void report_error(int number, std::string_view detail = {});

    // The controller's error number, shared by every terminal.
    int error() const { return controller_.error(); }
    void reset_error() { controller_.set_error(0); }

    // Shows question without line end and waits, without limit, for the line
    // the host types; echoes it. False when the connection ended first.
    bool ask(std::string_view question, std::string& answer);
    // One line from the host, LF-terminated, CR before the LF dropped.
    // timeout_ms < 0 waits without limit; a partial line is kept for later.
    Input read_line(std::string& line, int timeout_ms);

    // Says nothing more on this connection, whatever arrives.
    void mute() { muted_ = true; }
    // Closes the connection now.
    void hang_up();

  private:
    bool login();
    void run_line(const std::string& line);
    void show_prompt();
    bool quiet() const { return muted_ || options_.silent; }

    Connection& connection_;
    Controller& controller_;
    const bool serial_line_;
    Options options_;

    std::string out_;
    bool at_line_start_ = true;
    std::string in_;  // a line still being received
    bool muted_ = false;
    bool echo_each_byte_ = false;  // while a command line is read, with slow echo
    bool line_echoed_ = false;     // the current command line, byte by byte
    // Per command.
    bool control_pending_ = false;
    bool drop_pending_ = false;
};

}  // namespace qorsim
